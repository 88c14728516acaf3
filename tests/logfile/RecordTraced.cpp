// Recordings whose system calls a test counts: log-record-traced LOG html|text COUNT
// records COUNT times into LOG through a hub, every field on, and brackets each
// recording after the first (the log then as this process left it) with a failing
// access() of "/quarvel-trace-begin" and "/quarvel-trace-end", which strace shows.
// Exit code 0 when all were recorded; 1 with the error on standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "vcl/core/Application.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LOG html|text COUNT\n", argv[0]);
    return 2;
  }
  auto* Root = new vcl::TComponent(nullptr);
  auto* Sender = new vcl::TComponent(Root);
  auto* Hub = new VmExcept::TVelmar(Root);
  auto* File = new vmFile::TVelmarFile(Root);
  Sender->SetName("SaveButton");
  Hub->SetInhibit(true);
  Hub->SetUserRemark("build 42");
  Hub->SetLogFile(File);
  File->SetFileType(std::string(argv[2]) == "html" ? vmFile::ftHTML : vmFile::ftText);
  File->SetFileName(argv[1]);
  using S = VmExcept::TFieldSelection;
  for (void (S::*Set)(bool) : {&S::SetWriteCurrDate, &S::SetWriteCurrTime, &S::SetWriteUserName, &S::SetWriteExeName,
                               &S::SetWriteObjClass, &S::SetWriteComponent, &S::SetWriteExceptMsg,
                               &S::SetWriteUserRemark})
    (File->*Set)(true);
  File->SetActive(true);
  Hub->SetActive(true);
  int Status = 0;
  try {
    for (int I = 0, Count = std::atoi(argv[3]); I < Count; ++I) {
      if (I > 0) ::access("/quarvel-trace-begin", F_OK);
      vcl::Exception E("Disk not ready");
      Hub->AppException(Sender, &E);
      if (I > 0) ::access("/quarvel-trace-end", F_OK);
    }
  } catch (const std::exception& E) {
    std::printf("%s\n", E.what());
    Status = 1;
  }
  delete Root;
  return Status;
}
