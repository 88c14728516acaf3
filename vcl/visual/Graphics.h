// Pictures: the icon of the application and of a window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vcl/core/Export.h"

class QIcon;

namespace vcl {

class QUARVEL_EXPORT TIcon {
 public:
  TIcon();
  ~TIcon();
  TIcon(const TIcon&) = delete;
  TIcon& operator=(const TIcon&) = delete;

  // Copies the picture of Source; null empties this icon.
  void Assign(const TIcon* Source);
  // Any image format Qt reads (PNG, ICO, SVG when the plug-in is there).
  void LoadFromFile(const std::string& FileName);
  bool Empty() const;

  const QIcon& Handle() const { return *FIcon; }
  void SetHandle(const QIcon& Value);
  // Told after every change of the picture, by the window that shows it.
  void SetOnChange(std::function<void()> Handler) { FOnChange = std::move(Handler); }

 private:
  std::unique_ptr<QIcon> FIcon;
  std::function<void()> FOnChange;
};

}  // namespace vcl
