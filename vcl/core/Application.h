// The application object: its title and executable, its exception event, and the
// boundary where an exception escaping an event handler is caught and handled.
#pragma once

#include <functional>
#include <string>

#include "vcl/core/Classes.h"
#include "vcl/core/Events.h"
#include "vcl/core/Export.h"
#include "vcl/core/SysUtils.h"

namespace vcl {

class TForm;
class TIcon;

using TExceptionEvent = TEvent<TObject*, Exception*>;

class QUARVEL_EXPORT TApplication : public TComponent {
 public:
  using TExceptionDisplay = std::function<void(Exception&)>;

  explicit TApplication(TComponent* AOwner);

  // Defaults to the executable's file name without its extension.
  const std::string& Title() const noexcept { return FTitle; }
  void SetTitle(std::string Value) { FTitle = std::move(Value); }
  // Full path of the running executable.
  const std::string& ExeName() const noexcept { return FExeName; }
  // The main form reads null once it is released. Defined with the forms (visual half).
  TForm* MainForm() const noexcept;
  void SetMainForm(TForm* Value);

  const TExceptionEvent& OnException() const noexcept { return FOnException; }
  void SetOnException(TExceptionEvent Value) { FOnException = std::move(Value); }

  // Called inside a catch block: hands the exception in flight to OnException, or shows
  // it when no handler is installed. A std::exception of another kind arrives wrapped
  // in an Exception with its what(); anything else as "Unknown exception".
  void HandleException(TObject* Sender);
  // The platform's standard display of an exception.
  void ShowException(Exception* E);
  // Where ShowException sends the exception; standard error until a window can show it.
  // An empty display restores standard error.
  void SetExceptionDisplay(TExceptionDisplay Display) { FDisplay = std::move(Display); }
  // The display in place, so that whoever replaces it for a while can put it back.
  const TExceptionDisplay& ExceptionDisplay() const noexcept { return FDisplay; }

  // Where an exception is recorded when it cannot be dispatched on the main thread (it
  // ends the process on another thread): the active hub installs its recording into
  // the log files alone, without display or window. Called from any thread.
  const TExceptionEvent& OnRecordOnly() const noexcept { return FOnRecordOnly; }
  void SetOnRecordOnly(TExceptionEvent Value) { FOnRecordOnly = std::move(Value); }

  // Crash recording, off by default: on a crash signal the active hub's file recorder
  // appends one record, then the signal's previous action runs (vcl/core/Crash.h).
  bool CrashRecording() const noexcept { return FCrashRecording; }
  void SetCrashRecording(bool Value);
  // Whoever records crashes prepares the record beforehand, since the signal handler
  // may only copy bytes; the active hub installs its preparation here. It runs when
  // crash recording is switched on, when the hub is activated or dispatches, at Run,
  // and whenever PrepareCrashRecord is called (after changing a recorder's properties).
  void SetCrashPreparation(std::function<void()> Prepare);
  void PrepareCrashRecord();

  // Stack capture, off by default: while on, every exception's stack is taken where it
  // is thrown (vcl/core/Stacks.h), and the hub holds it with the exception it
  // dispatches (TVelmar::ExceptionStack).
  bool StackCapture() const noexcept;
  void SetStackCapture(bool Value);

  // ---- Defined in the visual half (vcl/VisualApplication.cpp), on Qt; a program that uses
  // them links Quarvel::visual.
  // Starts the windowing system (offscreen when there is no display) and makes
  // ShowException the modal error message box.
  void Initialize();
  // Shows the main form and delivers events until the main form is closed or released.
  void Run();
  // A modal message box with the Windows flags (MB_...); returns the pressed button's
  // ID... value, IDCANCEL when the box is closed without an answer. Events keep being
  // delivered while it waits.
  int MessageBox(const std::string& Text, const std::string& Caption, int Flags);
  // The application's icon, given to the windows that ask for it.
  TIcon* Icon() const;

  // Runs an event handler of Sender. Whatever escapes it is handled here, so no
  // exception leaves the event loop; a failure of the handling itself is shown.
  // A handler that releases its own sender before it throws hands on no sender.
  template <class F>
  void InvokeHandler(TObject* Sender, F&& Handler) {
    TObjectRef Guard(Sender);
    try {
      std::forward<F>(Handler)();
    } catch (...) {
      HandleEscaped(Guard.Get());
    }
  }

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 private:
  void HandleEscaped(TObject* Sender) noexcept;

  std::string FExeName;
  std::string FTitle;
  TComponentRef<TComponent> FMainForm;
  TExceptionEvent FOnException;
  TExceptionEvent FOnRecordOnly;
  TExceptionDisplay FDisplay;
  bool FCrashRecording = false;
  std::function<void()> FPrepareCrash;
};

QUARVEL_EXPORT extern TApplication* const Application;

}  // namespace vcl
