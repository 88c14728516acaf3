// Started by the crash tests as a process of its own: an active hub with a file
// recorder, then one way of ending badly.
// usage: hub_crash_child MODE LOG text|html [before]
#include <fcntl.h>
#include <setjmp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "support/CrashChild.h"
#include "vcl/core/Application.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/Threads.h"

namespace {

[[gnu::noinline]] void Thrower(const char* Message) { throw std::runtime_error(Message); }
[[gnu::noinline]] void NothingCatches(const char* Message = "nobody catches this") noexcept { Thrower(Message); }

// Deeper for ever, as far as the compiler can tell (Limit is never reached).
volatile int Limit = -1;
[[gnu::noinline]] int Recurse(int Depth) {
  volatile char Frame[512];
  Frame[0] = static_cast<char>(Depth);
  if (Depth == Limit) return 0;
  return Recurse(Depth + 1) + Frame[0];
}

class TOverflow : public vcl::TThread {
 protected:
  void Execute() override { Recurse(0); }
};

// Started before crash recording is switched on; overflows once told to.
class TEarlyOverflow : public vcl::TThread {
 public:
  std::atomic<bool> Running{false}, Go{false};

 protected:
  void Execute() override {
    Running.store(true);
    while (!Go.load()) std::this_thread::yield();
    Recurse(0);
  }
};

// A crash three calls deep, each call followed by work of its caller's, so that every
// function keeps its frame. The test reads the marked lines from this file.
volatile int Sink = 0;
[[gnu::noinline]] void Innermost() {
  quarvel_test::WriteTo(nullptr);  // crash: Innermost
  Sink = Sink + 1;
}
[[gnu::noinline]] void Middle() {
  Innermost();  // call: Middle
  Sink = Sink + 2;
}
[[gnu::noinline]] void Outer() {
  Middle();  // call: Outer
  Sink = Sink + 3;
}

// An application's own handlers, there before crash recording: one jumps away from the
// SIGBUS of a mapped file that has no bytes, one mends the SIGSEGV of a page it protects
// and gives any other SIGSEGV its default action.
sigjmp_buf Recovery;
void JumpAway(int) { siglongjmp(Recovery, 1); }

std::atomic<char*> Guarded{nullptr};  // stored before the write that faults
void Mend(int, siginfo_t* Info, void*) {
  const long Page = ::sysconf(_SC_PAGESIZE);
  char* At = static_cast<char*>(Info->si_addr);
  if (Guarded && At >= Guarded.load() && At < Guarded.load() + Page) {
    ::mprotect(Guarded.load(), static_cast<std::size_t>(Page), PROT_READ | PROT_WRITE);
    return;
  }
  std::signal(SIGSEGV, SIG_DFL);
}

void Install(int Signal, void (*Handler)(int, siginfo_t*, void*), void (*Plain)(int)) {
  struct sigaction Act {};
  if (Handler) {
    Act.sa_sigaction = Handler;
    Act.sa_flags = SA_SIGINFO;
  } else {
    Act.sa_handler = Plain;
  }
  ::sigaction(Signal, &Act, nullptr);
}

// Reads a mapped page past the end of an empty file: SIGBUS, jumped away from.
bool BusRecovered() {
  char Name[] = "/tmp/quarvel-busXXXXXX";
  const int Fd = ::mkstemp(Name);
  ::unlink(Name);
  auto* Map = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, Fd, 0));
  bool Jumped = false;
  if (sigsetjmp(Recovery, 1) == 0)
    Sink = Map[0];
  else
    Jumped = true;
  return Jumped;
}

// Writes into a protected page: SIGSEGV, mended by the handler.
void SegvMended() {
  const long Page = ::sysconf(_SC_PAGESIZE);
  Guarded.store(static_cast<char*>(
      ::mmap(nullptr, static_cast<std::size_t>(Page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)));
  *static_cast<volatile char*>(Guarded.load()) = 1;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 4) return 2;
  const std::string Mode = Argv[1];
  // No core files from the tests.
  rlimit NoCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &NoCore);

  VmExcept::TVelmar Hub(nullptr);
  vmFile::TVelmarFile File(nullptr);
  File.SetFileName(Argv[2]);
  File.SetFileType(std::strcmp(Argv[3], "html") == 0 ? vmFile::ftHTML : vmFile::ftText);
  quarvel_test::WriteEveryField(File);
  File.SetActive(true);
  // A record longer than any fixed buffer would hold.
  Hub.SetUserRemark(Mode == "long-segv" ? std::string(9000, 'r') : "child");
  Hub.SetInhibit(true);
  Hub.SetLogFile(&File);
  Hub.SetActive(true);
  if (Argc > 4) vcl::Application->InvokeHandler(&File, [] { throw vcl::Exception("before the end"); });

  if (Mode == "bus-recovered") Install(SIGBUS, nullptr, JumpAway);
  if (Mode == "segv-mended") Install(SIGSEGV, Mend, nullptr);
  TEarlyOverflow Early;
  if (Mode == "early-thread-overflow") {
    Early.Start();
    while (!Early.Running.load()) std::this_thread::yield();
  }
  if (Mode == "frames" || Mode == "stack-overflow") vcl::Application->SetStackCapture(true);

  const bool Crash = !Mode.starts_with("terminate-") && !Mode.starts_with("off-");
  vcl::Application->SetCrashRecording(Crash);
  std::fflush(stdout);

  if (Mode == "segv" || Mode == "off-segv" || Mode == "long-segv") {
    quarvel_test::WriteTo(nullptr);
  } else if (Mode == "abort") {
    std::abort();
  } else if (Mode == "fpe") {
    return quarvel_test::Divide();
  } else if (Mode == "overflow") {
    return Recurse(0);
  } else if (Mode == "thread-overflow") {
    TOverflow T;
    T.Start();
    T.WaitFor();
  } else if (Mode == "guarded-overflow") {
    std::thread(vcl::GuardThread([] { Recurse(0); })).join();
  } else if (Mode == "early-thread-overflow") {
    Early.Go.store(true);
    Early.WaitFor();
  } else if (Mode == "stack-overflow") {
    return Recurse(0);
  } else if (Mode == "frames") {
    Outer();
  } else if (Mode == "bus-recovered") {
    // Recovered without a record; then a real crash on another thread ends the process.
    if (!BusRecovered()) return 4;
    std::thread([] { quarvel_test::WriteTo(nullptr); }).join();
  } else if (Mode == "segv-mended") {
    SegvMended();
    std::thread([] { quarvel_test::WriteTo(nullptr); }).join();
  } else if (Mode == "terminate-two") {
    // Two threads reach std::terminate at the same moment.
    std::barrier Together(2);
    auto Body = [&](const char* Message) {
      Together.arrive_and_wait();
      NothingCatches(Message);
    };
    std::thread A(Body, "nobody catches this in thread A"), B(Body, "nobody catches this in thread B");
    A.join();
    B.join();
  } else if (Mode == "kill") {
    std::raise(SIGBUS);
  } else if (Mode == "terminate-main") {
    NothingCatches();
  } else if (Mode == "recording-terminate") {
    NothingCatches();
  } else if (Mode == "terminate-thread") {
    std::thread([] { Thrower("nobody catches this in a thread"); }).join();
  }
  return 3;
}
