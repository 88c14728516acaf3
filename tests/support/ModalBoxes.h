// Shared by the visual tests: the modal message box that the code under test opens is
// found and answered from a timer while it waits, as a user would answer it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "vcl/visual/Controls.h"

namespace quarvel_test {

struct TBoxSeen {
  std::string Title;
  std::string Text;
  Qt::TextFormat Format = Qt::AutoText;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  std::vector<QMessageBox::StandardButton> Buttons;  // left to right as added
  QMessageBox::StandardButton Default = QMessageBox::NoButton;
};

// How a box is answered: a button pressed, or the box closed without an answer.
enum class TAnswerKind { Press, Close, Escape };
struct TAnswer {
  TAnswerKind Kind = TAnswerKind::Press;
  QMessageBox::StandardButton Button = QMessageBox::NoButton;
};

inline void AnswerBox(QMessageBox& Box, const TAnswer& A) {
  switch (A.Kind) {
    case TAnswerKind::Press:
      if (QAbstractButton* B = Box.button(A.Button)) B->click();
      break;
    case TAnswerKind::Close: Box.close(); break;
    case TAnswerKind::Escape: Box.reject(); break;
  }
}

class TBoxAnswerer {
 public:
  // Step runs on every tick while a box is up; it returns true once it answered it.
  using TStep = std::function<bool(QMessageBox& Box)>;

  TBoxAnswerer() {
    vcl::StartWidgets();  // the timer needs Qt's application object
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    FTimer.start(5);
  }
  // Every box that comes up is answered A.
  explicit TBoxAnswerer(TAnswer A) : TBoxAnswerer() {
    FStep = [A](QMessageBox& Box) {
      AnswerBox(Box, A);
      return true;
    };
  }
  explicit TBoxAnswerer(TStep Step) : TBoxAnswerer() { FStep = std::move(Step); }

  const std::vector<TBoxSeen>& Seen() const { return FSeen; }

 private:
  void Tick() {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!Box || !Box->isVisible()) return;
    if (Box != FCurrent) {
      FCurrent = Box;
      TBoxSeen S;
      S.Title = Box->windowTitle().toStdString();
      S.Text = Box->text().toStdString();
      S.Format = Box->textFormat();
      S.Icon = Box->icon();
      for (QAbstractButton* B : Box->buttons()) S.Buttons.push_back(Box->standardButton(B));
      std::sort(S.Buttons.begin(), S.Buttons.end());
      if (QPushButton* D = Box->defaultButton()) S.Default = Box->standardButton(D);
      FSeen.push_back(S);
    }
    if (FStep && FStep(*Box)) FCurrent = nullptr;
  }

  QTimer FTimer;
  TStep FStep;
  QPointer<QMessageBox> FCurrent;
  std::vector<TBoxSeen> FSeen;
};

// Delivers events until Done() holds or Ms milliseconds have passed.
inline bool ProcessEventsUntil(const std::function<bool()>& Done, int Ms = 5000) {
  QElapsedTimer T;
  T.start();
  while (!Done()) {
    if (T.elapsed() > Ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace quarvel_test
