// Started by the journal's crash tests as a process of its own: an active hub with a
// file recorder and a journal recorder, then a crash. Prints its process id first.
// usage: journal_crash_child MODE LOG SOCKET native|syslog [stacks] [inactive]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hub/VmExcept.h"
#include "journal/vmJournal.h"
#include "logfile/vmFile.h"
#include "vcl/core/Application.h"

namespace {

// Kept from the undefined-behaviour sanitizer, which would end the process its own way.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void WriteTo(volatile int* Where) { *Where = 1; }

volatile int Seven = 7, Zero = 0;
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) int Divide() { return Seven / Zero; }

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 5) return 2;
  const std::string Mode = Argv[1];
  bool Stacks = false, Inactive = false;
  for (int I = 5; I < Argc; ++I) {
    Stacks = Stacks || std::strcmp(Argv[I], "stacks") == 0;
    Inactive = Inactive || std::strcmp(Argv[I], "inactive") == 0;
  }
  rlimit NoCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &NoCore);

  VmExcept::TVelmar Hub(nullptr);
  vmFile::TVelmarFile File(nullptr);
  File.SetFileName(Argv[2]);
  for (auto Set : {&vmFile::TVelmarFile::SetWriteCurrDate, &vmFile::TVelmarFile::SetWriteCurrTime,
                   &vmFile::TVelmarFile::SetWriteUserName, &vmFile::TVelmarFile::SetWriteExeName,
                   &vmFile::TVelmarFile::SetWriteObjClass, &vmFile::TVelmarFile::SetWriteComponent,
                   &vmFile::TVelmarFile::SetWriteExceptMsg, &vmFile::TVelmarFile::SetWriteUserRemark})
    (File.*Set)(true);
  File.SetActive(true);
  Hub.SetUserRemark("child \"remark\" ]");
  Hub.SetInhibit(true);
  Hub.SetLogFile(&File);
  Hub.SetActive(true);
  vcl::Application->SetStackCapture(Stacks);

  vmJournal::TVelmarJournal Journal(nullptr);
  Journal.SetFormat(std::strcmp(Argv[4], "native") == 0 ? vmJournal::jfNative : vmJournal::jfSyslog);
  Journal.SetSocketPath(Argv[3]);
  Journal.SetIdentifier("first-name");
  Journal.SetVelmar(&Hub);
  Journal.SetActive(true);
  vcl::Application->SetCrashRecording(true);
  // Changed after the preparation: the entry follows.
  Journal.SetIdentifier("quarvel-crash");
  Journal.SetAppVersion("4.5.6");
  if (Inactive) Journal.SetActive(false);

  std::printf("pid %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  if (Mode == "segv") {
    WriteTo(nullptr);
  } else if (Mode == "abort") {
    std::abort();
  } else if (Mode == "fpe") {
    return Divide();
  }
  return 3;
}
