// Forms: the root component of a form file, and the application's main window.
#pragma once

#include <string>

#include "Classes.h"
#include "Export.h"

namespace vcl {

// A declaration is enough, since this header names the tables below only in extern declarations.
struct TEnumInfo;

// Values run from 0 in declaration order, matching the name lists in FormBorderStyleInfo and
// PositionInfo.
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter };
QUARVEL_EXPORT extern const TEnumInfo FormBorderStyleInfo;
QUARVEL_EXPORT extern const TEnumInfo PositionInfo;

class QUARVEL_EXPORT TForm : public TComponent {
 public:
  explicit TForm(TComponent* AOwner) : TComponent(AOwner) {}

  // The metaclass publishes Caption through these two methods.
  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(std::string Value) { FCaption = std::move(Value); }

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 private:
  std::string FCaption;
};

}  // namespace vcl
