// Shared by the journal tests: a datagram socket the test binds and reads itself, and
// the reading of an RFC 5424 message's structured data.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace journaltest {

class TDatagramSocket {
 public:
  // RcvBuf > 0 makes the queue small, so that a test can fill it.
  explicit TDatagramSocket(std::string Path, int RcvBuf = 0) : FPath(std::move(Path)) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (RcvBuf > 0) ::setsockopt(FFd, SOL_SOCKET, SO_RCVBUF, &RcvBuf, sizeof RcvBuf);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, FPath.c_str(), sizeof A.sun_path - 1);
    ::unlink(FPath.c_str());
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) throw std::runtime_error("bind " + FPath);
  }
  ~TDatagramSocket() {
    ::close(FFd);
    ::unlink(FPath.c_str());
  }
  TDatagramSocket(const TDatagramSocket&) = delete;
  TDatagramSocket& operator=(const TDatagramSocket&) = delete;

  // The next datagram, waiting at most WaitMs; nullopt when none came.
  std::optional<std::string> Receive(int WaitMs = 1000) {
    pollfd P{FFd, POLLIN, 0};
    if (::poll(&P, 1, WaitMs) <= 0) return std::nullopt;
    std::string Buf(256 * 1024, '\0');
    ssize_t N = ::recv(FFd, Buf.data(), Buf.size(), 0);
    if (N < 0) return std::nullopt;
    Buf.resize(static_cast<std::size_t>(N));
    return Buf;
  }
  // Sends from another socket until the queue is full; returns how many went.
  int Fill() {
    int S = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, FPath.c_str(), sizeof A.sun_path - 1);
    ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
    int Count = 0;
    std::string Filler(512, 'x');
    while (::send(S, Filler.data(), Filler.size(), MSG_DONTWAIT) > 0) ++Count;
    ::close(S);
    return Count;
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  int FFd = -1;
};

// The SD-PARAMs of the first SD-ELEMENT, unescaped, and the message after the BOM.
struct TSyslogMessage {
  std::string Header;  // up to the structured data
  std::string SdId;
  std::map<std::string, std::string> Params;
  std::string Message;
};

inline std::optional<TSyslogMessage> ParseSyslog(const std::string& Bytes) {
  TSyslogMessage M;
  std::size_t Open = Bytes.find('[');
  if (Open == std::string::npos) return std::nullopt;
  M.Header = Bytes.substr(0, Open);
  std::size_t Pos = Open + 1;
  std::size_t Space = Bytes.find_first_of(" ]", Pos);
  M.SdId = Bytes.substr(Pos, Space - Pos);
  Pos = Space;
  while (Pos < Bytes.size() && Bytes[Pos] == ' ') {
    std::size_t Eq = Bytes.find('=', Pos);
    std::string Name = Bytes.substr(Pos + 1, Eq - Pos - 1);
    if (Eq + 1 >= Bytes.size() || Bytes[Eq + 1] != '"') return std::nullopt;
    std::string Value;
    std::size_t I = Eq + 2;
    for (; I < Bytes.size() && Bytes[I] != '"'; ++I) {
      if (Bytes[I] == '\\' && I + 1 < Bytes.size()) ++I;
      Value += Bytes[I];
    }
    M.Params[Name] = Value;
    Pos = I + 1;
  }
  if (Pos >= Bytes.size() || Bytes[Pos] != ']') return std::nullopt;
  const std::string Bom = "] \xEF\xBB\xBF";
  if (Bytes.compare(Pos, Bom.size(), Bom) != 0) return std::nullopt;
  M.Message = Bytes.substr(Pos + Bom.size());
  return M;
}

}  // namespace journaltest
