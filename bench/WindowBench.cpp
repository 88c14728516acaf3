// The list window on real widgets (offscreen): appending a row to a window that holds n
// rows already (the 10th against the 10,000th), and clearing 1k and 10k rows through the
// Clear question, answered as soon as it appears.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/visual/ComCtrls.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/Grids.h"
#include "vcl/visual/StdCtrls.h"
#include "window/vmWindow.h"

namespace {

struct TRig {
  std::unique_ptr<vcl::TForm> Main = std::make_unique<vcl::TForm>(nullptr);
  VmExcept::TVelmar* Hub = new VmExcept::TVelmar(Main.get());
  vmWindow::TVelmarWindow* Recorder = new vmWindow::TVelmarWindow(Main.get());
  vcl::Exception E{"Disk not ready"};

  TRig() {
    vcl::Application->SetMainForm(Main.get());
    Hub->SetInhibit(true);  // no message box per record
    Hub->SetLogWindow(Recorder);
    Hub->SetActive(true);
    Recorder->SetActive(true);
    Recorder->SetWriteExceptMsg(true);
    Recorder->SetWriteCurrTime(true);
  }
  ~TRig() { vcl::Application->SetMainForm(nullptr); }
  void Record() { Hub->AppException(Main.get(), &E); }
  vcl::TStringGrid* Grid() const {
    auto* W = dynamic_cast<vcl::TForm*>(Main->FindComponent("QuarvelWindow"));
    for (int I = 0; W && I < W->ComponentCount(); ++I)
      if (auto* G = dynamic_cast<vcl::TStringGrid*>(W->Components(I))) return G;
    return nullptr;
  }
  vcl::TButton* Clear() const {
    auto* W = dynamic_cast<vcl::TForm*>(Main->FindComponent("QuarvelWindow"));
    for (int I = 0; W && I < W->ComponentCount(); ++I)
      if (auto* B = dynamic_cast<vcl::TStatusBar*>(W->Components(I))) return dynamic_cast<vcl::TButton*>(B->Components(0));
    return nullptr;
  }
};

// The row number range(0) (at least 2): the window holds range(0) - 1 rows when it is
// appended; the row is taken off again outside the timing.
void AppendRow(benchmark::State& State) {
  TRig Rig;
  const int Before = static_cast<int>(State.range(0)) - 1;
  for (int I = 0; I < Before; ++I) Rig.Record();
  for (auto _ : State) {
    Rig.Record();
    State.PauseTiming();
    Rig.Grid()->SetRowCount(Rig.Grid()->RowCount() - 1);
    State.ResumeTiming();
  }
}
BENCHMARK(AppendRow)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

void ClearRows(benchmark::State& State) {
  TRig Rig;
  QTimer Answer;
  QObject::connect(&Answer, &QTimer::timeout, [] {
    if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      if (Box->isVisible()) Box->button(QMessageBox::Yes)->click();
  });
  Answer.start(0);
  for (auto _ : State) {
    State.PauseTiming();
    for (long I = 0; I < State.range(0); ++I) Rig.Record();
    State.ResumeTiming();
    Rig.Clear()->Click();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(ClearRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vcl::StartWidgets();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
