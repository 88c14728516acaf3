// Started by the freeze tests as a process of its own: an active hub with a file
// recorder, a list window and (given a socket) a journal recorder, freeze detection at
// 1 s, then the event loop doing one thing for about 3 s, then quitting.
// usage: hub_freeze_child MODE LOG [SYSLOG-SOCKET]
//   block    the main thread blocks for 3 s in BlockedHere, out of the loop
//   busy     the loop works for 3 s in slices of 50 ms, turning in between
//   modal    a modal box waits 3 s, then closes
//   startup  the main thread blocks for 3 s before the loop first runs
//   idle     the loop idles for 6 s (the test stops the process meanwhile)
//   hang     the main thread blocks for 60 s (the test kills it)
// After the loop the list window's messages are printed, one a line, after "rows:".
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "hub/VmExcept.h"
#include "journal/vmJournal.h"
#include "logfile/vmFile.h"
#include "support/CrashChild.h"
#include "vcl/core/Application.h"
#include "vcl/core/Windows.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/Grids.h"
#include "window/vmWindow.h"

namespace {

volatile int Sink = 0;

// The frame the freeze record must name; the work after the call keeps it on the stack.
[[gnu::noinline]] void BlockedHere(int Seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  Sink = Sink + 1;
}

[[gnu::noinline]] void Work(std::chrono::milliseconds For) {
  const auto End = std::chrono::steady_clock::now() + For;
  while (std::chrono::steady_clock::now() < End) Sink = Sink + 1;
}

void Say(const char* Text) {
  std::printf("%s\n", Text);
  std::fflush(stdout);
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 3) return 2;
  const std::string Mode = Argv[1];
  vcl::Application->Initialize();
  vcl::Application->SetFreezeDetection(1);

  vcl::TForm Main(nullptr);
  VmExcept::TVelmar Hub(&Main);
  vmFile::TVelmarFile File(&Main);
  File.SetFileName(Argv[2]);
  quarvel_test::WriteEveryField(File);
  File.SetActive(true);
  vmWindow::TVelmarWindow Window(&Main);
  Window.SetActive(true);
  Hub.SetLogFile(&File);
  Hub.SetLogWindow(&Window);
  Hub.SetActive(true);
  vmJournal::TVelmarJournal Journal(&Main);
  if (Argc > 3) {
    Journal.SetFormat(vmJournal::jfSyslog);
    Journal.SetSocketPath(Argv[3]);
    Journal.SetSpoolFileName(std::string(Argv[2]) + ".spool");
    Journal.SetVelmar(&Hub);
    Journal.SetActive(true);
  }
  vcl::Application->SetMainForm(&Main);

  if (Mode == "startup") BlockedHere(3);

  // The loop has turned for a while before the test's step, and turns for a while after.
  QTimer::singleShot(300, [&] {
    Say("ready");
    if (Mode == "block") {
      BlockedHere(3);
    } else if (Mode == "hang") {
      BlockedHere(60);
    } else if (Mode == "busy") {
      auto* Busy = new QTimer(qApp);
      const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      QObject::connect(Busy, &QTimer::timeout, [Busy, End] {
        Work(std::chrono::milliseconds(50));
        if (std::chrono::steady_clock::now() > End) Busy->stop();
      });
      Busy->start(0);
    } else if (Mode == "modal") {
      QTimer::singleShot(3000, [] {
        for (QWidget* W : QApplication::topLevelWidgets())
          if (auto* Box = qobject_cast<QMessageBox*>(W); Box && Box->isVisible()) Box->done(0);
      });
      vcl::Application->MessageBox("Waiting for 3 s", "Freeze test", vcl::MB_OK);
    }
  });
  QTimer::singleShot(Mode == "idle" ? 6300 : 4800, [&] { Main.Close(); });
  Main.Show();
  vcl::Application->Run();
  vcl::Application->SetFreezeDetection(0);

  // Rows reach the list window once the loop turns: the grid holds what it got.
  std::printf("rows:\n");
  if (auto* List = dynamic_cast<vcl::TForm*>(Main.FindComponent("QuarvelWindow")))
    for (int I = 0; I < List->ComponentCount(); ++I)
      if (auto* Grid = dynamic_cast<vcl::TStringGrid*>(List->Components(I)))
        for (int Row = Grid->FixedRows(); Row < Grid->RowCount(); ++Row)
          std::printf("%s|%s\n", Grid->Cells(VmExcept::fdClass, Row).c_str(),
                      Grid->Cells(VmExcept::fdMessage, Row).substr(0, Grid->Cells(VmExcept::fdMessage, Row).find('\n')).c_str());
  std::fflush(stdout);
  return 0;
}
