// Worker threads: TThread, a guard for plain std::thread bodies, and the queue of work
// that runs on the main thread. An exception that escapes a guarded thread is handed
// to the main thread and handled there as any other (Application->HandleException).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "vcl/core/Classes.h"
#include "vcl/core/Crash.h"
#include "vcl/core/Events.h"
#include "vcl/core/Export.h"
#include "vcl/core/SysUtils.h"

namespace vcl {

class TThread;

using TThreadMethod = std::function<void()>;

// True on the thread that started the process (static initialisation runs there).
QUARVEL_EXPORT bool IsMainThread() noexcept;

// Runs the work queued for the main thread so far, oldest first; on the main thread
// only. The event loop calls it when woken; a program without one calls it itself.
// True when anything ran.
QUARVEL_EXPORT bool CheckSynchronize();
// Called (from any thread) when work is queued for the main thread, so that its event
// loop drains the queue; the visual half installs one that posts into Qt's loop.
using TWakeMainThread = void (*)();
QUARVEL_EXPORT void SetWakeMainThread(TWakeMainThread Wake) noexcept;

// Who the calling thread is, for the record of an exception that ends it: a stand-in for
// the thread object a framework runs it for (Qt's QThread), null when there is none. The
// visual half installs the one for Qt; the core knows no framework.
using TThreadStandIn = std::shared_ptr<TObject> (*)();
QUARVEL_EXPORT void SetThreadStandIn(TThreadStandIn Source) noexcept;
QUARVEL_EXPORT std::shared_ptr<TObject> CurrentThreadStandIn() noexcept;

// The sender of an exception handed over from a worker: it stands for the thread and
// outlives the dispatch, whatever becomes of the thread meanwhile. ClassName() is the
// thread's class name; Thread() reads the thread while it exists.
class QUARVEL_EXPORT TThreadSender : public TObject {
 public:
  // Thread null: an anonymous thread.
  explicit TThreadSender(TThread* Thread);
  ~TThreadSender() override;
  TThreadSender(const TThreadSender&) = delete;
  TThreadSender& operator=(const TThreadSender&) = delete;
  const TMetaClass& ClassType() const override { return *FClass; }
  TThread* Thread() const;

 private:
  std::string FName;
  std::unique_ptr<TMetaClass> FClass;
  std::shared_ptr<struct TThreadSlot> FSlot;
};

// Hands the exception P to the main thread, which handles it there in its turn with a
// sender standing for Thread (null: an anonymous thread). Never waits; under a flood,
// what exceeds the application's waiting limit is dropped and counted.
QUARVEL_EXPORT void HandToMainThread(std::exception_ptr P, TThread* Thread);
// The same with a sender of the caller's, kept alive until the exception is handled.
QUARVEL_EXPORT void HandToMainThread(std::exception_ptr P, std::shared_ptr<TObject> Sender);

class QUARVEL_EXPORT TThread : public TObject {
 public:
  // Created suspended: the thread runs once Start is called, after the derived class
  // exists.
  TThread();
  // Asks the thread to end and waits for it; main-thread work keeps running meanwhile.
  // An OnTerminate that has not run yet is skipped: the derived object is gone.
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Terminate() noexcept { FTerminated.store(true); }
  bool Terminated() const noexcept { return FTerminated.load(); }
  bool Finished() const noexcept { return FFinished.load(); }
  // Waits for the thread to end. On the main thread the queued main-thread work (and
  // so OnTerminate and handed-over exceptions) keeps running meanwhile.
  int WaitFor();
  int ReturnValue() const noexcept { return FReturnValue; }

  // Runs on the main thread after Execute returned or failed.
  const TNotifyEvent& OnTerminate() const noexcept { return FOnTerminate; }
  void SetOnTerminate(TNotifyEvent Value) { FOnTerminate = std::move(Value); }
  // The exception that escaped Execute, once the thread has finished; null otherwise.
  const Exception* FatalException() const noexcept { return Finished() && FFatal ? &*FFatal : nullptr; }

  // Runs Method on the main thread and waits for it; an exception it raises comes back
  // here. On the main thread it runs at once.
  static void Synchronize(TThreadMethod Method);
  // Runs Method on the main thread later, without waiting.
  static void Queue(TThreadMethod Method);

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 protected:
  virtual void Execute() = 0;
  // Inside a catch block of Execute: hands the exception in flight to the main thread,
  // with this thread as its sender, and goes on.
  void HandleThreadException();
  void SetReturnValue(int Value) noexcept { FReturnValue = Value; }

 private:
  friend class TThreadSender;
  void Run();
  void Join();

  std::shared_ptr<TThreadSlot> FSlot;
  std::thread FThread;
  std::mutex FStartLock;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminateRun{false};  // OnTerminate has run on the main thread
  int FReturnValue = 0;
  std::optional<Exception> FFatal;
  TNotifyEvent FOnTerminate;
};

// A plain std::thread / std::jthread body under the guard: an exception escaping Body
// is handed to the main thread (sender: an anonymous thread) instead of ending the
// process.
template <class F>
auto GuardThread(F Body) {
  return [Body = std::move(Body)](auto&&... Args) mutable noexcept {
    PrepareThreadForCrashes();
    try {
      Body(std::forward<decltype(Args)>(Args)...);
    } catch (...) {
      HandToMainThread(std::current_exception(), nullptr);
    }
  };
}

}  // namespace vcl
