// What a plain Qt application pays for taking Quarvel in: an event delivered through
// QApplication::notify against the same event through TQtApplication::notify (the
// guarded one), and an exception escaping an event handler into the hub against the same
// exception through the platform's own boundary (Application->InvokeHandler). The hub
// shows no box and has no recorder, so what is measured is the way in, not the recording.
// Contenders interleaved at random, 9 repetitions, medians as ratios.
#include <benchmark/benchmark.h>

#include <QEvent>
#include <QObject>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Interleaved.h"
#include "Medians.h"
#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/visual/QtAdoption.h"

namespace {

vcl::TQtApplication* App = nullptr;

const QEvent::Type Ping = static_cast<QEvent::Type>(QEvent::registerEventType());

// Takes every Ping; throws from its handler when asked to.
class TTarget : public QObject {
 public:
  explicit TTarget(bool Throws) : FThrows(Throws) { setObjectName("benchTarget"); }
  bool event(QEvent* E) override {
    if (E->type() != Ping) return QObject::event(E);
    if (FThrows) throw vcl::Exception("Disk not ready");
    benchmark::ClobberMemory();
    return true;
  }

 private:
  bool FThrows;
};

void DeliverPlain(benchmark::State& State) {
  TTarget Target(false);
  QEvent E(Ping);
  for (auto _ : State) benchmark::DoNotOptimize(App->QApplication::notify(&Target, &E));
}

void DeliverGuarded(benchmark::State& State) {
  TTarget Target(false);
  QEvent E(Ping);
  for (auto _ : State) benchmark::DoNotOptimize(App->notify(&Target, &E));
}

struct TQuietHub {
  VmExcept::TVelmar Hub{nullptr};
  TQuietHub() {
    Hub.SetInhibit(true);
    Hub.SetActive(true);
  }
  ~TQuietHub() { Hub.SetActive(false); }
};

void EscapePlatform(benchmark::State& State) {
  TQuietHub Quiet;
  for (auto _ : State) vcl::Application->InvokeHandler(nullptr, [] { throw vcl::Exception("Disk not ready"); });
}

void EscapeQt(benchmark::State& State) {
  TQuietHub Quiet;
  TTarget Target(true);
  QEvent E(Ping);
  for (auto _ : State) benchmark::DoNotOptimize(App->notify(&Target, &E));
}

BENCHMARK(DeliverPlain);
BENCHMARK(DeliverGuarded);
BENCHMARK(EscapePlatform);
BENCHMARK(EscapeQt);

// Medians of CPU time (the machine may be shared; nothing here waits), each as a ratio
// to its pair's first contender.
class TRatios : public quarvel_bench::TMedianReporter {
 public:
  TRatios() : TMedianReporter(OO_None) {}
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedian CPU time per event:\n");
    for (const auto& [Name, Base] : {std::pair<const char*, const char*>{"DeliverPlain", "DeliverPlain"},
                                     {"DeliverGuarded", "DeliverPlain"},
                                     {"EscapePlatform", "EscapePlatform"},
                                     {"EscapeQt", "EscapePlatform"}}) {
      const double Ns = FCpu[Name], Of = FCpu[Base];
      std::printf("  %-16s %10.1f ns  %6.2fx %s\n", Name, Ns, Of > 0 ? Ns / Of : 0.0, Base);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> Args = quarvel_bench::InterleavedArgs(argc, argv);
  int Count = static_cast<int>(Args.size());
  benchmark::Initialize(&Count, Args.data());
  vcl::TQtApplication Application(Count, Args.data());
  App = &Application;
  TRatios Report;
  benchmark::RunSpecifiedBenchmarks(&Report);
  benchmark::Shutdown();
}
