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
#include "support/CrashChild.h"
#include "vcl/core/Application.h"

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
  quarvel_test::WriteEveryField(File);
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
    quarvel_test::WriteTo(nullptr);
  } else if (Mode == "abort") {
    std::abort();
  } else if (Mode == "fpe") {
    return quarvel_test::Divide();
  }
  return 3;
}
