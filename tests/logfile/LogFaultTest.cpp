// Real faults around the log file: a full disk, a read-only log, a missing folder, a
// symbolic link, and several processes recording into one file at once.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <map>
#include <regex>

#include "LogTestSupport.h"

namespace logtest {
namespace {

using vmFile::ftHTML;
using vmFile::ftText;

std::string TypeName(const testing::TestParamInfo<vmFile::TvmFileType>& Info) {
  return Info.param == ftText ? "Text" : "Html";
}

mode_t ModeOf(const std::string& Path) {
  struct stat St {};
  ::stat(Path.c_str(), &St);
  return St.st_mode & 07777;
}

// A log of Records lines as the writer of its type leaves it.
std::size_t LineCount(vmFile::TvmFileType Type, std::size_t Records) { return Records + (Type == ftText ? 1 : 15); }

class LogFault : public testing::Test {
 protected:
  void Prepare(vmFile::TvmFileType Type, const std::string& Path) {
    Rig.File->SetFileType(Type);
    Rig.File->SetFileName(Path);
    SetFlags(*Rig.File, kMessage);
  }

  TAppStateGuard Guard;
  TTempDir Dir;
  TRig Rig;
};

class LogFaultPerType : public LogFault, public testing::WithParamInterface<vmFile::TvmFileType> {};

// ---- a full disk

struct TFullDiskCase {
  const char* Name;
  vmFile::TvmFileType Type;
  bool ExistingLog;
  friend void PrintTo(const TFullDiskCase& C, std::ostream* Os) { *Os << C.Name; }
};

class FullDisk : public LogFault, public testing::WithParamInterface<TFullDiskCase> {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", Dir.Path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs on " << Dir.Path() << ": " << std::strerror(errno);
    Mounted = true;
  }
  void TearDown() override {
    if (Mounted) ::umount2(Dir.Path().c_str(), MNT_DETACH);
  }

  // Fills the file system, then frees a single page again.
  void Fill() {
    int Fd = ::open((Dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(Fd, 0);
    const std::string Block(4096, 'x');
    off_t Size = 0;
    for (ssize_t N; (N = ::write(Fd, Block.data(), Block.size())) > 0;) Size += N;
    int Err = errno;
    ASSERT_EQ(Err, ENOSPC);
    ASSERT_EQ(::ftruncate(Fd, Size - 4096), 0);
    ::close(Fd);
  }

  static std::uint64_t FreeBytes(const std::string& Path) {
    struct statvfs Vfs {};
    ::statvfs(Path.c_str(), &Vfs);
    return static_cast<std::uint64_t>(Vfs.f_bavail) * Vfs.f_bsize;
  }

  bool Mounted = false;
};

// The old log must stay whole although the new one does not fit: a log rewritten in
// place would already be truncated when the disk runs out.
TEST_P(FullDisk, FailedRecordingKeepsOldLogWhole) {
  const auto [Name, Type, ExistingLog] = GetParam();
  const std::string Log = Dir / "log";
  Prepare(Type, Log);
  std::string Old;
  if (ExistingLog) {
    for (const char* M : {"one", "two", "three"}) Rig.Raise(M);
    Old = ReadBytes(Log);
  }
  Fill();
  const std::string Big(3 * 4096, 'm');
  ASSERT_LT(FreeBytes(Dir.Path()), Old.size() + Big.size());

  EXPECT_THROW(Rig.Raise(Big), vcl::EInOutError);
  EXPECT_EQ(vmFile::Rec, nullptr);
  if (ExistingLog) {
    EXPECT_EQ(ReadBytes(Log), Old);
    EXPECT_EQ(Entries(Dir.Path()), (std::vector<std::string>{"filler", "log"}));
  } else {
    EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"filler"});
  }

  // With room again the log goes on where it stood.
  fs::remove(Dir / "filler");
  Rig.Raise("after");
  EXPECT_EQ(CrlfLines(ReadBytes(Log)).size(), LineCount(Type, ExistingLog ? 4 : 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDisk,
                         testing::Values(TFullDiskCase{"TextLog", ftText, true}, TFullDiskCase{"HtmlLog", ftHTML, true},
                                         TFullDiskCase{"NewTextLog", ftText, false},
                                         TFullDiskCase{"NewHtmlLog", ftHTML, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- a read-only log, a missing folder, a folder in the log's place

// The test runs as root, who may write any file: only the permission bits say no.
TEST_P(LogFaultPerType, ReadOnlyLogFailsAndKeepsContent) {
  const std::string Log = Dir / "log";
  Prepare(GetParam(), Log);
  Rig.Raise("kept");
  ASSERT_EQ(::chmod(Log.c_str(), 0444), 0);
  const std::string Old = ReadBytes(Log);

  EXPECT_THROW(Rig.Raise("refused"), vcl::EInOutError);
  EXPECT_EQ(ReadBytes(Log), Old);
  EXPECT_EQ(ModeOf(Log), 0444u);
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"log"});
  EXPECT_EQ(vmFile::Rec, nullptr);
}

TEST_P(LogFaultPerType, MissingFolderFailsAndCreatesNothing) {
  Prepare(GetParam(), Dir / "missing/log");
  EXPECT_THROW(Rig.Raise("lost"), vcl::EInOutError);
  EXPECT_TRUE(Entries(Dir.Path()).empty());
  // Every recording fails the same way; none leaves anything behind.
  EXPECT_THROW(Rig.Raise("lost again"), vcl::EInOutError);
  EXPECT_TRUE(Entries(Dir.Path()).empty());
}

std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_P(LogFaultPerType, FolderInPlaceOfLogFailsWithoutLeakingDescriptor) {
  fs::create_directory(Dir / "folder");
  Prepare(GetParam(), Dir / "folder");
  const std::size_t Before = OpenDescriptors();
  for (int I = 0; I < 3; ++I) EXPECT_THROW(Rig.Raise("nowhere"), vcl::EInOutError);
  EXPECT_EQ(OpenDescriptors(), Before);
  EXPECT_TRUE(fs::is_directory(Dir / "folder"));
  EXPECT_TRUE(Entries(Dir / "folder").empty());
}

INSTANTIATE_TEST_SUITE_P(BothFormats, LogFaultPerType, testing::Values(ftText, ftHTML), TypeName);

// ---- a symbolic link in place of the log

enum TLinkKind { lkNone, lkAbsolute, lkRelative, lkDangling };

class LinkedLog : public LogFault, public testing::WithParamInterface<TLinkKind> {};

// The link stays a link to the same name, the file it names gets the new content, and
// that file keeps its permissions although a new file replaced it.
TEST_P(LinkedLog, LinkStaysAndTargetGetsRecord) {
  const TLinkKind Kind = GetParam();
  fs::create_directory(Dir / "real");
  const std::string Target = Dir / (Kind == lkDangling ? "real/new.log" : "real/log");
  Prepare(ftText, Target);
  const std::string Header = "Date;Time;User;Application;Class;Component;Message;Remark;";
  std::string Expected = Crlf({Header, ";;;;;;second;;"});
  if (Kind != lkDangling) {
    Rig.Raise("first");
    ASSERT_EQ(::chmod(Target.c_str(), 0640), 0);
    Expected = Crlf({Header, ";;;;;;first;;", ";;;;;;second;;"});
  }
  const std::string Link = Dir / "link";
  const std::string LinkText = Kind == lkAbsolute ? Target : Kind == lkNone ? "" : Target.substr(Dir.Path().size() + 1);
  if (Kind != lkNone) {
    ASSERT_EQ(::symlink(LinkText.c_str(), Link.c_str()), 0);
    Rig.File->SetFileName(Link);
  }

  Rig.Raise("second");
  EXPECT_EQ(ReadBytes(Target), Expected);
  if (Kind != lkDangling) {
    EXPECT_EQ(ModeOf(Target), 0640u);
  }
  if (Kind != lkNone) {
    EXPECT_TRUE(fs::is_symlink(Link));
    EXPECT_EQ(fs::read_symlink(Link).string(), LinkText);
    EXPECT_EQ(Entries(Dir.Path()), (std::vector<std::string>{"link", "real"}));
  }
  EXPECT_EQ(Entries(Dir / "real").size(), 1u);
}

std::string LinkName(const testing::TestParamInfo<TLinkKind>& Info) {
  static const char* const Names[] = {"PlainFile", "AbsoluteLink", "RelativeLink", "DanglingLink"};
  return Names[Info.param];
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkedLog, testing::Values(lkNone, lkAbsolute, lkRelative, lkDangling), LinkName);

// ---- a device or a pipe in the log's place

// A log sent to a device (a null device of the test's own) is written to it; the node
// must stay a device, not become a plain file.
TEST_P(LogFaultPerType, DeviceLogIsWrittenNotReplaced) {
  const std::string Null = Dir / "null";
  if (::mknod(Null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
  if (int Fd = ::open(Null.c_str(), O_WRONLY | O_CLOEXEC); Fd >= 0)
    ::close(Fd);
  else
    GTEST_SKIP() << "devices are not usable on " << Dir.Path() << ": " << std::strerror(errno);
  Prepare(GetParam(), Null);
  Rig.Raise("discarded");
  Rig.Raise("discarded again");
  struct stat St {};
  ASSERT_EQ(::lstat(Null.c_str(), &St), 0);
  EXPECT_TRUE(S_ISCHR(St.st_mode)) << "mode " << std::oct << St.st_mode;
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"null"});
}

// A pipe is never read back: each recording writes a fresh log into it. With nobody
// reading, the recording fails at once rather than waiting.
TEST_F(LogFault, PipeLogGetsEachRecordingAndNeverBlocks) {
  const std::string Pipe = Dir / "pipe";
  ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
  Prepare(ftText, Pipe);
  EXPECT_THROW(Rig.Raise("nobody reads"), vcl::EInOutError);

  int Reader = ::open(Pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(Reader, 0);
  Rig.Raise("first");
  Rig.Raise("second");
  char Buf[4096];
  ssize_t N = ::read(Reader, Buf, sizeof Buf);
  ::close(Reader);
  const std::string Header = "Date;Time;User;Application;Class;Component;Message;Remark;";
  EXPECT_EQ(std::string(Buf, N > 0 ? static_cast<std::size_t>(N) : 0),
            Crlf({Header, ";;;;;;first;;", Header, ";;;;;;second;;"}));
  struct stat St {};
  ASSERT_EQ(::lstat(Pipe.c_str(), &St), 0);
  EXPECT_TRUE(S_ISFIFO(St.st_mode));
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"pipe"});
}

// ---- several processes, one log

constexpr int Processes = 4;
constexpr int RecordsEach = 200;

std::string MessageOf(int Process, int Record) {
  return "proc" + std::to_string(Process) + "-rec" + std::to_string(Record);
}

// Each child records on its own form, hub and recorder, as a separate application
// would, and reports by its exit status only.
pid_t SpawnRecorder(int Process, vmFile::TvmFileType Type, const std::string& Log) {
  pid_t Pid = ::fork();
  if (Pid != 0) return Pid;
  int Status = 0;
  try {
    TRig Own;
    Own.File->SetFileType(Type);
    Own.File->SetFileName(Log);
    SetFlags(*Own.File, kMessage);
    for (int R = 0; R < RecordsEach; ++R) Own.Raise(MessageOf(Process, R));
  } catch (const std::exception& E) {
    std::fprintf(stderr, "child %d: %s\n", Process, E.what());
    Status = 1;
  }
  ::_exit(Status);
}

TEST_P(LogFaultPerType, ConcurrentProcessesLoseNoRecord) {
  const vmFile::TvmFileType Type = GetParam();
  const std::string Log = Dir / "shared.log";
  std::vector<pid_t> Children;
  for (int P = 0; P < Processes; ++P) {
    pid_t Pid = SpawnRecorder(P, Type, Log);
    ASSERT_GT(Pid, 0) << std::strerror(errno);
    Children.push_back(Pid);
  }
  for (pid_t Pid : Children) {
    int Status = 0;
    ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "child " << Pid << " status " << Status;
  }

  const std::string Bytes = ReadBytes(Log);
  ASSERT_TRUE(Bytes.ends_with("\r\n"));
  const std::vector<std::string> Lines = CrlfLines(Bytes);
  const std::size_t Total = Processes * RecordsEach;
  ASSERT_EQ(Lines.size(), LineCount(Type, Total));

  std::size_t First = 1;
  std::regex Record(";;;;;;(proc\\d+-rec\\d+);;");
  if (Type == ftText) {
    EXPECT_EQ(Lines[0], "Date;Time;User;Application;Class;Component;Message;Remark;");
  } else {
    First = 10;
    Record = std::regex("<tr>(<td></td>){6}<td>(proc\\d+-rec\\d+)</td><td></td></tr>");
    EXPECT_EQ(Lines[0], "<html>");
    EXPECT_EQ(Lines[3], "<title>Quarvel - " + vcl::Application->Title() + " Exception List</title>");
    EXPECT_EQ(Lines[8], "<table border=\"1\">");
    EXPECT_TRUE(Lines[9].starts_with("<tr><th>Date</th>"));
    EXPECT_EQ(std::vector<std::string>(Lines.end() - 5, Lines.end()),
              (std::vector<std::string>{"</table>", "", "</body>", "", "</html>"}));
  }

  // Every message exactly once, and each process's records in the order it made them.
  std::map<std::string, int> Seen;
  std::vector<int> Next(Processes, 0);
  for (std::size_t I = First; I < First + Total; ++I) {
    std::smatch M;
    ASSERT_TRUE(std::regex_match(Lines[I], M, Record)) << "line " << I << ": " << Lines[I];
    const std::string Message = M[M.size() - 1];
    ++Seen[Message];
    int P = std::stoi(Message.substr(4)), R = std::stoi(Message.substr(Message.find("rec") + 3));
    ASSERT_LT(P, Processes);
    EXPECT_EQ(R, Next[static_cast<std::size_t>(P)]++) << Message;
  }
  EXPECT_EQ(Seen.size(), Total);
  for (const auto& [Message, Count] : Seen) EXPECT_EQ(Count, 1) << Message;
  EXPECT_EQ(Entries(Dir.Path()), std::vector<std::string>{"shared.log"});
}

}  // namespace
}  // namespace logtest
