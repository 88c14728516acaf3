// The list window on real widgets (offscreen). Side by side, interleaved at random, nine
// repetitions, medians as ratios:
// - rows arriving one per pass of the event loop into a window on the screen that holds
//   1,000 rows already, in processor time of the process per row (the recording and
//   whatever the loop then does for it: layout, paint), against a plain QTableWidget
//   appending the same rows the naive way;
// - clearing 5,000 rows the view shows, through the Clear question answered as soon as it
//   appears, up to the next pass of the loop, against the same table emptied in one call;
// - an exception's dispatch through the hub to the window recorder with stack capture off
//   and on, as two contenders and as blocks that take turns within one run.
// Besides: appending the 10th against the 10,000th row; a burst of 5,000 rows with and
// without the repainting that follows; the message box of a message of 1 KB, 1 MB and
// 10 MB; repainting a window whose messages are short or 1 MB long.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interleaved.h"
#include "Medians.h"
#include "hub/VmExcept.h"
#include "vcl/core/Application.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/Windows.h"
#include "vcl/visual/ComCtrls.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/Grids.h"
#include "vcl/visual/StdCtrls.h"
#include "window/vmWindow.h"

namespace {

constexpr int WindowWidth = 820, WindowHeight = 420;

// Delivers events until Done() holds, a few seconds at most.
template <class F>
void ProcessEventsUntil(F Done) {
  QElapsedTimer T;
  T.start();
  while (!Done() && T.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct TRig {
  std::unique_ptr<vcl::TForm> Main = std::make_unique<vcl::TForm>(nullptr);
  VmExcept::TVelmar* Hub = new VmExcept::TVelmar(Main.get());
  vmWindow::TVelmarWindow* Recorder = new vmWindow::TVelmarWindow(Main.get());
  vcl::Exception E{"Disk not ready"};

  explicit TRig(int Width = 200, int Height = 100) {
    vcl::Application->SetMainForm(Main.get());
    Hub->SetInhibit(true);  // no message box per record
    Hub->SetLogWindow(Recorder);
    Hub->SetActive(true);
    Recorder->SetActive(true);
    Recorder->SetWindowWidth(Width);
    Recorder->SetWindowHeight(Height);
    Recorder->SetWriteCurrDate(true);
    Recorder->SetWriteCurrTime(true);
    Recorder->SetWriteObjClass(true);
    Recorder->SetWriteComponent(true);
    Recorder->SetWriteExceptMsg(true);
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
  // Until the view shows every row the grid holds and the window is on the screen.
  void Settle() const {
    auto* View = static_cast<QTableView*>(Grid()->Handle());
    ProcessEventsUntil([&] { return View->isVisible() && View->model()->rowCount() == Grid()->RowCount() - 1; });
    QApplication::processEvents();
  }
};

// The peer: a plain QTableWidget in a window of the same size with a label under it,
// rows appended as a Qt application would without further thought: a row inserted, its
// eight items set, the row selected and scrolled to, the label's count renewed.
struct TPeer {
  QWidget Window;
  QTableWidget* Table = new QTableWidget(0, 8, &Window);
  QLabel* Count = new QLabel(&Window);
  QString Message = "Disk not ready";

  TPeer() {
    auto* Layout = new QVBoxLayout(&Window);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(Table);
    Layout->addWidget(Count);
    Table->setHorizontalHeaderLabels({"Date", "Time", "User", "Application", "Class", "Component", "Message", "Remark"});
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setDefaultSectionSize(17);
    Table->horizontalHeader()->setDefaultSectionSize(100);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Window.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    Window.resize(WindowWidth, WindowHeight);
    Window.show();
  }
  void Append() {
    const int R = Table->rowCount();
    const QDateTime Now = QDateTime::currentDateTime();
    const QString Fields[8] = {Now.toString("yyyy-MM-dd"), Now.toString("HH:mm:ss"), "", "", "TForm", "", Message, ""};
    Table->insertRow(R);
    for (int C = 0; C < 8; ++C) Table->setItem(R, C, new QTableWidgetItem(Fields[C]));
    Table->selectRow(R);
    Table->scrollToBottom();
    Count->setText(QString("Records: %1").arg(R + 1));
  }
  void Settle() {
    ProcessEventsUntil([&] { return Table->isVisible(); });
    QApplication::processEvents();
  }
};

// ---- rows arriving one per pass of the event loop, in steady state

void RowPerPass(benchmark::State& State) {
  TRig Rig(WindowWidth, WindowHeight);
  for (int I = 0; I < 1000; ++I) Rig.Record();
  Rig.Settle();
  for (auto _ : State) {
    Rig.Record();
    QApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(RowPerPass)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void RowPerPassPeer(benchmark::State& State) {
  TPeer Peer;
  for (int I = 0; I < 1000; ++I) Peer.Append();
  Peer.Settle();
  for (auto _ : State) {
    Peer.Append();
    QApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(RowPerPassPeer)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// ---- clearing rows the view shows

// Answers the Clear question Yes as soon as it is up.
struct TYesToClear {
  QTimer Answer;
  TYesToClear() {
    QObject::connect(&Answer, &QTimer::timeout, [] {
      if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        if (Box->isVisible()) Box->button(QMessageBox::Yes)->click();
    });
    Answer.start(0);
  }
};

void ClearRows(benchmark::State& State) {
  TRig Rig(WindowWidth, WindowHeight);
  TYesToClear Yes;
  for (auto _ : State) {
    State.PauseTiming();
    for (long I = 0; I < State.range(0); ++I) Rig.Record();
    Rig.Settle();
    State.ResumeTiming();
    Rig.Clear()->Click();
    QApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(ClearRows)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The peer's fastest way: the rows dropped in one call, the first one put back.
void ClearRowsPeer(benchmark::State& State) {
  TPeer Peer;
  for (auto _ : State) {
    State.PauseTiming();
    for (long I = 0; I < State.range(0); ++I) Peer.Append();
    Peer.Settle();
    State.ResumeTiming();
    Peer.Table->setRowCount(0);
    Peer.Table->setRowCount(1);
    Peer.Table->selectRow(0);
    Peer.Count->setText("Records: 0");
    QApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(ClearRowsPeer)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// ---- a dispatch to the window recorder, stack capture off and on

[[gnu::noinline]] void Deep(int Depth) {
  if (Depth == 0) throw vcl::Exception("Disk not ready");
  Deep(Depth - 1);
  benchmark::ClobberMemory();
}

void DispatchToWindow(benchmark::State& State) {
  TRig Rig(WindowWidth, WindowHeight);
  Rig.Record();
  Rig.Settle();
  vcl::SetStackCapture(State.range(0) != 0);
  for (auto _ : State) {
    vcl::Application->InvokeHandler(Rig.Main.get(), [] { Deep(8); });
    QApplication::processEvents();
  }
  vcl::SetStackCapture(false);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(DispatchToWindow)->ArgName("stacks")->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The same two, paired: blocks of 20 dispatches with capture off and on take turns in one
// window, the first of each pair alternating, each block in processor time of the
// process; the counter is the median of the pairs' ratios, which other work on the
// machine moves far less than it moves two separate medians.
double ProcessCpuMicros() {
  timespec T{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) * 1e6 + static_cast<double>(T.tv_nsec) / 1e3;
}

void DispatchStacksPaired(benchmark::State& State) {
  TRig Rig(WindowWidth, WindowHeight);
  Rig.Record();
  Rig.Settle();
  auto Block = [&](bool On) {
    vcl::SetStackCapture(On);
    const double Start = ProcessCpuMicros();
    for (int I = 0; I < 20; ++I) {
      vcl::Application->InvokeHandler(Rig.Main.get(), [] { Deep(8); });
      QApplication::processEvents();
    }
    return ProcessCpuMicros() - Start;
  };
  std::vector<double> Ratios;
  for (auto _ : State) {
    const bool OnFirst = Ratios.size() % 2 == 1;
    const double First = Block(OnFirst), Second = Block(!OnFirst);
    const double On = OnFirst ? First : Second, Off = OnFirst ? Second : First;
    if (Off > 0) Ratios.push_back(On / Off);
  }
  vcl::SetStackCapture(false);
  if (Ratios.empty()) return;
  std::nth_element(Ratios.begin(), Ratios.begin() + static_cast<long>(Ratios.size() / 2), Ratios.end());
  State.counters["on/off"] = Ratios[Ratios.size() / 2];
}
BENCHMARK(DispatchStacksPaired)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// ---- single rows, bursts, boxes, repaints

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

// A burst of range(0) rows with the display inhibited: the recordings alone (the
// repainting that follows is left out of the timing) against the recordings and the
// repainting, in the processor time of the process.
void BurstRecordsAlone(benchmark::State& State) {
  TRig Rig;
  Rig.Record();
  Rig.Settle();
  for (auto _ : State) {
    for (long I = 0; I < State.range(0); ++I) Rig.Record();
    State.PauseTiming();
    Rig.Settle();
    Rig.Grid()->SetRowCount(2);
    Rig.Settle();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BurstRecordsAlone)->Arg(5000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BurstWithRepaint(benchmark::State& State) {
  TRig Rig;
  Rig.Record();
  Rig.Settle();
  for (auto _ : State) {
    for (long I = 0; I < State.range(0); ++I) Rig.Record();
    Rig.Settle();
    State.PauseTiming();
    Rig.Grid()->SetRowCount(2);
    Rig.Settle();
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
  Rig.Settle();
  auto* W = dynamic_cast<vcl::TForm*>(Rig.Main->FindComponent("QuarvelWindow"));
  for (auto _ : State) W->Handle()->repaint();
}
BENCHMARK(RepaintWindow)->Arg(100)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The medians of the contenders side by side, and the goals.
class TRatios : public quarvel_bench::TMedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Times are in each benchmark's unit: microseconds for rows and dispatches,
    // milliseconds for clearing.
    const double Row = FCpu["RowPerPass"], Peer = FCpu["RowPerPassPeer"];
    std::printf("\nmedians, processor time of the process:\n");
    std::printf("  row per loop pass       %9.1f us   peer QTableWidget %9.1f us   ratio %.3fx\n", Row, Peer,
                Peer > 0 ? Row / Peer : 0.0);
    for (const char* N : {"1000", "5000"}) {
      const double Ours = FReal[std::string("ClearRows/") + N], Theirs = FReal[std::string("ClearRowsPeer/") + N];
      std::printf("  clear %5s rows (real) %9.2f ms   peer setRowCount  %9.2f ms   ratio %.2fx\n", N, Ours, Theirs,
                  Theirs > 0 ? Ours / Theirs : 0.0);
    }
    const double Off = FCpu["DispatchToWindow/stacks:0"], On = FCpu["DispatchToWindow/stacks:1"];
    std::printf("  dispatch to the window  %9.1f us stacks off, %9.1f us stacks on   ratio %.3fx\n", Off, On,
                Off > 0 ? On / Off : 0.0);
    const double Paired = FCounters["on/off"];
    std::printf("  the same, paired blocks taking turns: median ratio %.3fx\n", Paired);
    std::printf("\ngoals:\n");
    Goal("row per loop pass at most 0.1 ms of processor time", Row > 0 && Row <= 100);
    Goal("clear of 5,000 rows under 100 ms", FReal["ClearRows/5000"] > 0 && FReal["ClearRows/5000"] < 100);
    Goal("dispatch with stacks at most 1.2x without (paired)", Paired > 0 && Paired <= 1.2);
  }

 private:
  static void Goal(const char* What, bool Held) { std::printf("  %-52s %s\n", What, Held ? "held" : "MISSED"); }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> Args = quarvel_bench::InterleavedArgs(argc, argv);
  int Count = static_cast<int>(Args.size());
  vcl::StartWidgets();
  benchmark::Initialize(&Count, Args.data());
  TRatios Report;
  benchmark::RunSpecifiedBenchmarks(&Report);
  benchmark::Shutdown();
}
