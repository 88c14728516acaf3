#include "VmExcept.h"

#include <algorithm>

#include "logfile/vmFile.h"
#include "vcl/core/Application.h"
#include "vcl/core/TypInfo.h"
#include "vcl/core/Windows.h"
#include "vcl/packages/Package.h"
#include "window/vmWindow.h"

namespace VmExcept {

const vcl::TMetaClass& TVelmar::StaticClass() {
  static const vcl::TMetaClass Meta{"TVelmar", &typeid(TVelmar), &vcl::TComponent::StaticClass(), vcl::Creator<TVelmar>,
                                    {
                                        vcl::Prop("Active", &TVelmar::Active, &TVelmar::SetActive),
                                        vcl::Prop("Inhibit", &TVelmar::Inhibit, &TVelmar::SetInhibit),
                                        vcl::Prop("LogFile", &TVelmar::LogFile, &TVelmar::SetLogFile),
                                        vcl::Prop("LogWindow", &TVelmar::LogWindow, &TVelmar::SetLogWindow),
                                        vcl::Prop("UserRemark", &TVelmar::UserRemark, &TVelmar::SetUserRemark),
                                        vcl::Prop("OnBeforeExcept", &TVelmar::OnBeforeExcept, &TVelmar::SetOnBeforeExcept),
                                        vcl::Prop("OnAfterExcept", &TVelmar::OnAfterExcept, &TVelmar::SetOnAfterExcept),
                                    }};
  return Meta;
}
const vcl::TMetaClass& TVelmar::ClassType() const { return StaticClass(); }

// Named by the library's link options, so that an application whose code never mentions
// the class still finds it in a form file.
extern "C" const bool quarvel_registered_hub = (vcl::RegisterClass(TVelmar::StaticClass()), true);

TVelmar::TVelmar(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

TVelmar::~TVelmar() { SetActive(false); }

void TVelmar::SetActive(bool Value) {
  FActive = Value;
  if (ComponentState().Contains(vcl::csDesigning)) return;
  if (Value)
    vcl::Application->SetOnException(
        vcl::TExceptionEvent([this](vcl::TObject* Sender, vcl::Exception* E) { AppException(Sender, E); }));
  else
    vcl::Application->SetOnException({});
}

// A link asks for the recorder's removal notice whatever its owner, so that a dispatch
// never reaches a recorder that is gone.
void TVelmar::SetLogFile(vmFile::TVelmarFile* Value) {
  if (FLogFile) FLogFile->RemoveFreeNotification(this);
  FLogFile = Value;
  if (Value) Value->FreeNotification(this);
}

void TVelmar::SetLogWindow(vmWindow::TVelmarWindow* Value) {
  if (FLogWindow) FLogWindow->RemoveFreeNotification(this);
  FLogWindow = Value;
  if (Value) Value->FreeNotification(this);
}

void TVelmar::LinkRecorder(TLinkedRecorder* Recorder) {
  if (!Recorder || std::find(FLinkedRecorders.begin(), FLinkedRecorders.end(), Recorder) != FLinkedRecorders.end())
    return;
  FLinkedRecorders.push_back(Recorder);
  Recorder->FreeNotification(this);
}

void TVelmar::UnlinkRecorder(TLinkedRecorder* Recorder) {
  auto It = std::find(FLinkedRecorders.begin(), FLinkedRecorders.end(), Recorder);
  if (It == FLinkedRecorders.end()) return;
  FLinkedRecorders.erase(It);
  Recorder->RemoveFreeNotification(this);
}

void TVelmar::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TComponent::Notification(AComponent, Operation);
  if (Operation != vcl::opRemove) return;
  if (AComponent == FLogFile) FLogFile = nullptr;
  if (AComponent == FLogWindow) FLogWindow = nullptr;
  std::erase(FLinkedRecorders, AComponent);
}

void TVelmar::AppException(vcl::TObject* Sender, vcl::Exception* E) {
  if (!FActive) return;
  // The handlers, the display (which keeps delivering events) and the recorders may
  // release this hub or the sender: each step after them checks what is still there.
  vcl::TComponentRef<TVelmar> Self(this);
  vcl::TObjectRef Origin(Sender);

  if (FOnBeforeExcept) {
    FOnBeforeExcept(Sender, E);
    if (!Self) return;
  }

  char Buffer[256] = {};
  std::uint32_t Size = 255;
  FUserName = vcl::GetUserNameA(Buffer, &Size) ? vcl::StrPas(Buffer) : std::string();
  FExceptionObject.Reset(Origin.Get());
  FExceptionType = E;

  if (!FInhibit) {
    // A nested dispatch may overwrite what this one captured; the recorders below must
    // still read this exception.
    std::string SavedUser = FUserName;
    vcl::Application->ShowException(E);
    if (!Self) return;
    FUserName = std::move(SavedUser);
    FExceptionObject.Reset(Origin.Get());
    FExceptionType = E;
  }

  if (FLogWindow) {
    FLogWindow->RecordException(this);
    if (!Self) return;
  }
  if (FLogFile) {
    FLogFile->RecordException(this);
    if (!Self) return;
  }
  // Any linked recorder may unlink or release another, or this hub, while it records:
  // the list is walked through guarded copies.
  std::vector<vcl::TComponentRef<TLinkedRecorder>> Linked(FLinkedRecorders.begin(), FLinkedRecorders.end());
  for (auto& Recorder : Linked) {
    if (!Recorder || std::find(FLinkedRecorders.begin(), FLinkedRecorders.end(), Recorder.Get()) == FLinkedRecorders.end())
      continue;
    Recorder->RecordException(this);
    if (!Self) return;
  }
  // A sender released meanwhile is passed as none rather than as a dangling pointer.
  if (FOnAfterExcept) FOnAfterExcept(Origin.Get(), E);
}


// ---- module routines

namespace {
vcl::TModuleCounter Counter;
}

void Initialization() { Counter.Initialize(); }
void Finalization() { Counter.Finalize(); }

void Register() {
  const vcl::TComponentClass Classes[] = {&TVelmar::StaticClass()};
  vcl::RegisterComponents("Quarvel", Classes, 0);
}

}  // namespace VmExcept
