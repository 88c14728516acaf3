// A hub and a file recorder with every field on, as an application records, and the
// folder for the benchmarks' logs: shared by the benchmarks that record through the hub.
#pragma once

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <string>

#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "vcl/core/Application.h"

namespace quarvel_bench {

class THubRig {
 public:
  THubRig(bool Html, const std::string& Log) {
    Sender->SetName("SaveButton");
    Hub->SetInhibit(true);
    Hub->SetUserRemark("build 42");
    Hub->SetLogFile(File);
    File->SetFileType(Html ? vmFile::ftHTML : vmFile::ftText);
    File->SetFileName(Log);
    using S = VmExcept::TFieldSelection;
    for (void (S::*Set)(bool) : {&S::SetWriteCurrDate, &S::SetWriteCurrTime, &S::SetWriteUserName, &S::SetWriteExeName,
                                 &S::SetWriteObjClass, &S::SetWriteComponent, &S::SetWriteExceptMsg,
                                 &S::SetWriteUserRemark})
      (File->*Set)(true);
    File->SetActive(true);
    Hub->SetActive(true);
  }
  ~THubRig() { delete Root; }
  THubRig(const THubRig&) = delete;
  THubRig& operator=(const THubRig&) = delete;

  void Record() {
    vcl::Exception E(Message);
    Hub->AppException(Sender, &E);
  }

  // The message; the benchmarks lengthen it to make a text record of about 150 bytes.
  static inline std::string Message = "Disk not ready";
  vcl::TComponent* Root = new vcl::TComponent(nullptr);
  vcl::TComponent* Sender = new vcl::TComponent(Root);
  VmExcept::TVelmar* Hub = new VmExcept::TVelmar(Root);
  vmFile::TVelmarFile* File = new vmFile::TVelmarFile(Root);
};

// True when Path is on a file system kept in memory, where fdatasync costs nothing and
// a log's cost would not be an application's.
inline bool InMemory(const std::string& Path) {
  struct statfs Fs {};
  constexpr long TmpfsMagic = 0x01021994, RamfsMagic = static_cast<long>(0x858458f6);
  return ::statfs(Path.c_str(), &Fs) == 0 && (Fs.f_type == TmpfsMagic || Fs.f_type == RamfsMagic);
}

}  // namespace quarvel_bench
