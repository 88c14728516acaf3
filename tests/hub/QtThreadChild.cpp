// A plain Qt application whose worker, a QThread of its own class, lets an exception
// escape run(): Qt ends the process (std::terminate), and before it ends every recorder
// that outlives it has the record. Either the worker is unguarded, or its body runs
// under vcl::GuardQt and the application goes on to quit normally.
// usage: hub_qt_thread_child unguarded|guarded LOG SYSLOG-SOCKET SPOOL
#include <QThread>
#include <QTimer>
#include <cstring>
#include <stdexcept>

#include "hub/VmExcept.h"
#include "journal/vmJournal.h"
#include "logfile/vmFile.h"
#include "vcl/visual/QtAdoption.h"

class CatalogueLoader : public QThread {
  Q_OBJECT

 public:
  explicit CatalogueLoader(bool Guarded) : FGuarded(Guarded) {}

 protected:
  void run() override {
    if (FGuarded)
      vcl::GuardQt(this, [] { Load(); })();
    else
      Load();
  }

 private:
  static void Load() { throw std::runtime_error("catalogue unreadable"); }
  bool FGuarded;
};

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const bool Guarded = std::strcmp(argv[1], "guarded") == 0;
  vcl::TQtApplication App(argc, argv);
  vcl::TComponent Exceptions(nullptr);
  auto* Hub = new VmExcept::TVelmar(&Exceptions);
  auto* File = new vmFile::TVelmarFile(&Exceptions);
  File->SetFileName(argv[2]);
  auto* Journal = new vmJournal::TVelmarJournal(&Exceptions);
  Journal->SetFormat(vmJournal::jfSyslog);
  Journal->SetSocketPath(argv[3]);
  Journal->SetSpoolFileName(argv[4]);
  for (VmExcept::TFieldSelection* S :
       {static_cast<VmExcept::TFieldSelection*>(File), static_cast<VmExcept::TFieldSelection*>(Journal)}) {
    S->SetWriteObjClass(true);
    S->SetWriteComponent(true);
    S->SetWriteExceptMsg(true);
  }
  File->SetActive(true);
  Hub->SetLogFile(File);
  Journal->SetVelmar(Hub);
  Journal->SetActive(true);
  Hub->SetActive(true);
  // Nobody answers boxes here: the display goes to standard error.
  vcl::Application->SetExceptionDisplay({});

  CatalogueLoader Loader(Guarded);
  Loader.setObjectName("catalogue loader");
  // Guarded, the thread ends cleanly and the application quits once the record is made.
  QObject::connect(&Loader, &QThread::finished, &App, [] { QTimer::singleShot(200, qApp, &QCoreApplication::quit); });
  Loader.start();
  const int Status = App.exec();
  Loader.wait();
  return Status;
}

#include "QtThreadChild.moc"
