#include "LogRewrite.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vmFile {

namespace {
constexpr std::size_t BufferSize = 1 << 16;
}

bool IsOneLine(const std::string& Bytes) {
  return Bytes.ends_with("\r\n") && Bytes.find_first_of("\r\n") == Bytes.size() - 2;
}

// ---- TOutFile

void TOutFile::Write(std::string_view Bytes) {
  FBuf.append(Bytes);
  if (FBuf.size() >= BufferSize) Flush();
}

void TOutFile::Flush() {
  std::size_t From = 0;
  if (FSame) {
    // The head is left out of the comparison: it is written apart.
    const std::uint64_t End = FDone + FBuf.size();
    std::size_t I = FDone < FSkip ? static_cast<std::size_t>(std::min<std::uint64_t>(FSkip, End) - FDone) : 0;
    const std::size_t Have = FOldSize > FDone + I ? static_cast<std::size_t>(std::min(FOldSize, End) - FDone - I) : 0;
    FCompare.resize(Have);
    std::size_t Got = 0;
    while (Got < Have) {
      ssize_t N = ::pread(FOld, FCompare.data() + Got, Have - Got, static_cast<off_t>(FDone + I + Got));
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) throw TIoFailure{errno};
      if (N == 0) break;
      Got += static_cast<std::size_t>(N);
    }
    const std::size_t Stop = I + Got;
    while (I < Stop && FBuf[I] == FCompare[I - (Stop - Got)]) ++I;
    if (I == FBuf.size()) {
      FDone += FBuf.size();
      FBuf.clear();
      return;
    }
    FSame = false;
    FDiff = FDone + I;
    From = I;
  }
  std::size_t Done = From;
  while (Done < FBuf.size()) {
    ssize_t N = ::pwrite(FFd, FBuf.data() + Done, FBuf.size() - Done, static_cast<off_t>(FDone + Done));
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) throw TIoFailure{errno};
    Done += static_cast<std::size_t>(N);
  }
  FDone += FBuf.size();
  FBuf.clear();
}

void TOutFile::Truncate(std::uint64_t Offset) {
  if (Offset >= FDone) {
    FBuf.resize(static_cast<std::size_t>(Offset - FDone));
    return;
  }
  FBuf.clear();
  FDone = Offset;
  // Up to the first difference the new log was the old one: dropping what follows it
  // leaves the two equal again.
  if (!FSame && Offset <= FDiff) FSame = true;
  if (!FSame && ::ftruncate(FFd, static_cast<off_t>(Offset)) != 0) throw TIoFailure{errno};
}

// ---- TLineSplitter

void TLineSplitter::Feed(std::string_view Bytes) {
  std::size_t Start = 0;
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    const char C = Bytes[I];
    if (FAfterCr) {
      FAfterCr = false;
      if (C == '\n') {
        Start = I + 1;
        continue;
      }
    }
    if (C != '\r' && C != '\n') continue;
    if (I > Start) {
      if (!FInLine) BeginLine();
      FInLine = true;
      LineBytes(Bytes.substr(Start, I - Start));
    }
    if (!FInLine) BeginLine();
    EndLine();
    FInLine = false;
    FAfterCr = C == '\r';
    Start = I + 1;
  }
  if (Start < Bytes.size()) {
    if (!FInLine) BeginLine();
    FInLine = true;
    LineBytes(Bytes.substr(Start));
  }
}

void TLineSplitter::Finish() {
  if (FInLine) EndLine();
  FInLine = false;
  FAfterCr = false;
}

// ---- TRewriter

TRewriter::TRewriter(const TLogEdit& Edit, TOutFile& Out)
    : FEdit(Edit), FOut(Out), FPhase(Edit.Html ? phSeekTable : phHeader) {
  FOut.Write(FEdit.Head);
}

void TRewriter::BeginLine() {
  FMatch = 0;
  FFound = false;
  if (FPhase == phRows) FLineStart = FOut.Offset();
}

void TRewriter::LineBytes(std::string_view Bytes) {
  if (FPhase == phRows) FOut.Write(Bytes);
  if (!FEdit.Html || FFound || FPhase == phHeaderRow) return;
  // The table's own tags, letter case aside: its start ahead of the rows, its end after.
  const std::string_view Tag = FPhase == phSeekTable ? "<TABLE" : "</TABLE";
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    // Between tags only a '<' can start one.
    if (FMatch == 0) {
      const void* Lt = std::memchr(Bytes.data() + I, '<', Bytes.size() - I);
      if (!Lt) return;
      I = static_cast<std::size_t>(static_cast<const char*>(Lt) - Bytes.data());
    }
    char C = Bytes[I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C == Tag[static_cast<std::size_t>(FMatch)]) {
      if (++FMatch == static_cast<int>(Tag.size())) {
        FFound = true;
        return;
      }
    } else {
      FMatch = C == '<' ? 1 : 0;
    }
  }
}

void TRewriter::EndLine() {
  switch (FPhase) {
    case phHeader: FPhase = phRows; break;
    case phSeekTable:
      if (FFound) FPhase = phHeaderRow;
      break;
    case phHeaderRow: FPhase = phRows; break;
    case phRows:
      FOut.Write("\r\n");
      if (FFound && FEdit.Html) FTableEnd = static_cast<std::int64_t>(FLineStart);
      break;
  }
}

void TRewriter::Finish() {
  TLineSplitter::Finish();
  // The last table end and what follows it go; without one every row stays.
  if (FTableEnd >= 0) FOut.Truncate(static_cast<std::uint64_t>(FTableEnd));
  FOut.Write(FEdit.Record);
  FOut.Write(FEdit.Tail);
  FOut.Flush();
}

}  // namespace vmFile
