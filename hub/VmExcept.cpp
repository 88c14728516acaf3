#include "VmExcept.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "ExceptRecord.h"
#include "logfile/CrashLog.h"
#include "logfile/vmFile.h"
#include "vcl/core/Crash.h"
#include "vcl/core/Application.h"
#include "vcl/core/Ending.h"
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
  if (Value) {
    vcl::Application->SetOnException(
        vcl::TExceptionEvent([this](vcl::TObject* Sender, vcl::Exception* E) { AppException(Sender, E); }));
    vcl::Application->SetOnRecordOnly(
        vcl::TExceptionEvent([this](vcl::TObject* Sender, vcl::Exception* E) { RecordOnly(Sender, E); }));
    vcl::Application->SetOnRecordLater(
        vcl::TExceptionEvent([this](vcl::TObject* Sender, vcl::Exception* E) { RecordLater(Sender, E); }));
    vcl::SetCrashWriter(vmFile::WriteCrashRecord);
    vcl::Application->SetCrashPreparation([this] { PrepareCrash(); });
  } else {
    vcl::Application->SetOnException({});
    vcl::Application->SetOnRecordOnly({});
    vcl::Application->SetOnRecordLater({});
    vcl::Application->SetCrashPreparation({});
    vmFile::ClearCrashRecord();
    for (TLinkedRecorder* Recorder : FLinkedRecorders) Recorder->ClearCrash();
  }
}

void TVelmar::PrepareCrash() {
  char Buffer[256] = {};
  std::uint32_t Size = 255;
  const std::string User = vcl::GetUserNameA(Buffer, &Size) ? vcl::StrPas(Buffer) : std::string();
  vmFile::PrepareCrashRecord(FActive ? FLogFile : nullptr, User, FUserRemark);
  for (TLinkedRecorder* Recorder : FLinkedRecorders)
    if (FActive)
      Recorder->PrepareCrash(User, FUserRemark);
    else
      Recorder->ClearCrash();
}

// A hub of its own carries an exception recorded outside a dispatch, so that a dispatch
// under way on the main thread keeps what it captured. It stays out of the application's
// exception event: a designing hub never touches it.
void TVelmar::Carry(vcl::TObject* Sender, vcl::Exception* E, const std::string& UserRemark) {
  SetDesigning(true);
  char Buffer[256] = {};
  std::uint32_t Size = 255;
  FUserName = vcl::GetUserNameA(Buffer, &Size) ? vcl::StrPas(Buffer) : std::string();
  FUserRemark = UserRemark;
  FExceptionObject.Reset(Sender);
  FExceptionType = E;
}

void TVelmar::RecordOnly(vcl::TObject* Sender, vcl::Exception* E) {
  if (!FActive || (!FLogFile && FLinkedRecorders.empty())) return;
  // The recorders' links change under this lock only, so none goes while it is used here.
  std::unique_lock<std::recursive_timed_mutex> Hold(vcl::RecordingLock(), std::chrono::seconds(2));
  if (!Hold.owns_lock()) return;
  TVelmar Carrier(nullptr);
  Carrier.Carry(Sender, E, FUserRemark);
  // Every lasting recorder gets the record, the system log as much as the file (the
  // process may be about to end); each goes on if another fails.
  if (FLogFile) {
    try {
      FLogFile->RecordException(&Carrier);
    } catch (...) {
    }
  }
  const std::vector<TLinkedRecorder*> Linked = FLinkedRecorders;
  for (TLinkedRecorder* Recorder : Linked) {
    if (std::find(FLinkedRecorders.begin(), FLinkedRecorders.end(), Recorder) == FLinkedRecorders.end()) continue;
    try {
      Recorder->RecordException(&Carrier);
    } catch (...) {
    }
  }
}

void TVelmar::RecordLater(vcl::TObject* Sender, vcl::Exception* E) {
  if (!FActive || !FLogWindow) return;
  TVelmar Carrier(nullptr);
  Carrier.Carry(Sender, E, FUserRemark);
  FLogWindow->RecordException(&Carrier);
}

// A link asks for the recorder's removal notice whatever its owner, so that a dispatch
// never reaches a recorder that is gone.
void TVelmar::SetLogFile(vmFile::TVelmarFile* Value) {
  std::lock_guard<std::recursive_timed_mutex> Hold(vcl::RecordingLock());
  if (FLogFile) FLogFile->RemoveFreeNotification(this);
  FLogFile = Value;
  if (Value) Value->FreeNotification(this);
  if (FActive) vcl::Application->PrepareCrashRecord();
}

void TVelmar::SetLogWindow(vmWindow::TVelmarWindow* Value) {
  if (FLogWindow) FLogWindow->RemoveFreeNotification(this);
  FLogWindow = Value;
  if (Value) Value->FreeNotification(this);
}

void TVelmar::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TComponent::Notification(AComponent, Operation);
  if (Operation != vcl::opRemove) return;
  // A recording off the main thread (vcl::TApplication::RecordOnly) may be using it.
  std::lock_guard<std::recursive_timed_mutex> Hold(vcl::RecordingLock());
  if (AComponent == FLogFile) {
    FLogFile = nullptr;
    if (FActive) vcl::Application->PrepareCrashRecord();
  }
  if (AComponent == FLogWindow) FLogWindow = nullptr;
  std::erase(FLinkedRecorders, AComponent);
}

// Taken now, while the hub holds this exception; the stack is named only if the user copies.
std::function<std::string()> TVelmar::ShownRecord() const {
  std::array<std::string, FieldCount> Values;
  for (int F = 0; F < FieldCount; ++F) Values[static_cast<std::size_t>(F)] = FieldValue(*this, static_cast<TField>(F));
  return [Values = std::move(Values), Frames = FExceptionFrames] {
    return RecordText(Values, Frames ? vcl::StackText(*Frames) : std::string());
  };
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
  // Called inside the handling's catch block: the exception in flight is this one.
  FExceptionFrames = nullptr;
  if (vcl::StackCapture()) {
    FExceptionFrames = vcl::HandedOverStack();
    if (!FExceptionFrames) FExceptionFrames = vcl::CurrentExceptionStack();
  }

  if (!FInhibit) {
    // Whatever runs while the display waits may overwrite what this dispatch captured;
    // the recorders below must still read this exception.
    const std::string SavedUser = FUserName;
    const auto SavedFrames = FExceptionFrames;
    auto Restore = [&] {
      FUserName = SavedUser;
      FExceptionObject.Reset(Origin.Get());
      FExceptionType = E;
      FExceptionFrames = SavedFrames;
    };
    // Should the process end while the display waits, the platform records through this.
    vcl::TDisplayWait Wait([&] {
      if (!Self) return;
      Restore();
      Record(Origin.Get(), E);
    });
    // The box copies the whole record of what it shows, as it stands now.
    vcl::TShownDetails Details(ShownRecord());
    vcl::Application->ShowException(E);
    if (!Self || Wait.Finished()) return;
    Restore();
  }
  Record(Origin.Get(), E);
}

void TVelmar::Record(vcl::TObject* Sender, vcl::Exception* E) {
  vcl::TComponentRef<TVelmar> Self(this);
  vcl::TObjectRef Origin(Sender);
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
  // One recording at a time with those made off the main thread.
  std::unique_lock<std::recursive_timed_mutex> Hold(vcl::RecordingLock());
  for (auto& Recorder : Linked) {
    if (!Recorder || std::find(FLinkedRecorders.begin(), FLinkedRecorders.end(), Recorder.Get()) == FLinkedRecorders.end())
      continue;
    Recorder->RecordException(this);
    if (!Self) return;
  }
  Hold.unlock();
  // A sender released meanwhile is passed as none rather than as a dangling pointer.
  if (FOnAfterExcept) FOnAfterExcept(Origin.Get(), E);
  if (!Self) return;
  vcl::Application->PrepareCrashRecord();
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
