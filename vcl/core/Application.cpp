#include "Application.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "vcl/core/Crash.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/Threads.h"
#include "vcl/core/TypInfo.h"

namespace vcl {

namespace {

std::string ReadExeName() {
  std::error_code Ec;
  std::filesystem::path P = std::filesystem::read_symlink("/proc/self/exe", Ec);
  return Ec ? std::string() : P.string();
}

void PrintException(Exception& E) {
  std::fprintf(stderr, "%s\n", E.Message().c_str());
  std::fflush(stderr);
}

// Whatever was thrown, as the platform's exception: a std::exception by its what().
Exception AsException(const std::exception_ptr& P) {
  try {
    std::rethrow_exception(P);
  } catch (Exception& E) {
    return E;
  } catch (std::exception& Other) {
    return Exception(Other.what());
  } catch (...) {
    return Exception("Unknown exception");
  }
}

TApplication TheApplication(nullptr);

// The sender of an exception that nothing caught: its class says so in the record.
class TUncaught : public TObject {
 public:
  const TMetaClass& ClassType() const override {
    static const TMetaClass Meta{"std::terminate", &typeid(TUncaught), &TObject::StaticClass()};
    return Meta;
  }
};

std::terminate_handler PreviousTerminate = nullptr;

// An exception that nothing catches is recorded before the process ends as it would
// have: on the main thread through the whole dispatch, elsewhere into the log files
// only, since the display and the window belong to the main thread.
[[noreturn]] void OnTerminate() noexcept {
  static std::atomic<bool> Entered{false};
  if (!Entered.exchange(true)) {
    if (std::exception_ptr P = std::current_exception()) {
      TUncaught Sender;
      try {
        if (IsMainThread()) {
          const bool Recorded = static_cast<bool>(Application->OnException());
          Application->InvokeHandler(&Sender, [&] { std::rethrow_exception(P); });
          if (Recorded) NoteRecordedTermination();
        } else if (TExceptionEvent Record = Application->OnRecordOnly()) {
          Exception E = AsException(P);
          Record(&Sender, &E);
          NoteRecordedTermination();
        }
      } catch (...) {
      }
    }
  }
  if (PreviousTerminate) PreviousTerminate();
  std::abort();
}

[[maybe_unused]] const bool TerminateInstalled = [] {
  PreviousTerminate = std::set_terminate(OnTerminate);
  return true;
}();

}  // namespace

TApplication* const Application = &TheApplication;

const TMetaClass& TApplication::StaticClass() {
  static const TMetaClass Meta{"TApplication", &typeid(TApplication), &TComponent::StaticClass()};
  return Meta;
}
const TMetaClass& TApplication::ClassType() const { return StaticClass(); }

TApplication::TApplication(TComponent* AOwner)
    : TComponent(AOwner), FExeName(ReadExeName()) {
  std::filesystem::path P(FExeName);
  FTitle = P.stem().string();
}

void TApplication::HandleException(TObject* Sender) {
  auto Dispatch = [&](Exception& E) {
    if (FOnException)
      FOnException(Sender, &E);
    else
      ShowException(&E);
  };
  if (!std::current_exception()) return;
  try {
    throw;
  } catch (Exception& E) {
    Dispatch(E);
  } catch (std::exception& Other) {
    Exception E(Other.what());
    Dispatch(E);
  } catch (...) {
    Exception E("Unknown exception");
    Dispatch(E);
  }
}

bool TApplication::StackCapture() const noexcept { return vcl::StackCapture(); }
void TApplication::SetStackCapture(bool Value) { vcl::SetStackCapture(Value); }

void TApplication::SetCrashRecording(bool Value) {
  FCrashRecording = Value;
  InstallCrashHandlers(Value);
  PrepareCrashRecord();
}

void TApplication::SetCrashPreparation(std::function<void()> Prepare) {
  FPrepareCrash = std::move(Prepare);
  PrepareCrashRecord();
}

void TApplication::PrepareCrashRecord() {
  if (FCrashRecording && FPrepareCrash) FPrepareCrash();
}

void TApplication::ShowException(Exception* E) {
  if (!E) return;
  // An empty display means the standard one, so that a replaced display can be undone.
  if (FDisplay)
    FDisplay(*E);
  else
    PrintException(*E);
}

void TApplication::HandleEscaped(TObject* Sender) noexcept {
  // Called inside the boundary's catch block: the exception in flight is the escaped one.
  std::exception_ptr Escaped = std::current_exception();
  std::exception_ptr Failure;
  try {
    HandleException(Sender);
    return;
  } catch (...) {
    Failure = std::current_exception();
  }
  // The handling itself failed (a log that cannot be written): show that failure.
  try {
    try {
      std::rethrow_exception(Failure);
    } catch (Exception& E) {
      ShowException(&E);
    } catch (std::exception& Other) {
      Exception E(Other.what());
      ShowException(&E);
    } catch (...) {
      Exception E("Unknown exception");
      ShowException(&E);
    }
    return;
  } catch (...) {
  }
  // Even the display failed: standard error is the last place left, and the loop goes on.
  Exception Original = AsException(Escaped);
  Exception Shown = AsException(Failure);
  PrintException(Original);
  if (Shown.Message() != Original.Message()) PrintException(Shown);
}

}  // namespace vcl
