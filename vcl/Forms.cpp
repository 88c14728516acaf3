/*
 * Runtime type information for forms: name tables for the two enums, and the TForm metaclass,
 * whose one published property is Caption.
 */
#include "Forms.h"

#include "TypInfo.h"

namespace vcl {

// Names in enumerator order, so a value indexes its name: bsDialog is 3.
const TEnumInfo FormBorderStyleInfo{
    "TFormBorderStyle", {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"}};
const TEnumInfo PositionInfo{
    "TPosition", {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter"}};

const TMetaClass& TForm::StaticClass() {
  static const TMetaClass Meta{"TForm", &typeid(TForm), &TComponent::StaticClass(), Creator<TForm>,
                               {Prop("Caption", &TForm::Caption, &TForm::SetCaption)}};
  return Meta;
}
const TMetaClass& TForm::ClassType() const { return StaticClass(); }

}  // namespace vcl
