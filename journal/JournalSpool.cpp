#include "JournalSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "JournalFormat.h"
#include "logfile/LogBeside.h"
#include "vcl/core/SysUtils.h"

namespace vmJournal {

namespace {

struct TFd {
  int Fd;
  TFd& operator=(TFd&& Other) noexcept {
    std::swap(Fd, Other.Fd);
    return *this;
  }
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

[[noreturn]] void Fail(const std::string& What, const std::string& Path) {
  throw vcl::Exception("Spool " + Path + ": " + What + ": " + std::strerror(errno));
}

// ---- the file's layout
//
// Header: "QvlSpool", the offset of the first record not yet sent (64-bit little-endian),
// a CRC-32 of the two. Each record: "\x1eQvR", the entry's length (32-bit little-endian),
// a CRC-32 of length and entry, the entry in the journal's native form.

constexpr std::string_view FileMark = "QvlSpool";
constexpr off_t HeaderSize = 20;
constexpr std::string_view RecordMark = "\x1eQvR";
constexpr std::size_t RecordHead = 12;
// Read at once: the first records, whatever the spool holds.
constexpr std::size_t Chunk = 4096;

std::uint32_t Crc32(std::string_view Bytes, std::uint32_t Crc = 0) {
  static const auto Table = [] {
    std::array<std::uint32_t, 256> T{};
    for (std::uint32_t I = 0; I < 256; ++I) {
      std::uint32_t C = I;
      for (int K = 0; K < 8; ++K) C = (C & 1) ? 0xEDB88320u ^ (C >> 1) : C >> 1;
      T[I] = C;
    }
    return T;
  }();
  Crc = ~Crc;
  for (unsigned char B : Bytes) Crc = Table[(Crc ^ B) & 0xff] ^ (Crc >> 8);
  return ~Crc;
}

std::uint64_t Little(std::string_view Bytes) {
  std::uint64_t V = 0;
  for (std::size_t I = 0; I < Bytes.size(); ++I) V |= std::uint64_t(static_cast<unsigned char>(Bytes[I])) << (8 * I);
  return V;
}

void PutLittle(std::string& Out, std::uint64_t V, int Bytes) {
  for (int I = 0; I < Bytes; ++I) Out += static_cast<char>((V >> (8 * I)) & 0xff);
}

std::string Header(off_t Head) {
  std::string H(FileMark);
  PutLittle(H, static_cast<std::uint64_t>(Head), 8);
  PutLittle(H, Crc32(H), 4);
  return H;
}

std::string Record(std::string_view Native) {
  std::string R(RecordMark);
  PutLittle(R, Native.size(), 4);
  PutLittle(R, Crc32(Native, Crc32(std::string_view(R).substr(4, 4))), 4);
  R += Native;
  return R;
}

// ---- locks: byte 0 for appending (held for one write), byte 1 for delivering (held for
// a flush). Open file description locks, so that threads of one process exclude each
// other as processes do.

constexpr off_t AppendLock = 0, DeliverLock = 1;

bool SetByteLock(int Fd, off_t Byte, short Type) {
  struct flock L {};
  L.l_type = Type;
  L.l_whence = SEEK_SET;
  L.l_start = Byte;
  L.l_len = 1;
  return ::fcntl(Fd, F_OFD_SETLK, &L) == 0;
}

bool TryLock(int Fd, off_t Byte) { return SetByteLock(Fd, Byte, F_WRLCK); }
void Unlock(int Fd, off_t Byte) { SetByteLock(Fd, Byte, F_UNLCK); }

// Holders keep a lock for one write, one look or, rarely, one copy of the spool: the wait
// is bounded all the same, against a holder stopped in between.
bool LockWithin(int Fd, off_t Byte, std::chrono::milliseconds Wait) {
  const auto Deadline = std::chrono::steady_clock::now() + Wait;
  while (!TryLock(Fd, Byte)) {
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}
constexpr std::chrono::milliseconds LockWait{1000};

// The spool under the rule for files beside a log: this user's own regular file,
// opened without following a link or blocking. -1 when there is none; throws
// TForeignFile when something else stands at its name.
int OpenSpool(const std::string& Path, int Flags) { return vmFile::OpenBeside(Path, Flags, ::geteuid()); }

// The same for reading: whatever else stands at the name is left alone, as if nothing
// were spooled.
int OpenSpoolToRead(const std::string& Path, int Flags) {
  try {
    return OpenSpool(Path, Flags);
  } catch (const vmFile::TForeignFile&) {
    return -1;
  }
}

// The size of the spool open as Fd; -1 when it is no longer at its name: a flush that
// emptied it removed it, a compaction put another in its place. (A spool has one name,
// which the opening checks, so a spool without one has none.)
off_t SizeWhileNamed(int Fd, const std::string& Path) {
  struct stat St {};
  if (::fstat(Fd, &St) != 0) Fail("cannot read its size", Path);
  return St.st_nlink == 0 ? -1 : St.st_size;
}

// Reads a file up to End through a window, so that what is near is read once.
class TReader {
 public:
  TReader(int Fd, off_t End, std::size_t Ahead = Chunk) : FFd(Fd), FEnd(End), FAhead(Ahead) {}
  off_t End() const { return FEnd; }
  // The bytes [At, At + Size), valid until the next call; nullopt past the end.
  std::optional<std::string_view> Bytes(off_t At, std::size_t Size) {
    if (At < 0 || At > FEnd || Size > static_cast<std::size_t>(FEnd - At)) return std::nullopt;
    if (At < FStart || At + static_cast<off_t>(Size) > FStart + static_cast<off_t>(FBuf.size())) {
      FStart = At;
      FBuf.resize(std::min(std::max(Size, FAhead), static_cast<std::size_t>(FEnd - At)));
      std::size_t Got = 0;
      while (Got < FBuf.size()) {
        const ssize_t N = ::pread(FFd, FBuf.data() + Got, FBuf.size() - Got, At + static_cast<off_t>(Got));
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break;
        Got += static_cast<std::size_t>(N);
      }
      FBuf.resize(Got);
      if (Got < Size) return std::nullopt;
    }
    return std::string_view(FBuf).substr(static_cast<std::size_t>(At - FStart), Size);
  }

 private:
  int FFd;
  off_t FEnd;
  std::size_t FAhead;
  off_t FStart = 0;
  std::string FBuf;
};

bool NewFormat(TReader& R) {
  const std::size_t Have = static_cast<std::size_t>(std::min<off_t>(R.End(), FileMark.size()));
  auto Start = R.Bytes(0, Have);
  return Start && FileMark.starts_with(*Start);
}

// Where the records not yet sent begin; from the first record when the header does not
// read (sent again rather than lost).
off_t HeadOf(TReader& R) {
  auto H = R.Bytes(0, HeaderSize);
  if (!H || !H->starts_with(FileMark) || Crc32(H->substr(0, 16)) != Little(H->substr(16, 4))) return HeaderSize;
  const auto Head = static_cast<off_t>(Little(H->substr(8, 8)));
  return Head >= HeaderSize && Head <= R.End() ? Head : HeaderSize;
}

// One step through the records: the entry at At, or none when At begins a damaged stretch;
// Next is where the next whole record (or the end) is.
struct TStep {
  std::optional<std::string> Native;
  off_t Next;
};

std::optional<std::pair<std::string, off_t>> WholeAt(TReader& R, off_t At) {
  auto Head = R.Bytes(At, RecordHead);
  if (!Head || !Head->starts_with(RecordMark)) return std::nullopt;
  const std::string Length(Head->substr(4, 4));
  const auto Size = static_cast<std::size_t>(Little(Length));
  const auto Crc = static_cast<std::uint32_t>(Little(Head->substr(8, 4)));
  if (Size > static_cast<std::size_t>(SpoolLimit)) return std::nullopt;
  auto Whole = R.Bytes(At, RecordHead + Size);
  if (!Whole || Crc32(Whole->substr(RecordHead), Crc32(Length)) != Crc) return std::nullopt;
  return std::pair{std::string(Whole->substr(RecordHead)), At + static_cast<off_t>(RecordHead + Size)};
}

TStep StepAt(TReader& R, off_t At) {
  if (auto W = WholeAt(R, At)) return {std::move(W->first), W->second};
  // Damaged: the next record is the next mark that begins a whole one.
  for (off_t P = At + 1; P < R.End();) {
    auto Window = R.Bytes(P, static_cast<std::size_t>(std::min<off_t>(Chunk, R.End() - P)));
    if (!Window || Window->size() < RecordMark.size()) break;
    const std::size_t Found = Window->find(RecordMark);
    if (Found == std::string_view::npos) {
      P += static_cast<off_t>(Window->size() - RecordMark.size() + 1);
      continue;
    }
    const off_t Candidate = P + static_cast<off_t>(Found);
    if (WholeAt(R, Candidate)) return {std::nullopt, Candidate};
    P = Candidate + 1;
  }
  return {std::nullopt, R.End()};
}

// ---- a spool of the earlier version: each record its length (64-bit little-endian)
// and the entry; a record cut short ends it.

std::vector<std::string> EarlierRecords(std::string_view Bytes, std::size_t& Used) {
  std::vector<std::string> Out;
  std::size_t Pos = 0;
  while (Bytes.size() - Pos >= 8) {
    const std::uint64_t Size = Little(Bytes.substr(Pos, 8));
    if (Size > Bytes.size() - Pos - 8) break;
    Out.emplace_back(Bytes.substr(Pos + 8, Size));
    Pos += 8 + Size;
  }
  Used = Pos;
  return Out;
}

std::string ReadAll(int Fd) {
  std::string Bytes;
  char Buf[16384];
  for (ssize_t N; (N = ::pread(Fd, Buf, sizeof Buf, static_cast<off_t>(Bytes.size()))) > 0;)
    Bytes.append(Buf, static_cast<std::size_t>(N));
  return Bytes;
}

// Puts Bytes at Path in place of what is there, through a new file renamed over it, so
// that a crash leaves either the one or the other whole. The caller holds both locks of
// the file at Path. False when the new file's name is taken by something not ours.
bool Replace(const std::string& Path, std::string_view Bytes) {
  const std::string New = Path + ".new";
  TFd Out{-1};
  for (int Attempt = 0; Out.Fd < 0; ++Attempt) {
    try {
      Out = TFd{OpenSpool(New, O_WRONLY | O_CREAT | O_EXCL)};
    } catch (const vmFile::TForeignFile&) {
      return false;
    }
    if (Out.Fd >= 0) break;
    // A leftover of a replacement a crash cut short (both locks are ours: no other).
    if (errno != EEXIST || Attempt == 1) Fail("cannot make its new copy", New);
    vmFile::RemoveOwn(New, ::geteuid());
  }
  if (::write(Out.Fd, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size()) ||
      ::rename(New.c_str(), Path.c_str()) != 0) {
    const int Saved = errno;
    ::unlink(New.c_str());
    errno = Saved;
    Fail("cannot write its new copy", New);
  }
  return true;
}

}  // namespace

namespace {

void WriteHead(int Fd, off_t Head, const std::string& Path) {
  const std::string H = Header(Head);
  if (::pwrite(Fd, H.data(), H.size(), 0) != static_cast<ssize_t>(H.size())) Fail("cannot note what was sent", Path);
}

// Converts a spool of the earlier version at Path (open as Fd) into this one, its
// records in order; the caller holds both locks. When part of it does not read (a record
// cut short), the whole is first kept aside under another name, never just removed, and
// the part is counted in Damaged. False when the new file could not be put in place.
bool ConvertEarlier(int Fd, const std::string& Path, int& Damaged) {
  const std::string Old = ReadAll(Fd);
  std::size_t Used = 0;
  std::string Bytes = Header(HeaderSize);
  for (const std::string& Native : EarlierRecords(Old, Used)) Bytes += Record(Native);
  if (Used < Old.size()) {
    ++Damaged;
    // A copy, not a second name: a spool with two names is one nobody may trust.
    bool Kept = false;
    for (int N = 0; N < 100 && !Kept; ++N) {
      const std::string Aside = Path + ".earlier" + (N ? "." + std::to_string(N) : "");
      int Out = -1;
      try {
        Out = OpenSpool(Aside, O_WRONLY | O_CREAT | O_EXCL);
      } catch (const vmFile::TForeignFile&) {
        continue;
      }
      if (Out < 0 && errno == EEXIST) continue;
      if (Out < 0) break;
      Kept = ::write(Out, Old.data(), Old.size()) == static_cast<ssize_t>(Old.size());
      ::close(Out);
      if (!Kept) ::unlink(Aside.c_str());
      break;
    }
    if (!Kept) return false;
  }
  return Replace(Path, Bytes);
}

// For an append that found no room or a spool of the earlier version: wins back the room
// that sent records hold (the rest copied to a new spool), or converts. Fd is the file at
// Path, of which this thread holds no lock. True when the caller should look again.
bool Rewrite(int Fd, const std::string& Path) {
  if (!LockWithin(Fd, DeliverLock, LockWait)) return false;
  if (!LockWithin(Fd, AppendLock, LockWait)) return false;
  const off_t Size = SizeWhileNamed(Fd, Path);
  if (Size < 0) return true;
  TReader R(Fd, Size);
  if (Size > 0 && !NewFormat(R)) {
    int Damaged = 0;
    return ConvertEarlier(Fd, Path, Damaged);
  }
  const off_t Head = HeadOf(R);
  if (Head <= HeaderSize) return false;
  std::string Bytes = Header(HeaderSize);
  for (off_t Pos = Head; Pos < Size;) {
    auto Part = R.Bytes(Pos, static_cast<std::size_t>(std::min<off_t>(Chunk, Size - Pos)));
    if (!Part || Part->empty()) break;
    Bytes += *Part;
    Pos += static_cast<off_t>(Part->size());
  }
  return Replace(Path, Bytes);
}

}  // namespace

bool SpoolAppend(const std::string& Path, const TJournalEntry& Entry) {
  const std::string Native = FormatNative(Entry);
  for (int Attempt = 0;; ++Attempt) {
    if (Attempt == 4) {
      errno = EBUSY;
      Fail("keeps being replaced", Path);
    }
    TFd File{-1};
    try {
      File = TFd{OpenSpool(Path, O_RDWR | O_CREAT | O_APPEND)};
    } catch (const vmFile::TForeignFile& F) {
      throw vcl::Exception("Spool " + Path + ": it is " + F.Why + ": it was left alone");
    }
    if (File.Fd < 0) Fail("cannot open", Path);
    if (!LockWithin(File.Fd, AppendLock, LockWait)) return false;
    // Emptied and removed, or replaced by a compaction, since it was opened.
    const off_t Size = SizeWhileNamed(File.Fd, Path);
    if (Size < 0) continue;
    TReader R(File.Fd, Size, HeaderSize);
    const std::string Bytes = Size == 0 ? Header(HeaderSize) + Record(Native) : Record(Native);
    const bool Earlier = Size > 0 && !NewFormat(R);
    // Sent records still take room: a copy of the rest wins it back, when that is enough.
    const bool Full = !Earlier && Size + static_cast<off_t>(Bytes.size()) > SpoolLimit;
    if (Full && Size - HeadOf(R) + HeaderSize + static_cast<off_t>(Bytes.size()) > SpoolLimit) return false;
    if (Earlier || Full) {
      Unlock(File.Fd, AppendLock);
      if (!Rewrite(File.Fd, Path)) return false;
      continue;
    }
    if (::write(File.Fd, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size())) {
      // A short write leaves a cut record, which reading skips; cut it now instead.
      int Saved = errno;
      if (::ftruncate(File.Fd, Size) != 0) {}
      errno = Saved;
      Fail("cannot write", Path);
    }
    return true;
  }
}

TSpoolFlush SpoolFlush(const std::string& Path, const std::function<bool(const TJournalEntry&)>& Send) {
  TSpoolFlush Result;
  for (int Attempt = 0; Attempt < 4; ++Attempt) {
    TFd File{OpenSpoolToRead(Path, O_RDWR)};
    if (File.Fd < 0) {  // nothing spooled, or nothing of ours
      Result.Empty = true;
      return Result;
    }
    if (!TryLock(File.Fd, DeliverLock)) return Result;  // another flush is at it
    // Emptied and removed, or replaced, between our open and lock: look again.
    off_t End = SizeWhileNamed(File.Fd, Path);
    if (End < 0) continue;
    TReader First(File.Fd, End);
    if (End > 0 && !NewFormat(First)) {
      if (!LockWithin(File.Fd, AppendLock, LockWait) || !ConvertEarlier(File.Fd, Path, Result.Damaged)) return Result;
      continue;
    }
    off_t Pos = HeadOf(First);
    for (TReader R = First;;) {
      while (Pos < End) {
        TStep Step = StepAt(R, Pos);
        if (!Step.Native && Step.Next >= End) {
          // No whole record after it: perhaps an append being written now. Under the
          // append lock no write is under way: what stands there then is cut for good.
          if (!LockWithin(File.Fd, AppendLock, LockWait)) return Result;
          const off_t Now = SizeWhileNamed(File.Fd, Path);
          Unlock(File.Fd, AppendLock);
          if (Now > End) {
            End = Now;
            R = TReader(File.Fd, End);
            continue;
          }
        }
        std::optional<TJournalEntry> Entry;
        if (Step.Native) Entry = ParseNative(*Step.Native);
        if (!Entry) ++Result.Damaged;
        else if (!Send(*Entry)) return Result;
        else ++Result.Sent;
        Pos = Step.Next;
        WriteHead(File.Fd, Pos, Path);
      }
      // All sent: the file goes, unless an append came meanwhile.
      if (!LockWithin(File.Fd, AppendLock, LockWait)) return Result;
      const off_t Now = SizeWhileNamed(File.Fd, Path);
      if (Now <= End) {
        ::unlink(Path.c_str());
        Result.Empty = true;
        return Result;
      }
      Unlock(File.Fd, AppendLock);
      End = Now;
      R = TReader(File.Fd, End);
    }
  }
  return Result;
}

namespace {

// The state folder's path: $XDG_STATE_HOME when it is absolute, else ~/.local/state.
std::string StateHome() {
  const char* State = std::getenv("XDG_STATE_HOME");
  if (State && State[0] == '/') return State;
  const char* Home = std::getenv("HOME");
  std::string Base = Home && Home[0] == '/' ? Home : "";
  if (Base.empty())
    if (const passwd* Pw = ::getpwuid(::geteuid())) Base = Pw->pw_dir;
  return Base + "/.local/state";
}

// A folder of this user's that nobody else may create names in.
bool PrivateFolder(const std::string& Folder) {
  struct stat St {};
  return ::stat(Folder.c_str(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid() &&
         !vmFile::SharedFolder(St);
}

}  // namespace

std::string SpoolFolder(const std::string& Folder) {
  if (PrivateFolder(Folder.empty() ? "." : Folder)) return Folder;
  const std::string State = StateHome();
  // The state folder and its parents as the XDG rules make them: for the user alone.
  std::error_code Ignored;
  std::filesystem::create_directories(State, Ignored);
  const std::string Own = State + "/quarvel/";
  if (::mkdir(Own.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make the spool's folder", Own);
  if (!PrivateFolder(Own)) {
    errno = EPERM;
    Fail("is not a folder of this user's alone", Own);
  }
  return Own;
}

int SpoolCount(const std::string& Path) {
  TFd File{OpenSpoolToRead(Path, O_RDONLY)};
  if (File.Fd < 0) return 0;
  struct stat St {};
  if (::fstat(File.Fd, &St) != 0) return 0;
  const off_t End = St.st_size;
  TReader R(File.Fd, End);
  if (End > 0 && !NewFormat(R)) {
    std::size_t Used = 0;
    return static_cast<int>(EarlierRecords(ReadAll(File.Fd), Used).size());
  }
  int Count = 0;
  for (off_t Pos = HeadOf(R); Pos < End;) {
    TStep Step = StepAt(R, Pos);
    if (Step.Native && ParseNative(*Step.Native)) ++Count;
    Pos = Step.Next;
  }
  return Count;
}

}  // namespace vmJournal
