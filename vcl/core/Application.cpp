#include "Application.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <utility>

#include "vcl/core/Carried.h"
#include "vcl/core/Crash.h"
#include "vcl/core/Ending.h"
#include "vcl/core/Freeze.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/Threads.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

namespace {

std::string ReadExeName() {
  std::error_code Ec;
  std::filesystem::path P = std::filesystem::read_symlink("/proc/self/exe", Ec);
  return Ec ? std::string() : P.string();
}

void PrintException(Exception& E) {
  std::fprintf(stderr, "%s\n", E.Message().c_str());
  std::fflush(stderr);
}

// Whatever was thrown, as the platform's exception: a std::exception by its what().
Exception AsException(const std::exception_ptr& P) {
  try {
    std::rethrow_exception(CarriedException(P));
  } catch (Exception& E) {
    return E;
  } catch (std::exception& Other) {
    return Exception(Other.what());
  } catch (...) {
    return Exception("Unknown exception");
  }
}

TApplication TheApplication(nullptr);

// The sender of an exception that nothing caught: its class says so in the record.
class TUncaught : public TObject {
 public:
  const TMetaClass& ClassType() const override {
    static const TMetaClass Meta{"std::terminate", &typeid(TUncaught), &TObject::StaticClass()};
    return Meta;
  }
};

std::terminate_handler PreviousTerminate = nullptr;

// An exception that nothing catches is recorded before the process ends as it would
// have: on the main thread through the whole dispatch, after whatever waited there
// (without display: nothing waits for a user now), elsewhere into the lasting recorders
// (the log file, the system log) only,
// since the display and the window belong to the main thread.
void RecordTermination(std::exception_ptr P) noexcept {
  TUncaught Sender;
  try {
    // On a thread a framework started for an object of its own (a QThread), the record
    // names that object; otherwise it says that nothing caught the exception.
    std::shared_ptr<TObject> Thread = IsMainThread() ? nullptr : CurrentThreadStandIn();
    TObject* By = Thread ? Thread.get() : &Sender;
    if (IsMainThread()) {
      Application->EndForTerminate();
      const bool Recorded = static_cast<bool>(Application->OnException());
      Application->InvokeHandler(&Sender, [&] { std::rethrow_exception(P); });
      if (Recorded) NoteRecordedTermination();
    } else if (Application->RecordTerminationOnMainThread(P, Thread)) {
      NoteRecordedTermination();
    } else if (Application->OnRecordOnly()) {
      Exception E = AsException(P);
      if (Application->RecordOnly(By, &E)) NoteRecordedTermination();
    }
  } catch (...) {
  }
}

// Threads that reach std::terminate together record one after the other; the last to
// finish ends the process, so that none is cut off in the midst of its record.
std::mutex TerminateTurn;
std::atomic<int> Terminating{0};
thread_local bool InTerminate = false;

[[noreturn]] void OnTerminate() noexcept {
  // A terminate inside this thread's own recording ends the process at once.
  if (!InTerminate) {
    InTerminate = true;
    Terminating.fetch_add(1);
    if (std::exception_ptr P = std::current_exception()) {
      std::lock_guard<std::mutex> Turn(TerminateTurn);
      RecordTermination(P);
    }
    if (Terminating.fetch_sub(1) != 1)
      for (;;) ::pause();  // another one still records; it ends the process
  }
  if (PreviousTerminate) PreviousTerminate();
  std::abort();
}

[[maybe_unused]] const bool TerminateInstalled = [] {
  PreviousTerminate = std::set_terminate(OnTerminate);
  return true;
}();

}  // namespace

TApplication* const Application = &TheApplication;

const TMetaClass& TApplication::StaticClass() {
  static const TMetaClass Meta{"TApplication", &typeid(TApplication), &TComponent::StaticClass()};
  return Meta;
}
const TMetaClass& TApplication::ClassType() const { return StaticClass(); }

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), FExeName(ReadExeName()) {
  std::filesystem::path P(FExeName);
  FTitle = P.stem().string();
}

namespace {
// The user's state folder ($XDG_STATE_HOME when it is absolute, else ~/.local/state),
// or empty when neither is known.
std::filesystem::path UserStateFolder() {
  if (const char* Xdg = std::getenv("XDG_STATE_HOME"); Xdg && *Xdg == '/') return Xdg;
  if (const char* Home = std::getenv("HOME"); Home && *Home == '/')
    return std::filesystem::path(Home) / ".local" / "state";
  return {};
}

std::mutex MovedLock;
std::set<std::string> MovedSaid;  // the folders already named on standard error
}  // namespace

std::string TApplication::RelativeFileFolder() const {
  std::string Beside = ExtractFilePath(FExeName);
  if (!FStateFolderName || ::access(Beside.c_str(), W_OK) == 0) return Beside;
  std::string Name;
  try {
    Name = FStateFolderName();
  } catch (...) {
  }
  // A name that would leave the state folder is no name for a folder in it.
  if (Name.empty() || Name == "." || Name == ".." || Name.find('/') != std::string::npos) return Beside;
  const std::filesystem::path State = UserStateFolder();
  if (State.empty()) return Beside;
  const std::filesystem::path Folder = State / Name;
  std::error_code Ec;
  std::filesystem::create_directories(Folder, Ec);
  if (Ec) return Beside;
  std::string Moved = Folder.string() + '/';
  std::lock_guard<std::mutex> Hold(MovedLock);
  if (MovedSaid.insert(Moved).second) {
    std::fprintf(stderr, "%s: %s is not writable: files named without a folder go to %s\n",
                 std::filesystem::path(FExeName).filename().c_str(), Beside.c_str(), Moved.c_str());
    std::fflush(stderr);
  }
  return Moved;
}

void TApplication::HandleException(TObject* Sender) {
  if (!std::current_exception()) return;
  if (IsMainThread())
    HandleInTurn(Sender);
  else
    Dispatch(Sender);
}

void TApplication::Dispatch(TObject* Sender) {
  // A wrapper's what() says nothing of what failed: the exception it carries is handled
  // in its place, in flight, so that the stack found is that of its throw.
  if (std::exception_ptr Thrown = std::current_exception(), Carried = CarriedException(Thrown); Carried != Thrown) {
    try {
      std::rethrow_exception(Carried);
    } catch (...) {
      Dispatch(Sender);
    }
    return;
  }
  auto To = [&](Exception& E) {
    if (FOnException)
      FOnException(Sender, &E);
    else
      ShowException(&E);
  };
  try {
    throw;
  } catch (Exception& E) {
    To(E);
  } catch (std::exception& Other) {
    Exception E(Other.what());
    To(E);
  } catch (...) {
    Exception E("Unknown exception");
    To(E);
  }
}

void TApplication::SetOnException(TExceptionEvent Value) {
  FOnException = std::move(Value);
  if (FOnException) InstallEndingHandlers();
}

void TApplication::SetOnRecordOnly(TExceptionEvent Value) {
  std::lock_guard<std::recursive_mutex> Hold(FRecordOnlyLock);
  FOnRecordOnly = std::move(Value);
}

bool TApplication::RecordOnly(TObject* Sender, Exception* E) noexcept {
  try {
    std::lock_guard<std::recursive_mutex> Hold(FRecordOnlyLock);
    if (!FOnRecordOnly) return false;
    FOnRecordOnly(Sender, E);
    return true;
  } catch (...) {
    return false;
  }
}

void TApplication::RecordLater(TObject* Sender, Exception* E) noexcept {
  try {
    if (FOnRecordLater) FOnRecordLater(Sender, E);
  } catch (...) {
  }
}

int TApplication::FreezeDetection() const noexcept { return vcl::FreezeDetection(); }
void TApplication::SetFreezeDetection(int Seconds) { vcl::SetFreezeDetection(Seconds); }

bool TApplication::StackCapture() const noexcept { return vcl::StackCapture(); }
void TApplication::SetStackCapture(bool Value) { vcl::SetStackCapture(Value); }

void TApplication::SetCrashRecording(bool Value) {
  FCrashRecording = Value;
  InstallCrashHandlers(Value);
  PrepareCrashRecord();
}

void TApplication::SetCrashPreparation(std::function<void()> Prepare) {
  FPrepareCrash = std::move(Prepare);
  PrepareCrashRecord();
}

void TApplication::PrepareCrashRecord() {
  if (FCrashRecording && FPrepareCrash) FPrepareCrash();
}

TShownDetails::TShownDetails(TApplication::TDetailsText Details)
    : FOuter(std::exchange(Application->FShownDetails, std::move(Details))) {}
TShownDetails::~TShownDetails() { Application->FShownDetails = std::move(FOuter); }

void TApplication::ShowException(Exception* E) {
  if (!E) return;
  if (Ending()) {
    // Nobody is left to answer a box: the message goes where it can still be read.
    PrintException(*E);
    return;
  }
  if (DisplaySkipped(*E)) return;
  // An empty display means the standard one, so that a replaced display can be undone.
  if (!FDisplay) {
    PrintException(*E);
    return;
  }
  const Exception* Outer = std::exchange(FShown, E);
  try {
    FDisplay(*E);
  } catch (...) {
    FShown = Outer;
    throw;
  }
  FShown = Outer;
}

namespace {
// What makes two exceptions repeats of each other for muting: the sender's class and
// name, and the exception's class and message.
std::string RepeatKey(const TObject* Sender, const Exception& E) {
  std::string Key = Sender ? std::string(Sender->ClassName()) : std::string();
  if (auto* C = dynamic_cast<const TComponent*>(Sender)) Key += '\x1f' + C->Name();
  return Key + '\x1f' + typeid(E).name() + '\x1f' + E.Message();
}
}  // namespace

bool TApplication::DisplaySkipped(const Exception& E) const {
  if (FHandling.load(std::memory_order_relaxed) == 0) return false;
  return FCurrentNumber <= FDismissedThrough || FMuted.count(RepeatKey(FCurrentSender.Get(), E)) > 0;
}

void TApplication::DismissWaiting() { FDismissedThrough = WaitingExceptions().LastNumber(); }

void TApplication::MuteShownException() {
  if (FShown && FHandling.load(std::memory_order_relaxed) > 0) FMuted.insert(RepeatKey(FCurrentSender.Get(), *FShown));
}

bool TApplication::ExceptionsPending() const noexcept {
  return FHandling.load(std::memory_order_relaxed) > 0 || WaitingExceptions().Size() > 0;
}

bool TApplication::QueueException(TWaitingException Item) { return WaitingExceptions().Push(std::move(Item)); }

void TApplication::HandleInTurn(TObject* Sender) noexcept {
  // Nothing under way and nothing waiting: handled at once, with the very sender.
  if (!Busy() && WaitingExceptions().Size() == 0) {
    TWaitingException Now;
    Now.Number = WaitingExceptions().TakeNumber();
    HandleOne(Now, Sender);
  } else {
    TWaitingException Later;
    Later.Exception = std::current_exception();
    Later.Sender = std::make_shared<TStandInSender>(Sender);
    Later.Live = dynamic_cast<TComponent*>(Sender);
    if (StackCapture()) {
      Later.Stack = HandedOverStack();
      if (!Later.Stack) Later.Stack = CurrentExceptionStack();
    }
    QueueException(std::move(Later));
  }
  HandleWaiting();
}

void TApplication::HandleWaiting() noexcept {
  if (!IsMainThread()) return;
  while (!Busy()) {
    std::optional<TWaitingException> Item = WaitingExceptions().Pop();
    if (!Item) break;
    try {
      std::rethrow_exception(Item->Exception);
    } catch (...) {
      HandleOne(*Item, Item->HandledSender());
    }
  }
  if (!Busy()) FinishEnding();
}

// Called inside a catch block of the exception Item stands for.
void TApplication::HandleOne(const TWaitingException& Item, TObject* Sender) noexcept {
  FHandling.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t OuterNumber = std::exchange(FCurrentNumber, Item.Number);
  TObjectRef OuterSender = FCurrentSender;
  FCurrentSender.Reset(Sender);
  if (Item.Stack) SetHandedOverStack(Item.Stack);
  HandleNow(Sender);
  if (Item.Stack) SetHandedOverStack(nullptr);
  FCurrentSender = OuterSender;
  FCurrentNumber = OuterNumber;
  FHandling.fetch_sub(1, std::memory_order_relaxed);
  NoteEndingProgress();
}

void TApplication::EndLoop() noexcept {
  FreezeLoopEnded();
  if (FEnding == TEnding::None) FEnding = TEnding::Loop;
  HandleWaiting();
}

void TApplication::EndForSignal(int Signal) noexcept {
  if (FEnding != TEnding::Abandon) FEnding = TEnding::Signal;
  FEndingSignal = Signal;
  HandleWaiting();
}

void TApplication::EndAtExit() noexcept {
  FEnding = TEnding::Abandon;
  FinishWaitingDisplays();
  HandleWaiting();
}

void TApplication::EndForTerminate() noexcept { EndAtExit(); }

namespace {
constexpr int RelayPatienceSeconds = 3;
std::mutex RelayLock;
std::condition_variable RelayDone;
bool Relayed = false;
}  // namespace

bool TApplication::RecordTerminationOnMainThread(std::exception_ptr P, std::shared_ptr<TObject> Sender) noexcept {
  // Nothing waits on the main thread: the log files alone, at once, as before.
  if (!FOnException || !ExceptionsPending()) return false;
  try {
    TWaitingException Item;
    Item.Exception = std::move(P);
    Item.Sender = Sender ? std::move(Sender) : std::make_shared<TStandInSender>("std::terminate", "");
    if (!QueueException(std::move(Item))) return false;
    TThread::Queue([] {
      Application->FEnding = TEnding::Relay;
      Application->HandleWaiting();
    });
    // While the main thread makes progress, wait for it: a box first has to close. A main
    // thread that makes none (it waits for this very thread, say) will not record them.
    std::unique_lock<std::mutex> Hold(RelayLock);
    unsigned long Seen = EndingProgress();
    for (int Still = 0; !Relayed && Still < RelayPatienceSeconds;) {
      RelayDone.wait_for(Hold, std::chrono::seconds(1), [] { return Relayed; });
      const unsigned long Now = EndingProgress();
      Still = Now == Seen ? Still + 1 : 0;
      Seen = Now;
    }
    if (!Relayed) {
      // What waits goes into the log files from here, in order, before this thread's own.
      if (OnRecordOnly())
        while (std::optional<TWaitingException> Item = WaitingExceptions().Pop()) {
          Exception E = AsException(Item->Exception);
          RecordOnly(Item->Sender.get(), &E);
        }
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void TApplication::FinishEnding() noexcept {
  if (FEnding == TEnding::Loop) FEnding = TEnding::None;
  if (FEnding == TEnding::Signal) EndWithSignal(FEndingSignal);
  if (FEnding == TEnding::Relay) {
    {
      std::lock_guard<std::mutex> Hold(RelayLock);
      Relayed = true;
    }
    RelayDone.notify_all();
    // The thread that called std::terminate ends the process now; nothing more runs here.
    for (;;) ::pause();
  }
}

void TApplication::HandleNow(TObject* Sender) noexcept {
  // Called inside a catch block: the exception in flight is the one to handle.
  std::exception_ptr Escaped = std::current_exception();
  std::exception_ptr Failure;
  try {
    Dispatch(Sender);
    return;
  } catch (...) {
    Failure = std::current_exception();
  }
  // The handling itself failed (a log that cannot be written): show that failure.
  try {
    try {
      std::rethrow_exception(Failure);
    } catch (Exception& E) {
      ShowException(&E);
    } catch (std::exception& Other) {
      Exception E(Other.what());
      ShowException(&E);
    } catch (...) {
      Exception E("Unknown exception");
      ShowException(&E);
    }
    return;
  } catch (...) {
  }
  // Even the display failed: standard error is the last place left, and the loop goes on.
  Exception Original = AsException(Escaped);
  Exception Shown = AsException(Failure);
  PrintException(Original);
  if (Shown.Message() != Original.Message()) PrintException(Shown);
}

void TApplication::HandleEscaped(TObject* Sender) noexcept {
  if (IsMainThread())
    HandleInTurn(Sender);
  else
    HandleNow(Sender);
}

}  // namespace vcl
