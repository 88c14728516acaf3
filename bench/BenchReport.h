// Collects every run of the benchmarks and prints what they mean side by side: each
// figure's ratio to a plain append and to an append with fdatasync, the goals held or
// missed, and the data of the plot.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quarvel_bench {

struct TFigure {
  double Micros = 0;     // real time per recording
  double PeakMiB = 0;    // peak memory above the resident size before the runs
  bool HasPeak = false;
};

class TReport : public benchmark::ConsoleReporter {
 public:
  TReport() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& Runs) override;
  // Writes the figures and ratios to standard output and, in Folder, the plot's data
  // (record-cost.dat) and a Markdown table (figures.md). False when a goal is missed.
  bool Summarize(const std::string& Folder) const;

 private:
  // By contender, then by records in the log.
  std::map<std::string, std::map<long, TFigure>> FFigures;
  std::vector<std::string> FOrder;
  // The interleaved rounds' counters, by records in the log.
  std::map<long, std::map<std::string, double>> FInterleaved;
};

}  // namespace quarvel_bench
