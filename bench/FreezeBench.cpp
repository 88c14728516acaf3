// What freeze detection costs a running application: the CPU share of an idle event loop
// (the beat's timer and the watchdog's wake-ups are all it does), and the CPU time a busy
// loop spends per slice of its work, each with detection off and on (1 s, the tightest beat but one). Contenders
// interleaved at random, 9 repetitions, medians; process CPU time, the watchdog's thread
// included.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <vector>

#include "Interleaved.h"
#include "Medians.h"
#include "vcl/core/Application.h"

namespace {

constexpr int SpellMs = 200;

// A slice of work of a fixed size (about a millisecond): its CPU time is what a busy
// loop pays, whatever else the shared machine runs meanwhile.
constexpr unsigned SliceSteps = 1000000;

// One spell of the loop, SpellMs long; Busy: in slices of work, turning between.
double RunSpell(bool Busy) {
  QEventLoop Loop;
  QTimer::singleShot(SpellMs, &Loop, &QEventLoop::quit);
  QTimer Work;
  double Slices = 0;
  volatile unsigned Sink = 0;
  QObject::connect(&Work, &QTimer::timeout, [&] {
    for (unsigned I = 0; I < SliceSteps; ++I) Sink = Sink + 1;
    ++Slices;
  });
  if (Busy) Work.start(0);
  Loop.exec();
  return Slices;
}

void Loop(benchmark::State& State) {
  const bool Busy = State.range(0) != 0;
  vcl::Application->SetFreezeDetection(static_cast<int>(State.range(1)));
  double Slices = 0;
  for (auto _ : State) Slices += RunSpell(Busy);
  vcl::Application->SetFreezeDetection(0);
  State.counters["slices"] = benchmark::Counter(Slices, benchmark::Counter::kAvgIterations);
}

// Arguments: busy (0 idle, 1 busy), detection in seconds (0 off).
BENCHMARK(Loop)->ArgNames({"busy", "detection"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})
    ->Iterations(5)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

class TRatios : public quarvel_bench::TMedianReporter {
 public:
  TRatios() : TMedianReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& Runs) override {
    TMedianReporter::ReportRuns(Runs);
    for (const Run& R : Runs)
      if (R.aggregate_name == "median") FSlices[R.run_name.args] = R.counters.at("slices").value;
  }
  // Process CPU time per slice of a busy loop's work, in microseconds.
  double PerSlice(const std::string& Args) {
    const std::string Name = "Loop/" + Args;
    return FSlices[Args] > 0 ? FCpu[Name] * 1000 / FSlices[Args] : 0.0;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto Share = [&](const char* Args) {
      const std::string Name = std::string("Loop/") + Args;
      return FReal[Name] > 0 ? FCpu[Name] / FReal[Name] : 0.0;
    };
    std::printf("\nmedian CPU share of the process, and work done by a busy loop:\n");
    std::printf("  idle, detection off  %6.3f %%\n", 100 * Share("busy:0/detection:0"));
    std::printf("  idle, detection 1 s  %6.3f %%\n", 100 * Share("busy:0/detection:1"));
    const double Off = PerSlice("busy:1/detection:0"), On = PerSlice("busy:1/detection:1");
    std::printf("  idle, detection 1 s against off: +%.3f %% of a core\n",
                100 * (Share("busy:0/detection:1") - Share("busy:0/detection:0")));
    std::printf("  busy, CPU time per slice of work with detection 1 s against off: %.3fx (%.0f and %.0f us)\n",
                Off > 0 ? On / Off : 0.0, On, Off);
  }

 private:
  std::map<std::string, double> FSlices;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> Args = quarvel_bench::InterleavedArgs(argc, argv);
  int Count = static_cast<int>(Args.size());
  benchmark::Initialize(&Count, Args.data());
  QApplication App(Count, Args.data());
  vcl::Application->Initialize();
  TRatios Report;
  benchmark::RunSpecifiedBenchmarks(&Report);
  benchmark::Shutdown();
}
