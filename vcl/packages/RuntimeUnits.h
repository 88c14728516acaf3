// The run-time package's modules, in the dependency order in which a package's module
// table lists them after its start-up module. Each exports an initialization and a
// finalization routine under its own name (vcl::units::Forms::Initialization), so that
// a package's table holds their addresses as the loader resolves them.
//
// Several of these modules have no C++ unit of their own in the platform layer (their
// few parts live with a neighbour); every module keeps its own record and counter all
// the same. None has initialization or finalization work of its own: C++ initializes
// and destroys the platform's objects.
#pragma once

#include "vcl/core/Export.h"

// The "VCL40" run-time package: 32 modules.
#define QUARVEL_VCL40_UNITS(X)                                                                            \
  X(System) X(Windows) X(Messages) X(SysConst) X(SysUtils) X(TypInfo) X(Classes) X(Consts) X(MultiMon) \
  X(Graphics) X(CommCtrl) X(ImgList) X(Menus) X(Controls) X(StdCtrls) X(ExtCtrls) X(Clipbrd)          \
  X(Printers) X(CommDlg) X(Dialogs) X(ToolWin) X(ComCtrls) X(ActnList) X(Forms) X(Grids) X(Mask)       \
  X(Buttons) X(ComStrs) X(ShellAPI) X(ActiveX) X(Imm) X(FormFile)

// The "VCL30" run-time package: 24 modules; a package's own modules may stand between
// Forms and the modules after it.
#define QUARVEL_VCL30_UNITS_TO_FORMS(X)                                                                   \
  X(System) X(Windows) X(Messages) X(SysConst) X(SysUtils) X(TypInfo) X(Classes) X(Consts) X(Graphics) \
  X(CommCtrl) X(Menus) X(Controls) X(StdCtrls) X(ExtCtrls) X(Clipbrd) X(Printers) X(CommDlg)           \
  X(Dialogs) X(ComCtrls) X(Forms)
#define QUARVEL_VCL30_UNITS_AFTER_FORMS(X) X(Grids) X(Mask) X(Buttons) X(FormFile)

#define QUARVEL_DECLARE_UNIT(Name)            \
  namespace vcl::units::Name {                \
  QUARVEL_EXPORT void Initialization();       \
  QUARVEL_EXPORT void Finalization();         \
  }
QUARVEL_VCL40_UNITS(QUARVEL_DECLARE_UNIT)
#undef QUARVEL_DECLARE_UNIT
