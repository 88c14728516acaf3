// Floods of exceptions handed to the main thread. The cost of one hand-over (throw,
// catch, queue) against a plain throw and catch, interleaved; and the memory a flood of
// 1.6 million exceptions takes while the main thread does not get to them: the bounded
// queue against an unbounded one (what the queue was before it had a bound).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <deque>
#include <exception>
#include <thread>

#include "Interleaved.h"
#include "vcl/core/Application.h"
#include "vcl/core/Threads.h"

namespace {

// The heap in use: what the process holds, whatever the allocator keeps cached from an
// earlier contender.
double HeapMB() { return static_cast<double>(::mallinfo2().uordblks) / (1024.0 * 1024.0); }

// Whatever reaches the application is dropped at once: the cost measured is the way in.
void Drain() {
  vcl::Application->SetOnException(vcl::TExceptionEvent([](vcl::TObject*, vcl::Exception*) {}));
  vcl::CheckSynchronize();
}

[[gnu::noinline]] void Raise(int N) { throw vcl::Exception("flood " + std::to_string(N)); }

void BM_ThrowCatch(benchmark::State& State) {
  int N = 0;
  for (auto _ : State) {
    try {
      Raise(++N);
    } catch (vcl::Exception& E) {
      benchmark::DoNotOptimize(&E);
    }
  }
}

void BM_HandOver(benchmark::State& State) {
  int N = 0;
  for (auto _ : State) {
    vcl::GuardThread([&] { Raise(++N); })();
    if (N % 1000 == 0) {
      State.PauseTiming();
      Drain();
      State.ResumeTiming();
    }
  }
  Drain();
}

BENCHMARK(BM_ThrowCatch);
BENCHMARK(BM_HandOver);

constexpr int FloodCount = 1'600'000;

// Two workers raise 1.6 million while the main thread is busy elsewhere.
void BM_FloodMemory_Bounded(benchmark::State& State) {
  for (auto _ : State) {
    const double Before = HeapMB();
    std::thread A([] {
      for (int N = 0; N < FloodCount / 2; ++N) vcl::GuardThread([N] { Raise(N); })();
    });
    std::thread B([] {
      for (int N = 0; N < FloodCount / 2; ++N) vcl::GuardThread([N] { Raise(N); })();
    });
    A.join();
    B.join();
    State.counters["heap_growth_MB"] = HeapMB() - Before;
    State.counters["waiting"] = static_cast<double>(vcl::Application->WaitingCount());
    State.PauseTiming();
    Drain();
    State.ResumeTiming();
  }
}

void BM_FloodMemory_Unbounded(benchmark::State& State) {
  for (auto _ : State) {
    const double Before = HeapMB();
    std::deque<std::exception_ptr> Queue;
    for (int N = 0; N < FloodCount; ++N) {
      try {
        Raise(N);
      } catch (...) {
        Queue.push_back(std::current_exception());
      }
    }
    State.counters["heap_growth_MB"] = HeapMB() - Before;
    State.counters["waiting"] = static_cast<double>(Queue.size());
    State.PauseTiming();
    Queue.clear();
    State.ResumeTiming();
  }
}

BENCHMARK(BM_FloodMemory_Bounded)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloodMemory_Unbounded)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int Argc, char** Argv) {
  std::vector<char*> Args = quarvel_bench::InterleavedArgs(Argc, Argv);
  int Count = static_cast<int>(Args.size());
  benchmark::Initialize(&Count, Args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
