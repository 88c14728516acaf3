// The exception hub: while active, the application's handler for unhandled exceptions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/core/Classes.h"
#include "vcl/core/Events.h"
#include "vcl/core/Export.h"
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

// A recorder that names its hub itself (a property of its own) instead of through one
// of the hub's: the hub calls every such recorder after its file recorder.
class QUARVEL_EXPORT TLinkedRecorder : public vcl::TComponent {
 public:
  using vcl::TComponent::TComponent;
  // Defined out of line, so that the class's vtable and type information live in the
  // hub's module alone and a recorder in another package shares them.
  ~TLinkedRecorder() override;
  virtual void RecordException(vcl::TObject* Sender) = 0;
  // What the recorder writes on a crash is prepared while the process is sound: the hub
  // calls PrepareCrash whenever it prepares its crash record (with the user's name and
  // remark as the record has them), and ClearCrash when it no longer records crashes
  // through this recorder.
  virtual void PrepareCrash(const std::string& UserName, const std::string& UserRemark) {
    (void)UserName, (void)UserRemark;
  }
  virtual void ClearCrash() {}
};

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
  std::string ExceptionStack() const;
  const std::shared_ptr<const vcl::TStackFrames>& ExceptionFrames() const noexcept { return FExceptionFrames; }
  const TExceptNotifyEvent& OnBeforeExcept() const noexcept { return FOnBeforeExcept; }
  void SetOnBeforeExcept(TExceptNotifyEvent Value) { FOnBeforeExcept = std::move(Value); }
  const TExceptNotifyEvent& OnAfterExcept() const noexcept { return FOnAfterExcept; }
  void SetOnAfterExcept(TExceptNotifyEvent Value) { FOnAfterExcept = std::move(Value); }

  // The recorders that linked themselves, in link order. Each link asks for removal
  // notices both ways; linking twice keeps one entry.
  void LinkRecorder(TLinkedRecorder* Recorder);
  void UnlinkRecorder(TLinkedRecorder* Recorder);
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
