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

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "hub/StackText.h"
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

constexpr int DeepFrames = 50;

void DeepThrow(benchmark::State& State) {
  vcl::SetStackCapture(State.range(0) != 0);
  for (auto _ : State) {
    try {
      Deep(DeepFrames);
    } catch (vcl::Exception& E) {
      benchmark::DoNotOptimize(&E);
    }
  }
  vcl::SetStackCapture(false);
}

void DeepRuntimeThrow(benchmark::State& State) {
  for (auto _ : State) {
    try {
      DeepRuntime(DeepFrames);
    } catch (vcl::Exception& E) {
      benchmark::DoNotOptimize(&E);
    }
  }
}

// The walk alone, as many frames as a capture keeps, then the runtime's throw: what a
// walker adds to a throw with nothing else of a capture's.
using TWalker = int (*)(void**, int);
TWalker UnwBacktrace() {
  // As the library loads it: locally, so that its _Unwind_* do not replace libgcc's.
  static void* Lib = ::dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
  static const auto Walk = Lib ? reinterpret_cast<TWalker>(::dlsym(Lib, "unw_backtrace")) : nullptr;
  return Walk;
}
TWalker CurrentWalker = nullptr;

[[gnu::noinline]] void DeepWalk(int Depth) {
  if (Depth > 0) {
    DeepWalk(Depth - 1);
    benchmark::ClobberMemory();
    return;
  }
  void* Frames[48];
  benchmark::DoNotOptimize(CurrentWalker(Frames, 48));
  benchmark::ClobberMemory();
  DeepRuntime(0);
}

void WalkThenThrow(benchmark::State& State) {
  CurrentWalker = State.range(0) ? UnwBacktrace() : &::backtrace;
  if (!CurrentWalker) return State.SkipWithError("libunwind.so.8 is not installed");
  for (auto _ : State) {
    try {
      DeepWalk(DeepFrames - 1);  // as many frames as Deep(DeepFrames) stands on
    } catch (vcl::Exception& E) {
      benchmark::DoNotOptimize(&E);
    }
  }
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
  for (auto _ : State) benchmark::DoNotOptimize(VmExcept::StackText(*Frames));
}

// Interleaved: off, on, off, on... each repeated.
BENCHMARK(RuntimeThrow)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Throw)->ArgName("capture")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Dispatch)->ArgName("capture")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(Symbolize)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(DeepRuntimeThrow)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DeepThrow)->ArgName("capture")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(WalkThenThrow)->ArgName("unw")->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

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
    // 50 frames deep: what each adds to the runtime's own throw.
    const double Deep = FCpu["DeepRuntimeThrow"];
    const double Off = FCpu["DeepThrow/capture:0"] - Deep, Capture = FCpu["DeepThrow/capture:1"] - Deep;
    const double Unw = FCpu["WalkThenThrow/unw:1"] - Deep, Glibc = FCpu["WalkThenThrow/unw:0"] - Deep;
    std::printf("\n%d frames deep, the runtime's throw %.0f ns; added to it:\n", DeepFrames, Deep);
    std::printf("  capture off             %8.0f ns  (throw %.2fx the runtime's)\n", Off, (Deep + Off) / Deep);
    std::printf("  capture on              %8.0f ns\n", Capture);
    std::printf("  unw_backtrace alone     %8.0f ns\n", Unw);
    std::printf("  glibc backtrace alone   %8.0f ns\n", Glibc);
    if (Unw > 0) std::printf("capture against unw_backtrace alone: %.2fx\n", Capture / Unw);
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
