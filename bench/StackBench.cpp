// What stack capture costs per throw: a throw and catch 8 frames deep with capture off
// and on, next to the hub's dispatch of one exception (handlers only, no display, no
// recorder) with capture off and on; and 50 frames deep, what capture adds to the
// runtime's own throw against what a bare walk of the stack adds (libunwind's
// unw_backtrace, the C library's backtrace). The contenders alternate in one run,
// repeated, and the summary prints each as a ratio to the plain throw.
#include <benchmark/benchmark.h>

#include "Interleaved.h"
#include "Medians.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "vcl/core/StackText.h"
#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/Stacks.h"

namespace {

[[gnu::noinline]] void Deep(int Depth) {
  if (Depth == 0) throw vcl::Exception("deep");
  Deep(Depth - 1);
  benchmark::ClobberMemory();
}

void Throw(benchmark::State& State) {
  vcl::SetStackCapture(State.range(0) != 0);
  for (auto _ : State) {
    try {
      Deep(8);
    } catch (vcl::Exception& E) {
      benchmark::DoNotOptimize(&E);
    }
  }
  vcl::SetStackCapture(false);
}

// The same throw through the runtime's own entry point, past ours: what a throw costs
// without this library.
using TCxaThrow = void (*)(void*, std::type_info*, void (*)(void*));
[[gnu::noinline]] void DeepRuntime(int Depth) {
  if (Depth > 0) {
    DeepRuntime(Depth - 1);
    benchmark::ClobberMemory();
    return;
  }
  static const auto Real = reinterpret_cast<TCxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
  void* Object = __cxxabiv1::__cxa_allocate_exception(sizeof(vcl::Exception));
  new (Object) vcl::Exception("deep");
  Real(Object, const_cast<std::type_info*>(&typeid(vcl::Exception)),
       [](void* P) { static_cast<vcl::Exception*>(P)->~Exception(); });
}

void RuntimeThrow(benchmark::State& State) {
  for (auto _ : State) {
    try {
      DeepRuntime(8);
    } catch (vcl::Exception& E) {
      benchmark::DoNotOptimize(&E);
    }
  }
}

// ---- 50 frames deep

// Every contender throws from the bottom of the same recursion, so that the unwinder
// walks the same frames for each: the runtime's throw alone, the library's throw (its
// entry point, capture off or on), or a walk of the stack (as many frames as a capture
// keeps) and then the runtime's throw.
constexpr int DeepFrames = 50;
enum TBottom { bRuntime, bLibrary, bUnw, bGlibc };
volatile int Bottom = bRuntime;

using TWalker = int (*)(void**, int);
TWalker UnwBacktrace() {
  // As the library loads it: locally, so that its _Unwind_* do not replace libgcc's.
  static void* Lib = ::dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
  static const auto Walk = Lib ? reinterpret_cast<TWalker>(::dlsym(Lib, "unw_backtrace")) : nullptr;
  return Walk;
}

[[gnu::noinline]] void ThrowAtBottom() {
  void* Frames[48];
  switch (Bottom) {
    case bLibrary: throw vcl::Exception("deep");
    case bUnw: benchmark::DoNotOptimize(UnwBacktrace()(Frames, 48)); break;
    case bGlibc: benchmark::DoNotOptimize(::backtrace(Frames, 48)); break;
    default: break;
  }
  benchmark::ClobberMemory();
  DeepRuntime(0);
}

[[gnu::noinline]] void Down(int Depth) {
  if (Depth > 0) {
    Down(Depth - 1);
    benchmark::ClobberMemory();
    return;
  }
  ThrowAtBottom();
}

// The contenders in short blocks taking turns inside each iteration, each block timed by
// the thread's CPU clock: the added costs are small beside a 50-frame throw, and a shared
// machine's drift between separate runs would swamp them. Per iteration, the cost each
// adds to the runtime's throw (the mean of the blocks before and after); the counters
// are the medians of the iterations.
double ThreadCpuNs() {
  timespec T{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) * 1e9 + static_cast<double>(T.tv_nsec);
}

double BlockNs(int Kind, bool Capture) {
  constexpr int Block = 16;
  Bottom = Kind;
  vcl::SetStackCapture(Capture);
  const double Start = ThreadCpuNs();
  for (int I = 0; I < Block; ++I) {
    try {
      Down(DeepFrames - 1);
    } catch (vcl::Exception& E) {
      benchmark::DoNotOptimize(&E);
    }
  }
  const double Ns = (ThreadCpuNs() - Start) / Block;
  vcl::SetStackCapture(false);
  return Ns;
}

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::nth_element(V.begin(), V.begin() + static_cast<long>(V.size() / 2), V.end());
  return V[V.size() / 2];
}

void DeepPairs(benchmark::State& State) {
  if (!UnwBacktrace()) return State.SkipWithError("libunwind.so.8 is not installed");
  std::vector<double> Runtime, Off, On, Unw, Glibc;
  for (auto _ : State) {
    const double Before = BlockNs(bRuntime, false);
    const double Plain = BlockNs(bLibrary, false);
    const double Captured = BlockNs(bLibrary, true);
    const double Walked = BlockNs(bUnw, false);
    const double Backtraced = BlockNs(bGlibc, false);
    const double Base = (Before + BlockNs(bRuntime, false)) / 2;
    Runtime.push_back(Base);
    Off.push_back(Plain - Base);
    On.push_back(Captured - Base);
    Unw.push_back(Walked - Base);
    Glibc.push_back(Backtraced - Base);
  }
  State.counters["runtime_ns"] = Median(Runtime);
  State.counters["off_ns"] = Median(Off);
  State.counters["on_ns"] = Median(On);
  State.counters["unw_ns"] = Median(Unw);
  State.counters["glibc_ns"] = Median(Glibc);
}

void Dispatch(benchmark::State& State) {
  VmExcept::TVelmar Hub(nullptr);
  Hub.SetInhibit(true);
  Hub.SetActive(true);
  vcl::SetStackCapture(State.range(0) != 0);
  for (auto _ : State) vcl::Application->InvokeHandler(nullptr, [] { Deep(8); });
  vcl::SetStackCapture(false);
  Hub.SetActive(false);
}

// Turning a captured stack into text, done only when someone reads it.
void Symbolize(benchmark::State& State) {
  vcl::SetStackCapture(true);
  std::shared_ptr<const vcl::TStackFrames> Frames;
  try {
    Deep(8);
  } catch (...) {
    Frames = vcl::CurrentExceptionStack();
  }
  vcl::SetStackCapture(false);
  for (auto _ : State) benchmark::DoNotOptimize(vcl::StackText(*Frames));
}

// Interleaved: off, on, off, on... each repeated.
BENCHMARK(RuntimeThrow)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Throw)->ArgName("capture")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Dispatch)->ArgName("capture")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Symbolize)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(DeepPairs)->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly(true);

// The medians side by side, as ratios to the plain throw.
// CPU time: the machine may be shared, and a throw does not wait for anything.
class TRatios : public quarvel_bench::TMedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double Base = FCpu["Throw/capture:0"];
    std::printf("\nmedian CPU time, as a ratio to a throw without capture:\n");
    for (const std::string& Name : FOrder)
      std::printf("  %-20s %10.0f ns  %7.2fx\n", Name.c_str(), FCpu[Name], Base > 0 ? FCpu[Name] / Base : 0.0);
    const double Runtime = FCpu["RuntimeThrow"];
    if (Runtime > 0) std::printf("\nthrow without capture against the runtime's own: %.2fx\n", Base / Runtime);
    // 50 frames deep, in blocks taking turns: what each adds to the runtime's throw.
    const double Deep = FCounters["runtime_ns"], Off = FCounters["off_ns"], On = FCounters["on_ns"],
                 Unw = FCounters["unw_ns"], Glibc = FCounters["glibc_ns"];
    if (Deep <= 0) return;
    std::printf("\n%d frames deep, the runtime's throw %.0f ns; added to it (blocks taking turns):\n", DeepFrames, Deep);
    std::printf("  the library's throw, capture off  %6.0f ns  (%.2fx the runtime's throw)\n", Off, (Deep + Off) / Deep);
    std::printf("  the library's throw, capture on   %6.0f ns\n", On);
    std::printf("  unw_backtrace alone               %6.0f ns\n", Unw);
    std::printf("  glibc backtrace alone             %6.0f ns\n", Glibc);
    if (Unw > 0) std::printf("capture against unw_backtrace alone: %.2fx (goal: at most 1.5x)\n", On / Unw);
  }
};

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<char*> Args = quarvel_bench::InterleavedArgs(Argc, Argv);
  int Count = static_cast<int>(Args.size());
  benchmark::Initialize(&Count, Args.data());
  TRatios Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
}
