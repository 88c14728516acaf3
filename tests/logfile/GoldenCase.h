// Golden-file cases of the two log formats: a log as it stands before, a series of
// recordings with the settings of each, and the file expected byte for byte after them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "LogTestSupport.h"

namespace logtest {

// The settings current at one recording, and the exception it records.
struct TStep {
  vmFile::TvmFileType Type = vmFile::ftText;
  std::string Message = "Disk full";
  unsigned Flags = kNoClock;
  std::string Delimiter = ";";
  std::string Title = "Ledger";
  std::string Background = "#FFFFFF";
  std::string TextColor = "#000000";
  bool FromButton = true;  // else the event came without a sender
};

struct TGoldenCase {
  std::string Name;
  // A data file copied in as the log first; "" for an empty log; none for no log.
  std::optional<std::string> Initial;
  std::vector<TStep> Steps;
  std::string Expected;  // golden file under data/
};

inline void PrintTo(const TGoldenCase& Case, std::ostream* Os) { *Os << Case.Name; }

class TGoldenTest : public testing::Test {
 protected:
  void Run(const TGoldenCase& Case) {
    const std::string Log = Dir / "exceptions.log";
    if (Case.Initial) {
      std::string Bytes;
      if (!Case.Initial->empty()) Bytes = ReadBytes(std::string(QUARVEL_TEST_DATA) + "/" + *Case.Initial);
      WriteBytes(Log, Bytes);
    }
    Rig.File->SetFileName(Log);
    for (const TStep& Step : Case.Steps) {
      Rig.File->SetFileType(Step.Type);
      SetFlags(*Rig.File, Step.Flags);
      Rig.File->SetTextDelimiter(Step.Delimiter);
      Rig.File->SetHtmlBackgroundColor(Step.Background);
      Rig.File->SetHtmlTextColor(Step.TextColor);
      vcl::Application->SetTitle(Step.Title);
      Rig.Raise(Step.Message, Step.FromButton ? Rig.Button : nullptr);
    }
    EXPECT_EQ(ReadBytes(Log), Golden(Case.Expected, Rig.Hub->UserName()));
    EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"exceptions.log"});
  }

  TAppStateGuard Guard;
  TTempDir Dir;
  TRig Rig;
};

class TGoldenCaseTest : public TGoldenTest, public testing::WithParamInterface<TGoldenCase> {};

inline std::string CaseName(const testing::TestParamInfo<TGoldenCase>& Info) { return Info.param.Name; }

}  // namespace logtest
