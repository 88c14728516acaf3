#include "Application.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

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
