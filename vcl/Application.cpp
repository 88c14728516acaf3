/*
 * Reads the executable's path at construction and takes the title from it; an exception escaping a
 * handler is rethrown, turned into an Exception and sent to OnException, or without one to
 * ShowException, which uses the installed display or standard error. HandleEscaped catches a
 * failure of that handling and shows it.
 */
#include "Application.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "TypInfo.h"

namespace vcl {

namespace {

std::string ReadExeName() {
  std::error_code Ec;
  std::filesystem::path P = std::filesystem::read_symlink("/proc/self/exe", Ec);
  // On failure (no /proc, say) the name is empty, and so is the title taken from it.
  return Ec ? std::string() : P.string();
}

void PrintException(Exception& E) {
  std::fprintf(stderr, "%s\n", E.Message().c_str());
  std::fflush(stderr);
}

// The one instance, with no owner, that Application points to.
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
  // A bare throw with nothing in flight would call std::terminate.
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

void TApplication::HandleEscaped(TObject* Sender) {
  try {
    // An OnException handler that throws lands in these handlers, and its exception is shown
    // instead.
    HandleException(Sender);
  } catch (Exception& E) {
    ShowException(&E);
  } catch (std::exception& Other) {
    Exception E(Other.what());
    ShowException(&E);
  } catch (...) {
    Exception E("Unknown exception");
    ShowException(&E);
  }
}

}  // namespace vcl
