// Events: a handler bound to an object. Assigned from a lambda, or bound to a
// named method of a form, in which case the name is what a form file stores.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <utility>

#include "vcl/core/Export.h"

namespace vcl {

class TObject;
class Exception;

// Exported, so that the type information of an event type is one across modules.
template <class... Args>
class QUARVEL_EXPORT TEvent {
 public:
  using TCode = std::function<void(Args...)>;

  TEvent() = default;
  template <class F>
    requires std::invocable<F&, Args...> && (!std::same_as<std::remove_cvref_t<F>, TEvent>)
  TEvent(F&& Code) : FCode(std::forward<F>(Code)) {}
  TEvent(std::string MethodName, TCode Code) : FCode(std::move(Code)), FMethodName(std::move(MethodName)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(FCode); }
  // Runs a copy: a handler that assigns or clears its own event, or releases the
  // object that holds it, still runs to its end on code that stays alive.
  void operator()(Args... A) const {
    TCode Code = FCode;
    Code(A...);
  }
  // Name of the form's method this event is bound to; empty for a lambda or no handler.
  const std::string& MethodName() const noexcept { return FMethodName; }

 private:
  TCode FCode;
  std::string FMethodName;
};

using TNotifyEvent = TEvent<TObject*>;

}  // namespace vcl
