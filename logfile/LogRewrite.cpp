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
    if (std::memcmp(FBuf.data() + I, FCompare.data(), Got) == 0)
      I += Got;
    else
      I = static_cast<std::size_t>(std::mismatch(FCompare.begin(), FCompare.begin() + static_cast<std::ptrdiff_t>(Got),
                                                 FBuf.begin() + static_cast<std::ptrdiff_t>(I)).second -
                                   FBuf.begin());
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
  const char* const Data = Bytes.data();
  const std::size_t Size = Bytes.size();
  std::size_t Start = 0;
  if (FAfterCr && Size > 0) {
    FAfterCr = false;
    if (Data[0] == '\n') Start = 1;
  }
  // The next CR and the next LF, each found by memchr and kept until passed.
  auto Next = [&](char C, std::size_t From) {
    const void* P = From < Size ? std::memchr(Data + From, C, Size - From) : nullptr;
    return P ? static_cast<std::size_t>(static_cast<const char*>(P) - Data) : Size;
  };
  std::size_t Cr = Next('\r', Start), Lf = Next('\n', Start);
  while (Start < Size) {
    const std::size_t I = std::min(Cr, Lf);
    if (I == Size) break;
    if (I > Start) {
      if (!FInLine) BeginLine();
      FInLine = true;
      LineBytes(Bytes.substr(Start, I - Start));
    }
    if (!FInLine) BeginLine();
    EndLine();
    FInLine = false;
    Start = I + 1;
    if (Data[I] == '\r') {
      if (Start == Size) FAfterCr = true;
      else if (Data[Start] == '\n') ++Start;
    }
    if (Cr < Start) Cr = Next('\r', Start);
    if (Lf < Start) Lf = Next('\n', Start);
  }
  if (Start < Size) {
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
  const char* const Data = Bytes.data();
  const std::size_t Size = Bytes.size(), Len = Tag.size();
  auto Upper = [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; };
  // One letter more of a tag; '<' is the tag's only '<', so a mismatch restarts there.
  auto Step = [&](char C) {
    C = Upper(C);
    if (C == Tag[static_cast<std::size_t>(FMatch)])
      FFound = ++FMatch == static_cast<int>(Len);
    else
      FMatch = C == '<' ? 1 : 0;
    return FFound;
  };
  // A tag begun in the previous piece.
  std::size_t I = 0;
  while (FMatch > 0 && I < Size)
    if (Step(Data[I++])) return;
  if (FMatch > 0) return;
  // Tags wholly inside this piece, found by their 'B', a letter no row's own tag has.
  const std::size_t B = Tag.find('B');
  for (char Letter : {'B', 'b'}) {
    for (std::size_t From = B; From < Size;) {
      const void* P = std::memchr(Data + From, Letter, Size - From);
      if (!P) break;
      const std::size_t At = static_cast<std::size_t>(static_cast<const char*>(P) - Data) - B;
      if (At + Len <= Size) {
        std::size_t K = 0;
        while (K < Len && Upper(Data[At + K]) == Tag[K]) ++K;
        if (K == Len) {
          FFound = true;
          return;
        }
      }
      From = At + B + 1;
    }
  }
  // A tag that may go on in the next piece.
  FMatch = 0;
  for (std::size_t K = Size > Len - 1 ? Size - (Len - 1) : 0; K < Size; ++K) Step(Data[K]);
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
