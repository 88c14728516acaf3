#include "Stacks.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <atomic>
#include <mutex>
#include <vector>
#include <typeinfo>

// The throw entry point of this library; its symbol is the runtime's (see the end).
extern "C" __attribute__((visibility("default"))) void QuarvelThrow(void* Object, std::type_info* Type,
                                                               void (*Destroy)(void*)) __asm__("__cxa_throw");

namespace vcl {

namespace {

std::atomic<bool> Capturing{false};

constexpr int MaxFrames = 48;

// The stacks of the thrown objects that are alive, by address. An entry leaves with its
// object: the throw hands the runtime a destructor of ours (Forget) in place of the
// object's own, so an address that comes again (a later throw, or an exception made by
// std::make_exception_ptr, which never passes the throw) never finds a stale stack. The
// table is as large as the exceptions the program keeps alive, no larger.
//
// A throw costs a walk of the stack and little else: the frames go into an entry taken
// from the thread's few spare ones (no allocation once a thread has thrown), linked into
// a hash table under one short lock; the shared copy that readers get is made only when
// someone first asks for the stack.
using TDestroy = void (*)(void*);
struct TCapture {
  void* Object = nullptr;
  TDestroy Destroy = nullptr;  // the object's own destructor, if any
  TCapture* Next = nullptr;    // in its bucket, or among the spare ones
  std::shared_ptr<const TStackFrames> Shared;
  int Count = 0;
  void* Frames[MaxFrames];
};

struct TLive {
  std::mutex M;
  std::vector<TCapture*> Buckets = std::vector<TCapture*>(64);
  std::size_t Count = 0;

  TCapture** Slot(void* Object) {
    const auto Key = reinterpret_cast<std::uintptr_t>(Object) >> 4;
    return &Buckets[(Key * 0x9E3779B97F4A7C15ull >> 32) & (Buckets.size() - 1)];
  }
  TCapture* Unlink(void* Object) {
    for (TCapture** At = Slot(Object); *At; At = &(*At)->Next)
      if ((*At)->Object == Object) {
        TCapture* C = *At;
        *At = C->Next;
        --Count;
        return C;
      }
    return nullptr;
  }
  void Link(TCapture* C) {
    if (Count >= Buckets.size()) Grow();
    TCapture** At = Slot(C->Object);
    C->Next = *At;
    *At = C;
    ++Count;
  }
  void Grow() noexcept {
    try {
      std::vector<TCapture*> Old(Buckets.size() * 2);
      Old.swap(Buckets);
      for (TCapture* C : Old)
        while (C) {
          TCapture* Next = C->Next;
          TCapture** At = Slot(C->Object);
          C->Next = *At;
          *At = C;
          C = Next;
        }
    } catch (...) {
      // No memory: the chains grow longer instead.
    }
  }
};

TLive& Live() {
  static TLive* L = new TLive;  // throws may come while static destructors run
  return *L;
}

// A thread's spare entries, a few at most; an entry released after the thread's own
// spares are gone is freed at once.
struct TSpares {
  TCapture* Head = nullptr;
  int Count = 0;
  ~TSpares() {
    while (TCapture* C = Head) {
      Head = C->Next;
      delete C;
    }
    Gone = true;
  }
  static thread_local bool Gone;
};
thread_local bool TSpares::Gone = false;
thread_local TSpares Spares;
constexpr int MaxSpares = 8;

TCapture* TakeSpare() {
  if (TSpares::Gone || !Spares.Head) return new TCapture;
  TCapture* C = Spares.Head;
  Spares.Head = C->Next;
  --Spares.Count;
  return C;
}

void GiveSpare(TCapture* C) noexcept {
  C->Shared.reset();
  if (TSpares::Gone || Spares.Count >= MaxSpares) return delete C;
  C->Next = Spares.Head;
  Spares.Head = C;
  ++Spares.Count;
}

void Forget(void* Object) {
  TCapture* C = nullptr;
  {
    TLive& L = Live();
    std::lock_guard<std::mutex> Hold(L.M);
    C = L.Unlink(Object);
  }
  if (!C) return;
  const TDestroy Destroy = C->Destroy;
  GiveSpare(C);
  if (Destroy) Destroy(Object);
}

// The stack walker: libunwind's unw_backtrace where it is installed, which caches what it
// learns of each function and walks a deep stack several times faster than the C
// library's backtrace (a full step through libgcc's unwinder per frame); else backtrace.
// Loaded with RTLD_LOCAL: libunwind defines the C++ runtime's _Unwind_* entry points too,
// and those must not take the place of libgcc's for every throw of the process.
using TWalker = int (*)(void**, int);
std::atomic<TWalker> Walker{nullptr};

#if defined(__SANITIZE_THREAD__)
#define QUARVEL_NO_LIBUNWIND 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARVEL_NO_LIBUNWIND 1
#endif
#endif

TWalker LoadWalker() {
#if defined(QUARVEL_NO_LIBUNWIND)
  // Under ThreadSanitizer libunwind's walk crashed on a worker thread's stack.
  return &::backtrace;
#endif
  void* Lib = ::dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
  auto Walk = Lib ? reinterpret_cast<TWalker>(::dlsym(Lib, "unw_backtrace")) : nullptr;
  if (!Walk) return &::backtrace;
#if defined(__x86_64__) || defined(__aarch64__)
  // A cache per thread: the default, one for the process, takes a lock at every frame.
#if defined(__x86_64__)
#define QUARVEL_UNW "_ULx86_64_"
#else
#define QUARVEL_UNW "_ULaarch64_"
#endif
  using TSetCaching = int (*)(void*, int);
  auto* Space = static_cast<void**>(::dlsym(Lib, QUARVEL_UNW "local_addr_space"));
  auto SetCaching = reinterpret_cast<TSetCaching>(::dlsym(Lib, QUARVEL_UNW "set_caching_policy"));
  constexpr int CachePerThread = 2;  // UNW_CACHE_PER_THREAD
  if (Space && SetCaching) SetCaching(*Space, CachePerThread);
#undef QUARVEL_UNW
#endif
  return Walk;
}

// From the thrower on: Thrower is the throw entry point's return address, and frames
// before it (this function, the entry point) are left out. Returns the destructor the
// runtime is to call: Forget once the stack is kept, else the object's own.
TDestroy Remember(void* Object, void* Thrower, TDestroy Destroy) {
  TCapture* C = TakeSpare();
  TWalker Walk = Walker.load(std::memory_order_relaxed);
  const int N = Walk ? Walk(C->Frames, MaxFrames) : ::backtrace(C->Frames, MaxFrames);
  int First = 0;
  while (First < N && C->Frames[First] != Thrower) ++First;
  if (First == N) First = 0;
  std::memmove(C->Frames, C->Frames + First, static_cast<std::size_t>(N - First) * sizeof(void*));
  C->Count = N - First;
  C->Object = Object;
  C->Destroy = Destroy;
  TCapture* Stale = nullptr;
  {
    TLive& L = Live();
    std::lock_guard<std::mutex> Hold(L.M);
    Stale = L.Unlink(Object);
    L.Link(C);
  }
  if (Stale) GiveSpare(Stale);
  return &Forget;
}

thread_local std::shared_ptr<const TStackFrames> HandedOver;

using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

// The next definition after ours (a sanitizer's, or the runtime's); inside a library
// loaded later, which sees no next one, the runtime's own.
TCxaThrow FindRealThrow() {
  auto Next = reinterpret_cast<TCxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  if (Next && Next != &QuarvelThrow) return Next;
  void* Runtime = ::dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_NOLOAD);
  return Runtime ? reinterpret_cast<TCxaThrow>(::dlsym(Runtime, "__cxa_throw")) : nullptr;
}

std::atomic<TCxaThrow> Real{nullptr};

TCxaThrow RealThrow() {
  TCxaThrow R = Real.load(std::memory_order_relaxed);
  if (!R) {
    R = FindRealThrow();
    Real.store(R, std::memory_order_relaxed);
  }
  return R;
}

thread_local bool InCapture = false;

}  // namespace

void SetStackCapture(bool On) noexcept {
  if (On) {
    // The walker is loaded, and reads its tables on first use; better now than inside a throw.
    static const TWalker Loaded = LoadWalker();
    Walker.store(Loaded, std::memory_order_relaxed);
    void* Prime[1];
    Loaded(Prime, 1);
    RealThrow();
  }
  Capturing.store(On);
}

bool StackCapture() noexcept { return Capturing.load(); }

std::shared_ptr<const TStackFrames> CurrentExceptionStack() {
  // An exception_ptr of the C++ runtimes in use (libstdc++, libc++) holds the thrown
  // object's address and nothing else: the key the throw remembered.
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const std::exception_ptr Current = std::current_exception();
  void* Object = nullptr;
  std::memcpy(&Object, &Current, sizeof Object);
  if (!Object) return nullptr;
  TLive& L = Live();
  std::lock_guard<std::mutex> Hold(L.M);
  TCapture* C = *L.Slot(Object);
  while (C && C->Object != Object) C = C->Next;
  if (!C) return nullptr;
  if (!C->Shared) C->Shared = std::make_shared<const TStackFrames>(C->Frames, C->Frames + C->Count);
  return C->Shared;
}

void SetHandedOverStack(std::shared_ptr<const TStackFrames> Stack) noexcept { HandedOver = std::move(Stack); }
std::shared_ptr<const TStackFrames> HandedOverStack() noexcept { return HandedOver; }

}  // namespace vcl

namespace vcl {
namespace {
// Out of the entry point's way: without capture the entry point only tests a flag and
// jumps to the runtime's, so the unwinder never meets a frame of ours.
[[gnu::noinline]] TDestroy Capture(void* Object, void* Thrower, TDestroy Destroy) noexcept {
  if (InCapture) return Destroy;
  InCapture = true;
  try {
    Destroy = Remember(Object, Thrower, Destroy);
  } catch (...) {
    // No memory for the capture: the exception goes on without its stack.
  }
  InCapture = false;
  return Destroy;
}
}  // namespace
}  // namespace vcl

// The C++ runtime's throw entry point, taken over while this library is linked: the
// stack is captured (when capture is on) and the runtime's own entry point throws, by a
// tail call, so that the unwinder walks no extra frame.
extern "C" void QuarvelThrow(void* Object, std::type_info* Type, void (*Destroy)(void*)) {
  if (vcl::Capturing.load(std::memory_order_relaxed))
    Destroy = vcl::Capture(Object, __builtin_return_address(0), Destroy);
#if defined(__clang__)
  [[clang::musttail]]
#endif
  return vcl::RealThrow()(Object, Type, Destroy);
}
