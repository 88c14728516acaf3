// Every class of the visual half, known to form files. The library's link options name
// this symbol, so the registration is linked whatever an application's code mentions.
#include "Forms.h"
#include "StdCtrls.h"
#include "TypInfo.h"

extern "C" const bool quarvel_registered_visual =
    (vcl::RegisterClass(vcl::TForm::StaticClass()), vcl::RegisterClass(vcl::TButton::StaticClass()), true);
