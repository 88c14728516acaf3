// Shared by the journal tests: a datagram socket the test binds and reads itself, a
// strict check of RFC 5424's grammar that every syslog datagram received goes through,
// the reading of an RFC 5424 message's structured data, and a systemd-journald of the
// test's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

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
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace journaltest {

// The relay's message size (rsyslog's maxMessageSize="64k").
inline constexpr std::size_t RelayMessageSize = 65536;

namespace rfc5424 {

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
inline bool Utf8(std::string_view S) {
  for (std::size_t I = 0; I < S.size();) {
    const auto C = static_cast<unsigned char>(S[I]);
    std::size_t Len = 0;
    unsigned Min = 0;
    if (C < 0x80) Len = 1;
    else if (C >= 0xC0 && C < 0xE0) Len = 2, Min = 0x80;
    else if (C >= 0xE0 && C < 0xF0) Len = 3, Min = 0x800;
    else if (C >= 0xF0 && C < 0xF8) Len = 4, Min = 0x10000;
    else return false;
    if (I + Len > S.size()) return false;
    unsigned Code = Len == 1 ? C : C & (0xFF >> (Len + 1));
    for (std::size_t K = 1; K < Len; ++K) {
      const auto D = static_cast<unsigned char>(S[I + K]);
      if ((D & 0xC0) != 0x80) return false;
      Code = (Code << 6) | (D & 0x3F);
    }
    if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return false;
    I += Len;
  }
  return true;
}

inline bool PrintUsAscii(char C) { return C >= 33 && C <= 126; }

inline bool Number(std::string_view S, std::size_t At, std::size_t Count, int Lo, int Hi) {
  if (At + Count > S.size()) return false;
  int V = 0;
  for (std::size_t I = At; I < At + Count; ++I) {
    if (S[I] < '0' || S[I] > '9') return false;
    V = V * 10 + (S[I] - '0');
  }
  return V >= Lo && V <= Hi;
}

// FULL-DATE "T" FULL-TIME, with the ranges of RFC 3339.
inline bool Timestamp(std::string_view T) {
  if (T.size() < 20 || !Number(T, 0, 4, 0, 9999) || T[4] != '-' || !Number(T, 5, 2, 1, 12) || T[7] != '-' ||
      !Number(T, 8, 2, 1, 31) || T[10] != 'T' || !Number(T, 11, 2, 0, 23) || T[13] != ':' ||
      !Number(T, 14, 2, 0, 59) || T[16] != ':' || !Number(T, 17, 2, 0, 60))
    return false;
  std::size_t Pos = 19;
  if (T[Pos] == '.') {
    std::size_t Frac = 0;
    while (Number(T, Pos + 1 + Frac, 1, 0, 9)) ++Frac;
    if (Frac < 1 || Frac > 6) return false;
    Pos += 1 + Frac;
  }
  if (Pos < T.size() && T[Pos] == 'Z') return Pos + 1 == T.size();
  return Pos + 6 == T.size() && (T[Pos] == '+' || T[Pos] == '-') && Number(T, Pos + 1, 2, 0, 23) &&
         T[Pos + 3] == ':' && Number(T, Pos + 4, 2, 0, 59);
}

}  // namespace rfc5424

// What in Bytes breaks RFC 5424's grammar, or passes the relay's message size; empty
// when nothing does. Stricter than the grammar in two points that this recorder keeps:
// a backslash in a PARAM-VALUE always begins an escape, and the message is UTF-8 after a
// byte order mark.
inline std::string Rfc5424Problem(std::string_view Bytes) {
  using namespace rfc5424;
  if (Bytes.size() > RelayMessageSize) return "longer than the relay takes: " + std::to_string(Bytes.size());
  std::size_t Pos = 0;
  // PRI VERSION
  if (Bytes.empty() || Bytes[0] != '<') return "no PRI";
  std::size_t Digits = 0;
  int Pri = 0;
  while (1 + Digits < Bytes.size() && Bytes[1 + Digits] >= '0' && Bytes[1 + Digits] <= '9' && Digits < 4)
    Pri = Pri * 10 + (Bytes[1 + Digits++] - '0');
  if (Digits < 1 || Digits > 3 || (Digits > 1 && Bytes[1] == '0') || Pri > 191) return "PRIVAL out of range";
  Pos = 1 + Digits;
  if (Bytes.substr(Pos, 3) != ">1 ") return "no VERSION 1";
  Pos += 3;
  // The header's fields: NILVALUE or printable US-ASCII, each with its bound.
  auto Field = [&](std::size_t Max, const char* Name, std::string& Out) -> std::string {
    const std::size_t End = Bytes.find(' ', Pos);
    if (End == std::string_view::npos) return std::string("no space after ") + Name;
    Out = std::string(Bytes.substr(Pos, End - Pos));
    Pos = End + 1;
    if (Out.empty() || Out.size() > Max) return std::string(Name) + " empty or too long";
    for (char C : Out)
      if (!PrintUsAscii(C)) return std::string(Name) + " not printable US-ASCII";
    return {};
  };
  std::string Time, Host, App, ProcId, MsgId;
  for (auto [Max, Name, Out] : {std::tuple{std::size_t(32), "TIMESTAMP", &Time}, {255, "HOSTNAME", &Host},
                                {48, "APP-NAME", &App}, {128, "PROCID", &ProcId}, {32, "MSGID", &MsgId}})
    if (auto P = Field(Max, Name, *Out); !P.empty()) return P;
  if (Time != "-" && !Timestamp(Time)) return "TIMESTAMP not RFC 3339: " + Time;
  // STRUCTURED-DATA
  auto SdName = [&](const char* What) -> std::string {
    const std::size_t Start = Pos;
    while (Pos < Bytes.size() && PrintUsAscii(Bytes[Pos]) && Bytes[Pos] != '=' && Bytes[Pos] != ']' &&
           Bytes[Pos] != '"')
      ++Pos;
    if (Pos == Start || Pos - Start > 32) return std::string(What) + " empty or longer than 32";
    return {};
  };
  if (Pos < Bytes.size() && Bytes[Pos] == '-') {
    ++Pos;
  } else {
    std::set<std::string> Ids;
    if (Pos >= Bytes.size() || Bytes[Pos] != '[') return "no STRUCTURED-DATA";
    while (Pos < Bytes.size() && Bytes[Pos] == '[') {
      ++Pos;
      const std::size_t IdStart = Pos;
      if (auto P = SdName("SD-ID"); !P.empty()) return P;
      const std::string Id(Bytes.substr(IdStart, Pos - IdStart));
      const std::size_t At = Id.find('@');
      if (At != std::string::npos &&
          (At == 0 || Id.find('@', At + 1) != std::string::npos || At + 1 == Id.size() ||
           Id.find_first_not_of("0123456789.", At + 1) != std::string::npos))
        return "SD-ID not name@enterprise-number: " + Id;
      if (!Ids.insert(Id).second) return "SD-ID twice: " + Id;
      while (Pos < Bytes.size() && Bytes[Pos] == ' ') {
        ++Pos;
        const std::size_t NameStart = Pos;
        if (auto P = SdName("PARAM-NAME"); !P.empty()) return P;
        const std::string Name(Bytes.substr(NameStart, Pos - NameStart));
        if (Bytes.substr(Pos, 2) != "=\"") return "no =\" after " + Name;
        Pos += 2;
        std::string Value;
        for (;; ++Pos) {
          if (Pos >= Bytes.size()) return "PARAM-VALUE of " + Name + " not closed";
          const char C = Bytes[Pos];
          if (C == '"') break;
          if (C == ']') return "']' not escaped in " + Name;
          if (C == '\\') {
            if (Pos + 1 >= Bytes.size() || (Bytes[Pos + 1] != '"' && Bytes[Pos + 1] != '\\' && Bytes[Pos + 1] != ']'))
              return "a backslash that escapes nothing in " + Name;
            ++Pos;
          }
          Value += Bytes[Pos];
        }
        ++Pos;
        if (!Utf8(Value)) return "PARAM-VALUE of " + Name + " not UTF-8";
      }
      if (Pos >= Bytes.size() || Bytes[Pos] != ']') return "SD-ELEMENT not closed";
      ++Pos;
    }
  }
  // [SP MSG]
  if (Pos == Bytes.size()) return {};
  if (Bytes[Pos] != ' ') return "no space before MSG";
  const std::string_view Msg = Bytes.substr(Pos + 1);
  if (!Msg.starts_with("\xEF\xBB\xBF")) return "MSG without a byte order mark";
  if (!Utf8(Msg.substr(3))) return "MSG not UTF-8";
  return {};
}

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
    // Every syslog datagram a test receives is held to the grammar.
    if (Buf.starts_with('<')) {
      EXPECT_EQ(Rfc5424Problem(Buf), "") << Buf.substr(0, 300);
    }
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
  if (!Bytes.empty()) {
    EXPECT_EQ(Rfc5424Problem(Bytes), "") << Bytes.substr(0, 300);
  }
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
