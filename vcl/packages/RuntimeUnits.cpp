// Built once for each run-time package, with QUARVEL_RUNTIME_PACKAGE naming it (40 or
// 30), and without it for the static platform library, which is no run-time package.
#include "RuntimeUnits.h"

#include "vcl/packages/Package.h"

#if QUARVEL_RUNTIME_PACKAGE == 40
#define QUARVEL_UNITS(X) QUARVEL_VCL40_UNITS(X)
#define QUARVEL_RUNTIME_NAME "VCL40"
#elif QUARVEL_RUNTIME_PACKAGE == 30
#define QUARVEL_UNITS(X) QUARVEL_VCL30_UNITS_TO_FORMS(X) QUARVEL_VCL30_UNITS_AFTER_FORMS(X)
#define QUARVEL_RUNTIME_NAME "VCL30"
#else
#define QUARVEL_UNITS(X)
#define QUARVEL_RUNTIME_NAME ""
#endif

#define QUARVEL_DEFINE_UNIT(Name)                         \
  namespace vcl::units::Name {                            \
  namespace {                                             \
  TModuleCounter Counter;                                 \
  }                                                       \
  void Initialization() { Counter.Initialize(); }         \
  void Finalization() { Counter.Finalize(); }             \
  const TModuleCounter& CounterOf() { return Counter; }   \
  }
QUARVEL_UNITS(QUARVEL_DEFINE_UNIT)

namespace vcl {

std::string_view RuntimePackageName() { return QUARVEL_RUNTIME_NAME; }

std::vector<TRuntimeUnit> RuntimeUnits() {
#define QUARVEL_UNIT_ENTRY(Name) \
  {#Name, &units::Name::Initialization, &units::Name::Finalization, &units::Name::CounterOf()},
  return {QUARVEL_UNITS(QUARVEL_UNIT_ENTRY)};
#undef QUARVEL_UNIT_ENTRY
}

}  // namespace vcl
