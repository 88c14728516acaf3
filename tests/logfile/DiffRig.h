// The product and the reference side by side: each recording goes through a hub into
// the file recorder, and the reference says, from the bytes the log held just before,
// what the log must hold after it. No form and no window: a plain component raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Reference.h"
#include "hub/VmExcept.h"
#include "logfile/vmFile.h"

namespace logref {

// The settings of one recording and the exception it records. Date and Time stay off:
// two clock readings cannot be matched against a second computation.
struct TRecording {
  bool Html = false;
  unsigned Flags = 0xFC;  // bit k: the field at position k; Date and Time masked off
  std::string Message = "Disk full";
  std::string Remark = "nightly build";
  std::string Delimiter = ";";
  std::string Title = "Ledger";
  std::string Background = "#FFFFFF";
  std::string TextColor = "#000000";
  bool FromSender = true;
};

struct TOutcome {
  bool Threw = false;
  std::string Error;
  std::optional<std::string> Expected, Actual;  // the log's bytes; none: no file
  std::string ExpectedTmp, ActualTmp;
  std::uint64_t BytesRead = 0;  // by the process during the product's recording
};

class TDiffRig {
 public:
  TDiffRig();
  ~TDiffRig();
  TDiffRig(const TDiffRig&) = delete;
  TDiffRig& operator=(const TDiffRig&) = delete;

  TOutcome Record(const std::string& Path, const TRecording& R);

 private:
  vcl::TComponent* FRoot;
  vcl::TComponent* FSender;
  VmExcept::TVelmar* FHub;
  vmFile::TVelmarFile* FFile;
  std::string FTitle;  // the application's, put back afterwards
};

// A regular file's bytes; none for a missing file, a pipe or a device.
std::optional<std::string> ReadIfAny(const std::string& Path);

}  // namespace logref
