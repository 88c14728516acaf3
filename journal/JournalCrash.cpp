#include "JournalCrash.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "JournalFormat.h"
#include "vcl/core/CrashClock.h"
#include "vcl/core/CrashModules.h"

namespace vmJournal {

namespace {

// The values only the handler knows.
enum THole { hTimestamp, hPid, hTid, hDate, hTime, hClass, hMessage, hType, hStack, hGroup };

struct TPiece {
  std::string Bytes;     // copied as they are
  int Hole = -1;         // then this value; -1 for none (the last piece)
  bool Sized = false;    // the native protocol's binary-safe form: the value's length first
  bool Escaped = false;  // an RFC 5424 PARAM-VALUE: '"', '\' and ']' escaped
};

// Everything the handler reads; immutable once published.
struct TPrepared {
  int Fd = -1;
  sockaddr_un Addr{};
  std::vector<TPiece> Pieces;
  vcl::TCrashClock Clock;
  vcl::TCrashModules Modules;  // with frames: the modules they are named by
  // The grouping key of each signal: crashes group by their signal alone, since their
  // addresses change from run to run.
  std::vector<std::pair<std::string, std::string>> Groups;
  TPrepared() = default;
  TPrepared(const TPrepared&) = delete;
  TPrepared& operator=(const TPrepared&) = delete;
  ~TPrepared() {
    if (Fd >= 0) ::close(Fd);
  }
};

std::atomic<TPrepared*> Slots[MaxCrashEntries];
const void* Owners[MaxCrashEntries];  // the main thread's alone
// Handlers that may be reading a preparation: a replaced one is released only once none
// is (the scheme of the log file's crash record).
std::atomic<int> Readers{0};

void Publish(int Slot, TPrepared* Next) {
  TPrepared* Old = Slots[Slot].exchange(Next);
  if (!Old) return;
  while (Readers.load() != 0) std::this_thread::yield();
  delete Old;
}

int SlotOf(const void* Owner) {
  for (int I = 0; I < MaxCrashEntries; ++I)
    if (Owners[I] == Owner) return I;
  return -1;
}

// Room for what the handler adds to the fixed part: the frames and their modules' build
// IDs, the description twice (escaped at worst to twice its length), time, ids and names.
constexpr std::size_t HandlerRoom = 16384;

// The entry formatted once with a placeholder for each value the handler fills in,
// then cut at the placeholders.
std::vector<TPiece> Template(const TCrashPlan& Plan) {
  const std::string Fixed[] = {Plan.UserName, Plan.Application, Plan.UserRemark,
                               Plan.Source.Identifier, Plan.Source.Version, Plan.HostName};
  // A marker that none of the fixed values holds.
  std::string Marker = "{{qv:";
  for (int Nonce = 0;; ++Nonce) {
    bool Taken = false;
    for (const auto& F : Fixed) Taken = Taken || F.find(Marker) != std::string::npos;
    if (!Taken) break;
    Marker = "{{qv" + std::to_string(Nonce) + ":";
  }
  auto Hole = [&](THole H) { return Marker + static_cast<char>('a' + H) + "}}"; };

  TEntryValues V;
  V.Record[VmExcept::fdDate] = Hole(hDate);
  V.Record[VmExcept::fdTime] = Hole(hTime);
  V.Record[VmExcept::fdUser] = Plan.UserName;
  V.Record[VmExcept::fdApplication] = Plan.Application;
  V.Record[VmExcept::fdClass] = Hole(hClass);
  V.Record[VmExcept::fdMessage] = Hole(hMessage);
  V.Record[VmExcept::fdRemark] = Plan.UserRemark;  // no component: a signal has none
  V.Message = Hole(hMessage);
  V.Priority = 2;  // critical: the process is gone
  // RFC 5424 takes only a well-formed time: a stand-in of that form, replaced below.
  const std::string TimeStandIn = "0000-01-01T00:00:00.000000Z";
  V.Timestamp = Plan.Native ? Hole(hTimestamp) : TimeStandIn;
  V.Pid = Hole(hPid);  // read at the crash: a forked child is a process of its own
  V.Tid = Hole(hTid);
  V.Type = Hole(hType);
  V.Group = Hole(hGroup);
  V.Id = NewEntryId();  // one crash a process: an id of this preparation's is its own
  TEntrySource Source = Plan.Source;
  // The line break makes the native protocol write the stack in its binary-safe form.
  Source.Stack = Plan.Stack ? Hole(hStack) + "\n" : std::string();
  const TJournalEntry Entry = ComposeEntry(V, Plan.Selection, Source);
  // Room is left for what the handler fills in.
  std::string Bytes = Plan.Native ? FormatNative(Entry) : FormatSyslog(Entry, Plan.HostName, MaxCrashDatagram - HandlerRoom);
  // The header comes first, before any value that could hold the stand-in.
  if (!Plan.Native)
    if (const std::size_t At = Bytes.find(TimeStandIn); At != std::string::npos)
      Bytes.replace(At, TimeStandIn.size(), Hole(hTimestamp));

  // In RFC 5424 only the structured data's values are escaped: not the header's, not
  // the message after the byte order mark.
  std::string SdOpen = "[";
  SdOpen += SdId;
  const std::size_t SdStart = Plan.Native ? 0 : Bytes.find(SdOpen);
  const std::size_t SdEnd = Plan.Native ? 0 : Bytes.rfind("] \xEF\xBB\xBF");
  std::vector<TPiece> Pieces;
  std::size_t From = 0;
  for (std::size_t At = Bytes.find(Marker); At != std::string::npos; At = Bytes.find(Marker, From)) {
    const std::size_t Kind = At + Marker.size();
    if (Kind + 3 > Bytes.size() || Bytes.compare(Kind + 1, 2, "}}") != 0) {
      From = Kind;
      continue;
    }
    TPiece Piece;
    Piece.Bytes = Bytes.substr(From, At - From);
    Piece.Hole = Bytes[Kind] - 'a';
    From = Kind + 3;
    if (Piece.Hole == hStack) {
      if (From < Bytes.size() && Bytes[From] == '\n') ++From;
      // The length of the placeholder stands before it: the handler writes the real one.
      if (Plan.Native && Piece.Bytes.size() >= 8) {
        Piece.Bytes.resize(Piece.Bytes.size() - 8);
        Piece.Sized = true;
      }
    }
    Piece.Escaped = !Plan.Native && At > SdStart && At < SdEnd;
    Pieces.push_back(std::move(Piece));
  }
  TPiece Last;
  Last.Bytes = Bytes.substr(From);
  Pieces.push_back(std::move(Last));
  return Pieces;
}

// ---- what the handler runs: async-signal-safe only

char Datagram[MaxCrashDatagram];
char Value[HandlerRoom];

bool SameText(const char* A, const std::string& B) noexcept {
  std::size_t I = 0;
  for (; A[I] && I < B.size(); ++I)
    if (A[I] != B[I]) return false;
  return !A[I] && I == B.size();
}

std::size_t HoleValue(const TPrepared& P, int Hole, const vcl::TCrash& C, const vcl::TCrashClock::TNow& Now) noexcept {
  constexpr std::size_t Size = sizeof Value;
  Value[0] = '\0';
  switch (Hole) {
    case hTimestamp: return vcl::TCrashClock::AppendUtc(Value, 0, Size, Now);
    case hPid: return vcl::AppendDecimal(Value, 0, Size, static_cast<unsigned long>(::getpid()));
    case hTid: return vcl::AppendDecimal(Value, 0, Size, static_cast<unsigned long>(::syscall(SYS_gettid)));
    case hDate: return P.Clock.AppendDate(Value, 0, Size, Now);
    case hTime: return P.Clock.AppendTime(Value, 0, Size, Now);
    case hClass:
    case hType: return vcl::AppendText(Value, 0, Size, C.SignalName);
    case hMessage: return vcl::AppendText(Value, 0, Size, C.Message);
    case hStack: {
      // As the log file's record names them.
      const std::size_t N = P.Modules.AppendFrames(Value, 0, Size, C, "", "\n");
      return N;
    }
    case hGroup:
      for (const auto& [Signal, Key] : P.Groups)
        if (SameText(C.SignalName, Signal)) return vcl::AppendText(Value, 0, Size, Key.c_str());
      return 0;
    default: return 0;
  }
}

void Send(const TPrepared& P, const vcl::TCrash& C) noexcept {
  const vcl::TCrashClock::TNow Now = P.Clock.Now();
  std::size_t N = 0;
  bool Fits = true;
  auto Put = [&](const char* Bytes, std::size_t Size) noexcept {
    if (Size > sizeof Datagram - N) {
      Fits = false;
      return;
    }
    std::memcpy(Datagram + N, Bytes, Size);
    N += Size;
  };
  for (const TPiece& Piece : P.Pieces) {
    Put(Piece.Bytes.data(), Piece.Bytes.size());
    if (Piece.Hole < 0) continue;
    const std::size_t Size = HoleValue(P, Piece.Hole, C, Now);
    if (Piece.Sized) {
      char Length[8];
      for (int I = 0; I < 8; ++I) Length[I] = static_cast<char>((static_cast<unsigned long long>(Size) >> (8 * I)) & 0xff);
      Put(Length, sizeof Length);
    }
    if (!Piece.Escaped) {
      Put(Value, Size);
      continue;
    }
    for (std::size_t I = 0; I < Size; ++I) {
      if (Value[I] == '"' || Value[I] == '\\' || Value[I] == ']') Put("\\", 1);
      Put(Value + I, 1);
    }
  }
  // A cut entry would not be one: none goes.
  if (!Fits) return;
  // Once, without waiting: a full queue or no reader loses the entry, and the handler
  // goes on to the signal's own action.
  ::sendto(P.Fd, Datagram, N, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&P.Addr), sizeof P.Addr);
}

}  // namespace

void WriteCrashEntries(const vcl::TCrash& Crash) noexcept {
  struct TRead {
    TRead() noexcept { ++Readers; }
    ~TRead() { --Readers; }
  } Reading;
  for (auto& Slot : Slots)
    if (const TPrepared* P = Slot.load()) Send(*P, Crash);
}

bool CrashEntryPrepared(const void* Owner) { return Owner && SlotOf(Owner) >= 0; }

void ClearCrashEntry(const void* Owner) {
  const int Slot = Owner ? SlotOf(Owner) : -1;
  if (Slot < 0) return;
  Owners[Slot] = nullptr;
  Publish(Slot, nullptr);
  bool Any = false;
  for (const void* O : Owners) Any = Any || O;
  if (!Any) vcl::RemoveCrashWriter(WriteCrashEntries);
}

bool PrepareCrashEntry(const void* Owner, const TCrashPlan& Plan) {
  if (!Owner) return false;
  int Slot = SlotOf(Owner);
  if (Slot < 0) Slot = SlotOf(nullptr);
  auto P = std::make_unique<TPrepared>();
  if (Slot < 0 || Plan.SocketPath.empty() || Plan.SocketPath.size() >= sizeof P->Addr.sun_path) {
    ClearCrashEntry(Owner);
    return false;
  }
  P->Addr.sun_family = AF_UNIX;
  std::memcpy(P->Addr.sun_path, Plan.SocketPath.data(), Plan.SocketPath.size());
  P->Pieces = Template(Plan);
  std::size_t Fixed = 0;
  for (const TPiece& Piece : P->Pieces) Fixed += Piece.Bytes.size();
  // The socket is opened now: in the handler it might fail for want of descriptors.
  P->Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (P->Fd < 0 || Fixed + HandlerRoom > MaxCrashDatagram) {
    ClearCrashEntry(Owner);
    return false;
  }
  for (int I = 0; I < vcl::CrashSignalCount(); ++I) {
    const std::string Signal = vcl::CrashSignalName(I);
    P->Groups.emplace_back(Signal, GroupingKey(Signal, "", Signal, ""));
  }
  P->Clock.Prepare();
  if (Plan.Stack) P->Modules.Prepare();
  Owners[Slot] = Owner;
  Publish(Slot, P.release());
  vcl::AddCrashWriter(WriteCrashEntries);
  return true;
}

}  // namespace vmJournal
