// Started by the ending tests as a process of its own: an active hub with a file
// recorder and the real exception box (offscreen). A first exception's box comes up,
// a worker raises COUNT more while it waits, and then the process is asked to end one
// way while the box still waits.
// usage: hub_ending_child MODE LOG COUNT
//   MODE: sigterm | sighup | sigint | quit | exit | terminate | terminate-thread
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "hub/VmExcept.h"
#include "logfile/vmFile.h"
#include "support/CrashChild.h"
#include "vcl/core/Application.h"
#include "vcl/core/Threads.h"

namespace {

[[gnu::noinline]] void Thrower() { throw std::runtime_error("nobody catches this"); }
[[gnu::noinline]] void NothingCatches() noexcept { Thrower(); }

void End(const std::string& Mode) {
  if (Mode == "sigterm") ::kill(::getpid(), SIGTERM);
  if (Mode == "sighup") ::kill(::getpid(), SIGHUP);
  if (Mode == "sigint") ::kill(::getpid(), SIGINT);
  if (Mode == "quit") QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  // As Qt does when the display connection is lost: exit() from inside the box's loop.
  if (Mode == "exit") QMetaObject::invokeMethod(qApp, [] { std::exit(1); }, Qt::QueuedConnection);
  if (Mode == "terminate") QMetaObject::invokeMethod(qApp, [] { NothingCatches(); }, Qt::QueuedConnection);
  if (Mode == "terminate-thread") std::thread([] { Thrower(); }).join();
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 4) return 2;
  const std::string Mode = Argv[1];
  const int Count = std::atoi(Argv[3]);
  rlimit NoCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &NoCore);

  vcl::Application->Initialize();
  VmExcept::TVelmar Hub(nullptr);
  vmFile::TVelmarFile File(nullptr);
  File.SetFileName(Argv[2]);
  quarvel_test::WriteEveryField(File);
  File.SetActive(true);
  Hub.SetLogFile(&File);
  Hub.SetActive(true);

  std::thread Worker;
  QTimer::singleShot(0, [] { vcl::Application->InvokeHandler(nullptr, [] { throw vcl::Exception("first"); }); });
  // Once the box is up, the worker floods and then the process is asked to end.
  QTimer Watch;
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) || Worker.joinable()) return;
    Worker = std::thread([&] {
      for (int I = 0; I < Count; ++I)
        vcl::GuardThread([I] { throw vcl::Exception("w" + std::to_string(I)); })();
      End(Mode);
    });
  });
  Watch.start(10);
  const int Code = QApplication::exec();
  if (Worker.joinable()) Worker.join();
  std::printf("exec returned %d\n", Code);
  return Code;
}
