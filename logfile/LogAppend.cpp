#include "LogAppend.h"

#include <map>
#include <utility>

#include "LogIo.h"

namespace vmFile {

namespace {

// What a recording left in a log: enough to check that nobody touched it since and to
// know where the next record goes. Only the edges are kept, never the log.
struct TLeft {
  off_t Size;
  timespec MTime, CTime;
  bool Html;
  // The next reading of the log splits it exactly where this recording put it: the old
  // head goes whole, every kept line is already ended by CR LF.
  bool Clean;
  std::string Head;  // the head as written, at offset 0
  std::string Last;  // the end of the record and the tail as written, up to EdgeSize
  std::size_t TailSize;
};

using TKey = std::pair<dev_t, ino_t>;

// A handful of logs at most: an application has one or two.
constexpr std::size_t MaxLogs = 16;
// How much of the log's end is compared: the tail, and the record's end before it.
constexpr std::size_t EdgeSize = 4096;

std::map<TKey, TLeft>& Left() {
  static std::map<TKey, TLeft> Logs;
  return Logs;
}

bool SameTime(const timespec& A, const timespec& B) { return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec; }

}  // namespace

void ForgetLeft(const struct stat& St) { Left().erase({St.st_dev, St.st_ino}); }

void RememberLeft(const struct stat& After, const TLogEdit& Edit) {
  if (Left().size() >= MaxLogs) Left().clear();
  const bool Clean = IsOneLine(Edit.Record) && (Edit.Html || IsOneLine(Edit.Head));
  std::string Last = Edit.Record + Edit.Tail;
  if (Last.size() > EdgeSize) Last.erase(0, Last.size() - EdgeSize);
  Left()[{After.st_dev, After.st_ino}] =
      TLeft{After.st_size, After.st_mtim, After.st_ctim, Edit.Html, Clean, Edit.Head, std::move(Last), Edit.Tail.size()};
}

bool AppendToLeftLog(const TLogFile& Log, const TLogEdit& Edit) {
  const struct stat& St = Log.Stat();
  auto It = Left().find({St.st_dev, St.st_ino});
  if (It == Left().end()) return false;
  // Whatever happens now, the old knowledge is spent; success writes it anew.
  const TLeft L = std::move(It->second);
  Left().erase(It);

  // Identity is the key; size, times and the edge bytes say that nobody wrote since.
  if (!L.Clean || L.Html != Edit.Html || St.st_size != L.Size || !SameTime(St.st_mtim, L.MTime) ||
      !SameTime(St.st_ctim, L.CTime) || Edit.Head.size() != L.Head.size() ||
      static_cast<std::size_t>(L.Size) < L.Head.size() + L.Last.size())
    return false;
  const off_t LastAt = L.Size - static_cast<off_t>(L.Last.size());
  try {
    if (ReadAt(Log.Fd(), 0, L.Head.size()) != L.Head || ReadAt(Log.Fd(), LastAt, L.Last.size()) != L.Last) return false;
  } catch (const TIoFailure& F) {
    Log.Fail("Cannot read file", F.Err);
  }

  // The record goes where the old tail began and the new tail after it; a kill in
  // between leaves a page cut short, whose rows the next recording keeps.
  const off_t At = L.Size - static_cast<off_t>(L.TailSize);
  try {
    WriteAt(Log.Fd(), At, Edit.Record + Edit.Tail);
    if (Edit.Head != L.Head) WriteAt(Log.Fd(), 0, Edit.Head);
    Sync(Log.Fd());
  } catch (const TIoFailure& F) {
    // The old log, whole again: its tail and head back, the new bytes cut off.
    try {
      WriteAt(Log.Fd(), At, L.Last.substr(L.Last.size() - L.TailSize));
      Truncate(Log.Fd(), L.Size);
      WriteAt(Log.Fd(), 0, L.Head);
      Sync(Log.Fd());
    } catch (const TIoFailure&) {
    }
    Log.Fail("Cannot write file", F.Err);
  }
  RememberLeft(Stamp(Log.Fd()), Edit);
  return true;
}

}  // namespace vmFile
