// A console reporter that keeps the median of each benchmark (processor time, real time
// and its counters) by name, "Function" or "Function/args", in the order they were
// reported; a benchmark's summary of ratios derives from it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quarvel_bench {

class TMedianReporter : public benchmark::ConsoleReporter {
 public:
  explicit TMedianReporter(OutputOptions Options = OO_Tabular) : ConsoleReporter(Options) {}
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& R : Runs)
      if (R.aggregate_name == "median") {
        const std::string Name = R.run_name.function_name + (R.run_name.args.empty() ? "" : "/" + R.run_name.args);
        if (!FCpu.contains(Name)) FOrder.push_back(Name);
        FCpu[Name] = R.GetAdjustedCPUTime();
        FReal[Name] = R.GetAdjustedRealTime();
        for (const auto& [Key, Counter] : R.counters) FCounters[Key] = Counter.value;
      }
  }

 protected:
  std::map<std::string, double> FCpu, FReal;
  std::map<std::string, double> FCounters;  // by counter name, the latest median reporting it
  std::vector<std::string> FOrder;
};

}  // namespace quarvel_bench
