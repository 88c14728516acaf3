#include "LogUndo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "LogEdit.h"
#include "LogIo.h"
#include "vcl/core/SysUtils.h"

namespace vmFile {

namespace {

// The journal: a header, the old head, the old bytes from From on, and a trailer with
// a checksum of all before it. A journal cut short (a kill while it was written, when
// nothing of the log was overwritten yet) fails the checksum and is only removed.
constexpr char Magic[8] = {'Q', 'V', 'U', 'N', 'D', 'O', '0', '1'};
constexpr char EndMagic[8] = {'Q', 'V', 'U', 'N', 'D', 'O', 'O', 'K'};
constexpr std::size_t Chunk = 1 << 16;

struct THeader {
  char Magic[8];
  std::uint64_t Dev, Ino, OldSize, From, HeadSize;
};
constexpr off_t HeaderSize = sizeof(THeader);
constexpr off_t TrailerSize = 16;

// FNV-1a: enough to tell a journal written whole from one cut short.
struct TChecksum {
  std::uint64_t Value = 14695981039346656037ull;
  void Add(std::string_view Bytes) {
    for (unsigned char C : Bytes) Value = (Value ^ C) * 1099511628211ull;
  }
};

std::string Suffixed(const std::string& Name, const char* Suffix) {
  const std::string Folder = vcl::ExtractFilePath(Name);
  return Folder + "." + Name.substr(Folder.size()) + Suffix;
}

std::string Trailer(const TChecksum& Sum) {
  std::string Bytes(reinterpret_cast<const char*>(&Sum.Value), sizeof Sum.Value);
  return Bytes.append(EndMagic, sizeof EndMagic);
}

// The header of a whole journal for the log St; none when it is cut short or foreign.
bool ReadWhole(int Fd, THeader& H) {
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_size < HeaderSize + TrailerSize) return false;
  const std::string Head = ReadAt(Fd, 0, HeaderSize);
  std::memcpy(&H, Head.data(), sizeof H);
  if (std::memcmp(H.Magic, Magic, sizeof Magic) != 0 || H.From > H.OldSize) return false;
  const off_t Body = St.st_size - HeaderSize - TrailerSize;
  if (static_cast<std::uint64_t>(Body) != H.HeadSize + (H.OldSize - H.From)) return false;
  TChecksum Sum;
  for (off_t At = 0; At < St.st_size - TrailerSize;) {
    const std::string Bytes =
        ReadAt(Fd, At, static_cast<std::size_t>(std::min<off_t>(St.st_size - TrailerSize - At, Chunk)));
    if (Bytes.empty()) return false;
    Sum.Add(Bytes);
    At += static_cast<off_t>(Bytes.size());
  }
  return ReadAt(Fd, St.st_size - TrailerSize, TrailerSize) == Trailer(Sum);
}

// The saved bytes back into the log, as they were before the overwrite, on the disk.
void PutBack(int From, const THeader& H, int Log) {
  WriteAt(Log, 0, ReadAt(From, HeaderSize, static_cast<std::size_t>(H.HeadSize)));
  CopyAt(From, HeaderSize + static_cast<off_t>(H.HeadSize), Log, static_cast<off_t>(H.From),
         static_cast<off_t>(H.OldSize - H.From));
  Truncate(Log, static_cast<off_t>(H.OldSize));
  Sync(Log);
}

// Writes bytes in order, adding them to the checksum.
class TWriter {
 public:
  explicit TWriter(int Fd) : FFd(Fd) {}
  void Put(std::string_view Bytes) {
    WriteAt(FFd, FAt, Bytes);
    FSum.Add(Bytes);
    FAt += static_cast<off_t>(Bytes.size());
  }
  void CopyFrom(int From, off_t Offset, off_t Size) {
    for (off_t Done = 0; Done < Size;) {
      const std::string Bytes =
          ReadAt(From, Offset + Done, static_cast<std::size_t>(std::min<off_t>(Size - Done, Chunk)));
      if (Bytes.empty()) throw TIoFailure{EIO};
      Put(Bytes);
      Done += static_cast<off_t>(Bytes.size());
    }
  }
  void Finish() { WriteAt(FFd, FAt, Trailer(FSum)); }

 private:
  int FFd;
  off_t FAt = 0;
  TChecksum FSum;
};

}  // namespace

std::string NewLogName(const std::string& Name) { return Suffixed(Name, ".quarvel-new"); }
std::string JournalName(const std::string& Name) { return Suffixed(Name, ".quarvel-undo"); }

void Recover(TLogFile& Log, const std::string& Name) {
  if (Name.empty()) return;
  // A full copy of the log that a killed recording linked but never renamed.
  ::unlink(NewLogName(Name).c_str());
  const std::string Journal = JournalName(Name);
  const int Fd = ::open(Journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0 && errno == ENOENT) return;
  if (Fd < 0) throw TIoFailure{errno};
  try {
    THeader H{};
    // A journal of another file (the log was replaced since) is only removed.
    if (ReadWhole(Fd, H) && H.Dev == Log.Stat().st_dev && H.Ino == Log.Stat().st_ino) PutBack(Fd, H, Log.Fd());
  } catch (...) {
    ::close(Fd);
    throw;
  }
  ::close(Fd);
  if (::unlink(Journal.c_str()) != 0 && errno != ENOENT) throw TIoFailure{errno};
  SyncFolder(Name);
  Log.Restat();
}

TUndo::TUndo(const TLogFile& Log, const std::string& Name, off_t From, std::size_t HeadSize, bool Journal)
    : FLog(Log) {
  const struct stat& St = Log.Stat();
  if (Journal && !Name.empty()) {
    const std::string Path = JournalName(Name);
    for (int Try = 0; Try < 2 && FFd < 0; ++Try) {
      FFd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (FFd < 0 && errno == EEXIST) ::unlink(Path.c_str());
    }
    // A folder that takes no new file leaves the old bytes to memory; any other
    // failure (a full disk) fails the recording before anything was overwritten.
    if (FFd < 0 && errno != EACCES && errno != EPERM && errno != EROFS && errno != EEXIST) throw TIoFailure{errno};
    if (FFd >= 0) FJournal = Path;
  }
  if (FFd < 0) FFd = ::memfd_create("quarvel-undo", MFD_CLOEXEC);
  if (FFd < 0) throw TIoFailure{errno};
  try {
    // Whoever may read the log may read its old bytes; a later recording by another
    // writer of the log replays them.
    if (Journaled()) ::fchmod(FFd, (St.st_mode & 0666) | 0600);
    THeader H{};
    std::memcpy(H.Magic, Magic, sizeof Magic);
    H.Dev = St.st_dev;
    H.Ino = St.st_ino;
    H.OldSize = static_cast<std::uint64_t>(St.st_size);
    H.From = static_cast<std::uint64_t>(From);
    H.HeadSize = std::min<std::uint64_t>(HeadSize, H.OldSize);
    TWriter Out(FFd);
    Out.Put(std::string_view(reinterpret_cast<const char*>(&H), sizeof H));
    Out.CopyFrom(Log.Fd(), 0, static_cast<off_t>(H.HeadSize));
    Out.CopyFrom(Log.Fd(), From, St.st_size - From);
    Out.Finish();
    if (Journaled()) {
      // The journal and its name on the disk before the first byte of the log changes.
      if (::fdatasync(FFd) != 0) throw TIoFailure{errno};
      SyncFolder(Name);
    }
  } catch (...) {
    if (Journaled()) ::unlink(FJournal.c_str());
    ::close(FFd);
    throw;
  }
}

TUndo::~TUndo() {
  if (FFd >= 0) ::close(FFd);
}

void TUndo::Restore() const {
  THeader H{};
  std::memcpy(&H, ReadAt(FFd, 0, HeaderSize).data(), sizeof H);
  PutBack(FFd, H, FLog.Fd());
}

void TUndo::Done() {
  if (!Journaled()) return;
  if (::unlink(FJournal.c_str()) != 0) throw TIoFailure{errno};
  const std::string Name = FJournal;
  FJournal.clear();
  SyncFolder(Name);
}

}  // namespace vmFile
