#include "CrashLog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vcl/core/CrashClock.h"
#include "vcl/core/CrashModules.h"
#include "HtmlEscape.h"
#include "LogPage.h"
#include "hub/ExceptRecord.h"
#include "vcl/core/Application.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/SysUtils.h"
#include "vmFile.h"

namespace vmFile {

namespace {

long ThreadId() noexcept { return ::syscall(SYS_gettid); }

// The thread whose recording is under way, 0 for none.
std::atomic<long> Recording{0};

// How long the handler waits for another recorder's lock (another thread's or
// process's recording) before it gives up the record.
constexpr long LockWaitMs = 2000;

// Everything the handler copies; immutable once published.
struct TPrepared {
  std::string Path;
  bool Html = false;
  bool Date = false, Time = false, Class = false, Message = false;
  std::string Lead;   // before the date
  std::string Sep;    // between two fields
  std::string Fixed;  // from the separator after the time to the one before the class
  std::string Mid;    // from after the class to before the message
  std::string Trail;  // after the message, the line end included
  std::string Header;  // a new log's header line or page head
  std::string Tail;    // the page tail
  vcl::TCrashClock Clock;
  // With stack capture on: the crashed thread's frames follow the message's first line,
  // one a line, as module and offset, then the build ID of each module named. The
  // modules are the ones loaded when prepared.
  bool Stack = false;
  vcl::TCrashModules Modules;
  std::unique_ptr<char[]> Buffer;
  std::size_t BufferSize = 0;
};

std::atomic<TPrepared*> Current{nullptr};
// Handlers that may be reading a preparation: a replaced one is released only once
// none is. A crashed handler never leaves, and its process ends with it.
std::atomic<int> Readers{0};

void Publish(TPrepared* Next) {
  TPrepared* Old = Current.exchange(Next);
  if (!Old) return;
  while (Readers.load() != 0) std::this_thread::yield();
  delete Old;
}

std::string Escape(std::string_view S, bool Html) { return Html ? HtmlEscape(S) : std::string(S); }

// ---- what the handler runs: async-signal-safe only

void WriteAll(int Fd, const char* Bytes, std::size_t Size, off_t At) noexcept {
  while (Size > 0) {
    ssize_t N = ::pwrite(Fd, Bytes, Size, At);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return;
    Bytes += N;
    Size -= static_cast<std::size_t>(N);
    At += N;
  }
}

void Sleep1ms() noexcept {
  timespec T{0, 1000000};
  ::nanosleep(&T, nullptr);
}

// The record as the handler builds it, in a buffer sized at the preparation for the
// longest record it can be: a long remark or file name is never cut.
struct TLine {
  char* Bytes = nullptr;
  std::size_t Capacity = 0;
  std::size_t Size = 0;
  void Add(const char* Text, std::size_t N) noexcept {
    if (N > Capacity - Size) N = Capacity - Size;
    std::memcpy(Bytes + Size, Text, N);
    Size += N;
  }
  void Add(const std::string& S) noexcept { Add(S.data(), S.size()); }
  void Add(const char* Text) noexcept { Add(Text, std::strlen(Text)); }
};
TLine Line;

void BuildLine(const TPrepared& P, const vcl::TCrash& C) noexcept {
  const vcl::TCrashClock::TNow Now = P.Clock.Now();
  Line.Bytes = P.Buffer.get();
  Line.Capacity = P.BufferSize;
  Line.Size = 0;
  Line.Add(P.Lead);
  if (P.Date) Line.Size = P.Clock.AppendDate(Line.Bytes, Line.Size, Line.Capacity, Now);
  Line.Add(P.Sep);
  if (P.Time) Line.Size = P.Clock.AppendTime(Line.Bytes, Line.Size, Line.Capacity, Now);
  Line.Add(P.Fixed);
  if (P.Class) Line.Add(C.SignalName);
  Line.Add(P.Mid);
  if (P.Message) {
    Line.Add(C.Message);
    if (P.Stack) Line.Size = P.Modules.AppendFrames(Line.Bytes, Line.Size, Line.Capacity, C, "\r\n", "");
  }
  Line.Add(P.Trail);
}

bool LockWithin(int Fd, long Ms) noexcept {
  for (long Waited = 0;; ++Waited) {
    if (::flock(Fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Waited >= Ms) return false;
    Sleep1ms();
  }
}

// Where the page's last table end stands: the start of the line holding it; -1 when
// the page has none (cut short), and its rows simply go on.
off_t LastTableEnd(int Fd, off_t Size) noexcept {
  static char Buf[4096 + 8];
  constexpr char Tag[] = "</table";
  constexpr std::size_t TagSize = sizeof Tag - 1;
  off_t End = Size;
  off_t Found = -1;
  while (End > 0 && Found < 0) {
    const off_t Start = End > 4096 ? End - 4096 : 0;
    // Overlap by the tag's length, so that a tag across two reads is found.
    const off_t ReadEnd = End + static_cast<off_t>(TagSize) - 1 < Size ? End + static_cast<off_t>(TagSize) - 1 : Size;
    const ssize_t N = ::pread(Fd, Buf, static_cast<std::size_t>(ReadEnd - Start), Start);
    if (N <= 0) return -1;
    for (ssize_t I = N - static_cast<ssize_t>(TagSize); I >= 0 && Found < 0; --I) {
      std::size_t K = 0;
      while (K < TagSize && (Buf[I + static_cast<ssize_t>(K)] | 0x20) == (Tag[K] | 0x20)) ++K;
      if (K == TagSize) Found = Start + I;
    }
    End = Start;
  }
  if (Found < 0) return -1;
  // Back to the start of its line.
  off_t At = Found;
  char C;
  while (At > 0 && ::pread(Fd, &C, 1, At - 1) == 1 && C != '\n' && C != '\r') --At;
  return At;
}

bool EndsWithBreak(int Fd, off_t Size) noexcept {
  char C = '\n';
  return Size == 0 || (::pread(Fd, &C, 1, Size - 1) == 1 && (C == '\n' || C == '\r'));
}

void Append(const TPrepared& P) noexcept {
  const int Fd = ::open(P.Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (Fd < 0) return;
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return (void)::close(Fd);
  if (!S_ISREG(St.st_mode)) {
    // A device or a pipe gets the record alone, as a recording would give it.
    ssize_t R = ::write(Fd, Line.Bytes, Line.Size);
    (void)R;
    return (void)::close(Fd);
  }
  if (!LockWithin(Fd, LockWaitMs)) return (void)::close(Fd);
  ::fstat(Fd, &St);  // as it stands under the lock
  const off_t Size = St.st_size;
  if (Size == 0) {
    WriteAll(Fd, P.Header.data(), P.Header.size(), 0);
    WriteAll(Fd, Line.Bytes, Line.Size, static_cast<off_t>(P.Header.size()));
    WriteAll(Fd, P.Tail.data(), P.Tail.size(), static_cast<off_t>(P.Header.size() + Line.Size));
  } else {
    off_t At = P.Html ? LastTableEnd(Fd, Size) : -1;
    if (At < 0) {
      At = Size;
      if (!EndsWithBreak(Fd, Size)) {
        WriteAll(Fd, "\r\n", 2, At);
        At += 2;
      }
    }
    // The row where the old tail began, then the tail: cut short in between, the page
    // still holds every row, as after a recording that was killed.
    WriteAll(Fd, Line.Bytes, Line.Size, At);
    const off_t TailAt = At + static_cast<off_t>(Line.Size);
    WriteAll(Fd, P.Tail.data(), P.Tail.size(), TailAt);
    const off_t NewSize = TailAt + static_cast<off_t>(P.Tail.size());
    if (NewSize < Size) {
      int R = ::ftruncate(Fd, NewSize);
      (void)R;
    }
  }
  ::fsync(Fd);
  ::close(Fd);  // and the lock with it
}

}  // namespace

TRecordingMark::TRecordingMark() noexcept : FPrevious(Recording.exchange(ThreadId())) {}
TRecordingMark::~TRecordingMark() { Recording.store(FPrevious); }

void WriteCrashRecord(const vcl::TCrash& Crash) noexcept {
  struct TRead {
    TRead() noexcept { ++Readers; }
    ~TRead() { --Readers; }
  } Reading;
  const TPrepared* P = Current.load();
  if (!P) return;
  BuildLine(*P, Crash);
  const long Me = ThreadId();
  // A recording of this very thread was cut off by the crash: its log is left as a
  // kill would leave it, and the record goes to standard error instead.
  for (long Waited = 0; Recording.load() != 0 && Recording.load() != Me && Waited < LockWaitMs; ++Waited) Sleep1ms();
  if (Recording.load() == Me) {
    static const char Note[] = "Crash during a recording; not logged: ";
    ssize_t R = ::write(STDERR_FILENO, Note, sizeof Note - 1);
    R = ::write(STDERR_FILENO, Line.Bytes, Line.Size);
    (void)R;
    return;
  }
  Append(*P);
}

void ClearCrashRecord() { Publish(nullptr); }

void PrepareCrashRecord(const TVelmarFile* Recorder, const std::string& UserName, const std::string& UserRemark) {
  if (!Recorder || !Recorder->Active()) return ClearCrashRecord();
  auto* P = new TPrepared;
  const bool Html = Recorder->FileType() == ftHTML;
  P->Path = Recorder->LogPath();
  P->Html = Html;
  P->Date = Recorder->Selected(VmExcept::fdDate);
  P->Time = Recorder->Selected(VmExcept::fdTime);
  P->Class = Recorder->Selected(VmExcept::fdClass);
  P->Message = Recorder->Selected(VmExcept::fdMessage);
  P->Sep = Html ? "</td><td>" : Recorder->TextDelimiter();
  P->Lead = Html ? "<tr><td>" : "";
  auto Field = [&](VmExcept::TField F, const std::string& Value) {
    return Recorder->Selected(F) ? Escape(Value, Html) : std::string();
  };
  P->Fixed = P->Sep + Field(VmExcept::fdUser, UserName) + P->Sep +
             Field(VmExcept::fdApplication, vcl::Application->ExeName()) + P->Sep;
  P->Mid = P->Sep + /* no component */ P->Sep;
  P->Trail = P->Sep + Field(VmExcept::fdRemark, UserRemark) + (Html ? "</td></tr>" : P->Sep) + "\r\n";
  // The page's or header's lines as the writers write them, each ended by CR LF.
  auto Lines = [](const auto& List) {
    std::string Bytes;
    for (std::string_view Line : List) (Bytes += Line) += "\r\n";
    return Bytes;
  };
  if (Html) {
    P->Header = Lines(HtmlHeadLines(Recorder->HtmlBackgroundColor(), Recorder->HtmlTextColor()));
    P->Tail = Lines(HtmlTailLines);
  } else {
    P->Header = TextHeaderLine(Recorder->TextDelimiter()) + "\r\n";
  }
  P->Clock.Prepare();
  P->Stack = vcl::StackCapture();
  if (P->Stack) P->Modules.Prepare();
  // The fixed parts, then room for what the handler fills in: date and time (their
  // texts and patterns), the class and message, the frames (each on a line of its own,
  // and the line saying how many were left out).
  P->BufferSize = P->Lead.size() + 2 * P->Sep.size() + P->Fixed.size() + P->Mid.size() + P->Trail.size() +
                  2 * (P->Clock.LongestText() + 64) + 64 + sizeof vcl::TCrash::Message +
                  (P->Stack ? P->Modules.LongestFrames(2) : 0) + 1;
  P->Buffer = std::make_unique<char[]>(P->BufferSize);
  Publish(P);
}

}  // namespace vmFile
