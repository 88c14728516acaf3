// Stack capture where an exception is thrown. Off by default; while on, every throw
// through the C++ runtime's throw entry point (ours, the standard library's and other
// libraries' alike) records the thrower's stack, and the handling side finds it again
// for the exception in flight.
#pragma once

#include <memory>
#include <vector>

#include "vcl/core/Export.h"

namespace vcl {

// Return addresses, innermost first.
using TStackFrames = std::vector<void*>;

QUARVEL_EXPORT void SetStackCapture(bool On) noexcept;
QUARVEL_EXPORT bool StackCapture() noexcept;

// Inside a catch block: the stack captured where the exception in flight was thrown;
// null when capture was off then, or when the exception never passed the throw (made by
// std::make_exception_ptr).
QUARVEL_EXPORT std::shared_ptr<const TStackFrames> CurrentExceptionStack();

// Whatever a worker hands to the main thread carries its stack along: the exception's
// own may be gone from the capture's memory by the time the main thread handles it.
// Set while the main thread handles a handed-over exception; read by the handling.
QUARVEL_EXPORT void SetHandedOverStack(std::shared_ptr<const TStackFrames> Stack) noexcept;
QUARVEL_EXPORT std::shared_ptr<const TStackFrames> HandedOverStack() noexcept;

}  // namespace vcl
