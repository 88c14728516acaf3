// Started by the crash tests as a process of its own: an active hub with a file
// recorder, then one way of ending badly.
// usage: hub_crash_child MODE LOG text|html [before]
#include <sys/resource.h>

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
#include "vcl/core/Threads.h"

namespace {

[[gnu::noinline]] void Thrower(const char* Message) { throw std::runtime_error(Message); }
[[gnu::noinline]] void NothingCatches() noexcept { Thrower("nobody catches this"); }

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
  Hub.SetUserRemark("child");
  Hub.SetInhibit(true);
  Hub.SetLogFile(&File);
  Hub.SetActive(true);
  if (Argc > 4) vcl::Application->InvokeHandler(&File, [] { throw vcl::Exception("before the end"); });

  const bool Crash = !Mode.starts_with("terminate-") && !Mode.starts_with("off-");
  vcl::Application->SetCrashRecording(Crash);
  std::fflush(stdout);

  if (Mode == "segv" || Mode == "off-segv") {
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
