// A recording in place against an append, both through the hub with every field on,
// interleaved in one process: the HTML log, whose record goes before the page's closing
// tags (the tail rewritten in place), against the text log, whose record is appended and
// flushed with fdatasync; next to them a plain open-write-fdatasync-close append of the
// same line, and the hub's dispatch with no recorder: the plain append and the dispatch
// together are the least any recording through the hub can cost. The logs already hold
// 100k or 1M records; they are built once, on a disk (never a file system in memory,
// where a flush costs nothing). Every contender records once in turn, the order
// rotating, Turns times a round; a round's ratio is the time of one contender over that
// of another, the median and spread over the rounds the result, in real time and in the
// thread's processor time.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "HubRig.h"
#include "Interleaved.h"

namespace {

using quarvel_bench::THubRig;

std::string Folder;
const long Sizes[] = {100000, 1000000};

// The folder of the logs: QUARVEL_BENCH_DIR, else a new folder in $TMPDIR or /tmp, or in
// /var/tmp when that is kept in memory.
std::string MakeFolder() {
  if (const char* Dir = std::getenv("QUARVEL_BENCH_DIR")) {
    std::filesystem::create_directories(Dir);
    return std::filesystem::canonical(Dir).string();
  }
  for (const char* Base : std::initializer_list<const char*>{std::getenv("TMPDIR"), "/tmp", "/var/tmp"}) {
    if (!Base || quarvel_bench::InMemory(Base)) continue;
    std::string Template = std::string(Base) + "/quarvel-inplace-XXXXXX";
    if (::mkdtemp(Template.data())) return Template;
  }
  std::fprintf(stderr, "no temporary folder on a disk: set QUARVEL_BENCH_DIR\n");
  std::exit(2);
}

// The bytes the recorders write: the text line and the page's head, row and tail.
struct TSample {
  std::string Line, Head, Row, Tail;
};

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

// One recording of each format into a new log; the message is lengthened first to make
// a text record of about 150 bytes.
const TSample& Sample() {
  static const TSample S = [] {
    TSample R;
    const std::string Txt = Folder + "/sample.txt", Htm = Folder + "/sample.htm";
    {
      THubRig Probe(false, Txt);
      Probe.Record();
      const std::size_t Short = 150 - (vmFile::Tmp.size() - THubRig::Message.size());
      THubRig::Message = std::string("Disk not ready: ") + std::string(Short > 16 ? Short - 16 : 0, 'x');
      THubRig Text(false, Txt), Page(true, Htm);
      std::remove(Txt.c_str());
      Text.Record();
      Page.Record();
    }
    const std::string Text = ReadAll(Txt), Html = ReadAll(Htm);
    R.Line = Text.substr(Text.find("\r\n") + 2);
    std::size_t RowAt = 0;
    for (int I = 0; I < 10; ++I) RowAt = Html.find("\r\n", RowAt) + 2;
    const std::size_t TailAt = Html.find("\r\n", RowAt) + 2;
    R.Head = Html.substr(0, RowAt);
    R.Row = Html.substr(RowAt, TailAt - RowAt);
    R.Tail = Html.substr(TailAt);
    std::remove(Txt.c_str());
    std::remove(Htm.c_str());
    return R;
  }();
  return S;
}

// A log of Records records as the recorder leaves it, made once per size and name.
std::string MakeLog(const std::string& Name, bool Html, long Records) {
  const TSample& S = Sample();
  const std::string Path = Folder + "/" + Name + "-" + std::to_string(Records) + (Html ? ".htm" : ".txt");
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << (Html ? S.Head : "Date;Time;User;Application;Class;Component;Message;Remark;\r\n");
  std::string Block;
  for (int I = 0; I < 1000; ++I) Block += Html ? S.Row : S.Line;
  const std::size_t One = (Html ? S.Row : S.Line).size();
  for (long Done = 0; Done < Records; Done += 1000)
    Out.write(Block.data(),
              static_cast<std::streamsize>(One * static_cast<std::size_t>(std::min(1000L, Records - Done))));
  if (Html) Out << S.Tail;
  Out.close();
  ::sync();  // the logs' own writing is not the recordings' to flush
  return Path;
}

double ThreadCpuUs() {
  timespec T{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) * 1e6 + static_cast<double>(T.tv_nsec) / 1e3;
}

// The logs of one size with their recorders, made at the first repetition and kept.
struct TLogs {
  std::string Text, Html, Plain;
  std::unique_ptr<THubRig> TextRig, HtmlRig, HubRig;
};

std::map<long, TLogs> All;

TLogs& LogsOf(long Records) {
  TLogs& L = All[Records];
  if (!L.TextRig) {
    L.Text = MakeLog("append", false, Records);
    L.Html = MakeLog("inplace", true, Records);
    L.Plain = MakeLog("plain", false, Records);
    L.TextRig = std::make_unique<THubRig>(false, L.Text);
    L.HtmlRig = std::make_unique<THubRig>(true, L.Html);
    L.HubRig = std::make_unique<THubRig>(false, Folder + "/unused.txt");
    L.HubRig->Hub->SetLogFile(nullptr);
    // Both logs now as their recorders left them: what follows is the in-place path.
    L.TextRig->Record();
    L.HtmlRig->Record();
  }
  return L;
}

void Put(benchmark::State& State, const std::string& Name, std::vector<double> V) {
  std::sort(V.begin(), V.end());
  State.counters[Name] = V[V.size() / 2];
  State.counters[Name + "_p25"] = V[V.size() / 4];
  State.counters[Name + "_p75"] = V[V.size() * 3 / 4];
}

enum TContender { coPlain, coText, coHtml, coHub, Contenders };

void InPlace(benchmark::State& State) {
  constexpr int Rounds = 15, Turns = 8;
  TLogs& L = LogsOf(State.range(0));
  const std::string& Line = Sample().Line;
  const std::function<void()> Record[Contenders] = {
      [&] {
        const int Fd = ::open(L.Plain.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (::write(Fd, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) State.SkipWithError("write");
        ::fdatasync(Fd);
        ::close(Fd);
      },
      [&] { L.TextRig->Record(); },
      [&] { L.HtmlRig->Record(); },
      [&] { L.HubRig->Record(); },
  };
  // By the ratio's name: the two contenders it divides.
  const std::map<std::string, std::pair<TContender, TContender>> Ratios = {
      {"html_vs_text", {coHtml, coText}}, {"html_vs_plain", {coHtml, coPlain}}, {"text_vs_plain", {coText, coPlain}}};
  std::map<std::string, std::vector<double>> Real, Cpu;
  std::vector<double> PerRecordUs[Contenders], CpuUs[Contenders];
  for (auto _ : State) {
    for (int R = 0; R < Rounds; ++R) {
      double Us[Contenders] = {}, CpuOf[Contenders] = {};
      for (int T = 0; T < Turns; ++T)
        for (int K = 0; K < Contenders; ++K) {
          const int C = (K + T + R) % Contenders;
          const double CpuStart = ThreadCpuUs();
          const auto Start = std::chrono::steady_clock::now();
          Record[C]();
          Us[C] += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - Start).count();
          CpuOf[C] += ThreadCpuUs() - CpuStart;
        }
      Real["floor_vs_plain"].push_back((Us[coPlain] + Us[coHub]) / Us[coPlain]);
      Cpu["floor_vs_plain"].push_back((CpuOf[coPlain] + CpuOf[coHub]) / CpuOf[coPlain]);
      for (const auto& [Name, Pair] : Ratios) {
        Real[Name].push_back(Us[Pair.first] / Us[Pair.second]);
        Cpu[Name].push_back(CpuOf[Pair.first] / CpuOf[Pair.second]);
      }
      for (int C = 0; C < Contenders; ++C) {
        PerRecordUs[C].push_back(Us[C] / Turns);
        CpuUs[C].push_back(CpuOf[C] / Turns);
      }
    }
  }
  for (const auto& [Name, V] : Real) Put(State, Name, V);
  for (const auto& [Name, V] : Cpu) Put(State, "cpu_" + Name, V);
  const char* Names[Contenders] = {"plain", "text", "html", "hub"};
  for (int C = 0; C < Contenders; ++C) {
    Put(State, std::string(Names[C]) + "_us", PerRecordUs[C]);
    Put(State, std::string(Names[C]) + "_cpu_us", CpuUs[C]);
  }
}

// Prints, instead of every counter of every run, one table of the medians over the
// repetitions: the time of each contender and the ratios, real and processor time.
class TSummary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs)
      if (R.aggregate_name == "median")
        for (const auto& [Key, Counter] : R.counters) FMedians[std::stol(R.run_name.args)][Key] = Counter.value;
  }
  void Finalize() override {
    auto Ratio = [](std::map<std::string, double>& C, const std::string& Name) {
      char Text[64];
      std::snprintf(Text, sizeof Text, "%.2fx (%.2f-%.2f)", C[Name], C[Name + "_p25"], C[Name + "_p75"]);
      return std::string(Text);
    };
    std::printf("\nmedians over the repetitions; in brackets the quartiles of the rounds\n");
    for (const char* Kind : {"real", "cpu"}) {
      const bool Cpu = std::string(Kind) == "cpu";
      const std::string Us = Cpu ? "_cpu_us" : "_us", R = Cpu ? "cpu_" : "";
      std::printf("\n%s time | plain append+fdatasync | hub alone | text via hub | HTML in place via hub | HTML/text | "
                  "HTML/plain | text/plain | (plain+hub)/plain\n",
                  Kind);
      for (auto& [Records, C] : FMedians)
        std::printf("%7ld records | %6.0f us | %6.0f us | %6.0f us | %6.0f us | %s | %s | %s | %s\n", Records,
                    C["plain" + Us], C["hub" + Us], C["text" + Us], C["html" + Us],
                    Ratio(C, R + "html_vs_text").c_str(),
                    Ratio(C, R + "html_vs_plain").c_str(), Ratio(C, R + "text_vs_plain").c_str(),
                    Ratio(C, R + "floor_vs_plain").c_str());
    }
    std::fflush(stdout);
  }

 private:
  std::map<long, std::map<std::string, double>> FMedians;
};

}  // namespace

int main(int argc, char** argv) {
  Folder = MakeFolder();
  std::printf("logs in %s%s\n", Folder.c_str(),
              quarvel_bench::InMemory(Folder) ? " (kept in memory: a flush costs nothing there)" : "");
  std::vector<char*> Args = quarvel_bench::InterleavedArgs(argc, argv);
  int Argc = static_cast<int>(Args.size());
  benchmark::Initialize(&Argc, Args.data());
  Sample();
  auto* B = benchmark::RegisterBenchmark("InPlace", InPlace);
  for (long N : Sizes) B->Arg(N);
  B->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  TSummary Summary;
  benchmark::RunSpecifiedBenchmarks(&Summary);
  benchmark::Shutdown();
  All.clear();
  if (!std::getenv("QUARVEL_BENCH_DIR")) std::filesystem::remove_all(Folder);
  return 0;
}
