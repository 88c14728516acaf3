#include "Ending.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "vcl/core/Application.h"
#include "vcl/core/Threads.h"

namespace vcl {

namespace {

constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

int WakePipe[2] = {-1, -1};
std::atomic<bool> EndRequested{false};
std::atomic<unsigned long> Progress{0};

void EndingSignalHandler(int Signal) {
  const int Saved = errno;
  // Nothing to lose, or asked twice: the signal does what it always does.
  if (!Application->ExceptionsPending() || EndRequested.exchange(true)) EndWithSignal(Signal);
  const unsigned char Byte = static_cast<unsigned char>(Signal);
  if (::write(WakePipe[1], &Byte, 1) != 1) EndWithSignal(Signal);
  errno = Saved;
}

// Turns the signal into work for the main thread, then watches that the work goes on.
void WatchForEnding() {
  unsigned char Byte = 0;
  while (::read(WakePipe[0], &Byte, 1) != 1)
    if (errno != EINTR) return;
  const int Signal = Byte;
  TThread::Queue([Signal] { Application->EndForSignal(Signal); });
  unsigned long Seen = Progress.load();
  for (int Still = 0; Still < EndingGraceSeconds;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const unsigned long Now = Progress.load();
    Still = Now == Seen ? Still + 1 : 0;
    Seen = Now;
  }
  EndWithSignal(Signal);
}

void EndAtExit() {
  if (IsMainThread()) Application->EndAtExit();
}

// Never destroyed: the handler at exit reads it after static destructors began.
std::vector<TDisplayWait*>& Displays() {
  static auto* Waiting = new std::vector<TDisplayWait*>;
  return *Waiting;
}

}  // namespace

void InstallEndingHandlers() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    std::atexit(EndAtExit);
    if (::pipe2(WakePipe, O_CLOEXEC) != 0) return;
    bool Any = false;
    for (int Signal : EndingSignals) {
      struct sigaction Old {};
      if (::sigaction(Signal, nullptr, &Old) != 0 || Old.sa_handler != SIG_DFL || (Old.sa_flags & SA_SIGINFO)) continue;
      struct sigaction Action {};
      Action.sa_handler = EndingSignalHandler;
      Action.sa_flags = SA_RESTART;
      sigemptyset(&Action.sa_mask);
      for (int Other : EndingSignals) sigaddset(&Action.sa_mask, Other);
      Any = ::sigaction(Signal, &Action, nullptr) == 0 || Any;
    }
    if (!Any) return;
    // Returns once the watcher runs: a fork meanwhile would copy a thread in the middle
    // of its start, and with it locks (a sanitizer's allocator's) the child never gets.
    std::promise<void> Up;
    std::future<void> Running = Up.get_future();
    std::thread([Up = std::move(Up)]() mutable {
      Up.set_value();
      WatchForEnding();
    }).detach();
    Running.wait();
  });
}

void NoteEndingProgress() noexcept { Progress.fetch_add(1, std::memory_order_relaxed); }
unsigned long EndingProgress() noexcept { return Progress.load(std::memory_order_relaxed); }

void EndWithSignal(int Signal) noexcept {
  ::signal(Signal, SIG_DFL);
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, Signal);
  ::kill(::getpid(), Signal);
  ::pthread_sigmask(SIG_UNBLOCK, &Set, nullptr);
  // A signal whose default is to be ignored, or held off elsewhere, ends it no less.
  ::_exit(128 + Signal);
}

TDisplayWait::TDisplayWait(std::function<void()> Finish) : FFinish(std::move(Finish)) { Displays().push_back(this); }

TDisplayWait::~TDisplayWait() { std::erase(Displays(), this); }

void FinishWaitingDisplays() noexcept {
  // Copied: a Finish may open or close further waits.
  const std::vector<TDisplayWait*> Waiting = Displays();
  for (TDisplayWait* W : Waiting) {
    if (std::find(Displays().begin(), Displays().end(), W) == Displays().end() || W->FFinished) continue;
    W->FFinished = true;
    try {
      W->FFinish();
    } catch (...) {
    }
  }
}

}  // namespace vcl
