// Started by the symbolizing tests: a program built as a release is (optimized, with
// debug information to split off), that records its crash with stacks on.
// usage: symbolize_crash_child LOG text|html
#include <sys/resource.h>

#include <cstring>

#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "support/CrashChild.h"
#include "vcl/core/Application.h"

namespace symbolize_child {

// Each call followed by work of its caller's, so that none becomes a jump and every
// function keeps its frame. The test reads the marked lines from this file.
volatile int* volatile Null = nullptr;
volatile int Sink = 0;
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void Innermost() {
  *Null = 1;  // crash: Innermost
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

}  // namespace symbolize_child

int main(int Argc, char** Argv) {
  if (Argc < 3) return 2;
  rlimit NoCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &NoCore);
  VmExcept::TVelmar Hub(nullptr);
  vmFile::TVelmarFile File(nullptr);
  File.SetFileName(Argv[1]);
  File.SetFileType(std::strcmp(Argv[2], "html") == 0 ? vmFile::ftHTML : vmFile::ftText);
  quarvel_test::WriteEveryField(File);
  File.SetActive(true);
  Hub.SetUserRemark("child");
  Hub.SetInhibit(true);
  Hub.SetLogFile(&File);
  Hub.SetActive(true);
  vcl::Application->SetStackCapture(true);
  vcl::Application->SetCrashRecording(true);
  symbolize_child::Outer();  // call: main
  return symbolize_child::Sink;
}
