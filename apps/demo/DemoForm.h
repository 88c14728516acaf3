// The demo's main form: buttons that raise exceptions of several kinds, one of them
// late, from a timer.
#pragma once

#include <deque>
#include <string>

#include "vcl/core/SysUtils.h"
#include "vcl/visual/Forms.h"

class TDemoForm : public vcl::TForm {
 public:
  explicit TDemoForm(vcl::TComponent* AOwner) : vcl::TForm(AOwner) {}

  // The messages the next clicks of RaiseButton raise, in order; once they are used up,
  // a click raises a message of its own.
  void SetNextMessage(std::string Message) { FMessages.push_back(std::move(Message)); }
  int Raised() const noexcept { return FRaised; }

  // Each ends the process the way its name says, after the demo switched crash
  // recording on for the crashes; "segv", "abort", "fpe", "overflow".
  static void Crash(const std::string& How);
  // Raises Message in a worker thread, whose exception the main thread dispatches;
  // returns once the thread has ended and its exception was dispatched.
  static void RaiseInThread(const std::string& Message);
  // Raises Message in a plain std::thread that nothing guards: std::terminate, which
  // ends the process from that thread; returns at once.
  static void RaiseUncaught(const std::string& Message);
  // Keeps the main thread from its event loop for Seconds: the window stops answering.
  static void Freeze(double Seconds);

  void RaiseButtonClick(vcl::TObject* Sender);
  void StdButtonClick(vcl::TObject* Sender);
  void MultiLineButtonClick(vcl::TObject* Sender);
  void MarkupButtonClick(vcl::TObject* Sender);
  void DelayedButtonClick(vcl::TObject* Sender);
  void DelayTimerTimer(vcl::TObject* Sender);
  void ThreadButtonClick(vcl::TObject* Sender);
  void TerminateButtonClick(vcl::TObject* Sender);
  void CrashButtonClick(vcl::TObject* Sender);
  void FreezeButtonClick(vcl::TObject* Sender);
  void Velmar1AfterExcept(vcl::TObject* Sender, vcl::Exception* E);

  const vcl::TMetaClass& ClassType() const override;
  static const vcl::TMetaClass& StaticClass();

 private:
  std::deque<std::string> FMessages;
  int FRaised = 0;
};
