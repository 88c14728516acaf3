// Common controls: the status bar and its panels.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/core/Export.h"
#include "vcl/visual/Controls.h"

namespace vcl {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TStatusPanelBevel { pbNone, pbLowered, pbRaised };

class TStatusBar;

// One panel of a status bar, laid out left to right at its width.
class QUARVEL_EXPORT TStatusPanel {
 public:
  // Bar and Index are only stored; the panel keeps a reference, so it must not outlive its bar.
  TStatusPanel(TStatusBar& Bar, int Index) : FBar(Bar), FIndex(Index) {}
  // Not copyable: each panel is bound to one bar and is held through a unique_ptr in its bar's
  // list.
  TStatusPanel(const TStatusPanel&) = delete;
  TStatusPanel& operator=(const TStatusPanel&) = delete;

  int Index() const noexcept { return FIndex; }
  TAlignment Alignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment Value);
  TStatusPanelBevel Bevel() const noexcept { return FBevel; }
  void SetBevel(TStatusPanelBevel Value);
  const std::string& Text() const noexcept { return FText; }
  void SetText(std::string Value);
  int Width() const noexcept { return FWidth; }
  void SetWidth(int Value);

 private:
  TStatusBar& FBar;
  int FIndex;
  // A new panel is left-justified, lowered and 50 wide until its setters change it.
  TAlignment FAlignment = taLeftJustify;
  TStatusPanelBevel FBevel = pbLowered;
  std::string FText;
  int FWidth = 50;
};

class QUARVEL_EXPORT TStatusPanels {
 public:
  explicit TStatusPanels(TStatusBar& Bar) : FBar(Bar) {}
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TStatusPanel* Add();
  TStatusPanel* Items(int Index) const;
  TStatusPanel* operator[](int Index) const { return Items(Index); }
  void Clear();

 private:
  TStatusBar& FBar;
  // Each panel sits in its own allocation, so pointers returned by Add and Items stay valid while
  // the vector grows.
  std::vector<std::unique_ptr<TStatusPanel>> FItems;
};

// Placed along the bottom of its parent by default.
class QUARVEL_EXPORT TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* AOwner);
  ~TStatusBar() override;

  TStatusPanels* Panels() noexcept { return &FPanels; }
  bool SizeGrip() const noexcept { return FSizeGrip; }
  void SetSizeGrip(bool Value);

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 protected:
  void Resized() override;

 private:
  // The panels and their list may call the private UpdatePanels.
  friend class TStatusPanel;
  friend class TStatusPanels;
  void UpdatePanels();

  // Built with a reference to this bar while the bar is still being constructed; the list's
  // constructor only stores it.
  TStatusPanels FPanels{*this};
  bool FSizeGrip = true;
};

}  // namespace vcl
