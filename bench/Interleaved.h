// The command line of a benchmark that sets contenders side by side: they run interleaved
// at random, nine times each, and only the aggregates are reported. These flags go before
// the caller's own, which may override them.
#pragma once

#include <string>
#include <vector>

namespace quarvel_bench {

inline std::vector<char*> InterleavedArgs(int Argc, char** Argv) {
  static std::string Flags[] = {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=9",
                                "--benchmark_report_aggregates_only=true"};
  std::vector<char*> Args(Argv, Argv + Argc);
  Args.insert(Args.begin() + 1, {Flags[0].data(), Flags[1].data(), Flags[2].data()});
  return Args;
}

}  // namespace quarvel_bench
