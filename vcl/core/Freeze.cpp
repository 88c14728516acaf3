#include "Freeze.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vcl/core/Application.h"
#include "vcl/core/Crash.h"
#include "vcl/core/CrashModules.h"
#include "vcl/core/ExceptionQueue.h"
#include "vcl/core/Threads.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

const TMetaClass& EFreeze::StaticClass() {
  static const TMetaClass Meta{"EFreeze", &typeid(EFreeze), &Exception::StaticClass()};
  return Meta;
}
const TMetaClass& EFreeze::ClassType() const { return StaticClass(); }
const TMetaClass& EFreezeEnded::StaticClass() {
  static const TMetaClass Meta{"EFreezeEnded", &typeid(EFreezeEnded), &Exception::StaticClass()};
  return Meta;
}
const TMetaClass& EFreezeEnded::ClassType() const { return StaticClass(); }

namespace {

using TNs = std::int64_t;
constexpr TNs Second = 1000000000;
constexpr TNs Ms = 1000000;

TNs Now(clockid_t Clock) noexcept {
  timespec T{};
  ::clock_gettime(Clock, &T);
  return static_cast<TNs>(T.tv_sec) * Second + T.tv_nsec;
}

// ---- the main thread's side: its beats, and its stack when the watchdog asks

std::atomic<unsigned long> Beats{0};
std::atomic<TNs> BeatAt{0};       // CLOCK_MONOTONIC of the latest beat
std::atomic<bool> Quiet{false};   // the loop quit; nothing counts until it turns again
std::atomic<long> MainTid{0};     // the thread whose loop beats, known from its first beat

// The request for the main thread's stack: the watchdog asks, the handler takes the
// frames and says so; a request the handler never saw is withdrawn.
enum TRequest : int { rqIdle, rqAsked, rqTaking, rqTaken };
std::atomic<int> Request{rqIdle};
void* SampleRoom[MaxCrashFrames];
TCrash Sample;

void OnSample(int, siginfo_t*, void* Context) {
  const int Saved = errno;
  int Expected = rqAsked;
  if (::syscall(SYS_gettid) == MainTid.load() && Request.compare_exchange_strong(Expected, rqTaking)) {
    TakeSignalFrames(Sample, Context, SampleRoom);
    Request.store(rqTaken);
  }
  errno = Saved;
}

// ---- the signal: a real-time one that nobody uses, ours only while detection is on

int SampleSignal = 0;
struct sigaction PreviousAction {};
// A signal that was sent and never handled (the main thread blocks it) would end the
// process under the default action: then the handler stays.
bool Unanswered = false;

bool IsDefault(int Signal) {
  struct sigaction Now {};
  return ::sigaction(Signal, nullptr, &Now) == 0 && !(Now.sa_flags & SA_SIGINFO) && Now.sa_handler == SIG_DFL;
}

void InstallSampleHandler() {
  if (SampleSignal) return;
  // From the top of the range down: applications that use one count up from SIGRTMIN.
  for (int Signal = SIGRTMAX - 1; Signal >= SIGRTMIN + 2; --Signal) {
    if (!IsDefault(Signal)) continue;
    struct sigaction Act {};
    Act.sa_sigaction = OnSample;
    Act.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigemptyset(&Act.sa_mask);
    if (::sigaction(Signal, &Act, &PreviousAction) != 0) continue;
    SampleSignal = Signal;
    PrepareSignalFrames();
    return;
  }
}

void RemoveSampleHandler() {
  if (!SampleSignal || Unanswered) return;
  ::sigaction(SampleSignal, &PreviousAction, nullptr);
  SampleSignal = 0;
}

// How long the watchdog waits for the handler: a thread in the kernel's uninterruptible
// sleep (a hung file system) takes the signal only when it comes back.
constexpr TNs SampleWaitNs = 1000 * Ms;

bool TakeMainStack(TCrash& Into, std::vector<void*>& Frames) {
  const long Tid = MainTid.load();
  if (!SampleSignal || !Tid) return false;
  Request.store(rqAsked);
  if (::syscall(SYS_tgkill, ::getpid(), Tid, SampleSignal) != 0) {
    Request.store(rqIdle);
    return false;
  }
  const TNs Until = Now(CLOCK_MONOTONIC) + SampleWaitNs;
  while (Request.load() != rqTaken) {
    if (Now(CLOCK_MONOTONIC) > Until) {
      int Expected = rqAsked;
      if (Request.compare_exchange_strong(Expected, rqIdle)) {
        Unanswered = true;
        return false;
      }
      // The handler walks the stack now: that ends soon.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Into = Sample;
  Frames.assign(SampleRoom, SampleRoom + Sample.FrameCount);
  Into.Frames = Frames.data();
  Request.store(rqIdle);
  return true;
}

// ---- the records

// The frames as a crash record's message carries them, through the crash records' own
// formatter; each line begins with Break.
std::string FrameLines(const TCrash& Crash) {
  TCrashModules Modules;
  Modules.Prepare();
  for (std::size_t Size = 4096;; Size *= 2) {
    std::unique_ptr<char[]> Out(new char[Size]);
    Out[0] = '\0';
    const std::size_t Length = Modules.AppendFrames(Out.get(), 0, Size, Crash, "\n", "");
    if (Length + 1 < Size) return std::string(Out.get() + (Length > 0 ? 1 : 0), Out.get() + Length);
  }
}

// Into the log files and linked recorders now, from the watchdog; into the list window
// once the main thread turns again.
void Hand(std::shared_ptr<Exception> E) {
  auto Sender = std::make_shared<TStandInSender>(FreezeClassName, "");
  Application->RecordOnly(Sender.get(), E.get());
  TThread::Queue([Sender, E] { Application->RecordLater(Sender.get(), E.get()); });
}

void RecordFrozen(TNs Unresponsive) {
  std::string Message =
      "The application has not responded for " + std::to_string(Unresponsive / Second) + " s";
  std::string Frames;
  TCrash Stack;
  std::vector<void*> Room;
  if (TakeMainStack(Stack, Room)) {
    try {
      Frames = FrameLines(Stack);
    } catch (...) {
    }
  }
  if (!Frames.empty()) Message += "\n" + Frames;
  Hand(std::make_shared<EFreeze>(std::move(Message), std::move(Frames)));
}

void RecordEnded(TNs Unresponsive) {
  char Text[64];
  const TNs Tenths = (Unresponsive + Second / 20) / (Second / 10);
  std::snprintf(Text, sizeof Text, "Responding again after %lld.%lld s", static_cast<long long>(Tenths / 10),
                static_cast<long long>(Tenths % 10));
  Hand(std::make_shared<EFreezeEnded>(Text));
}

// ---- the watchdog

class TWatchdog {
 public:
  ~TWatchdog() { Stop(); }

  void Start(int Seconds) {
    Stop();
    std::lock_guard<std::mutex> Hold(FLock);
    FStop = false;
    FThread = std::thread([this, Seconds] {
      try {
        Watch(Seconds);
      } catch (...) {
      }
    });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> Hold(FLock);
      FStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

 private:
  // One freeze gives two records: when it has lasted the threshold, and when the loop
  // turns again. Time that the watchdog itself did not run for (the process stopped, the
  // machine asleep) counts for nothing.
  void Watch(int Seconds) {
    const TNs Threshold = Seconds * Second;
    const TNs Tick = static_cast<TNs>(FreezeBeatMs()) * Ms;
    // A sleep that overran by this much was not the application's doing.
    const TNs Overrun = Threshold / 2;
    TNs LastMono = Now(CLOCK_MONOTONIC), LastBoot = Now(CLOCK_BOOTTIME);
    unsigned long Seen = 0;
    TNs Start = 0;   // the latest beat seen: where an unresponsive spell begins
    TNs Since = 0;   // from when the spell counts towards the threshold
    TNs Missed = 0;  // of the spell, time the process did not run
    bool Reported = false;
    std::unique_lock<std::mutex> Hold(FLock);
    while (!FWake.wait_for(Hold, std::chrono::nanoseconds(Tick), [this] { return FStop; })) {
      const TNs Mono = Now(CLOCK_MONOTONIC), Boot = Now(CLOCK_BOOTTIME);
      const TNs Slept = Mono - LastMono, Asleep = (Boot - LastBoot) - Slept;
      LastMono = Mono, LastBoot = Boot;
      const bool Stalled = Slept > Tick + Overrun || Asleep > Overrun;
      const unsigned long Count = Beats.load(std::memory_order_acquire);
      if (Count == 0) continue;  // the loop has not run yet
      if (Count != Seen) {
        const TNs At = BeatAt.load(std::memory_order_relaxed);
        if (Reported) {
          Reported = false;
          Hold.unlock();
          RecordEnded(std::max<TNs>(At - Start - Missed, 0));
          Hold.lock();
        }
        Seen = Count;
        Start = Since = At;
        Missed = 0;
        continue;
      }
      if (Stalled || Quiet.load(std::memory_order_relaxed)) {
        if (Stalled) Missed += std::max<TNs>(Slept - Tick, 0);
        Since = Mono;
        continue;
      }
      if (!Reported && Mono - Since >= Threshold) {
        Reported = true;
        Hold.unlock();
        RecordFrozen(Mono - Start - Missed);
        Hold.lock();
      }
    }
    // Switched off after the loop turned again, before the watchdog looked: the spell
    // still gets its end.
    if (Reported && Beats.load(std::memory_order_acquire) != Seen) {
      Hold.unlock();
      RecordEnded(std::max<TNs>(BeatAt.load(std::memory_order_relaxed) - Start - Missed, 0));
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread;
};

int Threshold = 0;
TFreezeBeatSource BeatSource = nullptr;

TWatchdog& Watchdog() {
  // Destroyed at exit, which stops the thread before the objects it records through go.
  static TWatchdog W;
  return W;
}

}  // namespace

void FreezeHeartbeat() noexcept {
  if (!IsMainThread()) return;
  if (!MainTid.load(std::memory_order_relaxed)) MainTid.store(::syscall(SYS_gettid));
  BeatAt.store(Now(CLOCK_MONOTONIC), std::memory_order_relaxed);
  Quiet.store(false, std::memory_order_relaxed);
  Beats.fetch_add(1, std::memory_order_release);
}

void FreezeLoopEnded() noexcept {
  if (!IsMainThread()) return;
  FreezeHeartbeat();
  Quiet.store(true, std::memory_order_relaxed);
}

int FreezeBeatMs() noexcept {
  // A tenth of the threshold: the beat costs a wake-up of an idle loop, the spell is
  // measured to a tenth.
  return Threshold > 0 ? std::clamp(Threshold * 100, 50, 500) : 0;
}

int FreezeDetection() noexcept { return Threshold; }

int FreezeSampleSignal() noexcept { return SampleSignal; }

void SetFreezeDetection(int Seconds) {
  if (Seconds < 0) Seconds = 0;
  if (Seconds == Threshold) return;
  Watchdog().Stop();
  Threshold = Seconds;
  if (Seconds > 0) {
    InstallSampleHandler();
    Watchdog().Start(Seconds);
  } else {
    RemoveSampleHandler();
  }
  if (BeatSource) BeatSource(FreezeBeatMs());
}

void SetFreezeBeatSource(TFreezeBeatSource Source) {
  BeatSource = Source;
  if (BeatSource && Threshold > 0) BeatSource(FreezeBeatMs());
}

}  // namespace vcl
