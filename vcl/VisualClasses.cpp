// Every class of the visual half, known to form files. The library's link options name
// this symbol, so the registration is linked whatever an application's code mentions.
#include "ComCtrls.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Grids.h"
#include "StdCtrls.h"
#include "TypInfo.h"

extern "C" const bool quarvel_registered_visual =
    (vcl::RegisterClass(vcl::TForm::StaticClass()), vcl::RegisterClass(vcl::TButton::StaticClass()),
     vcl::RegisterClass(vcl::TStatusBar::StaticClass()), vcl::RegisterClass(vcl::TStringGrid::StaticClass()),
     vcl::RegisterClass(vcl::TTimer::StaticClass()), true);
