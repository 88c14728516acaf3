// The list window on real widgets (offscreen): appending a row to a window that holds n
// rows already (the 10th against the 10,000th), and clearing 1k and 10k rows through the
// Clear question, answered as soon as it appears; a burst of 5,000 rows with and without
// the repainting that follows it; the message box of a message of 1 KB, 1 MB and 10 MB;
// repainting a window whose messages are short or 1 MB long.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/Windows.h"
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

// A burst of range(0) rows with the display inhibited: the recordings alone (the
// repainting that follows is left out of the timing) against the recordings and the
// repainting, in the processor time of the process.
void BurstRecordsAlone(benchmark::State& State) {
  TRig Rig;
  Rig.Record();
  QApplication::processEvents();
  for (auto _ : State) {
    for (long I = 0; I < State.range(0); ++I) Rig.Record();
    State.PauseTiming();
    QApplication::processEvents();
    Rig.Grid()->SetRowCount(2);
    QApplication::processEvents();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BurstRecordsAlone)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BurstWithRepaint(benchmark::State& State) {
  TRig Rig;
  Rig.Record();
  QApplication::processEvents();
  for (auto _ : State) {
    for (long I = 0; I < State.range(0); ++I) Rig.Record();
    QApplication::processEvents();
    State.PauseTiming();
    Rig.Grid()->SetRowCount(2);
    QApplication::processEvents();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BurstWithRepaint)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Closes each message box as soon as it is on the screen.
class TCloseOnShow : public QObject {
 public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* Box = qobject_cast<QMessageBox*>(Watched);
    if (Box && Event->type() == QEvent::Show)
      QTimer::singleShot(0, Box, [Box] { Box->button(QMessageBox::Ok)->click(); });
    return false;
  }
};

// The box of a message of range(0) bytes, from the call until it is up and answered.
void MessageBoxUp(benchmark::State& State) {
  const std::string Message(static_cast<std::size_t>(State.range(0)), 'x');
  TCloseOnShow Closer;
  qApp->installEventFilter(&Closer);
  for (auto _ : State) benchmark::DoNotOptimize(vcl::Application->MessageBox(Message, "Error", vcl::MB_OK | vcl::MB_ICONSTOP));
  qApp->removeEventFilter(&Closer);
}
BENCHMARK(MessageBoxUp)->Arg(1 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// Repainting the list window of 20 rows whose messages are range(0) bytes long.
void RepaintWindow(benchmark::State& State) {
  TRig Rig;
  Rig.E = vcl::Exception(std::string(static_cast<std::size_t>(State.range(0)), 'x'));
  for (int I = 0; I < 20; ++I) Rig.Record();
  QApplication::processEvents();
  auto* W = dynamic_cast<vcl::TForm*>(Rig.Main->FindComponent("QuarvelWindow"));
  for (auto _ : State) W->Handle()->repaint();
}
BENCHMARK(RepaintWindow)->Arg(100)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  vcl::StartWidgets();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
