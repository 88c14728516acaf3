#include "vmWindow.h"

#include "hub/VmExcept.h"
#include "vcl/Package.h"
#include "vcl/TypInfo.h"

namespace vmWindow {

using VmExcept::TFieldSelection;

const vcl::TMetaClass& TVelmarWindow::StaticClass() {
  using W = TVelmarWindow;
  static const vcl::TMetaClass Meta{
      "TVelmarWindow", &typeid(TVelmarWindow), &vcl::TComponent::StaticClass(), vcl::Creator<W>,
      {
          vcl::Prop("Active", &W::Active, &W::SetActive),
          TFieldSelection::FlagProp<W>(VmExcept::fdDate),
          vcl::Prop("WindowBorder", &W::WindowBorder, &W::SetWindowBorder, &vcl::FormBorderStyleInfo),
          vcl::Prop("WindowDisplay", &W::WindowDisplay, &W::SetWindowDisplay, &vcl::PositionInfo),
          vcl::Prop("WindowLeft", &W::WindowLeft, &W::SetWindowLeft),
          vcl::Prop("WindowTop", &W::WindowTop, &W::SetWindowTop),
          vcl::Prop("WindowHeight", &W::WindowHeight, &W::SetWindowHeight),
          vcl::Prop("WindowWidth", &W::WindowWidth, &W::SetWindowWidth),
          TFieldSelection::FlagProp<W>(VmExcept::fdTime),
          TFieldSelection::FlagProp<W>(VmExcept::fdUser),
          TFieldSelection::FlagProp<W>(VmExcept::fdApplication),
          TFieldSelection::FlagProp<W>(VmExcept::fdClass),
          TFieldSelection::FlagProp<W>(VmExcept::fdComponent),
          TFieldSelection::FlagProp<W>(VmExcept::fdMessage),
          TFieldSelection::FlagProp<W>(VmExcept::fdRemark),
          vcl::Prop("OnBeforeRecord", &W::OnBeforeRecord, &W::SetOnBeforeRecord),
          vcl::Prop("OnAfterRecord", &W::OnAfterRecord, &W::SetOnAfterRecord),
      }};
  return Meta;
}
const vcl::TMetaClass& TVelmarWindow::ClassType() const { return StaticClass(); }

// Named by the library's link options (see the hub's).
extern "C" const bool quarvel_registered_window = (vcl::RegisterClass(TVelmarWindow::StaticClass()), true);

TVelmarWindow::TVelmarWindow(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

TVelmarWindow::~TVelmarWindow() { SetActive(false); }

void TVelmarWindow::RecordException(vcl::TObject* Sender) {
  if (!FActive || !vcl::Is<VmExcept::TVelmar>(Sender)) return;
  // The list window joins here once the visual half can show it.
}


// ---- module routines

namespace {
vcl::TModuleCounter Counter;
}

void Initialization() { Counter.Initialize(); }
void Finalization() { Counter.Finalize(); }

void Register() {
  const vcl::TComponentClass Classes[] = {&TVelmarWindow::StaticClass()};
  vcl::RegisterComponents("Quarvel", Classes, 0);
}

}  // namespace vmWindow
