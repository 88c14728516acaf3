// One exception recorded into a log of 0 to 1,000,000 records, by each contender in
// one process run: our recorder in both formats on both paths (the log as it left it,
// and a log touched by someone else), the reference that reads and rewrites the whole
// log, spdlog's file sink flushed per record, a plain append, an append with
// fdatasync, a durable copy of the log in either format, and the hub's dispatch alone;
// then the in-place path and the append with fdatasync interleaved, round by round.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "HubRig.h"
#include "Reference.h"
#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "vcl/core/Application.h"

namespace {

std::string Folder = "bench-data";
const long Sizes[] = {0, 1000, 10000, 100000, 1000000};

// ---- memory: the peak resident size is reset before a run and read after it

long StatusKiB(const char* Key) {
  std::ifstream Status("/proc/self/status");
  for (std::string Line; std::getline(Status, Line);)
    if (Line.starts_with(Key)) return std::stol(Line.substr(Line.find(':') + 1));
  return 0;
}

class TPeak {
 public:
  TPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    FBase = StatusKiB("VmRSS");
  }
  double MiB() const { return (StatusKiB("VmHWM") - FBase) / 1024.0; }

 private:
  long FBase;
};

// ---- the records: every contender writes the bytes our text recorder writes

// A hub and a recorder with every field on, as an application records.
using TRig = quarvel_bench::THubRig;

// The record line and a page of one row, as the recorder writes them.
struct TSample {
  std::string Line;  // CR LF ended
  std::string Head, Row, Tail;
};

const TSample& Sample() {
  static const TSample S = [] {
    TSample R;
    const std::string Txt = Folder + "/sample.txt", Htm = Folder + "/sample.htm";
    {
      TRig Probe(false, Txt);
      Probe.Record();
      const std::size_t Short = 150 - (vmFile::Tmp.size() - TRig::Message.size());
      TRig::Message = std::string("Disk not ready: ") + std::string(Short > 16 ? Short - 16 : 0, 'x');
      Probe.Record();
      R.Line = vmFile::Tmp + "\r\n";
      TRig Page(true, Htm);
      Page.Record();
    }
    std::ifstream In(Htm, std::ios::binary);
    std::string Bytes((std::istreambuf_iterator<char>(In)), {});
    std::size_t RowAt = 0;
    for (int I = 0; I < 10; ++I) RowAt = Bytes.find("\r\n", RowAt) + 2;
    const std::size_t TailAt = Bytes.find("\r\n", RowAt) + 2;
    R.Head = Bytes.substr(0, RowAt);
    R.Row = Bytes.substr(RowAt, TailAt - RowAt);
    R.Tail = Bytes.substr(TailAt);
    std::remove(Txt.c_str());
    std::remove(Htm.c_str());
    return R;
  }();
  return S;
}

// A log of Records records as the recorder leaves it, written in pieces.
std::string MakeLog(const std::string& Name, bool Html, long Records) {
  const TSample& S = Sample();
  const std::string Path = Folder + "/" + Name;
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  if (Records > 0 || Html) Out << (Html ? S.Head : "Date;Time;User;Application;Class;Component;Message;Remark;\r\n");
  std::string Block;
  for (int I = 0; I < 1000; ++I) Block += Html ? S.Row : S.Line;
  for (long Done = 0; Done < Records; Done += 1000) Out.write(Block.data(), static_cast<std::streamsize>((Html ? S.Row : S.Line).size() * std::min(1000L, Records - Done)));
  if (Html) Out << S.Tail;
  if (!Html && Records == 0) {
    Out.close();
    std::remove(Path.c_str());  // an empty log: no file yet
  }
  return Path;
}

void Finish(benchmark::State& State, const TPeak& Peak, const std::string& Log) {
  State.counters["peak_MiB"] = Peak.MiB();
  std::remove(Log.c_str());
}

// Someone else touched the log: its change time says so, and the recorder must read it.
void Touch(const std::string& Path) { ::utimensat(AT_FDCWD, Path.c_str(), nullptr, 0); }

// ---- the contenders

void Quarvel(benchmark::State& State, bool Html, bool Touched) {
  const std::string Log = MakeLog("quarvel.log", Html, State.range(0));
  TRig Rig(Html, Log);
  if (State.range(0) > 0) Rig.Record();  // the log is now as this process left it
  TPeak Peak;
  for (auto _ : State) {
    if (Touched) Touch(Log);
    Rig.Record();
  }
  Finish(State, Peak, Log);
}

void Reference(benchmark::State& State, bool Html) {
  const std::string Log = MakeLog("reference.log", Html, State.range(0));
  logref::TSettings Settings{Html, ";", vcl::Application->Title(), "#FFFFFF", "#000000"};
  logref::TValues Values;
  const std::string& Line = Sample().Line;
  for (std::size_t I = 0, At = 0; I < Values.size(); ++I) {
    const std::size_t End = Line.find(';', At);
    Values[I] = Line.substr(At, End - At);
    At = End + 1;
  }
  TPeak Peak;
  for (auto _ : State) logref::RecordFile(Log, Settings, Values);
  Finish(State, Peak, Log);
}

void Spdlog(benchmark::State& State) {
  const std::string Log = MakeLog("spdlog.log", false, State.range(0));
  auto Sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(Log);
  spdlog::logger Logger("bench", Sink);
  Logger.set_pattern("%v");
  const std::string Line = Sample().Line.substr(0, Sample().Line.size() - 2);
  TPeak Peak;
  for (auto _ : State) {
    Logger.info(Line);
    Logger.flush();
  }
  Finish(State, Peak, Log);
}

void Append(benchmark::State& State, bool Durable) {
  const std::string Log = MakeLog("append.log", false, State.range(0));
  const std::string& Line = Sample().Line;
  TPeak Peak;
  for (auto _ : State) {
    int Fd = ::open(Log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (::write(Fd, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) State.SkipWithError("write");
    if (Durable) ::fdatasync(Fd);
    ::close(Fd);
  }
  Finish(State, Peak, Log);
}

// What rewriting the whole log durably costs at the least: a copy and its flush.
void CopyDurably(benchmark::State& State, bool Html) {
  const std::string Log = MakeLog("copy.log", Html, State.range(0));
  const std::string To = Folder + "/copy.new";
  std::string Buf(1 << 16, '\0');
  TPeak Peak;
  for (auto _ : State) {
    int In = ::open(Log.c_str(), O_RDONLY | O_CLOEXEC);
    int Out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    for (ssize_t N; In >= 0 && (N = ::read(In, Buf.data(), Buf.size())) > 0;)
      if (::write(Out, Buf.data(), static_cast<std::size_t>(N)) != N) State.SkipWithError("write");
    ::fdatasync(Out);
    ::close(In);
    ::close(Out);
  }
  std::remove(To.c_str());
  Finish(State, Peak, Log);
}

// The in-place path against an append with its flush, interleaved: every contender
// records once, in turn (the order rotating), and again, Turns times a round, so that
// the disk's drift reaches them alike. A round's ratio is its total time of a
// contender over that of the append; their median and spread over the rounds are the
// result.
void Interleaved(benchmark::State& State) {
  constexpr int Rounds = 20, Turns = 10;
  const long Records = State.range(0);
  const std::string TextLog = MakeLog("inter.txt", false, Records), HtmlLog = MakeLog("inter.htm", true, Records);
  const std::string PlainLog = MakeLog("inter-append.log", false, Records);
  TRig Text(false, TextLog), Html(true, HtmlLog);
  Text.Record();  // both logs now as their recorders left them
  Html.Record();
  const std::string& Line = Sample().Line;
  const std::function<void()> Contenders[] = {
      [&] {
        int Fd = ::open(PlainLog.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (::write(Fd, Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) State.SkipWithError("write");
        ::fdatasync(Fd);
        ::close(Fd);
      },
      [&] { Text.Record(); },
      [&] { Html.Record(); },
  };
  std::vector<double> TextRatio, HtmlRatio, Append;
  for (auto _ : State) {
    for (int R = 0; R < Rounds; ++R) {
      double Ms[3] = {};
      for (int T = 0; T < Turns; ++T)
        for (int K = 0; K < 3; ++K) {
          const int C = (K + T + R) % 3;
          const auto Start = std::chrono::steady_clock::now();
          Contenders[C]();
          Ms[C] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
        }
      Append.push_back(Ms[0] / Turns);
      TextRatio.push_back(Ms[1] / Ms[0]);
      HtmlRatio.push_back(Ms[2] / Ms[0]);
    }
  }
  if (TextRatio.empty()) return;
  auto Put = [&](const std::string& Name, std::vector<double> V) {
    std::sort(V.begin(), V.end());
    State.counters[Name + "_median"] = V[V.size() / 2];
    State.counters[Name + "_min"] = V.front();
    State.counters[Name + "_p25"] = V[V.size() / 4];
    State.counters[Name + "_p75"] = V[V.size() * 3 / 4];
    State.counters[Name + "_max"] = V.back();
  };
  Put("text_x", TextRatio);
  Put("html_x", HtmlRatio);
  Put("append_ms", Append);
  State.counters["rounds"] = static_cast<double>(TextRatio.size());
  for (const std::string& Log : {TextLog, HtmlLog, PlainLog}) std::remove(Log.c_str());
}

// The hub's own share: a dispatch with no recorder linked.
void HubDispatch(benchmark::State& State) {
  TRig Rig(false, Folder + "/unused.log");
  Rig.Hub->SetLogFile(nullptr);
  TPeak Peak;
  for (auto _ : State) Rig.Record();
  State.counters["peak_MiB"] = Peak.MiB();
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* Dir = std::getenv("QUARVEL_BENCH_DIR")) Folder = Dir;
  ::mkdir(Folder.c_str(), 0755);
  // A log name without a leading '/' would go beside the executable.
  if (char* Full = ::realpath(Folder.c_str(), nullptr)) {
    Folder = Full;
    std::free(Full);
  }
  benchmark::Initialize(&argc, argv);
  Sample();

  auto Add = [](const std::string& Name, auto Fn) {
    auto* B = benchmark::RegisterBenchmark(Name.c_str(), Fn);
    for (long N : Sizes) B->Arg(N);
    B->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.3);
  };
  Add("TextInPlace", [](benchmark::State& S) { Quarvel(S, false, false); });
  Add("HtmlInPlace", [](benchmark::State& S) { Quarvel(S, true, false); });
  Add("TextFallback", [](benchmark::State& S) { Quarvel(S, false, true); });
  Add("HtmlFallback", [](benchmark::State& S) { Quarvel(S, true, true); });
  Add("TextReference", [](benchmark::State& S) { Reference(S, false); });
  Add("HtmlReference", [](benchmark::State& S) { Reference(S, true); });
  Add("SpdlogFlush", Spdlog);
  Add("AppendOpenClose", [](benchmark::State& S) { Append(S, false); });
  Add("AppendFdatasync", [](benchmark::State& S) { Append(S, true); });
  Add("TextCopyFdatasync", [](benchmark::State& S) { CopyDurably(S, false); });
  Add("HtmlCopyFdatasync", [](benchmark::State& S) { CopyDurably(S, true); });
  benchmark::RegisterBenchmark("Interleaved", Interleaved)
      ->Arg(100000)
      ->Arg(1000000)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("HubDispatch/0", HubDispatch)->UseRealTime()->Unit(benchmark::kMicrosecond);

  quarvel_bench::TReport Report;
  benchmark::RunSpecifiedBenchmarks(&Report);
  benchmark::Shutdown();
  return Report.Summarize(Folder) ? 0 : 1;
}
