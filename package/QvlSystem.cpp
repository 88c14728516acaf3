// Module QvlSystem: the system-log recorder's package. It requires Qvl and links against
// its exports, so the hub, the recorders and their module variables exist once, in Qvl.
// Built once for each run-time package, QUARVEL_RUNTIME_PACKAGE naming it (40 or 30).
#include "QvlUnits.h"
#include "journal/vmJournal.h"
#include "vcl/packages/SysInit.h"

namespace {

// The start-up module, then Qvl's table (the run-time package's modules and Qvl's,
// through their exported routines: their counters make this second initialization
// harmless), then the package's own module.
const vcl::TPackageUnitEntry Units[] = {
    {&SysInit::Initialization, &SysInit::Finalization},
    QUARVEL_QVL_UNITS
    {&vmJournal::Initialization, &vmJournal::Finalization},
};

const vcl::TPackageInfoTable PackageInfoTable{static_cast<std::int32_t>(std::size(Units)), Units};

}  // namespace

extern "C" __attribute__((used)) const char QvlSystemDescription[] = QUARVEL_DESCRIPTION;

extern "C" {

QUARVEL_EXPORT void Initialize() { vcl::PackageLoad(&PackageInfoTable); }
QUARVEL_EXPORT void Finalize() { vcl::PackageUnload(&PackageInfoTable); }
QUARVEL_EXPORT const vcl::TPackageInfoTable* _at_GetPackageInfoTable() { return &PackageInfoTable; }

}
