// The exception hub: while active, the application's handler for unhandled exceptions.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vcl/core/Application.h"
#include "vcl/core/Classes.h"
#include "vcl/core/Events.h"
#include "vcl/core/Export.h"
#include "vcl/core/LinkedRecorder.h"
#include "vcl/core/StackText.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/SysUtils.h"

namespace vmFile {
class TVelmarFile;
}
namespace vmWindow {
class TVelmarWindow;
}

namespace VmExcept {

using TExceptNotifyEvent = vcl::TEvent<vcl::TObject*, vcl::Exception*>;

class TVelmar;

// The recorders that link themselves to a hub (vcl/core/LinkedRecorder.h).
using TLinkedRecorder = vcl::TLinkedRecorder;

class QUARVEL_EXPORT TVelmar : public vcl::TComponent {
 public:
  explicit TVelmar(vcl::TComponent* AOwner);
  ~TVelmar() override;

  bool Active() const noexcept { return FActive; }
  // Stores the flag; at run time True installs this hub's handler in the application's
  // exception event and False clears that event, whoever's handler it held.
  void SetActive(bool Value);
  bool Inhibit() const noexcept { return FInhibit; }
  void SetInhibit(bool Value) { FInhibit = Value; }
  vmFile::TVelmarFile* LogFile() const noexcept { return FLogFile; }
  void SetLogFile(vmFile::TVelmarFile* Value);
  vmWindow::TVelmarWindow* LogWindow() const noexcept { return FLogWindow; }
  void SetLogWindow(vmWindow::TVelmarWindow* Value);
  const std::string& UserName() const noexcept { return FUserName; }
  const std::string& UserRemark() const noexcept { return FUserRemark; }
  void SetUserRemark(std::string Value) { FUserRemark = std::move(Value); }
  // The sender and the exception of the latest dispatch; the exception may be read
  // through only while that dispatch runs. A sender that was a component reads null
  // once that component is gone.
  vcl::TObject* ExceptionObject() const noexcept { return FExceptionObject.Get(); }
  vcl::Exception* ExceptionType() const noexcept { return FExceptionType; }
  // Where the exception of the latest dispatch was thrown, one frame a line, innermost
  // first; empty unless the application captures stacks (vcl::SetStackCapture). Read
  // only: not a published property.
  // Inline, as the linking below: a recorder in a package that requires the hub's reads
  // and links through the run-time package alone, and the hub's package exports no more
  // than its own interface.
  std::string ExceptionStack() const { return FExceptionFrames ? vcl::StackText(*FExceptionFrames) : std::string(); }
  const std::shared_ptr<const vcl::TStackFrames>& ExceptionFrames() const noexcept { return FExceptionFrames; }
  const TExceptNotifyEvent& OnBeforeExcept() const noexcept { return FOnBeforeExcept; }
  void SetOnBeforeExcept(TExceptNotifyEvent Value) { FOnBeforeExcept = std::move(Value); }
  const TExceptNotifyEvent& OnAfterExcept() const noexcept { return FOnAfterExcept; }
  void SetOnAfterExcept(TExceptNotifyEvent Value) { FOnAfterExcept = std::move(Value); }

  // The recorders that linked themselves, in link order. Each link asks for removal
  // notices both ways; linking twice keeps one entry.
  void LinkRecorder(TLinkedRecorder* Recorder) {
    if (!Recorder || std::find(FLinkedRecorders.begin(), FLinkedRecorders.end(), Recorder) != FLinkedRecorders.end())
      return;
    // A recording off the main thread (RecordOnly) walks the links under this lock.
    std::lock_guard<std::recursive_timed_mutex> Hold(vcl::RecordingLock());
    FLinkedRecorders.push_back(Recorder);
    Recorder->FreeNotification(this);
    if (FActive) vcl::Application->PrepareCrashRecord();
  }
  void UnlinkRecorder(TLinkedRecorder* Recorder) {
    auto It = std::find(FLinkedRecorders.begin(), FLinkedRecorders.end(), Recorder);
    if (It == FLinkedRecorders.end()) return;
    std::lock_guard<std::recursive_timed_mutex> Hold(vcl::RecordingLock());
    FLinkedRecorders.erase(It);
    Recorder->RemoveFreeNotification(this);
    Recorder->ClearCrash();
  }
  const std::vector<TLinkedRecorder*>& LinkedRecorders() const noexcept { return FLinkedRecorders; }

  // The dispatch of one exception.
  void AppException(vcl::TObject* Sender, vcl::Exception* E);
  // The recording of an exception off the main thread: into the lasting recorders (the
  // log file, then the linked recorders), without handlers, display or window, and
  // without touching what the main thread's dispatch holds. Gives up after a bounded
  // wait for a recording under way.
  void RecordOnly(vcl::TObject* Sender, vcl::Exception* E);
  // The rest of such a recording, on the main thread once it turns: the list window.
  void RecordLater(vcl::TObject* Sender, vcl::Exception* E);

  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  // The crash record of the linked file recorder, as of now.
  void PrepareCrash();
  // The whole record of the exception held now, as its box copies it.
  std::function<std::string()> ShownRecord() const;
  // Makes this (designing) hub the carrier of an exception recorded outside a dispatch.
  void Carry(vcl::TObject* Sender, vcl::Exception* E, const std::string& UserRemark);
  // The dispatch's steps after the display: the recorders and the after-handler.
  void Record(vcl::TObject* Sender, vcl::Exception* E);

  bool FActive = false;
  bool FInhibit = false;
  vmFile::TVelmarFile* FLogFile = nullptr;
  vmWindow::TVelmarWindow* FLogWindow = nullptr;
  std::string FUserName;
  std::string FUserRemark;
  vcl::TObjectRef FExceptionObject;
  vcl::Exception* FExceptionType = nullptr;
  std::shared_ptr<const vcl::TStackFrames> FExceptionFrames;
  TExceptNotifyEvent FOnBeforeExcept;
  TExceptNotifyEvent FOnAfterExcept;
  std::vector<TLinkedRecorder*> FLinkedRecorders;
};

// The module's routines for a package's module table, and its registration with the
// designer's palette.
QUARVEL_EXPORT void Initialization();
QUARVEL_EXPORT void Finalization();
QUARVEL_EXPORT void Register();

}  // namespace VmExcept
