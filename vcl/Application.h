// The application object: its title and executable, its exception event, and the
// boundary where an exception escaping an event handler is caught and handled.
#pragma once

#include <functional>
#include <string>

#include "Classes.h"
#include "Events.h"
#include "Export.h"
#include "SysUtils.h"

namespace vcl {

class TForm;

using TExceptionEvent = TEvent<TObject*, Exception*>;

class QUARVEL_EXPORT TApplication : public TComponent {
 public:
  using TExceptionDisplay = std::function<void(Exception&)>;

  explicit TApplication(TComponent* AOwner);

  // Defaults to the executable's file name without its extension.
  const std::string& Title() const noexcept { return FTitle; }
  void SetTitle(std::string Value) { FTitle = std::move(Value); }
  // Full path of the running executable.
  const std::string& ExeName() const noexcept { return FExeName; }
  TForm* MainForm() const noexcept { return FMainForm; }
  void SetMainForm(TForm* Value) { FMainForm = Value; }

  const TExceptionEvent& OnException() const noexcept { return FOnException; }
  void SetOnException(TExceptionEvent Value) { FOnException = std::move(Value); }

  // Called inside a catch block: hands the exception in flight to OnException, or shows
  // it when no handler is installed. A std::exception of another kind arrives wrapped
  // in an Exception with its what(); anything else as "Unknown exception".
  void HandleException(TObject* Sender);
  // The platform's standard display of an exception.
  void ShowException(Exception* E);
  // Where ShowException sends the exception; standard error until a window can show it.
  // An empty display restores standard error.
  void SetExceptionDisplay(TExceptionDisplay Display) { FDisplay = std::move(Display); }
  // The display in place, so that whoever replaces it for a while can put it back.
  const TExceptionDisplay& ExceptionDisplay() const noexcept { return FDisplay; }

  // Runs an event handler of Sender. Whatever escapes it is handled here, so no
  // exception leaves the event loop; a failure of the handling itself is shown.
  // A handler that releases its own sender before it throws hands on no sender.
  template <class F>
  void InvokeHandler(TObject* Sender, F&& Handler) {
    TObjectRef Guard(Sender);
    try {
      std::forward<F>(Handler)();
    } catch (...) {
      HandleEscaped(Guard.Get());
    }
  }

  const TMetaClass& ClassType() const override;
  static const TMetaClass& StaticClass();

 private:
  void HandleEscaped(TObject* Sender) noexcept;

  std::string FExeName;
  std::string FTitle;
  TForm* FMainForm = nullptr;
  TExceptionEvent FOnException;
  TExceptionDisplay FDisplay;
};

QUARVEL_EXPORT extern TApplication* const Application;

}  // namespace vcl
