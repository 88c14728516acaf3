// The window recorder on real widgets: a main form with a hub, a recorder and a button
// that raises; the list window is read back from its platform objects and its widgets.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hub/VmExcept.h"
#include "support/ModalBoxes.h"
#include "vcl/core/Application.h"
#include "vcl/visual/ComCtrls.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/Grids.h"
#include "vcl/visual/StdCtrls.h"
#include "window/vmWindow.h"

namespace quarvel_test {

// The parts of a list window, found the way a user of the platform finds them.
struct TListWindow {
  vcl::TForm* Form = nullptr;
  vcl::TStatusBar* Bar = nullptr;
  vcl::TButton* Clear = nullptr;
  vcl::TStringGrid* Grid = nullptr;

  explicit operator bool() const { return Form && Bar && Clear && Grid; }
  QTableView* View() const { return static_cast<QTableView*>(Grid->Handle()); }
  QPushButton* ClearWidget() const { return static_cast<QPushButton*>(Clear->Handle()); }
  // The texts the status bar shows, left to right.
  std::vector<std::string> PanelLabels() const {
    QList<QLabel*> Labels = Bar->Handle()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    std::sort(Labels.begin(), Labels.end(), [](QLabel* A, QLabel* B) { return A->x() < B->x(); });
    std::vector<std::string> Texts;
    for (QLabel* L : Labels) Texts.push_back(L->text().toStdString());
    return Texts;
  }
  std::string Row(int R) const {
    std::string S;
    for (int C = 0; C < Grid->ColCount(); ++C) S += Grid->Cells(C, R) + "|";
    return S;
  }
  // The record count as the status bar shows it.
  std::string Count() const { return Bar->Panels()->Items(1)->Text(); }

  static TListWindow Of(vcl::TForm* Form) {
    TListWindow W;
    W.Form = Form;
    if (!Form) return W;
    for (int I = 0; I < Form->ComponentCount(); ++I) {
      if (auto* B = dynamic_cast<vcl::TStatusBar*>(Form->Components(I))) W.Bar = B;
      if (auto* G = dynamic_cast<vcl::TStringGrid*>(Form->Components(I))) W.Grid = G;
    }
    if (W.Bar)
      for (int I = 0; I < W.Bar->ComponentCount(); ++I)
        if (auto* B = dynamic_cast<vcl::TButton*>(W.Bar->Components(I))) W.Clear = B;
    return W;
  }
  // The list window among the forms that exist, by its component name.
  static TListWindow Named(const std::string& Name) {
    for (int I = 0; I < vcl::Screen->FormCount(); ++I)
      if (vcl::Screen->Forms(I)->Name() == Name) return Of(vcl::Screen->Forms(I));
    return {};
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedTitle = vcl::Application->Title();
    FSavedDisplay = vcl::Application->ExceptionDisplay();
    FSavedHandler = vcl::Application->OnException();
    vcl::Application->SetTitle("shop");
    // The display records what it was asked to show; the modal one has tests of its own.
    vcl::Application->SetExceptionDisplay([this](vcl::Exception& E) { Shown.push_back(E.Message()); });

    Main = std::make_unique<vcl::TForm>(nullptr);
    Main->SetName("MainForm");
    vcl::Application->SetMainForm(Main.get());
    Hub = new VmExcept::TVelmar(Main.get());
    Hub->SetName("Velmar1");
    Hub->SetUserRemark("build 42");
    Recorder = NewRecorder(Main.get());
    Recorder->SetName("VelmarWindow1");
    Hub->SetLogWindow(Recorder);
    Hub->SetActive(true);
    Button = new vcl::TButton(Main.get());
    Button->SetName("SaveButton");
    Button->SetParent(Main.get());
    Button->SetOnClick([this](vcl::TObject*) { throw vcl::Exception(NextMessage); });
  }

  void TearDown() override {
    Main.reset();
    // Windows built with no main form belong to nobody; the test releases them.
    while (vcl::Screen->FormCount()) delete vcl::Screen->Forms(0);
    vcl::Application->SetMainForm(nullptr);
    vcl::Application->SetOnException(FSavedHandler);
    vcl::Application->SetExceptionDisplay(FSavedDisplay);
    vcl::Application->SetTitle(FSavedTitle);
  }

  static vmWindow::TVelmarWindow* NewRecorder(vcl::TComponent* Owner, bool AllFlags = true) {
    auto* R = new vmWindow::TVelmarWindow(Owner);
    if (AllFlags) {
      R->SetWriteCurrDate(true);
      R->SetWriteCurrTime(true);
      R->SetWriteUserName(true);
      R->SetWriteExeName(true);
      R->SetWriteObjClass(true);
      R->SetWriteComponent(true);
      R->SetWriteExceptMsg(true);
      R->SetWriteUserRemark(true);
    }
    R->SetActive(true);
    return R;
  }

  // An exception escapes the button's click and reaches the hub through the platform.
  void Raise(const std::string& Message) {
    NextMessage = Message;
    Button->Click();
  }

  TListWindow Window(const std::string& Name = "QuarvelWindow") const {
    return TListWindow::Of(dynamic_cast<vcl::TForm*>(Main ? Main->FindComponent(Name) : nullptr));
  }

  std::unique_ptr<vcl::TForm> Main;
  VmExcept::TVelmar* Hub = nullptr;
  vmWindow::TVelmarWindow* Recorder = nullptr;
  vcl::TButton* Button = nullptr;
  std::string NextMessage;
  std::vector<std::string> Shown;

 private:
  std::string FSavedTitle;
  vcl::TApplication::TExceptionDisplay FSavedDisplay;
  vcl::TExceptionEvent FSavedHandler;
};

}  // namespace quarvel_test
