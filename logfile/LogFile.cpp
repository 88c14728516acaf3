#include "LogFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>

#include "LogBeside.h"
#include "vcl/core/SysUtils.h"

namespace vmFile {

namespace {

std::string FdPath(int Fd) { return "/proc/self/fd/" + std::to_string(Fd); }

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// The recorder that holds a log's lock also holds a byte-range lock on a byte past any
// log's end, which names its process to a waiter (flock names nobody), so that the
// waiter can tell a holder at work from one that keeps the log still.
constexpr off_t HolderMark = std::numeric_limits<off_t>::max() - 1;

struct flock MarkRange(short Type) {
  struct flock L {};
  L.l_type = Type;
  L.l_whence = SEEK_SET;
  L.l_start = HolderMark;
  L.l_len = 1;
  return L;
}

// The process that took the flock of File, from the kernel's list; 0 when none. A
// recorder has it for a moment before it sets its mark, and for good on a file system
// without byte-range locks.
pid_t FlockHolder(const struct stat& File) {
  std::ifstream Locks("/proc/locks");
  std::string Line;
  while (std::getline(Locks, Line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; waiters' lines carry "->".
    std::istringstream Fields(Line);
    std::string Id, Kind, Mode, Access, Where;
    pid_t Pid = 0;
    if (!(Fields >> Id >> Kind >> Mode >> Access >> Pid >> Where) || Kind != "FLOCK") continue;
    unsigned Major = 0, Minor = 0;
    unsigned long long Ino = 0;
    if (std::sscanf(Where.c_str(), "%x:%x:%llu", &Major, &Minor, &Ino) == 3 && Ino == File.st_ino &&
        Major == major(File.st_dev) && Minor == minor(File.st_dev))
      return Pid;
  }
  return 0;
}

// The process holding the lock of Fd's file, as far as it says; 0 when unknown.
pid_t Holder(int Fd, const struct stat& File) {
  struct flock L = MarkRange(F_WRLCK);
  if (::fcntl(Fd, F_GETLK, &L) == 0 && L.l_type != F_UNLCK) return L.l_pid;
  const pid_t Pid = FlockHolder(File);
  return Pid == ::getpid() ? 0 : Pid;
}

// What the threads of a process have done: their CPU time in all, and whether one of
// them runs, waits to run or waits for the disk.
struct TWork {
  unsigned long long Ticks = 0;
  bool Busy = false;
  bool operator==(const TWork&) const = default;
};

// A file of /proc, whole; empty when the task is gone meanwhile.
std::string ReadSmall(const std::string& Path) {
  char Buf[1024];
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return {};
  const ssize_t N = ::read(Fd, Buf, sizeof Buf);
  ::close(Fd);
  return N > 0 ? std::string(Buf, static_cast<std::size_t>(N)) : std::string();
}

TWork WorkOf(pid_t Pid) {
  TWork Work;
  const std::string Tasks = "/proc/" + std::to_string(Pid) + "/task";
  DIR* Dir = ::opendir(Tasks.c_str());
  if (!Dir) return Work;
  while (const dirent* E = ::readdir(Dir)) {
    if (E->d_name[0] == '.') continue;
    const std::string Stat = ReadSmall(Tasks + "/" + E->d_name + "/stat");
    // After the name in parentheses: state, then ten fields, then user and system time.
    const std::size_t Name = Stat.rfind(')');
    if (Name == std::string::npos) continue;
    std::istringstream Fields(Stat.substr(Name + 1));
    char State = 0;
    std::string Skip;
    unsigned long long User = 0, System = 0;
    Fields >> State;
    for (int I = 0; I < 10; ++I) Fields >> Skip;
    Fields >> User >> System;
    Work.Ticks += User + System;
    Work.Busy = Work.Busy || State == 'R' || State == 'D';
  }
  ::closedir(Dir);
  return Work;
}

}  // namespace

TLogFile::TLogFile(std::string Path) : FPath(std::move(Path)) {
  // A constructor that throws runs no destructor: the descriptor and a log created for
  // this recording must go here.
  try {
    Open();
  } catch (...) {
    Close();
    throw;
  }
}

TLogFile::~TLogFile() { Close(); }

void TLogFile::Fail(const char* What, int Err) const {
  const std::string Text = vcl::FileErrorText(What, FPath, Err);
  if (std::string_view(What).starts_with("Cannot open") || std::string_view(What).starts_with("Cannot read"))
    throw vcl::EFOpenError(Text);
  throw vcl::EFCreateError(Text);
}

void TLogFile::Close() noexcept {
  // A log created only for this recording must not stay behind empty; the kernel's
  // name is the file itself, not a link to it.
  if (FFd >= 0 && FCreated && FLocked && !FSaved) {
    std::string Name = KernelName();
    struct stat Now {};
    if (!Name.empty() && ::fstat(FFd, &Now) == 0 && Now.st_size == 0) ::unlink(Name.c_str());
  }
  // A late waiter's duplicate may still share this open file: the lock goes now, not
  // with the last descriptor.
  if (FFd >= 0 && FLocked && FLentOut) ::flock(FFd, LOCK_UN);
  FLentOut = false;
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FLocked = false;
}

std::string TLogFile::LinkName() const {
  char Buf[PATH_MAX];
  ssize_t N = ::readlink(FdPath(FFd).c_str(), Buf, sizeof Buf);
  if (N <= 0 || N == static_cast<ssize_t>(sizeof Buf) || Buf[0] != '/') return {};
  return std::string(Buf, static_cast<std::size_t>(N));
}

std::string TLogFile::Checked(std::string Name) const {
  struct stat Named {};
  // Deleted meanwhile, or a look-alike under the name.
  if (Name.empty() || ::stat(Name.c_str(), &Named) != 0 || !SameFile(Named, FStat)) return {};
  return Name;
}

std::string TLogFile::KernelName() const { return Checked(LinkName()); }

std::string TLogFile::LockedName() const {
  std::string Name = LinkName();
  return FPathSeen && Name == FPath ? Name : Checked(std::move(Name));
}

bool TLogFile::HeldElsewhere() const {
  DIR* Dir = ::opendir("/proc/self/fd");
  if (!Dir) return true;  // cannot tell: the safe answer
  bool Held = false;
  const int Own = ::dirfd(Dir);
  while (const dirent* E = ::readdir(Dir)) {
    char* End = nullptr;
    long Fd = std::strtol(E->d_name, &End, 10);
    if (*End != '\0' || End == E->d_name || Fd == FFd || Fd == Own) continue;
    struct stat St {};
    if (::fstat(static_cast<int>(Fd), &St) == 0 && SameFile(St, FStat)) {
      Held = true;
      break;
    }
  }
  ::closedir(Dir);
  return Held;
}

int TLogFile::OpenName(struct stat& St) const {
  // The name itself first: only a link costs a second look.
  int Fd = ::open(FPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0 || ::fstat(Fd, &St) != 0 || !S_ISLNK(St.st_mode)) return Fd;
  ::close(Fd);
  RefusePlantedLink(St);
  // The kernel follows every link, /proc/self/fd/N included, and says what is there.
  Fd = ::open(FPath.c_str(), O_PATH | O_CLOEXEC);
  if (Fd >= 0) ::fstat(Fd, &St);
  return Fd;
}

// In a folder others may write, a link at the log's name may be theirs, planted to make
// the recording write where they cannot: it is followed only when it is the recording
// user's own, as the kernel's protected_symlinks rule does for sticky folders alone
// (and only where enabled).
void TLogFile::RefusePlantedLink(const struct stat& Link) const {
  struct stat Folder {};
  if (Link.st_uid == ::geteuid()) return;
  if (::stat(FolderOf(FPath).c_str(), &Folder) != 0 || !SharedFolder(Folder)) return;
  throw vcl::EFOpenError("Cannot open file \"" + FPath + "\". It is a symbolic link of user " +
                         std::to_string(Link.st_uid) + " in a folder others may write: it is not followed");
}

void TLogFile::Open() {
  // Only the whole wait has a fixed end: a log replaced while this recording waited was
  // progress, and the wait for the new file starts afresh.
  const auto Cap = std::chrono::steady_clock::now() + LockWaitInAll;
  for (;;) {
    FCreated = false;
    FPathSeen = false;
    int Where = OpenName(FStat);
    if (Where < 0 && errno == ENOENT) {
      FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      struct stat Link {};
      // O_EXCL does not follow a dangling link, whose target the recording creates.
      if (FFd < 0 && errno == EEXIST && ::lstat(FPath.c_str(), &Link) == 0 && S_ISLNK(Link.st_mode)) {
        RefusePlantedLink(Link);  // it may have been put there since the first look
        FFd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      }
      if (FFd < 0 && errno == EEXIST) continue;  // created by another process meanwhile
      if (FFd < 0) Fail("Cannot create file", errno);
      // Created with the descriptor in hand, a new log is written even when the umask
      // grants no write, as the platform's own line list would.
      FCreated = true;
      ::fstat(FFd, &FStat);
    } else {
      if (Where < 0) Fail("Cannot open file", errno);
      if (S_ISDIR(FStat.st_mode)) {
        ::close(Where);
        Fail("Cannot create file", EISDIR);
      }
      FRegular = S_ISREG(FStat.st_mode);
      if (FRegular && (FStat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        ::close(Where);
        Fail("Cannot create file", EACCES);
      }
      // Reopened through the descriptor, so it is the same file. A device or a pipe is
      // only written; a pipe that nobody reads fails at once instead of blocking.
      FFd = ::open(FdPath(Where).c_str(), (FRegular ? O_RDWR : O_WRONLY | O_NONBLOCK) | O_CLOEXEC);
      int Err = errno;
      ::close(Where);
      if (FFd < 0) Fail("Cannot create file", Err);
      if (!FRegular) {
        ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
        return;
      }
    }
    if (!Lock() && !WaitForLock(Cap)) {
      if (std::chrono::steady_clock::now() >= Cap)
        throw vcl::EFOpenError("Cannot lock file \"" + FPath + "\". Other processes have held it in turn for more than " +
                               std::to_string(LockWaitInAll.count()) + " s");
      throw vcl::EFOpenError("Cannot lock file \"" + FPath + "\". Another process has held it for more than " +
                             std::to_string(LockWait.count()) + " ms");
    }
    // Another process may have replaced or removed the file meanwhile: the lock counts
    // only on the file the name designates now, whose status this look also gives.
    struct stat Now {};
    if (::stat(FPath.c_str(), &Now) == 0 && SameFile(Now, FStat)) {
      FStat = Now;
      FPathSeen = true;
      return;
    }
    FCreated = false;
    Close();
  }
}

// flock has no time limit: a thread of its own waits on a duplicate of the descriptor,
// and an abandoned waiter drops the lock as soon as it gets it. The kernel wakes a
// blocked waiter at once, where polling would let a busy recorder take the lock again
// first. Abandoned waiters are few: past MaxWaiters a recording only polls.
bool TLogFile::WaitForLock(std::chrono::steady_clock::time_point Cap) {
  struct TWaiter {
    std::mutex M;
    std::condition_variable Woken;
    int Fd = -1;
    int Err = 0;
    bool Done = false;
    bool Abandoned = false;
    bool Taken = false;
  };
  using Clock = std::chrono::steady_clock;
  // Other recorders taking turns change the log, and a holder at work on a long
  // recording runs or waits for the disk; only a holder that keeps the lock while the
  // log stays as it is and it does nothing counts as stalling the recording.
  struct stat Seen {};
  ::stat(FPath.c_str(), &Seen);
  pid_t SeenHolder = Holder(FFd, FStat);
  TWork SeenWork = SeenHolder ? WorkOf(SeenHolder) : TWork{};
  auto Deadline = std::min(Clock::now() + LockWait, Cap);
  auto Working = [&] {
    const pid_t Now = Holder(FFd, FStat);
    const TWork Work = Now ? WorkOf(Now) : TWork{};
    const bool Did = Now != 0 && (Now != SeenHolder || Work.Busy || Work.Ticks != SeenWork.Ticks);
    SeenHolder = Now;
    SeenWork = Work;
    return Did;
  };
  auto GoOn = [&] {
    struct stat Now {};
    ::stat(FPath.c_str(), &Now);
    const bool Moved = Now.st_ino != Seen.st_ino || Now.st_size != Seen.st_size ||
                       Now.st_mtim.tv_nsec != Seen.st_mtim.tv_nsec || Now.st_mtim.tv_sec != Seen.st_mtim.tv_sec;
    Seen = Now;
    if ((!Moved && !Working()) || Clock::now() >= Cap) return false;
    Deadline = std::min(Clock::now() + LockWait, Cap);
    return true;
  };
  constexpr int MaxWaiters = 8;
  static std::atomic<int> Waiters{0};
  if (Waiters.load() >= MaxWaiters) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (Lock()) return true;
      if (Clock::now() >= Deadline && !GoOn()) return false;
    }
  }
  auto W = std::make_shared<TWaiter>();
  W->Fd = ::fcntl(FFd, F_DUPFD_CLOEXEC, 0);
  if (W->Fd < 0) Fail("Cannot lock file", errno);
  ++Waiters;
  std::thread([W] {
    int R;
    while ((R = ::flock(W->Fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> Hold(W->M);
    W->Done = true;
    W->Err = R == 0 ? 0 : errno;
    if (W->Abandoned) {
      if (R == 0) ::flock(W->Fd, LOCK_UN);
      ::close(W->Fd);
    } else if (W->Taken) {
      ::close(W->Fd);
    }
    --Waiters;
    W->Woken.notify_one();
  }).detach();
  std::unique_lock<std::mutex> Hold(W->M);
  while (!W->Woken.wait_until(Hold, Deadline, [&] { return W->Done; })) {
    // A loaded machine may not have run the waiter since the lock came free: take it
    // through the open file the two share. The waiter's own call then returns at once,
    // and it only closes its duplicate (which drops the mark: the kernel's list of
    // flocks still names this process to other waiters).
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) {
      W->Taken = true;
      FLentOut = true;
      return Locked();
    }
    if (!GoOn()) {
      W->Abandoned = true;
      return false;
    }
  }
  // The duplicate shares the open file and so its lock; closing it drops byte-range
  // locks, so the mark comes after.
  ::close(W->Fd);
  if (W->Err != 0) Fail("Cannot lock file", W->Err);
  return Locked();
}

bool TLogFile::Locked() {
  struct flock L = MarkRange(F_WRLCK);
  ::fcntl(FFd, F_SETLK, &L);  // a log whose file system has no such locks goes without
  return FLocked = true;
}

bool TLogFile::Lock() {
  for (;;) {
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) return Locked();
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) Fail("Cannot lock file", errno);
  }
}

}  // namespace vmFile
