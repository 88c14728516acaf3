// The application object: its title and executable, its exception event, and the
// boundary where an exception escaping an event handler is caught and handled.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "vcl/core/Classes.h"
#include "vcl/core/Events.h"
#include "vcl/core/ExceptionQueue.h"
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
  // The folder a relative file name (a log's) is placed in, with its trailing '/': the
  // executable's. With a state-folder name given, a program whose folder the user
  // cannot write (an installed one) places it in $XDG_STATE_HOME/<name>/ instead
  // (~/.local/state/<name>/ by default), made when first needed, and says so once on
  // standard error. Any thread.
  std::string RelativeFileFolder() const;
  // The name of the user's state folder for this program, read when it is needed; a
  // plain Qt application gives its application name (vcl::TQtApplication). Empty: none.
  using TNameSource = std::function<std::string()>;
  void SetStateFolderName(TNameSource Name) { FStateFolderName = std::move(Name); }
  // The main form reads null once it is released. Defined with the forms (visual half).
  TForm* MainForm() const noexcept;
  void SetMainForm(TForm* Value);

  const TExceptionEvent& OnException() const noexcept { return FOnException; }
  // Assigning a handler also installs the handlers that keep the process's end from
  // losing exceptions (vcl/core/Ending.h).
  void SetOnException(TExceptionEvent Value);

  // Called inside a catch block: hands the exception in flight to OnException, or shows
  // it when no handler is installed. A std::exception of another kind arrives wrapped
  // in an Exception with its what(); anything else as "Unknown exception".
  // On the main thread one exception is handled at a time: one that arrives while
  // another is handled (its box waits) waits its turn and is handled after it and after
  // those that came before it. A failure of a handling is shown, not passed on.
  void HandleException(TObject* Sender);
  // The platform's standard display of an exception. Nothing is shown while the process
  // ends (standard error gets the message), nor for an exception the user dismissed or
  // muted in an earlier box.
  void ShowException(Exception* E);
  // Where ShowException sends the exception; standard error until a window can show it.
  // An empty display restores standard error.
  void SetExceptionDisplay(TExceptionDisplay Display) { FDisplay = std::move(Display); }
  // The display in place, so that whoever replaces it for a while can put it back.
  const TExceptionDisplay& ExceptionDisplay() const noexcept { return FDisplay; }

  // What the display of the exception being shown offers to copy, made when the user
  // copies; empty: the message alone. Its dispatcher (the hub) sets it around the display
  // with a TShownDetails.
  using TDetailsText = std::function<std::string()>;
  const TDetailsText& ShownDetails() const noexcept { return FShownDetails; }

  // ---- Exceptions that wait for the main thread (vcl/core/ExceptionQueue.h)
  // From any thread: Item is handled on the main thread in its turn. False when the
  // queue is full and the exception was dropped (counted, and recorded as a count).
  bool QueueException(TWaitingException Item);
  // Handles the waiting exceptions now, oldest first, unless the main thread is inside
  // a handling already (its end handles them). Main thread only.
  void HandleWaiting() noexcept;
  // How many exceptions wait behind the one being handled; at most WaitingLimit() (and
  // the record of those dropped beyond it).
  std::size_t WaitingCount() const noexcept { return WaitingExceptions().Size(); }
  std::size_t WaitingLimit() const { return WaitingExceptions().Limit(); }
  void SetWaitingLimit(std::size_t Limit) { WaitingExceptions().SetLimit(Limit); }
  // The box's choices for the exception it shows: the exceptions waiting now are
  // handled without being shown; or, for the rest of the session, exceptions of the same
  // class and message from the same sender are not shown. Either way they are recorded.
  void DismissWaiting();
  void MuteShownException();
  // The sender of the exception the main thread handles now; null when none is handled
  // (or the sender is gone). A display reads it to know where the exception came from.
  TObject* HandledSender() const noexcept { return FHandling.load(std::memory_order_relaxed) > 0 ? FCurrentSender.Get() : nullptr; }
  // A handling is under way or exceptions wait: ending the process now would lose them.
  // Reads atomics only (signal handlers ask).
  bool ExceptionsPending() const noexcept;

  // ---- The process's end (vcl/core/Ending.h)
  // True while the process or the event loop ends: boxes that wait close, and nothing
  // is shown until everything that waited was handled.
  bool Ending() const noexcept { return FEnding != TEnding::None; }
  // The event loop ends (its exec returns, or a box's loop was told to quit): what waits
  // is handled without display; afterwards boxes show again.
  void EndLoop() noexcept;
  // On the main thread, for a signal that ends the process: what waits is handled without
  // display, then the signal ends the process.
  void EndForSignal(int Signal) noexcept;
  // exit() runs its handlers while handlings may still be on the stack: their displays
  // will never return, so what they and the queue hold is recorded now.
  void EndAtExit() noexcept;
  // std::terminate on the main thread: as at exit, the handlings under way never return.
  void EndForTerminate() noexcept;
  // std::terminate on another thread while exceptions wait on the main thread: P is
  // queued behind them and the main thread records them all, in order, before this
  // thread ends the process. False (record it yourself) when nothing waits there or the
  // main thread makes no progress for EndingGraceSeconds.
  // Sender stands for the thread (null: the record says std::terminate).
  bool RecordTerminationOnMainThread(std::exception_ptr P, std::shared_ptr<TObject> Sender = nullptr) noexcept;

  // Where an exception is recorded when it cannot be dispatched on the main thread (it
  // ends the process on another thread, or the main thread is frozen): the active hub
  // installs its recording into the lasting recorders (log file, system log), without
  // display or window. Called from any thread.
  const TExceptionEvent& OnRecordOnly() const noexcept { return FOnRecordOnly; }
  void SetOnRecordOnly(TExceptionEvent Value);
  // Records through OnRecordOnly from any thread; replacing OnRecordOnly waits until a
  // recording through it has returned, so that its hub outlives it. False without one.
  bool RecordOnly(TObject* Sender, Exception* E) noexcept;
  // What a record made through OnRecordOnly leaves out (the list window), for the main
  // thread once it turns again: the active hub installs it. Main thread only.
  const TExceptionEvent& OnRecordLater() const noexcept { return FOnRecordLater; }
  void SetOnRecordLater(TExceptionEvent Value) { FOnRecordLater = std::move(Value); }
  void RecordLater(TObject* Sender, Exception* E) noexcept;

  // Freeze detection, off by default (0): a watchdog records when the main thread's
  // event loop has not turned for Seconds, and again when it turns (vcl/core/Freeze.h).
  int FreezeDetection() const noexcept;
  void SetFreezeDetection(int Seconds);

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
  // The same box with a "&Copy" button: it and Ctrl+C put CopyText() on the clipboard,
  // the whole of what the box is about, not the beginning of it that the box shows.
  int MessageBox(const std::string& Text, const std::string& Caption, int Flags,
                 std::function<std::string()> CopyText);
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
  enum class TEnding { None, Loop, Signal, Abandon, Relay };
  void HandleEscaped(TObject* Sender) noexcept;
  // The exception in flight, handed to OnException or shown; failures pass on.
  void Dispatch(TObject* Sender);
  // The exception in flight through Dispatch, a failure of it shown.
  void HandleNow(TObject* Sender) noexcept;
  // The exception in flight: handled at once if nothing is under way or waiting,
  // otherwise queued behind what waits.
  void HandleInTurn(TObject* Sender) noexcept;
  void HandleOne(const TWaitingException& Item, TObject* Sender) noexcept;
  bool Busy() const noexcept { return FHandling.load(std::memory_order_relaxed) > 0 && FEnding != TEnding::Abandon; }
  void FinishEnding() noexcept;
  bool DisplaySkipped(const Exception& E) const;

  std::string FExeName;
  std::string FTitle;
  TNameSource FStateFolderName;
  TComponentRef<TComponent> FMainForm;
  TExceptionEvent FOnException;
  TExceptionEvent FOnRecordOnly;
  std::recursive_mutex FRecordOnlyLock;  // a terminate inside a recording records too
  TExceptionEvent FOnRecordLater;
  TExceptionDisplay FDisplay;
  bool FCrashRecording = false;
  std::function<void()> FPrepareCrash;
  // The main thread's handling: how deep, and what it handles now.
  std::atomic<int> FHandling{0};
  std::uint64_t FCurrentNumber = 0;
  TObjectRef FCurrentSender;  // guarded: a handler may release it while its box waits
  std::uint64_t FDismissedThrough = 0;
  std::set<std::string> FMuted;
  const Exception* FShown = nullptr;  // what the display shows now
  TDetailsText FShownDetails;
  friend class TShownDetails;
  TEnding FEnding = TEnding::None;
  int FEndingSignal = 0;
};

QUARVEL_EXPORT extern TApplication* const Application;

// Lives on the stack around a display of an exception: while it lives, the display offers
// Details to copy. A nested display's details give way to the outer ones when it ends.
class QUARVEL_EXPORT TShownDetails {
 public:
  explicit TShownDetails(TApplication::TDetailsText Details);
  ~TShownDetails();
  TShownDetails(const TShownDetails&) = delete;
  TShownDetails& operator=(const TShownDetails&) = delete;

 private:
  TApplication::TDetailsText FOuter;
};

}  // namespace vcl
