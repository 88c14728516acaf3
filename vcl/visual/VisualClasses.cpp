// Every class of the visual half, known to form files. The library's link options name
// this symbol, so the registration is linked whatever an application's code mentions.
#include "vcl/core/TypInfo.h"
#include "vcl/visual/ComCtrls.h"
#include "vcl/visual/ExtCtrls.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/Grids.h"
#include "vcl/visual/StdCtrls.h"

extern "C" const bool quarvel_registered_visual =
    (vcl::RegisterClass(vcl::TForm::StaticClass()), vcl::RegisterClass(vcl::TButton::StaticClass()),
     vcl::RegisterClass(vcl::TStatusBar::StaticClass()), vcl::RegisterClass(vcl::TStringGrid::StaticClass()),
     vcl::RegisterClass(vcl::TTimer::StaticClass()), true);
