#include "Crash.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vcl {

namespace {

struct TSignalInfo {
  int Signal;
  const char* Name;
  const char* What;
};
constexpr TSignalInfo Signals[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault"}, {SIGBUS, "SIGBUS", "Bus error"},
    {SIGFPE, "SIGFPE", "Arithmetic exception"}, {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGABRT, "SIGABRT", "Aborted"},
};
constexpr int SignalCount = sizeof Signals / sizeof Signals[0];

struct sigaction Previous[SignalCount];
std::atomic<bool> Installed{false};
std::atomic<TCrashWriter> Writer{nullptr};
// Slots rather than a list: the handler reads them without a lock or an allocation.
std::atomic<TCrashWriter> Added[MaxCrashWriters]{};
// The thread recording a crash; another thread that crashes meanwhile waits until the
// process ends, or until the recording thread has handed its signal to a handler of the
// application's, which may carry on.
std::atomic<long> Recording{0};
std::atomic<bool> TerminationRecorded{false};
// How long a crash waits for another thread's recording before it goes its way unrecorded.
constexpr long RecordingWaitMs = 10000;

// The frames kept of a crashed stack: all of a stack of up to FrameRoom; of a deeper one (a
// stack overflow) the innermost HeadFrames and the outermost TailFrames.
constexpr int HeadFrames = 16;
constexpr int TailFrames = MaxCrashFrames - HeadFrames;
constexpr int FrameRoom = MaxCrashFrames;
// A stack that goes on further is walked no further (a corrupt one may loop).
constexpr long MaxWalk = 1000000;
void* Frames[FrameRoom];

// Enough for the handler, the writer's buffers and the unwinder, on top of what the
// system asks for.
std::size_t AltStackSize() {
  long Min = ::sysconf(_SC_SIGSTKSZ);
  return static_cast<std::size_t>(Min > 0 ? Min : SIGSTKSZ) + 128 * 1024;
}

std::size_t PageSize() {
  const long Page = ::sysconf(_SC_PAGESIZE);
  return static_cast<std::size_t>(Page > 0 ? Page : 4096);
}

// One per thread, released with it; a guard page below it.
struct TAltStack {
  void* Memory = nullptr;
  std::size_t Size = 0;
  ~TAltStack() {
    if (!Memory) return;
    stack_t Off{};
    Off.ss_flags = SS_DISABLE;
    ::sigaltstack(&Off, nullptr);
    ::munmap(Memory, Size);
  }
};
thread_local TAltStack AltStack;

const char* FpeCause(int Code) {
  switch (Code) {
    case FPE_INTDIV: return "integer division by zero";
    case FPE_INTOVF: return "integer overflow";
    case FPE_FLTDIV: return "floating-point division by zero";
    case FPE_FLTOVF: return "floating-point overflow";
    case FPE_FLTUND: return "floating-point underflow";
    case FPE_FLTRES: return "inexact floating-point result";
    case FPE_FLTINV: return "invalid floating-point operation";
    default: return nullptr;
  }
}

// A fault just below the stack pointer is the stack running out.
bool IsStackOverflow(const siginfo_t* Info, const void* Context) {
#if defined(__x86_64__)
  const auto* Uc = static_cast<const ucontext_t*>(Context);
  const auto Sp = static_cast<unsigned long>(Uc->uc_mcontext.gregs[REG_RSP]);
  const auto Addr = reinterpret_cast<unsigned long>(Info->si_addr);
  return Addr + 65536 >= Sp && Addr <= Sp + 4096;
#else
  (void)Info;
  (void)Context;
  return false;
#endif
}

// Where the crashed thread stood: the instruction and the stack pointer.
std::uintptr_t CrashPc(const void* Context) {
  const auto* Uc = static_cast<const ucontext_t*>(Context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(Uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(Uc->uc_mcontext.pc);
#else
  (void)Uc;
  return 0;
#endif
}

std::uintptr_t CrashSp(const void* Context) {
  const auto* Uc = static_cast<const ucontext_t*>(Context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(Uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(Uc->uc_mcontext.sp);
#else
  (void)Uc;
  return 0;
#endif
}

// The crashed thread's stack from the crashing instruction outwards: the frames of the
// handler and of the kernel's return path come first in the unwinder's walk and are
// left out. Callers are named by their call instruction (return address minus one).
struct TWalk {
  std::uintptr_t Pc;
  void** Frames;  // room for FrameRoom
  bool Found = false;
  long Count = 0;  // frames seen from the crashing one on
};

_Unwind_Reason_Code WalkFrame(_Unwind_Context* Context, void* Data) {
  auto& W = *static_cast<TWalk*>(Data);
  int BeforeInstruction = 0;
  std::uintptr_t Ip = _Unwind_GetIPInfo(Context, &BeforeInstruction);
  if (!W.Found) {
    if (Ip != W.Pc || !BeforeInstruction) return _URC_NO_REASON;
    W.Found = true;
  } else if (!BeforeInstruction && Ip > 0) {
    --Ip;
  }
  if (Ip == 0) return _URC_END_OF_STACK;
  const long I = W.Count++;
  // The innermost ones in place, the outermost in a ring behind them.
  const long At = I < HeadFrames ? I : HeadFrames + (I - HeadFrames) % TailFrames;
  W.Frames[At] = reinterpret_cast<void*>(Ip);
  return W.Count >= MaxWalk ? _URC_END_OF_STACK : _URC_NO_REASON;
}

void TakeFrames(TCrash& C, const void* Context, void** Room) {
  TWalk W{CrashPc(Context), Room};
  _Unwind_Backtrace(WalkFrame, &W);
  C.Frames = Room;
  if (!W.Found) {
    // The unwinder found no way through the signal frame: the crashing instruction alone.
    Room[0] = reinterpret_cast<void*>(W.Pc);
    C.FrameCount = W.Pc ? 1 : 0;
    return;
  }
  if (W.Count <= FrameRoom) {
    C.FrameCount = static_cast<int>(W.Count);
    return;
  }
  // The ring of the outermost ones, oldest first, behind the innermost.
  void* Tail[TailFrames];
  const long Start = (W.Count - HeadFrames) % TailFrames;
  for (int K = 0; K < TailFrames; ++K) Tail[K] = Room[HeadFrames + (Start + K) % TailFrames];
  std::memcpy(Room + HeadFrames, Tail, sizeof Tail);
  C.FrameCount = FrameRoom;
  C.FramesLeftOut = static_cast<int>(W.Count - FrameRoom);
  C.LeftOutAfter = HeadFrames;
}

void Describe(TCrash& C, const TSignalInfo& S, const siginfo_t* Info, const void* Context) {
  std::size_t N = 0;
  const std::size_t Size = sizeof C.Message;
  const bool Sent = Info->si_code <= 0;
  if (S.Signal == SIGSEGV && !Sent && IsStackOverflow(Info, Context)) {
    N = AppendText(C.Message, N, Size, "Stack overflow");
  } else {
    N = AppendText(C.Message, N, Size, S.What);
    if (S.Signal == SIGFPE && !Sent)
      if (const char* Cause = FpeCause(Info->si_code)) {
        N = AppendText(C.Message, N, Size, " (");
        N = AppendText(C.Message, N, Size, Cause);
        N = AppendText(C.Message, N, Size, ")");
      }
  }
  if (Sent) {
    // abort() and kill(): the sender is known, no address is.
    if (S.Signal != SIGABRT || Info->si_pid != ::getpid()) {
      N = AppendText(C.Message, N, Size, " (signal sent by process ");
      N = AppendDecimal(C.Message, N, Size, static_cast<unsigned long>(Info->si_pid));
      N = AppendText(C.Message, N, Size, ")");
    }
    return;
  }
  // SIGSEGV and SIGBUS name the faulting address, SIGFPE and SIGILL the instruction's.
  N = AppendText(C.Message, N, Size, " at address 0x");
  AppendHex(C.Message, N, Size, reinterpret_cast<unsigned long>(Info->si_addr), 16);
}

void Restore(int Index) {
  struct sigaction Act = Previous[Index];
  // A fault that is ignored would recur for ever: the default action ends it.
  if (Act.sa_handler == SIG_IGN) Act.sa_handler = SIG_DFL;
  ::sigaction(Signals[Index].Signal, &Act, nullptr);
}

void OnCrash(int Signal, siginfo_t* Info, void* Context);

void Sleep1ms() noexcept {
  timespec T{0, 1000000};
  ::nanosleep(&T, nullptr);
}

// A handler of the application's that was there before ours.
bool IsHandler(const struct sigaction& Act) { return Act.sa_handler != SIG_DFL && Act.sa_handler != SIG_IGN; }

bool StillOurs(int Signal) {
  struct sigaction Now {};
  ::sigaction(Signal, nullptr, &Now);
  return (Now.sa_flags & SA_SIGINFO) && Now.sa_sigaction == OnCrash;
}

// Runs the previous handler as the kernel would have run it.
void CallPrevious(int Index, siginfo_t* Info, void* Context) {
  const struct sigaction& Act = Previous[Index];
  const int Signal = Signals[Index].Signal;
  sigset_t Mask = Act.sa_mask, Old;
  if (!(Act.sa_flags & SA_NODEFER)) ::sigaddset(&Mask, Signal);
  if (Act.sa_flags & SA_RESETHAND) {
    // A one-shot handler: the default action is back once it is called.
    struct sigaction Default {};
    Default.sa_handler = SIG_DFL;
    ::sigaction(Signal, &Default, nullptr);
  }
  ::pthread_sigmask(SIG_BLOCK, &Mask, &Old);
  if (Act.sa_flags & SA_SIGINFO)
    Act.sa_sigaction(Signal, Info, Context);
  else
    Act.sa_handler(Signal);
  ::pthread_sigmask(SIG_SETMASK, &Old, nullptr);
}

// A fault handed to the application's handler, by thread: the same fault again right
// after it returned means that handler did not mend it. While the handler runs, a crash
// of its own (its abort, say) is recorded as the fault that started it.
struct TChained {
  std::atomic<long> Thread{0};
  int Index = 0;
  std::uintptr_t Pc = 0, Addr = 0, Sp = 0;
  bool Inside = false;
  std::uintptr_t Frame = 0;  // the handler's frame that called it
  siginfo_t Info{};
  void* Context = nullptr;
};
constexpr int ChainSlots = 16;
// How far below the calling frame a crash of the handler itself stands at most.
constexpr std::uintptr_t NestedReach = 1024 * 1024;
TChained Chains[ChainSlots];

TChained& ChainOf(long Thread) {
  TChained& Slot = Chains[static_cast<unsigned long>(Thread) % ChainSlots];
  if (Slot.Thread.load() != Thread) {
    Slot.Thread.store(Thread);
    Slot.Pc = Slot.Addr = Slot.Sp = 0;
    Slot.Inside = false;
  }
  return Slot;
}

// Takes the recording marker; false when this very thread holds it (a crash inside the
// recording) or another thread held it too long.
bool TakeRecording(long Me) {
  for (long Waited = 0;; ++Waited) {
    long Expected = 0;
    if (Recording.compare_exchange_strong(Expected, Me)) return true;
    if (Expected == Me || Waited >= RecordingWaitMs) return false;
    Sleep1ms();
  }
}

void Record(int Index, const siginfo_t* Info, const void* Context) {
  TCrash C;
  C.Signal = Signals[Index].Signal;
  C.SignalName = Signals[Index].Name;
  Describe(C, Signals[Index], Info, Context);
  TakeFrames(C, Context, Frames);
  if (C.Signal == SIGABRT && TerminationRecorded.load()) return;
  if (TCrashWriter W = Writer.load()) W(C);
  for (auto& Slot : Added)
    if (TCrashWriter W = Slot.load()) W(C);
}

// Gives the signal to what was there before: a fault recurs when the instruction runs
// again, a sent signal is sent again. To a handler of the application's, which may carry
// on, the marker is given back.
void Chain(int Index, const siginfo_t* Info) {
  Restore(Index);
  if (IsHandler(Previous[Index])) Recording.store(0);
  if (Info->si_code <= 0) ::raise(Signals[Index].Signal);
}

void OnCrash(int Signal, siginfo_t* Info, void* Context) {
  int Index = 0;
  while (Index < SignalCount && Signals[Index].Signal != Signal) ++Index;
  if (Index == SignalCount) return;
  const long Me = ::syscall(SYS_gettid);
  TChained& Chained = ChainOf(Me);
  // Inside only while the crash came from below that call, on the same stack: a handler
  // that jumped out (siglongjmp) left it set.
  const auto Here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t Sp = CrashSp(Context);
  if (Chained.Inside && !(Sp < Chained.Frame && Chained.Frame - Sp < NestedReach)) Chained.Inside = false;
  if (Chained.Inside) {
    // The application's handler crashed or aborted: the record is of the fault it was given.
    Chained.Inside = false;
    if (TakeRecording(Me)) Record(Chained.Index, &Chained.Info, Chained.Context);
    return Chain(Index, Info);
  }
  if (IsHandler(Previous[Index])) {
    // The application's own handler first: it may mend the fault (a SIGBUS of a mapped
    // file that shrank) and carry on, and then nothing is recorded.
    const std::uintptr_t Pc = CrashPc(Context);
    const auto Addr = reinterpret_cast<std::uintptr_t>(Info->si_addr);
    const bool Again = Info->si_code > 0 && Chained.Index == Index && Chained.Pc == Pc && Chained.Addr == Addr &&
                       Chained.Sp == Sp;
    if (!Again) {
      Chained.Index = Index, Chained.Pc = Pc, Chained.Addr = Addr, Chained.Sp = Sp;
      Chained.Info = *Info;
      Chained.Context = Context;
      Chained.Frame = Here;
      Chained.Inside = true;
      CallPrevious(Index, Info, Context);
      Chained.Inside = false;
      const bool OwnAbort = Signal == SIGABRT && Info->si_code <= 0 && Info->si_pid == ::getpid();
      // It returned and left us in place: a fault that was not mended comes again, a
      // sent signal was handled. Only abort ends the process after a handler returns.
      if (StillOurs(Signal) && !OwnAbort) return;
      // It gave the signal its default action (or aborts): the process ends now.
      if (TakeRecording(Me)) Record(Index, Info, Context);
      if (!StillOurs(Signal)) {
        // Given back only to a handler that may carry on, not while the process ends.
        struct sigaction Now {};
        ::sigaction(Signal, nullptr, &Now);
        if (IsHandler(Now)) Recording.store(0);
        if (Info->si_code <= 0) ::raise(Signal);
        return;
      }
      return Chain(Index, Info);
    }
    Chained.Pc = 0;
  }
  // Not recorded when this thread crashed inside its own recording, or another thread's
  // took too long.
  if (TakeRecording(Me)) Record(Index, Info, Context);
  Chain(Index, Info);
}

}  // namespace

std::size_t AppendText(char* Out, std::size_t Length, std::size_t Size, const char* Text) noexcept {
  while (*Text && Length + 1 < Size) Out[Length++] = *Text++;
  if (Length < Size) Out[Length] = '\0';
  return Length;
}

namespace {
std::size_t AppendNumber(char* Out, std::size_t Length, std::size_t Size, unsigned long Value, int Digits,
                         unsigned Base) noexcept {
  char Buf[24];
  int N = 0;
  do {
    Buf[N++] = "0123456789abcdef"[Value % Base];
    Value /= Base;
  } while (Value && N < 24);
  while (N < Digits && N < 24) Buf[N++] = '0';
  while (N > 0 && Length + 1 < Size) Out[Length++] = Buf[--N];
  if (Length < Size) Out[Length] = '\0';
  return Length;
}
}  // namespace

std::size_t AppendHex(char* Out, std::size_t Length, std::size_t Size, unsigned long Value, int Digits) noexcept {
  return AppendNumber(Out, Length, Size, Value, Digits, 16);
}

std::size_t AppendDecimal(char* Out, std::size_t Length, std::size_t Size, unsigned long Value, int Digits) noexcept {
  return AppendNumber(Out, Length, Size, Value, Digits, 10);
}

void SetCrashWriter(TCrashWriter W) noexcept { Writer.store(W); }

bool AddCrashWriter(TCrashWriter W) noexcept {
  if (!W) return false;
  for (auto& Slot : Added)
    if (Slot.load() == W) return true;
  for (auto& Slot : Added) {
    TCrashWriter Free = nullptr;
    if (Slot.compare_exchange_strong(Free, W)) return true;
  }
  return false;
}

void RemoveCrashWriter(TCrashWriter W) noexcept {
  for (auto& Slot : Added) {
    TCrashWriter Expected = W;
    Slot.compare_exchange_strong(Expected, nullptr);
  }
}

int CrashSignalCount() noexcept { return SignalCount; }

const char* CrashSignalName(int Index) noexcept {
  return Index >= 0 && Index < SignalCount ? Signals[Index].Name : "";
}

void TakeSignalFrames(TCrash& Into, const void* Context, void** Room) noexcept {
  TakeFrames(Into, Context, Room);
}

void PrepareSignalFrames() noexcept {
  void* Scratch[FrameRoom];
  TWalk Prime{0, Scratch};
  _Unwind_Backtrace(WalkFrame, &Prime);
}

void NoteRecordedTermination() noexcept { TerminationRecorded.store(true); }

bool CrashHandlersInstalled() noexcept { return Installed.load(); }

void PrepareThreadForCrashes() noexcept {
  if (AltStack.Memory) return;
  const std::size_t Guard = PageSize();
  const std::size_t Size = AltStackSize() + Guard;
  void* Memory = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (Memory == MAP_FAILED) return;
  ::mprotect(Memory, Guard, PROT_NONE);
  stack_t Stack{};
  Stack.ss_sp = static_cast<char*>(Memory) + Guard;
  Stack.ss_size = Size - Guard;
  if (::sigaltstack(&Stack, nullptr) != 0) {
    ::munmap(Memory, Size);
    return;
  }
  AltStack.Memory = Memory;
  AltStack.Size = Size;
}

void InstallCrashHandlers(bool On) {
  if (On == Installed.load()) return;
  if (On) {
    // The unwinder reads its tables on first use, which must not happen in the handler.
    TWalk Prime{0, Frames};
    _Unwind_Backtrace(WalkFrame, &Prime);
    struct sigaction Act {};
    Act.sa_sigaction = OnCrash;
    Act.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&Act.sa_mask);
    for (int I = 0; I < SignalCount; ++I) ::sigaction(Signals[I].Signal, &Act, &Previous[I]);
    Installed.store(true);
    PrepareThreadForCrashes();
  } else {
    Installed.store(false);
    for (int I = 0; I < SignalCount; ++I) ::sigaction(Signals[I].Signal, &Previous[I], nullptr);
  }
}

}  // namespace vcl
