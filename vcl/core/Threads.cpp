#include "Threads.h"

#include <condition_variable>
#include <deque>

#include "vcl/core/Application.h"
#include "vcl/core/Crash.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

// What a thread's handed-over exceptions know of it: the thread while it exists.
struct TThreadSlot {
  std::mutex M;
  TThread* Live;
};

namespace {

const std::thread::id MainThreadId = std::this_thread::get_id();

// The main thread's queue. Never destroyed: a worker may queue while static
// destructors run, and what is left then is written out by the last drain below.
struct TMainQueue {
  std::mutex M;
  std::deque<TThreadMethod> Work;
  std::atomic<TWakeMainThread> Wake{nullptr};
  std::atomic<bool> WakePending{false};
};

TMainQueue& MainQueue() {
  static TMainQueue* Q = new TMainQueue;
  return *Q;
}

// What is still queued when static destructors run goes on running; exceptions that still
// wait then are handled in the process's ending (no boxes: their messages go to
// standard error when no hub is left to take them).
struct TLastDrain {
  ~TLastDrain() {
    TMainQueue& Q = MainQueue();
    std::deque<TThreadMethod> Left;
    {
      std::lock_guard<std::mutex> Hold(Q.M);
      Left.swap(Q.Work);
    }
    for (TThreadMethod& W : Left) {
      try {
        W();
      } catch (...) {
      }
    }
  }
} LastDrain;

void Post(TThreadMethod Work) {
  TMainQueue& Q = MainQueue();
  {
    std::lock_guard<std::mutex> Hold(Q.M);
    Q.Work.push_back(std::move(Work));
  }
  if (!Q.WakePending.exchange(true))
    if (TWakeMainThread Wake = Q.Wake.load()) Wake();
}

const TMetaClass& AnonymousThreadClass() {
  static const TMetaClass Meta{"TAnonymousThread", nullptr, &TThread::StaticClass()};
  return Meta;
}

// Handed-over exceptions wait in the application's queue; one drain at a time is queued
// here for them, so that a flood does not grow this queue.
std::atomic<bool> DrainQueued{false};

void QueueDrain() {
  if (DrainQueued.exchange(true)) return;
  Post([] {
    DrainQueued.store(false);
    Application->HandleWaiting();
  });
}

}  // namespace

namespace {
std::atomic<TThreadStandIn> StandIn{nullptr};
}  // namespace

void SetThreadStandIn(TThreadStandIn Source) noexcept { StandIn.store(Source); }

std::shared_ptr<TObject> CurrentThreadStandIn() noexcept {
  const TThreadStandIn Source = StandIn.load();
  if (!Source) return nullptr;
  try {
    return Source();
  } catch (...) {
    return nullptr;
  }
}

bool IsMainThread() noexcept { return std::this_thread::get_id() == MainThreadId; }

void SetWakeMainThread(TWakeMainThread Wake) noexcept {
  TMainQueue& Q = MainQueue();
  Q.Wake.store(Wake);
  // Work queued before the loop existed is drained at its first turn.
  if (Wake && Q.WakePending.load()) Wake();
}

bool CheckSynchronize() {
  if (!IsMainThread()) return false;
  TMainQueue& Q = MainQueue();
  Q.WakePending.store(false);
  bool Ran = false;
  // One item at a time: a handler may run a nested loop that drains the rest.
  for (;;) {
    TThreadMethod Work;
    {
      std::lock_guard<std::mutex> Hold(Q.M);
      if (Q.Work.empty()) return Ran;
      Work = std::move(Q.Work.front());
      Q.Work.pop_front();
    }
    Work();
    Ran = true;
  }
}

// ---- the sender

TThreadSender::TThreadSender(TThread* Thread)
    : FName(Thread ? Thread->ClassName() : AnonymousThreadClass().ClassName),
      FClass(std::make_unique<TMetaClass>(
          TMetaClass{FName, &typeid(TThreadSender), Thread ? &Thread->ClassType() : &AnonymousThreadClass()})) {
  if (Thread) FSlot = Thread->FSlot;
}

TThreadSender::~TThreadSender() = default;

TThread* TThreadSender::Thread() const {
  if (!FSlot) return nullptr;
  std::lock_guard<std::mutex> Hold(FSlot->M);
  return FSlot->Live;
}

void HandToMainThread(std::exception_ptr P, TThread* Thread) {
  HandToMainThread(std::move(P), std::make_shared<TThreadSender>(Thread));
}

void HandToMainThread(std::exception_ptr P, std::shared_ptr<TObject> Sender) {
  TWaitingException Item;
  Item.Exception = std::move(P);
  Item.Sender = std::move(Sender);
  // Called in the worker's catch block: the stack of the exception in flight, if taken.
  if (StackCapture()) Item.Stack = CurrentExceptionStack();
  Application->QueueException(std::move(Item));
  QueueDrain();
}

// ---- TThread

const TMetaClass& TThread::StaticClass() {
  static const TMetaClass Meta{"TThread", &typeid(TThread), &TObject::StaticClass()};
  return Meta;
}
const TMetaClass& TThread::ClassType() const { return StaticClass(); }

TThread::TThread() : FSlot(std::make_shared<TThreadSlot>()) { FSlot->Live = this; }

TThread::~TThread() {
  Terminate();
  Join();
  std::lock_guard<std::mutex> Hold(FSlot->M);
  FSlot->Live = nullptr;
}

// A worker waiting in Synchronize needs the main thread: there, the queue keeps being
// drained until the worker is done.
void TThread::Join() {
  {
    std::lock_guard<std::mutex> Hold(FStartLock);
    if (!FThread.joinable()) return;
  }
  if (IsMainThread()) {
    while (!Finished()) {
      if (!CheckSynchronize()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::lock_guard<std::mutex> Hold(FStartLock);
  if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
  std::lock_guard<std::mutex> Hold(FStartLock);
  if (FThread.joinable() || Finished()) return;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  PrepareThreadForCrashes();
  try {
    Execute();
  } catch (...) {
    std::exception_ptr P = std::current_exception();
    try {
      std::rethrow_exception(P);
    } catch (Exception& E) {
      FFatal = E;
    } catch (std::exception& Other) {
      FFatal.emplace(Other.what());
    } catch (...) {
      FFatal.emplace("Unknown exception");
    }
    HandToMainThread(P, this);
  }
  FFinished.store(true);
  // OnTerminate runs on the main thread, while the thread object is still there: the
  // slot tells whether it is.
  Post([Slot = FSlot] {
    TThread* T;
    {
      std::lock_guard<std::mutex> Hold(Slot->M);
      T = Slot->Live;
    }
    if (!T || T->FTerminateRun.exchange(true)) return;
    if (T->FOnTerminate) Application->InvokeHandler(T, [T] { T->FOnTerminate(T); });
  });
}

int TThread::WaitFor() {
  Join();
  if (IsMainThread()) {
    CheckSynchronize();
    // OnTerminate belongs to the wait: it has run when WaitFor returns on the main thread.
    if (!FTerminateRun.exchange(true) && FOnTerminate) Application->InvokeHandler(this, [this] { FOnTerminate(this); });
  }
  return FReturnValue;
}

void TThread::HandleThreadException() { HandToMainThread(std::current_exception(), this); }

void TThread::Synchronize(TThreadMethod Method) {
  if (IsMainThread()) {
    Method();
    return;
  }
  struct TWait {
    std::mutex M;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Failure;
  };
  auto W = std::make_shared<TWait>();
  Post([W, &Method] {
    try {
      Method();
    } catch (...) {
      W->Failure = std::current_exception();
    }
    std::lock_guard<std::mutex> Hold(W->M);
    W->Finished = true;
    W->Done.notify_one();
  });
  std::unique_lock<std::mutex> Hold(W->M);
  W->Done.wait(Hold, [&] { return W->Finished; });
  if (W->Failure) std::rethrow_exception(W->Failure);
}

void TThread::Queue(TThreadMethod Method) {
  if (IsMainThread() && !Method) return;
  Post(std::move(Method));
}

}  // namespace vcl
