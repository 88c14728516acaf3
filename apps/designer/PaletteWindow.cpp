// The designer's palette window: one tab per palette page, one button per class with its
// palette bitmap.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <map>
#include <memory>

#include "Designer.h"
#include "Picture.h"

// Shows the palette with one tab per page, in the order the pages first appear. With a Screenshot
// path it saves one PNG grab instead of running the event loop, and returns 0, or 1 when the file
// cannot be written.
int ShowPaletteWindow(designer::TDesigner& Designer, int argc, char** argv, const std::string& Screenshot) {
  // Without a display (or for a screenshot) Qt draws off the screen.
  if (!Screenshot.empty() || (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // A QApplication is made only when none exists. Own is declared before Window, so the window is
  // destroyed first, while its application still exists.
  std::unique_ptr<QApplication> Own;
  if (!QApplication::instance()) Own = std::make_unique<QApplication>(argc, argv);

  QWidget Window;
  Window.setWindowTitle("Quarvel designer - component palette");
  auto* Layout = new QVBoxLayout(&Window);
  auto* Tabs = new QTabWidget(&Window);
  Layout->addWidget(Tabs);
  std::map<std::string, QHBoxLayout*> Pages;
  for (const designer::TPaletteEntry& E : Designer.Palette()) {
    // operator[] inserts a null pointer for a page not yet seen, so the first entry of each page
    // creates its tab and row.
    QHBoxLayout*& Row = Pages[E.Page];
    if (!Row) {
      auto* Page = new QWidget(Tabs);
      Row = new QHBoxLayout(Page);
      Row->setAlignment(Qt::AlignLeft);
      Tabs->addTab(Page, QString::fromStdString(E.Page));
    }
    auto* Button = new QToolButton(Tabs);
    QString Name = QString::fromStdString(std::string(E.Class->ClassName));
    Button->setText(Name);
    Button->setToolTip(Name + " (" + QString::fromStdString(E.Bitmap) + ")");
    Button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    if (E.Picture) {
      Button->setIcon(QIcon(QPixmap::fromImage(designer::ToImage(*E.Picture))));
      Button->setIconSize(QSize(48, 48));  // each pixel twice, as the designer's large palette
    }
    Row->addWidget(Button);
  }
  if (Pages.empty()) Layout->addWidget(new QLabel("The packages offer no components.", &Window));
  Window.resize(Window.sizeHint().expandedTo(QSize(360, 120)));

  if (!Screenshot.empty()) {
    Window.show();
    // Lets the shown window lay itself out and paint before grab reads it.
    QApplication::processEvents();
    if (!Window.grab().save(QString::fromStdString(Screenshot), "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", qPrintable(QCoreApplication::applicationName()), Screenshot.c_str());
      return 1;
    }
    // On success only the path goes to standard output.
    std::printf("%s\n", Screenshot.c_str());
    return 0;
  }
  Window.show();
  return QApplication::exec();
}
