// Exceptions that carry another. A framework that moves an exception from one thread to
// another may wrap it in one of its own (Qt's QtConcurrent does); what is handled and
// recorded is the exception that was thrown, with its class, its message and its stack.
#pragma once

#include <exception>

#include "vcl/core/Export.h"

namespace vcl {

// Given an exception, the one it carries; null when it carries none.
using TExceptionCarrier = std::exception_ptr (*)(const std::exception_ptr& P);

// The platform's visual half installs the carrier for Qt's wrapper; the core knows none.
QUARVEL_EXPORT void SetExceptionCarrier(TExceptionCarrier Carrier) noexcept;

// P, or the exception it carries (and that one's, a few levels deep at most).
QUARVEL_EXPORT std::exception_ptr CarriedException(std::exception_ptr P) noexcept;

}  // namespace vcl
