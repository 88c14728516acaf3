// Reading (and releasing) a form file of n components: the cost per component should
// not grow with n.
#include <benchmark/benchmark.h>

#include <string>

#include "vcl/core/FormFile.h"

namespace {

std::string FormOf(long Components) {
  std::string T = "object Form1: TForm\n  Caption = 'Many'\n";
  for (long I = 0; I < Components; ++I)
    T += "  object Button" + std::to_string(I) + ": TButton\n    Caption = 'Button'\n  end\n";
  return T + "end\n";
}

void ReadForm(benchmark::State& State) {
  const std::string Text = FormOf(State.range(0));
  for (auto _ : State) {
    auto Form = vcl::ReadComponent(Text);
    benchmark::DoNotOptimize(Form.get());
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(ReadForm)->Arg(1000)->Arg(2000)->Arg(8000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
