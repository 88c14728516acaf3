/*
 * Keeps an icon's picture in a QIcon owned through a pointer. Every change passes through
 * SetHandle, which replaces the picture and then calls the change handler, if one is set.
 */
#include "Graphics.h"

#include <QIcon>
#include <QPixmap>

#include "vcl/core/SysUtils.h"
#include "vcl/visual/QtSupport.h"

namespace vcl {

TIcon::TIcon() : FIcon(std::make_unique<QIcon>()) {}
TIcon::~TIcon() = default;

void TIcon::Assign(const TIcon* Source) { SetHandle(Source ? Source->Handle() : QIcon()); }

void TIcon::LoadFromFile(const std::string& FileName) {
  qt::EnsureApplication();
  QPixmap Picture;
  // An unreadable file throws and leaves the icon as it was.
  if (!Picture.load(qt::Str(FileName))) throw EFOpenError("Cannot read icon " + FileName);
  SetHandle(QIcon(Picture));
}

bool TIcon::Empty() const { return FIcon->isNull(); }

void TIcon::SetHandle(const QIcon& Value) {
  *FIcon = Value;
  if (FOnChange) FOnChange();
}

}  // namespace vcl
