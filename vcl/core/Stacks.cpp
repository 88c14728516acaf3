#include "Stacks.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstring>
#include <exception>
#include <atomic>
#include <mutex>
#include <unordered_map>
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
using TDestroy = void (*)(void*);
struct TCapture {
  TDestroy Destroy = nullptr;  // the object's own destructor, if any
  std::shared_ptr<const TStackFrames> Frames;
};

struct TLive {
  std::mutex M;
  std::unordered_map<void*, TCapture> Objects;
};

TLive& Live() {
  static TLive* L = new TLive;  // throws may come while static destructors run
  return *L;
}

void Forget(void* Object) {
  TDestroy Destroy = nullptr;
  {
    TLive& L = Live();
    std::lock_guard<std::mutex> Hold(L.M);
    auto It = L.Objects.find(Object);
    if (It != L.Objects.end()) {
      Destroy = It->second.Destroy;
      L.Objects.erase(It);
    }
  }
  if (Destroy) Destroy(Object);
}

// The stack walker: libunwind's unw_backtrace where it is installed, which caches what it
// learns of each function and walks a deep stack several times faster than the C
// library's backtrace (a full step through libgcc's unwinder per frame); else backtrace.
// Loaded with RTLD_LOCAL: libunwind defines the C++ runtime's _Unwind_* entry points too,
// and those must not take the place of libgcc's for every throw of the process.
using TWalker = int (*)(void**, int);
std::atomic<TWalker> Walker{nullptr};

TWalker LoadWalker() {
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
  void* Frames[MaxFrames];
  TWalker Walk = Walker.load(std::memory_order_relaxed);
  const int N = Walk ? Walk(Frames, MaxFrames) : ::backtrace(Frames, MaxFrames);
  int First = 0;
  while (First < N && Frames[First] != Thrower) ++First;
  if (First == N) First = 0;
  auto Stack = std::make_shared<TStackFrames>(Frames + First, Frames + N);
  TLive& L = Live();
  std::lock_guard<std::mutex> Hold(L.M);
  L.Objects.insert_or_assign(Object, TCapture{Destroy, std::move(Stack)});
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
  auto It = L.Objects.find(Object);
  return It == L.Objects.end() ? nullptr : It->second.Frames;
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
