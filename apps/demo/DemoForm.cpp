#include "DemoForm.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <vector>

#include "vcl/core/Application.h"
#include "vcl/core/Threads.h"

#include "vcl/core/Classes.h"
#include "vcl/core/TypInfo.h"
#include "vcl/visual/ExtCtrls.h"

const vcl::TMetaClass& TDemoForm::StaticClass() {
  static const vcl::TMetaClass Meta{"TDemoForm", &typeid(TDemoForm), &vcl::TForm::StaticClass(), vcl::Creator<TDemoForm>, {},
                                    {vcl::Method("RaiseButtonClick", &TDemoForm::RaiseButtonClick),
                                     vcl::Method("StdButtonClick", &TDemoForm::StdButtonClick),
                                     vcl::Method("MultiLineButtonClick", &TDemoForm::MultiLineButtonClick),
                                     vcl::Method("MarkupButtonClick", &TDemoForm::MarkupButtonClick),
                                     vcl::Method("DelayedButtonClick", &TDemoForm::DelayedButtonClick),
                                     vcl::Method("DelayTimerTimer", &TDemoForm::DelayTimerTimer),
                                     vcl::Method("ThreadButtonClick", &TDemoForm::ThreadButtonClick),
                                     vcl::Method("TerminateButtonClick", &TDemoForm::TerminateButtonClick),
                                     vcl::Method("CrashButtonClick", &TDemoForm::CrashButtonClick),
                                     vcl::Method("FreezeButtonClick", &TDemoForm::FreezeButtonClick),
                                     vcl::Method("Velmar1AfterExcept", &TDemoForm::Velmar1AfterExcept)}};
  return Meta;
}
const vcl::TMetaClass& TDemoForm::ClassType() const { return StaticClass(); }

[[maybe_unused]] static const bool Registered = (vcl::RegisterClass(TDemoForm::StaticClass()), true);

void TDemoForm::RaiseButtonClick(vcl::TObject*) {
  ++FRaised;
  std::string Message = "Something went wrong in the demo";
  if (!FMessages.empty()) {
    Message = std::move(FMessages.front());
    FMessages.pop_front();
  }
  throw vcl::Exception(Message);
}

// A standard library exception of another kind: it arrives carrying its what().
void TDemoForm::StdButtonClick(vcl::TObject*) {
  ++FRaised;
  std::vector<int> Empty;
  (void)Empty.at(3);
}

void TDemoForm::MultiLineButtonClick(vcl::TObject*) {
  ++FRaised;
  throw vcl::Exception("First line of the message\r\nsecond line\nthird line");
}

void TDemoForm::MarkupButtonClick(vcl::TObject*) {
  ++FRaised;
  throw vcl::Exception("<b>not bold</b> <script>alert('x')</script> & \"quoted\"");
}

// Starts the timer; its exception arrives a few seconds later, perhaps while a message
// box or the Clear question waits.
void TDemoForm::DelayedButtonClick(vcl::TObject*) {
  if (auto* Timer = dynamic_cast<vcl::TTimer*>(FindComponent("DelayTimer"))) Timer->SetEnabled(true);
}

void TDemoForm::DelayTimerTimer(vcl::TObject* Sender) {
  if (auto* Timer = dynamic_cast<vcl::TTimer*>(Sender)) Timer->SetEnabled(false);
  ++FRaised;
  throw vcl::Exception("Delayed exception from the timer");
}

void TDemoForm::Velmar1AfterExcept(vcl::TObject* Sender, vcl::Exception* E) {
  auto* C = dynamic_cast<vcl::TComponent*>(Sender);
  std::printf("dispatched: \"%s\" from %s\n", E->Message().c_str(), C ? C->Name().c_str() : "(no component)");
  std::fflush(stdout);
}

namespace {

class TDemoWorker : public vcl::TThread {
 public:
  explicit TDemoWorker(std::string Message) : FMessage(std::move(Message)) {}

 protected:
  void Execute() override { throw vcl::Exception(FMessage); }

 private:
  std::string FMessage;
};

[[gnu::noinline]] void Throw(const std::string& Message) { throw std::runtime_error(Message); }

volatile int Numerator = 1, Denominator = 0;
volatile int Depth = -1;

[[gnu::noinline]] int Recurse(int Level) {
  volatile char Frame[1024];
  Frame[0] = static_cast<char>(Level);
  if (Level == Depth) return 0;
  return Recurse(Level + 1) + Frame[0];
}

// Kept from the undefined-behaviour sanitizer, which would end the process its own way.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) int Divide() { return Numerator / Denominator; }
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void WriteTo(volatile int* Where) { *Where = 1; }

}  // namespace

void TDemoForm::RaiseInThread(const std::string& Message) {
  TDemoWorker Worker(Message);
  Worker.Start();
  Worker.WaitFor();  // the main thread's queue, and so the dispatch, runs meanwhile
}

void TDemoForm::RaiseUncaught(const std::string& Message) {
  // Not joined: the main thread goes on with its loop, so that a box waiting there closes
  // and what waits is recorded before the thread's exception ends the process.
  std::thread([Message] { Throw(Message); }).detach();
}

void TDemoForm::Crash(const std::string& How) {
  vcl::Application->SetCrashRecording(true);
  if (How == "abort") std::abort();
  if (How == "fpe") std::exit(Divide());
  if (How == "overflow") std::exit(Recurse(0));
  WriteTo(nullptr);
  std::exit(1);
}

void TDemoForm::ThreadButtonClick(vcl::TObject*) {
  ++FRaised;
  RaiseInThread("Raised in a worker thread");
}

void TDemoForm::TerminateButtonClick(vcl::TObject*) { RaiseUncaught("Nothing caught this exception"); }

void TDemoForm::CrashButtonClick(vcl::TObject*) { Crash("segv"); }

namespace {
volatile int Frozen = 0;
// Named, and kept out of line, so that the freeze record's frames show where it waits;
// the work after the call keeps its frame on the stack.
[[gnu::noinline]] void BlockMainThread(double Seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  Frozen = Frozen + 1;
}
}  // namespace

void TDemoForm::Freeze(double Seconds) { BlockMainThread(Seconds); }

void TDemoForm::FreezeButtonClick(vcl::TObject*) {
  if (vcl::Application->FreezeDetection() == 0) vcl::Application->SetFreezeDetection(2);
  Freeze(5);
}
