#include "LogUndo.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "LogBeside.h"
#include "LogEdit.h"
#include "LogIo.h"
#include "vcl/core/SysUtils.h"

namespace vmFile {

namespace {

// The journal: a header, the old head, the old bytes from From on, and a trailer with
// a checksum of all before it. A journal cut short (a kill while it was written, when
// nothing of the log was overwritten yet) fails the checksum and is only removed.
constexpr char Magic[8] = {'Q', 'V', 'U', 'N', 'D', 'O', '0', '2'};
constexpr char EndMagic[8] = {'Q', 'V', 'U', 'N', 'D', 'O', 'O', 'K'};
constexpr std::size_t Chunk = 1 << 16;
// How much of the log just before From, which the recording leaves as it is, the
// journal fingerprints: a log cut or rewritten since the kill no longer matches.
constexpr std::uint64_t MarkBytes = 4096;

// Who the log is: device and inode name a file only while it exists, its birth time
// and owner tell a file that reused the inode; size and mark tell a log that someone
// else cut or rewrote after the kill.
struct THeader {
  char Magic[8];
  std::uint64_t Dev, Ino, Uid, OldSize, NewSize, From, HeadSize;
  std::int64_t BirthSec;
  std::uint64_t BirthNsec, BirthKnown;
  std::uint64_t MarkSize, MarkSum;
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

std::uint64_t Sum(std::string_view Bytes) {
  TChecksum S;
  S.Add(Bytes);
  return S.Value;
}

std::string Beside(const std::string& Name, const char* Prefix, const struct stat& St) {
  char Id[64];
  std::snprintf(Id, sizeof Id, "%s%llx-%llx", Prefix, static_cast<unsigned long long>(St.st_dev),
                static_cast<unsigned long long>(St.st_ino));
  return vcl::ExtractFilePath(Name) + Id;
}

// The journal's name before files were named after the inode.
std::string OldJournalName(const std::string& Name) {
  const std::string Folder = vcl::ExtractFilePath(Name);
  return Folder + "." + Name.substr(Folder.size()) + ".quarvel-undo";
}

struct TBirth {
  std::int64_t Sec = 0;
  std::uint64_t Nsec = 0, Known = 0;
};

TBirth BirthOf(int Fd) {
  struct statx X {};
  if (::statx(Fd, "", AT_EMPTY_PATH, STATX_BTIME, &X) != 0 || !(X.stx_mask & STATX_BTIME)) return {};
  return {X.stx_btime.tv_sec, X.stx_btime.tv_nsec, 1};
}

std::string Trailer(const TChecksum& Sum) {
  std::string Bytes(reinterpret_cast<const char*>(&Sum.Value), sizeof Sum.Value);
  return Bytes.append(EndMagic, sizeof EndMagic);
}

// The header of a whole journal; none when it is cut short or not a journal.
bool ReadWhole(int Fd, THeader& H) {
  struct stat St {};
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_size < HeaderSize + TrailerSize) return false;
  const std::string Head = ReadAt(Fd, 0, HeaderSize);
  std::memcpy(&H, Head.data(), sizeof H);
  if (std::memcmp(H.Magic, Magic, sizeof Magic) != 0 || H.From > H.OldSize || H.MarkSize > H.From) return false;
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

// The journal was made for this file, and the file is as a killed recording leaves it:
// its size between the old and the new, the bytes before From as they were.
bool Belongs(const THeader& H, const TLogFile& Log) {
  const struct stat& St = Log.Stat();
  if (H.Dev != St.st_dev || H.Ino != St.st_ino || H.Uid != St.st_uid) return false;
  const TBirth Now = BirthOf(Log.Fd());
  if (H.BirthKnown != Now.Known || H.BirthSec != Now.Sec || H.BirthNsec != Now.Nsec) return false;
  const auto Size = static_cast<std::uint64_t>(St.st_size);
  if (Size < std::min(H.OldSize, H.NewSize) || Size > std::max(H.OldSize, H.NewSize)) return false;
  const auto MarkAt = static_cast<off_t>(H.From - H.MarkSize);
  return Sum(ReadAt(Log.Fd(), MarkAt, static_cast<std::size_t>(H.MarkSize))) == H.MarkSum;
}

// The saved bytes back into the log, as they were before the overwrite, on the disk.
void PutBack(int From, const THeader& H, int Log) {
  WriteAt(Log, 0, ReadAt(From, HeaderSize, static_cast<std::size_t>(H.HeadSize)));
  CopyAt(From, HeaderSize + static_cast<off_t>(H.HeadSize), Log, static_cast<off_t>(H.From),
         static_cast<off_t>(H.OldSize - H.From));
  Truncate(Log, static_cast<off_t>(H.OldSize));
  Sync(Log);
}

// A journal of the earlier version names the log, not the file: it cannot prove what it
// was made for, so it is neither replayed nor removed, and the recording stops at it.
void RefuseOldJournal(const std::string& Name) {
  const std::size_t Base = Name.size() - vcl::ExtractFilePath(Name).size();
  if (Base + 14 > NAME_MAX) return;
  const std::string Old = OldJournalName(Name);
  struct stat St {};
  if (::lstat(Old.c_str(), &St) != 0) return;
  throw TForeignFile{Old, "an undo journal of an earlier version of the recorder, which this one does not replay "
                          "(check the log, then remove it)"};
}

// The journal's group and mode are the log's: whoever may read the log may read its
// old bytes, nobody else. Where the group cannot be the log's, it gets no access.
void Protect(int Fd, const struct stat& Log) {
  mode_t Mode = (Log.st_mode & 0644) | 0600;
  if (::fchown(Fd, static_cast<uid_t>(-1), Log.st_gid) != 0) Mode &= ~static_cast<mode_t>(0070);
  if (::fchmod(Fd, Mode) != 0) throw TIoFailure{errno};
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

std::string NewLogName(const std::string& Name, const struct stat& St) { return Beside(Name, ".quarvel-new-", St); }
std::string JournalName(const std::string& Name, const struct stat& St) { return Beside(Name, ".quarvel-undo-", St); }

void Recover(TLogFile& Log, const std::string& Name) {
  if (Name.empty()) return;
  RefuseOldJournal(Name);
  // A full copy of the log that a killed recording linked but never renamed.
  RemoveOwn(NewLogName(Name, Log.Stat()), Log.Stat().st_uid);
  const std::string Journal = JournalName(Name, Log.Stat());
  const int Fd = OpenBeside(Journal, O_RDONLY, Log.Stat().st_uid);
  if (Fd < 0 && errno == ENOENT) return;
  if (Fd < 0) throw TIoFailure{errno};
  try {
    THeader H{};
    // A journal of another file, or of a log someone else changed since, is only removed.
    if (ReadWhole(Fd, H) && Belongs(H, Log)) PutBack(Fd, H, Log.Fd());
  } catch (...) {
    ::close(Fd);
    throw;
  }
  ::close(Fd);
  if (::unlink(Journal.c_str()) != 0 && errno != ENOENT) throw TIoFailure{errno};
  SyncFolder(Name);
  Log.Restat();
}

TUndo::TUndo(const TLogFile& Log, const std::string& Name, off_t From, std::size_t HeadSize, off_t NewSize,
             bool Journal)
    : FLog(Log) {
  const struct stat& St = Log.Stat();
  if (Journal && !Name.empty()) {
    // Recover left no journal of ours: whatever stands at the name now is someone else's.
    const std::string Path = JournalName(Name, St);
    FFd = OpenBeside(Path, O_RDWR | O_CREAT | O_EXCL, St.st_uid);
    if (FFd < 0 && errno == EEXIST) throw Describe(Path, St.st_uid);
    // A folder that takes no new file leaves the old bytes to memory; any other
    // failure (a full disk) fails the recording before anything was overwritten.
    if (FFd < 0 && errno != EACCES && errno != EPERM && errno != EROFS) throw TIoFailure{errno};
    if (FFd >= 0) FJournal = Path;
  }
  if (FFd < 0) FFd = ::memfd_create("quarvel-undo", MFD_CLOEXEC);
  if (FFd < 0) throw TIoFailure{errno};
  try {
    if (Journaled()) Protect(FFd, St);
    THeader H{};
    std::memcpy(H.Magic, Magic, sizeof Magic);
    H.Dev = St.st_dev;
    H.Ino = St.st_ino;
    H.Uid = St.st_uid;
    H.OldSize = static_cast<std::uint64_t>(St.st_size);
    H.NewSize = static_cast<std::uint64_t>(NewSize);
    H.From = static_cast<std::uint64_t>(From);
    H.HeadSize = std::min<std::uint64_t>(HeadSize, H.OldSize);
    const TBirth Birth = BirthOf(Log.Fd());
    H.BirthSec = Birth.Sec;
    H.BirthNsec = Birth.Nsec;
    H.BirthKnown = Birth.Known;
    H.MarkSize = H.From > H.HeadSize ? std::min(MarkBytes, H.From - H.HeadSize) : 0;
    H.MarkSum = Sum(ReadAt(Log.Fd(), From - static_cast<off_t>(H.MarkSize), static_cast<std::size_t>(H.MarkSize)));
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
