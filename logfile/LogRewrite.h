// The copying path's rework of a log: the old bytes stream through, the lines the
// format keeps come out each ended by CR LF, with the edit's head, record and tail put
// around them. Memory stays at one buffer whatever the log's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "LogEdit.h"

namespace vmFile {

// The new log as it is produced. As long as it equals the old log (beyond the head,
// which Skip bytes cover), nothing is written: a log that only grows at its end costs
// one read. From the first difference on, the new bytes go to Fd at their own offsets.
class TOutFile {
 public:
  TOutFile(int Fd, int Old, std::uint64_t OldSize, std::uint64_t Skip)
      : FFd(Fd), FOld(Old), FOldSize(OldSize), FSkip(Skip) {}
  void Write(std::string_view Bytes);
  // Drops everything from Offset on (it must not exceed Offset()).
  void Truncate(std::uint64_t Offset);
  void Flush();
  std::uint64_t Offset() const { return FDone + FBuf.size(); }
  // After the last Flush: the first offset at or after the head where the new log
  // differs from the old one; Fd holds the new bytes from there on.
  std::uint64_t Difference() const { return FSame ? FDone : FDiff; }

 private:
  int FFd;
  int FOld;
  std::uint64_t FOldSize;
  std::uint64_t FSkip;
  bool FSame = true;
  std::uint64_t FDiff = 0;
  std::uint64_t FDone = 0;  // bytes produced before the buffer
  std::string FBuf;
  std::string FCompare;
};

// Splits bytes fed in pieces at CR LF, a CR alone or an LF alone, as the whole-file
// reading does: a break at the very end adds no empty line.
class TLineSplitter {
 public:
  virtual ~TLineSplitter() = default;
  void Feed(std::string_view Bytes);
  void Finish();

 protected:
  virtual void BeginLine() = 0;
  virtual void LineBytes(std::string_view Bytes) = 0;
  virtual void EndLine() = 0;

 private:
  bool FInLine = false;
  bool FAfterCr = false;  // an LF right after a CR belongs to the CR's break
};

// Feed the old log's bytes, then Finish: Out then holds the new log.
class TRewriter : public TLineSplitter {
 public:
  TRewriter(const TLogEdit& Edit, TOutFile& Out);
  void Finish();

 protected:
  void BeginLine() override;
  void LineBytes(std::string_view Bytes) override;
  void EndLine() override;

 private:
  enum TPhase { phHeader, phSeekTable, phHeaderRow, phRows };
  const TLogEdit& FEdit;
  TOutFile& FOut;
  TPhase FPhase;
  int FMatch = 0;                // letters of the sought table tag matched so far in this line
  bool FFound = false;           // this line holds the sought tag
  std::uint64_t FLineStart = 0;  // output offset of the current row
  std::int64_t FTableEnd = -1;   // output offset of the last row holding a table end
};

}  // namespace vmFile
