// Module Qvl: the package's exports and its module table. Built once for each run-time
// package it can require, QUARVEL_RUNTIME_PACKAGE naming it (40 or 30).
#include "QvlUnits.h"
#include "vcl/packages/SysInit.h"

namespace {

// The start-up module first, then the run-time package's modules and the package's
// own; the run-time package's entries are its exported routines, filled in by the loader.
const vcl::TPackageUnitEntry Units[] = {
    {&SysInit::Initialization, &SysInit::Finalization},
    QUARVEL_QVL_UNITS
};

const vcl::TPackageInfoTable PackageInfoTable{static_cast<std::int32_t>(std::size(Units)), Units};

}  // namespace

// The product's description once more as single-byte text, as the platform's linker
// leaves it in a package's read-only data.
extern "C" __attribute__((used)) const char QvlDescription[] = QUARVEL_DESCRIPTION;

extern "C" {

QUARVEL_EXPORT void Initialize() { vcl::PackageLoad(&PackageInfoTable); }
QUARVEL_EXPORT void Finalize() { vcl::PackageUnload(&PackageInfoTable); }

// "@GetPackageInfoTable": ELF has no '@' in a dynamic symbol's name, so hosts look it up
// as _at_GetPackageInfoTable (vcl::GetProcAddress applies the rule).
QUARVEL_EXPORT const vcl::TPackageInfoTable* _at_GetPackageInfoTable() { return &PackageInfoTable; }

}
