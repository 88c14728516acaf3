#include "JournalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vmJournal {

namespace {

struct TFd {
  int Fd;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

bool IsSocket(const std::string& Path) {
  struct stat St {};
  return ::stat(Path.c_str(), &St) == 0 && S_ISSOCK(St.st_mode);
}

TSendResult SendDatagram(const std::string& Path, std::string_view Bytes, int WaitMs) {
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  if (Path.empty() || Path.size() >= sizeof Addr.sun_path) return TSendResult::Missing;
  std::memcpy(Addr.sun_path, Path.data(), Path.size());
  TFd Sock{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (Sock.Fd < 0) return TSendResult::Missing;  // out of descriptors: later, perhaps
  // Connected, so that poll reports when the reader's queue has room again.
  if (::connect(Sock.Fd, reinterpret_cast<const sockaddr*>(&Addr), sizeof Addr) != 0) {
    if (errno == EAGAIN) return TSendResult::Full;
    // A socket of another kind (a stream) at the name takes no entry: as good as none,
    // so the entry is spooled for a log engine that may come.
    return errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR || errno == EACCES || errno == EPROTOTYPE
               ? TSendResult::Missing
               : TSendResult::Refused;
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  for (;;) {
    ssize_t N = ::send(Sock.Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (N == static_cast<ssize_t>(Bytes.size())) return TSendResult::Sent;
    if (N >= 0) return TSendResult::Refused;
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED || errno == ENOTCONN) return TSendResult::Missing;
    if (errno != EAGAIN && errno != ENOBUFS) return TSendResult::Refused;
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return TSendResult::Full;
    pollfd P{Sock.Fd, POLLOUT, 0};
    if (::poll(&P, 1, static_cast<int>(Left.count())) == 0) return TSendResult::Full;
  }
}

}  // namespace vmJournal
