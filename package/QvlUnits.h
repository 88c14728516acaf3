// The module table of Qvl after its start-up module, for the run-time package named by
// QUARVEL_RUNTIME_PACKAGE (40 or 30): the run-time package's modules with Qvl's own
// among them. A package that requires Qvl lists the same entries before its own, so
// that each of its modules comes after every module it builds on.
#pragma once

#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "vcl/packages/Package.h"
#include "vcl/packages/RuntimeUnits.h"
#include "window/vmWindow.h"

#define QUARVEL_TABLE_ENTRY(Name) {&vcl::units::Name::Initialization, &vcl::units::Name::Finalization},

#if QUARVEL_RUNTIME_PACKAGE == 40
#define QUARVEL_QVL_UNITS                                \
  QUARVEL_VCL40_UNITS(QUARVEL_TABLE_ENTRY)               \
  {&vmWindow::Initialization, &vmWindow::Finalization},  \
  {&vmFile::Initialization, &vmFile::Finalization},      \
  {&VmExcept::Initialization, &VmExcept::Finalization},
#elif QUARVEL_RUNTIME_PACKAGE == 30
#define QUARVEL_QVL_UNITS                                \
  QUARVEL_VCL30_UNITS_TO_FORMS(QUARVEL_TABLE_ENTRY)      \
  {&vmFile::Initialization, &vmFile::Finalization},      \
  QUARVEL_VCL30_UNITS_AFTER_FORMS(QUARVEL_TABLE_ENTRY)   \
  {&vmWindow::Initialization, &vmWindow::Finalization},  \
  {&VmExcept::Initialization, &VmExcept::Finalization},
#else
#error "QUARVEL_RUNTIME_PACKAGE must name the run-time package: 40 or 30"
#endif
