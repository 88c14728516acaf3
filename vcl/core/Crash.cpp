#include "Crash.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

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
// The thread recording a crash; another thread that crashes meanwhile waits for the end.
std::atomic<long> Recording{0};
std::atomic<bool> TerminationRecorded{false};

constexpr int MaxFrames = 64;
void* Frames[MaxFrames];

// Enough for the handler, the writer's buffers and the unwinder, on top of what the
// system asks for.
std::size_t AltStackSize() {
  long Min = ::sysconf(_SC_SIGSTKSZ);
  return static_cast<std::size_t>(Min > 0 ? Min : SIGSTKSZ) + 128 * 1024;
}

// One per thread, released with it.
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

void OnCrash(int Signal, siginfo_t* Info, void* Context) {
  int Index = 0;
  while (Index < SignalCount && Signals[Index].Signal != Signal) ++Index;
  if (Index == SignalCount) return;
  const long Me = ::syscall(SYS_gettid);
  long Expected = 0;
  if (!Recording.compare_exchange_strong(Expected, Me)) {
    if (Expected != Me)
      for (;;) ::pause();  // the recording thread ends the process
    // A crash inside the recording itself: nothing more is written.
    Restore(Index);
    if (Info->si_code <= 0) ::raise(Signal);
    return;
  }
  TCrash C;
  C.Signal = Signal;
  C.SignalName = Signals[Index].Name;
  Describe(C, Signals[Index], Info, Context);
  C.Frames = Frames;
  C.FrameCount = ::backtrace(Frames, MaxFrames);
  if (!(Signal == SIGABRT && TerminationRecorded.load())) {
    if (TCrashWriter W = Writer.load()) W(C);
    for (auto& Slot : Added)
      if (TCrashWriter W = Slot.load()) W(C);
  }
  // The previous action runs as without this handler: a fault recurs when the
  // instruction runs again, a sent signal is sent again.
  Restore(Index);
  if (Info->si_code <= 0) ::raise(Signal);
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

void NoteRecordedTermination() noexcept { TerminationRecorded.store(true); }

bool CrashHandlersInstalled() noexcept { return Installed.load(); }

void PrepareThreadForCrashes() {
  if (!Installed.load() || AltStack.Memory) return;
  const std::size_t Size = AltStackSize();
  void* Memory = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (Memory == MAP_FAILED) return;
  stack_t Stack{};
  Stack.ss_sp = Memory;
  Stack.ss_size = Size;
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
    // backtrace loads its unwinder on first use, which must not happen in the handler.
    void* Prime[1];
    ::backtrace(Prime, 1);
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
