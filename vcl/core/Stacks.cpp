#include "Stacks.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstring>
#include <exception>
#include <atomic>
#include <mutex>
#include <typeinfo>

// The throw entry point of this library; its symbol is the runtime's (see the end).
extern "C" [[noreturn]] __attribute__((visibility("default"))) void QuarvelThrow(void* Object, std::type_info* Type,
                                                                              void (*Destroy)(void*)) __asm__("__cxa_throw");

namespace vcl {

namespace {

std::atomic<bool> Capturing{false};

constexpr int MaxFrames = 48;

// The latest throws, by thrown object: a ring, so that memory stays bounded whatever
// is thrown and never caught by us. An object's address may come again for a later
// throw; the latest capture for it is the one that counts.
struct TCapture {
  void* Object = nullptr;
  std::shared_ptr<const TStackFrames> Frames;
};
constexpr std::size_t RingSize = 256;

struct TRing {
  std::mutex M;
  std::array<TCapture, RingSize> Slots;
  std::size_t Next = 0;
};

TRing& Ring() {
  static TRing* R = new TRing;  // throws may come while static destructors run
  return *R;
}

// From the thrower on: Thrower is the throw entry point's return address, and frames
// before it (this function, the entry point) are left out.
void Remember(void* Object, void* Thrower) {
  void* Frames[MaxFrames];
  const int N = ::backtrace(Frames, MaxFrames);
  int First = 0;
  while (First < N && Frames[First] != Thrower) ++First;
  if (First == N) First = 0;
  auto Stack = std::make_shared<TStackFrames>(Frames + First, Frames + N);
  TRing& R = Ring();
  std::lock_guard<std::mutex> Hold(R.M);
  R.Slots[R.Next] = {Object, std::move(Stack)};
  R.Next = (R.Next + 1) % RingSize;
}

thread_local std::shared_ptr<const TStackFrames> HandedOver;

using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

// The next definition after ours (a sanitizer's, or the runtime's); inside a library
// loaded later, which sees no next one, the runtime's own.
TCxaThrow RealThrow() {
  static const TCxaThrow Real = [] {
    auto Next = reinterpret_cast<TCxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    if (Next && Next != &QuarvelThrow) return Next;
    void* Runtime = ::dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return Runtime ? reinterpret_cast<TCxaThrow>(::dlsym(Runtime, "__cxa_throw")) : nullptr;
  }();
  return Real;
}

thread_local bool InCapture = false;

}  // namespace

void SetStackCapture(bool On) noexcept {
  if (On) {
    // The unwinder is loaded on first use; better now than inside a throw.
    void* Prime[1];
    ::backtrace(Prime, 1);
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
  std::shared_ptr<const TStackFrames> Found;
  {
    TRing& R = Ring();
    std::lock_guard<std::mutex> Hold(R.M);
    for (std::size_t I = 0; I < RingSize && !Found; ++I) {
      const TCapture& C = R.Slots[(R.Next + RingSize - 1 - I) % RingSize];
      if (C.Object == Object) Found = C.Frames;
    }
  }
  return Found;
}

void SetHandedOverStack(std::shared_ptr<const TStackFrames> Stack) noexcept { HandedOver = std::move(Stack); }
std::shared_ptr<const TStackFrames> HandedOverStack() noexcept { return HandedOver; }

}  // namespace vcl

// The C++ runtime's throw entry point, taken over while this library is linked: the
// stack is captured (when capture is on) and the runtime's own entry point throws.
extern "C" void QuarvelThrow(void* Object, std::type_info* Type, void (*Destroy)(void*)) {
  if (vcl::Capturing.load(std::memory_order_relaxed) && !vcl::InCapture) {
    vcl::InCapture = true;
    try {
      vcl::Remember(Object, __builtin_return_address(0));
    } catch (...) {
      // No memory for the capture: the exception goes on without its stack.
    }
    vcl::InCapture = false;
  }
  vcl::RealThrow()(Object, Type, Destroy);
  __builtin_unreachable();
}
