// Helpers of the file recorder tests: folder listings, CR LF lines, golden files, and
// a form holding a hub that dispatches into a file recorder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "support/TempFiles.h"
#include "vcl/core/Application.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/StdCtrls.h"

namespace logtest {

namespace fs = std::filesystem;

using quarvel_test::ReadBytes;
using quarvel_test::TTempDir;
using quarvel_test::WriteBytes;

inline bool Exists(const std::string& Path) {
  struct stat St {};
  return ::lstat(Path.c_str(), &St) == 0;
}

// The names in a folder, sorted; hidden ones (a stray temporary file) included.
inline std::vector<std::string> Entries(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(Dir)) Names.push_back(E.path().filename().string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Lines as the log holds them: each one followed by CR LF.
inline std::string Crlf(std::initializer_list<std::string_view> Lines) {
  std::string R;
  for (std::string_view L : Lines) (R += L) += "\r\n";
  return R;
}

// Splits at CR LF only, the way every recording ends a line.
inline std::vector<std::string> CrlfLines(const std::string& Bytes) {
  std::vector<std::string> Lines;
  std::size_t Start = 0;
  for (std::size_t At; (At = Bytes.find("\r\n", Start)) != std::string::npos; Start = At + 2)
    Lines.push_back(Bytes.substr(Start, At - Start));
  if (Start != Bytes.size()) Lines.push_back(Bytes.substr(Start));
  return Lines;
}

inline std::string ReplaceAll(std::string S, std::string_view From, std::string_view To) {
  for (std::size_t At = 0; (At = S.find(From, At)) != std::string::npos; At += To.size()) S.replace(At, From.size(), To);
  return S;
}

// A golden file, with the values that differ between machines filled in.
inline std::string Golden(std::string_view Name, const std::string& User) {
  std::string Text = ReadBytes(std::string(QUARVEL_TEST_DATA) + "/" + std::string(Name));
  Text = ReplaceAll(std::move(Text), "@USER@", User);
  return ReplaceAll(std::move(Text), "@EXE@", vcl::Application->ExeName());
}

inline std::string ExeDir() { return vcl::ExtractFilePath(vcl::Application->ExeName()); }

// Puts back what a test changes of the application: its exception event (a hub that
// goes inactive clears it) and its title. Declare it first so that it acts last.
class TAppStateGuard {
 public:
  TAppStateGuard() : FOnException(vcl::Application->OnException()), FTitle(vcl::Application->Title()) {}
  ~TAppStateGuard() {
    vcl::Application->SetOnException(FOnException);
    vcl::Application->SetTitle(FTitle);
  }
  TAppStateGuard(const TAppStateGuard&) = delete;
  TAppStateGuard& operator=(const TAppStateGuard&) = delete;

 private:
  vcl::TExceptionEvent FOnException;
  std::string FTitle;
};

// The field flags as a bit set, bit k for the field at position k.
enum : unsigned {
  kDate = 1u << VmExcept::fdDate,
  kTime = 1u << VmExcept::fdTime,
  kUser = 1u << VmExcept::fdUser,
  kExe = 1u << VmExcept::fdApplication,
  kClass = 1u << VmExcept::fdClass,
  kComponent = 1u << VmExcept::fdComponent,
  kMessage = 1u << VmExcept::fdMessage,
  kRemark = 1u << VmExcept::fdRemark,
  kAllFields = 0xFFu,
  // Everything but the clock, whose readings cannot stand in a golden file.
  kNoClock = kAllFields & ~(kDate | kTime),
};

inline void SetFlags(vmFile::TVelmarFile& File, unsigned Flags) {
  File.SetWriteCurrDate(Flags & kDate);
  File.SetWriteCurrTime(Flags & kTime);
  File.SetWriteUserName(Flags & kUser);
  File.SetWriteExeName(Flags & kExe);
  File.SetWriteObjClass(Flags & kClass);
  File.SetWriteComponent(Flags & kComponent);
  File.SetWriteExceptMsg(Flags & kMessage);
  File.SetWriteUserRemark(Flags & kRemark);
}

// A form with a button, an active hub that shows nothing and an active file recorder
// linked to it, as an application would place them.
class TRig {
 public:
  TRig() {
    Button->SetName("SaveButton");
    Hub->SetInhibit(true);
    Hub->SetUserRemark("nightly build");
    Hub->SetLogFile(File);
    Hub->SetActive(true);
    File->SetActive(true);
  }

  // An exception escaping the button's handler, dispatched by the hub; whatever the
  // recorder raises comes out here.
  void Raise(const std::string& Message) { Raise(Message, Button); }
  void Raise(const std::string& Message, vcl::TObject* Sender) {
    vcl::Exception E(Message);
    Hub->AppException(Sender, &E);
  }

  vcl::TForm Form{nullptr};
  vcl::TButton* Button = new vcl::TButton(&Form);
  VmExcept::TVelmar* Hub = new VmExcept::TVelmar(&Form);
  vmFile::TVelmarFile* File = new vmFile::TVelmarFile(&Form);
};

}  // namespace logtest
