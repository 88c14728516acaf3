// The copying path's rework of a log: the old bytes stream through, the lines the
// format keeps come out each ended by CR LF, with the edit's head, record and tail put
// around them. Memory stays at one buffer whatever the log's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "LogEdit.h"

namespace vmFile {

// Writes to a file descriptor at explicit offsets, through a buffer of its own.
class TOutFile {
 public:
  explicit TOutFile(int Fd) : FFd(Fd) {}
  void Write(std::string_view Bytes);
  // Drops everything from Offset on (it must not exceed Offset()).
  void Truncate(std::uint64_t Offset);
  void Flush();
  std::uint64_t Offset() const { return FDone + FBuf.size(); }

 private:
  int FFd;
  std::uint64_t FDone = 0;  // bytes already in the file
  std::string FBuf;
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
