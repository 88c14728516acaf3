/*
 * Turns benchmark runs into a side-by-side comparison. ReportRuns is called by the benchmark
 * library with each batch of runs: it prints them as the console reporter would, then stores each
 * plain run's time per recording and peak memory by contender and record count, or, for the
 * contender named Interleaved, its counters by record count. Summarize runs after all benchmarks
 * and reads only what was stored. It prints a table of each figure with its ratios to the plain
 * and durable appends, writes the same table as Markdown, checks the goals, and writes the plot's
 * columns. Rows and columns follow the order in which contenders were first reported.
 */
#include "BenchReport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace quarvel_bench {

namespace {

// The contenders other figures are divided by: Plain and Durable give the two ratio columns,
// TextCopy and HtmlCopy are the baselines of the fallback goals.
const char* const Plain = "AppendOpenClose";
const char* const Durable = "AppendFdatasync";
const char* const TextCopy = "TextCopyFdatasync";
const char* const HtmlCopy = "HtmlCopyFdatasync";

// For example, Fixed(3.14159) gives "3.14" and Fixed(2.5, 1) gives "2.5".
std::string Fixed(double V, int Digits = 2) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.*f", Digits, V);
  return Buf;
}

// Picks the largest unit that keeps the value at 1 or more: 2500 gives "2.50 ms", 1.5e6 gives
// "1.50 s", 999 gives "999.00 us".
std::string Time(double Micros) {
  if (Micros >= 1e6) return Fixed(Micros / 1e6) + " s";
  if (Micros >= 1e3) return Fixed(Micros / 1e3) + " ms";
  return Fixed(Micros) + " us";
}

}  // namespace

void TReport::ReportRuns(const std::vector<Run>& Runs) {
  ConsoleReporter::ReportRuns(Runs);
  for (const Run& R : Runs) {
    // Only plain iteration runs are kept; aggregates and failed runs are skipped. With
    // repetitions, a later run for the same contender and size overwrites the earlier one.
    if (R.error_occurred || R.run_type != Run::RT_Iteration) continue;
    // "Contender/records"
    const std::string Name = R.benchmark_name();
    // "AppendFdatasync/100000" gives contender "AppendFdatasync" and 100000 records; a name
    // without a slash counts as 0 records, and std::stol ignores anything after the leading
    // number.
    const std::size_t Slash = Name.find('/');
    const std::string Contender = Name.substr(0, Slash);
    const long Records = Slash == std::string::npos ? 0 : std::stol(Name.substr(Slash + 1));
    if (Contender == "Interleaved") {
      for (const auto& [Key, Counter] : R.counters) FInterleaved[Records][Key] = Counter.value;
      continue;
    }
    TFigure F;
    // The adjusted time is in the run's own unit. For example, 2.5 in milliseconds times 1e6 over
    // the multiplier 1e3 gives 2500 us.
    F.Micros = R.GetAdjustedRealTime() * 1e6 / benchmark::GetTimeUnitMultiplier(R.time_unit);
    if (auto It = R.counters.find("peak_MiB"); It != R.counters.end()) {
      F.PeakMiB = std::max(0.0, It->second.value);  // a run may end below where it began
      F.HasPeak = true;
    }
    // Checked before the operator[] below inserts the contender, so FOrder holds each contender
    // once, in order of first appearance.
    if (!FFigures.contains(Contender)) FOrder.push_back(Contender);
    FFigures[Contender][Records] = F;
  }
}

bool TReport::Summarize(const std::string& Folder) const {
  // Null when the contender or size was never reported; callers then print "-" or skip the goal.
  auto Figure = [&](const std::string& C, long N) -> const TFigure* {
    auto It = FFigures.find(C);
    if (It == FFigures.end()) return nullptr;
    auto Jt = It->second.find(N);
    return Jt == It->second.end() ? nullptr : &Jt->second;
  };
  // Every record count any contender ran, ascending; these are the rows of the plot's data.
  std::vector<long> Sizes;
  for (const auto& [C, ByN] : FFigures)
    for (const auto& [N, F] : ByN)
      if (std::find(Sizes.begin(), Sizes.end(), N) == Sizes.end()) Sizes.push_back(N);
  std::sort(Sizes.begin(), Sizes.end());

  std::ostringstream Md;
  Md << "| contender | records | per recording | x append | x append+fdatasync | peak memory |\n"
        "|---|---:|---:|---:|---:|---:|\n";
  std::printf("\n%-20s %9s %12s %10s %12s %10s\n", "contender", "records", "per record", "x append", "x fdatasync",
              "peak MiB");
  for (const std::string& C : FOrder) {
    for (const auto& [N, F] : FFigures.at(C)) {
      const TFigure* P = Figure(Plain, N);
      const TFigure* D = Figure(Durable, N);
      // For example, 300 us against a plain 100 us and a durable 150 us gives "3.0" and "2.00";
      // each baseline shows 1 against itself.
      const std::string XP = P ? Fixed(F.Micros / P->Micros, 1) : "-";
      const std::string XD = D ? Fixed(F.Micros / D->Micros, 2) : "-";
      const std::string Peak = F.HasPeak ? Fixed(F.PeakMiB, 1) : "-";
      std::printf("%-20s %9ld %12s %10s %12s %10s\n", C.c_str(), N, Time(F.Micros).c_str(), XP.c_str(), XD.c_str(),
                  Peak.c_str());
      Md << "| " << C << " | " << N << " | " << Time(F.Micros) << " | " << XP << " | " << XD << " | "
         << (F.HasPeak ? Peak + " MiB" : "-") << " |\n";
    }
  }

  // The goals: a log as left costs at most twice a durable append at 100k and 1M
  // records; the copying path at 1M at most twice a durable copy; one recording into a
  // 1M-record log needs less than 8 MiB more than one into an empty log.
  bool Held = true;
  std::ostringstream Goals;
  // One missed goal makes Held false for good; each goal prints one line, marked held or MISSED.
  auto Goal = [&](const std::string& Text, bool Ok, const std::string& Figures) {
    Held = Held && Ok;
    Goals << (Ok ? "held   " : "MISSED ") << Text << ": " << Figures << "\n";
  };
  // In place against a durable append: from the interleaved rounds where they ran, as
  // runs one after the other carry the disk's drift into the ratio.
  std::ostringstream Rounds;
  // Each record count's counters must include rounds, append_ms_median and, for text_x and html_x,
  // _median, _p25, _p75, _min and _max; C.at throws std::out_of_range if one is absent.
  for (const auto& Entry : FInterleaved) {
    const long N = Entry.first;
    const std::map<std::string, double>& C = Entry.second;
    auto Ratio = [&](const std::string& Key) {
      return Fixed(C.at(Key + "_median")) + "x (quartiles " + Fixed(C.at(Key + "_p25")) + " to " +
             Fixed(C.at(Key + "_p75")) + ", all " + Fixed(C.at(Key + "_min")) + " to " + Fixed(C.at(Key + "_max")) + ")";
    };
    Rounds << N << " records, " << static_cast<int>(C.at("rounds")) << " rounds, append+fdatasync "
           << Fixed(C.at("append_ms_median")) << " ms: text in place " << Ratio("text_x") << ", HTML in place "
           << Ratio("html_x") << "\n";
    for (const char* K : {"text_x", "html_x"})
      Goal(std::string(K[0] == 't' ? "TextInPlace" : "HtmlInPlace") + " at " + std::to_string(N) +
               " <= 2x append+fdatasync (interleaved, median)",
           C.at(std::string(K) + "_median") <= 2, Ratio(K));
  }
  // Sizes that have interleaved figures were already judged above, so each size is judged once.
  // For example, 250 us against 130 us holds and shows "1.92x".
  for (const char* C : {"TextInPlace", "HtmlInPlace"})
    for (long N : {100000L, 1000000L})
      if (const TFigure *F = Figure(C, N), *D = Figure(Durable, N); F && D && !FInterleaved.contains(N))
        Goal(std::string(C) + " at " + std::to_string(N) + " <= 2x append+fdatasync", F->Micros <= 2 * D->Micros,
             Fixed(F->Micros / D->Micros) + "x");
  if (!FInterleaved.empty()) {
    std::printf("\nInterleaved (median over the rounds, quartiles, all):\n%s", Rounds.str().c_str());
    Md << "\nInterleaved, each round running every contender in turn (median over the rounds, quartiles, all):\n\n```\n"
       << Rounds.str() << "```\n";
  }
  // Each fallback is judged only at 1M records, against the copy of its own format.
  for (auto [C, Copy] : {std::pair{"TextFallback", TextCopy}, std::pair{"HtmlFallback", HtmlCopy}})
    if (const TFigure *F = Figure(C, 1000000), *K = Figure(Copy, 1000000); F && K)
      Goal(std::string(C) + " at 1000000 <= 2x " + Copy, F->Micros <= 2 * K->Micros,
           Fixed(F->Micros / K->Micros) + "x");
  // A figure reported without peak_MiB takes part with PeakMiB 0.
  for (const char* C : {"TextInPlace", "HtmlInPlace", "TextFallback", "HtmlFallback"})
    if (const TFigure *Big = Figure(C, 1000000), *Empty = Figure(C, 0); Big && Empty)
      Goal(std::string(C) + " peak memory at 1000000 - at 0 < 8 MiB", Big->PeakMiB - Empty->PeakMiB < 8,
           Fixed(Big->PeakMiB - Empty->PeakMiB) + " MiB");
  std::printf("\n%s", Goals.str().c_str());
  Md << "\n```\n" << Goals.str() << "```\n";
  std::ofstream(Folder + "/figures.md") << Md.str();

  // One column per contender, in microseconds; an empty log stands at 100 on the
  // plot's logarithmic axis.
  std::ofstream Dat(Folder + "/record-cost.dat");
  Dat << "records";
  for (const std::string& C : FOrder) Dat << " " << C;
  Dat << "\n";
  for (long N : Sizes) {
    Dat << (N == 0 ? 100 : N);
    for (const std::string& C : FOrder) {
      const TFigure* F = Figure(C, N);
      // A contender with no figure at this size gets NaN, so every row keeps one column per
      // contender.
      Dat << " " << (F ? Fixed(F->Micros, 3) : std::string("NaN"));
    }
    Dat << "\n";
  }
  // Also true when no goal could be checked at all, for example without any baseline figures.
  return Held;
}

}  // namespace quarvel_bench
