// Shared by the journal tests: a datagram socket the test binds and reads itself, the
// reading of an RFC 5424 message's structured data, and a systemd-journald of the test's
// own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// A systemd-journald in a private mount namespace: its /run and /var/log/journal on
// fresh memory file systems, so that the machine's journal is never touched. Reached
// from outside through /proc/PID/root; a program that must see it as the system's
// journal runs in its namespace (InNamespace).
class TPrivateJournald {
 public:
  static constexpr const char* Journald = "/lib/systemd/systemd-journald";

  // Why it cannot run here, or empty. A changed root (the fresh Debian root the README's
  // commands are proven in) gives journald no system of its own to start in.
  static std::string SkipReason() {
    struct stat Own {}, Init {};
    if (std::getenv("QUARVEL_CHANGED_ROOT") ||
        (::stat("/", &Own) == 0 && ::stat("/proc/1/root", &Init) == 0 &&
         (Own.st_dev != Init.st_dev || Own.st_ino != Init.st_ino)))
      return "inside a changed root (chroot): journald cannot start here";
    return {};
  }

  // Starts it; the error, or empty once its socket is there.
  std::string Start() {
    if (!std::filesystem::exists(Journald)) return "systemd is not installed";
    std::string Script =
        "mount -t tmpfs none /run && mkdir -p /run/systemd/journal /run/log/journal && "
        "{ [ ! -d /var/log/journal ] || mount -t tmpfs none /var/log/journal; } && "
        "exec " + std::string(Journald);
    std::vector<std::string> Argv{"/usr/bin/unshare", "--mount", "--propagation", "private", "sh", "-c", Script};
    std::vector<char*> Args;
    for (auto& A : Argv) Args.push_back(A.data());
    Args.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int Err = ::posix_spawn(&FPid, Args[0], &Actions, nullptr, Args.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Err != 0) return FPid = -1, "unshare did not start";
    for (int I = 0; I < 200 && !std::filesystem::exists(Socket()); ++I) {
      if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = -1;
        return "systemd-journald did not start in a mount namespace of its own (needs CAP_SYS_ADMIN)";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(Socket()) ? "" : "systemd-journald made no socket";
  }
  ~TPrivateJournald() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
  }

  std::string Root() const { return "/proc/" + std::to_string(FPid) + "/root"; }
  std::string Socket() const { return Root() + "/run/systemd/journal/socket"; }
  // The folder of its journal files, for journalctl --directory.
  std::string JournalDir() const {
    for (const auto& E : std::filesystem::directory_iterator(Root() + "/run/log/journal")) return E.path().string();
    return Root() + "/run/log/journal";
  }
  // Argv run in its mount namespace.
  std::vector<std::string> InNamespace(std::vector<std::string> Argv) const {
    Argv.insert(Argv.begin(), {"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(FPid) + "/ns/mnt"});
    return Argv;
  }

 private:
  pid_t FPid = -1;
};

}  // namespace journaltest
