#include "Carried.h"

#include <atomic>

namespace vcl {

namespace {
std::atomic<TExceptionCarrier> Installed{nullptr};
// A wrapper that carries itself, or a chain gone wrong, ends the search here.
constexpr int MostLevels = 8;
}  // namespace

void SetExceptionCarrier(TExceptionCarrier Carrier) noexcept { Installed.store(Carrier); }

std::exception_ptr CarriedException(std::exception_ptr P) noexcept {
  const TExceptionCarrier Carrier = Installed.load();
  if (!Carrier) return P;
  for (int Level = 0; P && Level < MostLevels; ++Level) {
    std::exception_ptr Inner;
    try {
      Inner = Carrier(P);
    } catch (...) {
    }
    if (!Inner || Inner == P) break;
    P = std::move(Inner);
  }
  return P;
}

}  // namespace vcl
