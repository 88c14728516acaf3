// One structured recording against a local datagram socket, next to the file
// recorder's text append and the hub's dispatch alone; the contenders run interleaved
// in one process, and the summary gives each as a ratio to the file recorder. With crash
// recording on, each dispatch also renews the crash entry that a crash would send. With
// the socket away, a recording into an empty spool runs beside one into a spool of
// 1 MiB: the spool's size must not show in the recording's cost.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Interleaved.h"
#include "hub/VmExcept.h"
#include "journal/JournalFormat.h"
#include "journal/JournalSocket.h"
#include "journal/JournalSpool.h"
#include "journal/vmJournal.h"
#include "logfile/vmFile.h"
#include "vcl/core/Application.h"

namespace {

std::string Folder = "bench-data";

// The system log's part: a socket whose reader takes every datagram at once.
class TSink {
 public:
  TSink() : FPath(Folder + "/journal-bench.sock") {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::snprintf(A.sun_path, sizeof A.sun_path, "%s", FPath.c_str());
    ::unlink(FPath.c_str());
    ::bind(FFd, reinterpret_cast<sockaddr*>(&A), sizeof A);
    FReader = std::thread([this] {
      std::vector<char> Buf(256 * 1024);
      while (!FStop) ::recv(FFd, Buf.data(), Buf.size(), 0);
    });
  }
  ~TSink() {
    FStop = true;
    ::shutdown(FFd, SHUT_RDWR);
    vmJournal::SendDatagram(FPath, "x", 0);  // wakes the reader
    FReader.join();
    ::close(FFd);
    ::unlink(FPath.c_str());
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  int FFd = -1;
  std::atomic<bool> FStop{false};
  std::thread FReader;
};

TSink& Sink() {
  static TSink S;
  return S;
}

enum TContender { cHubAlone, cFileText, cJournalSyslog, cJournalNative, cJournalNativeCrashReady, cSpoolEmpty, cSpool1MiB };

// A hub with every field on and one recorder, as an application records.
void Record(benchmark::State& State, TContender Which) {
  vcl::TComponent Root(nullptr);
  auto* Sender = new vcl::TComponent(&Root);
  Sender->SetName("SaveButton");
  auto* Hub = new VmExcept::TVelmar(&Root);
  Hub->SetInhibit(true);
  Hub->SetUserRemark("build 42");
  if (Which == cFileText) {
    auto* File = new vmFile::TVelmarFile(&Root);
    File->SetFileName(Folder + "/journal-bench.txt");
    std::remove(File->FileName().c_str());
    using S = VmExcept::TFieldSelection;
    for (void (S::*Set)(bool) : {&S::SetWriteCurrDate, &S::SetWriteCurrTime, &S::SetWriteUserName,
                                 &S::SetWriteExeName, &S::SetWriteObjClass, &S::SetWriteComponent,
                                 &S::SetWriteExceptMsg, &S::SetWriteUserRemark})
      (File->*Set)(true);
    File->SetActive(true);
    Hub->SetLogFile(File);
  }
  const bool CrashReady = Which == cJournalNativeCrashReady;
  const bool Spooling = Which == cSpoolEmpty || Which == cSpool1MiB;
  const std::string Spool = Folder + (Spooling ? "/journal-bench-spooling.spool" : "/journal-bench.spool");
  std::filesystem::remove(Spool);
  vmJournal::TVelmarJournal* Journal = nullptr;
  if (Which == cJournalSyslog || Which == cJournalNative || CrashReady || Spooling) {
    Journal = new vmJournal::TVelmarJournal(&Root);
    Journal->SetFormat(Which == cJournalSyslog ? vmJournal::jfSyslog : vmJournal::jfNative);
    // Spooling: the log engine is away, its socket gone.
    Journal->SetSocketPath(Spooling ? Folder + "/journal-bench-away.sock" : Sink().Path());
    Journal->SetSpoolFileName(Spool);
    Journal->SetVelmar(Hub);
    Journal->SetActive(true);
  }
  Hub->SetActive(true);
  auto Dispatch = [&] {
    vcl::Exception E("Disk not ready");
    Hub->AppException(Sender, &E);
  };
  // The spool as full as it gets while it still takes an entry (or two, to be sure).
  std::uintmax_t Kept = 0;
  if (Which == cSpool1MiB) {
    for (std::uintmax_t Before = 0;; Before = Kept) {
      Dispatch();
      Kept = std::filesystem::file_size(Spool);
      if (Kept + 2 * (Kept - Before) > static_cast<std::uintmax_t>(vmJournal::SpoolLimit)) break;
    }
  }
  vcl::Application->SetCrashRecording(CrashReady);
  for (auto _ : State) {
    Dispatch();
    if (!Spooling) continue;
    // Back to the spool it was, outside the time.
    State.PauseTiming();
    if (Which == cSpoolEmpty) std::filesystem::remove(Spool);
    else std::filesystem::resize_file(Spool, Kept);
    State.ResumeTiming();
  }
  vcl::Application->SetCrashRecording(false);
  if (Journal && Journal->Dropped() != 0) State.SkipWithError("entries were dropped");
  std::filesystem::remove(Spool);
}

BENCHMARK_CAPTURE(Record, HubAlone, cHubAlone);
BENCHMARK_CAPTURE(Record, FileText, cFileText);
BENCHMARK_CAPTURE(Record, JournalSyslog, cJournalSyslog);
BENCHMARK_CAPTURE(Record, JournalNative, cJournalNative);
BENCHMARK_CAPTURE(Record, JournalNativeCrashReady, cJournalNativeCrashReady);
BENCHMARK_CAPTURE(Record, SpoolEmpty, cSpoolEmpty);
BENCHMARK_CAPTURE(Record, Spool1MiB, cSpool1MiB);

// Collects the medians and prints each as a ratio to the file recorder's.
class TRatios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run& R : Runs)
      if (R.aggregate_name == "median") FMicros[R.run_name.function_name + "/" + R.run_name.args] = R.GetAdjustedRealTime() / 1000.0;
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double File = 0;
    for (const auto& [Name, Us] : FMicros)
      if (Name.find("FileText") != std::string::npos) File = Us;
    std::printf("\nmedian per recording, and as a ratio to the file recorder's text append:\n");
    for (const auto& [Name, Us] : FMicros)
      std::printf("  %-24s %9.2f us  %6.2fx\n", Name.c_str(), Us, File > 0 ? Us / File : 0.0);
    double Empty = 0, Full = 0;
    for (const auto& [Name, Us] : FMicros) {
      if (Name.find("SpoolEmpty") != std::string::npos) Empty = Us;
      if (Name.find("Spool1MiB") != std::string::npos) Full = Us;
    }
    if (Empty > 0 && Full > 0)
      std::printf("\nsocket away: a recording into a spool of 1 MiB as a ratio to one into an empty spool: %.2fx\n",
                  Full / Empty);
  }

 private:
  std::map<std::string, double> FMicros;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* Dir = std::getenv("QUARVEL_BENCH_DIR")) Folder = Dir;
  Folder = std::filesystem::absolute(Folder).string();
  std::filesystem::create_directories(Folder);
  std::vector<char*> Args = quarvel_bench::InterleavedArgs(argc, argv);
  int Count = static_cast<int>(Args.size());
  benchmark::Initialize(&Count, Args.data());
  TRatios Report;
  benchmark::RunSpecifiedBenchmarks(&Report);
  benchmark::Shutdown();
}
