// Fleet collection through real engines: a "desktop" rsyslog takes the recorder's
// entries on its local socket and forwards them over RELP to a "central" rsyslog, which
// writes one JSON object a line. Both are started here, on their own socket, port and
// folders, with configurations written here; the entries come from demo processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/Process.h"
#include "support/TempFiles.h"

namespace journaltest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const Rsyslogd = "/usr/sbin/rsyslogd";

// A port that was free a moment ago, for the central instance.
int FreePort() {
  int S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  socklen_t Len = sizeof A;
  ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &Len);
  ::close(S);
  return ntohs(A.sin_port);
}

bool PortAnswers(int Port) {
  int S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<std::uint16_t>(Port));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool Ok = ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  ::close(S);
  return Ok;
}

template <class F>
bool WaitFor(F Ready, std::chrono::milliseconds Limit) {
  for (auto End = std::chrono::steady_clock::now() + Limit; std::chrono::steady_clock::now() < End;) {
    if (Ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return Ready();
}

// One rsyslogd in the foreground with its own configuration and pid file; its output
// goes to a file beside them.
class TRsyslog {
 public:
  TRsyslog(std::string Dir, std::string Name, std::string Config) : FDir(std::move(Dir)), FName(std::move(Name)) {
    fs::create_directories(FDir + "/" + FName);
    std::ofstream(FDir + "/" + FName + ".conf") << Config;
  }
  ~TRsyslog() { Stop(); }
  TRsyslog(const TRsyslog&) = delete;
  TRsyslog& operator=(const TRsyslog&) = delete;

  void Start() {
    std::string Conf = FDir + "/" + FName + ".conf", Pid = FDir + "/" + FName + ".pid",
                Out = FDir + "/" + FName + ".out";
    std::vector<std::string> Argv{Rsyslogd, "-n", "-f", Conf, "-i", Pid};
    std::vector<char*> Args;
    for (auto& A : Argv) Args.push_back(A.data());
    Args.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, Out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&Actions, STDOUT_FILENO, STDERR_FILENO);
    int Err = ::posix_spawn(&FPid, Rsyslogd, &Actions, nullptr, Args.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Err != 0) FPid = -1;
  }
  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int Status = 0;
    while (::waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }
  bool Running() const { return FPid > 0 && ::waitpid(FPid, nullptr, WNOHANG) == 0; }
  std::string Output() const {
    std::error_code Ec;
    return fs::exists(FDir + "/" + FName + ".out", Ec) ? quarvel_test::ReadBytes(FDir + "/" + FName + ".out") : "";
  }

 private:
  std::string FDir, FName;
  pid_t FPid = -1;
};

class FleetCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(Rsyslogd)) << "rsyslog is not installed (scripts/deps.sh test)";
    Port = FreePort();
    const std::string D = Dir.Path();
    // The central store: RELP in, the structured data parsed into fields, one JSON
    // object a line. The message's byte order mark is the wire's, not the text's.
    Central = std::make_unique<TRsyslog>(D, "central", R"(
global(workDirectory=")" + D + R"(/central" maxMessageSize="64k" parser.escapeControlCharactersOnReceive="off")
module(load="imrelp")
module(load="mmpstrucdata")
input(type="imrelp" address="127.0.0.1" port=")" + std::to_string(Port) + R"(")
template(name="quarveljson" type="string" string="%$!all-json%\n")
action(type="mmpstrucdata" sd_name.lowercase="off")
set $!host = $hostname;
set $!app = $app-name;
set $!procid = $procid;
set $!severity = $syslogseverity-text;
set $!msg = replace($msg, "\xEF\xBB\xBF", "");
action(type="omfile" file=")" + Output() + R"(" template="quarveljson")
)");
    // The desktop: the local socket in, RFC 5424 out over RELP, with a queue on disk
    // that holds entries while the central store is away.
    Desktop = std::make_unique<TRsyslog>(D, "desktop", R"(
global(workDirectory=")" + D + R"(/desktop" maxMessageSize="64k" parser.escapeControlCharactersOnReceive="off")
module(load="imuxsock" SysSock.Use="off")
module(load="omrelp")
input(type="imuxsock" Socket=")" + Socket() + R"(" UseSpecialParser="off" ParseHostname="on" RateLimit.Interval="0")
action(type="omrelp" target="127.0.0.1" port=")" + std::to_string(Port) + R"(" template="RSYSLOG_SyslogProtocol23Format"
       queue.type="LinkedList" queue.filename="forward" queue.saveOnShutdown="on"
       action.resumeRetryCount="-1" action.resumeInterval="1")
)");
    StartCentral();
    Desktop->Start();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Socket()); }, 10s)) << Desktop->Output();
  }

  void StartCentral() {
    Central->Start();
    ASSERT_TRUE(WaitFor([&] { return PortAnswers(Port); }, 10s)) << Central->Output();
  }

  std::string Socket() const { return Dir / "desktop.sock"; }
  std::string Output() const { return Dir / "central.json"; }

  // Two demo processes at once, each raising its messages.
  void RecordFromTwoDemos(const std::vector<std::string>& First, const std::vector<std::string>& Second) {
    auto Run = [this](const std::vector<std::string>& Messages, int* Exit) {
      std::vector<std::string> Argv{QUARVEL_DEMO_EXE, "--offscreen", "--quit", "--syslog", Socket()};
      for (const auto& M : Messages) Argv.insert(Argv.end(), {"--raise", M});
      *Exit = quarvel_test::RunProcess(Argv, {{}, true}).ExitCode;
    };
    int Exit1 = -1, Exit2 = -1;
    std::thread A(Run, First, &Exit1), B(Run, Second, &Exit2);
    A.join();
    B.join();
    ASSERT_EQ(Exit1, 0);
    ASSERT_EQ(Exit2, 0);
  }

  // The central store's entries by message.
  std::map<std::string, QJsonObject> Collected() const {
    std::map<std::string, QJsonObject> Out;
    if (!fs::exists(Output())) return Out;
    std::ifstream In(Output());
    for (std::string Line; std::getline(In, Line);) {
      QJsonObject O = QJsonDocument::fromJson(QByteArray::fromStdString(Line)).object();
      Out[O.value("msg").toString().toStdString()] = O;
    }
    return Out;
  }

  // Waits until every message is in the central store, then checks each entry whole.
  void ExpectCollected(const std::vector<std::string>& Messages) {
    bool All = WaitFor(
        [&] {
          auto C = Collected();
          return std::all_of(Messages.begin(), Messages.end(), [&](const auto& M) { return C.contains(M); });
        },
        45s);
    auto C = Collected();
    ASSERT_TRUE(All) << "central has " << C.size() << " entries\n"
                     << Desktop->Output() << Central->Output();
    std::set<std::string> Pids, Groups;
    for (const auto& M : Messages) {
      const QJsonObject& O = C.at(M);
      QJsonObject Sd = O.value("rfc5424-sd").toObject().value("quarvel@32473").toObject();
      EXPECT_EQ(O.value("app").toString(), "quarvel-demo");
      EXPECT_EQ(O.value("severity").toString(), "err");
      EXPECT_EQ(Sd.value("MESSAGE").toString().toStdString(), M);
      EXPECT_EQ(Sd.value("CLASS").toString(), "TButton");
      EXPECT_EQ(Sd.value("COMPONENT").toString(), "RaiseButton");
      EXPECT_EQ(Sd.value("EXCEPTION_TYPE").toString(), "vcl::Exception");
      EXPECT_EQ(Sd.value("VERSION").toString(), "1.0.0");
      EXPECT_TRUE(Sd.value("APPLICATION").toString().endsWith("/quarvel-demo"));
      for (const char* F : {"DATE", "TIME", "USER", "TID", "GROUP"})
        EXPECT_FALSE(Sd.value(F).toString().isEmpty()) << F << " of " << M;
      EXPECT_TRUE(Sd.contains("REMARK"));
      Pids.insert(O.value("procid").toString().toStdString());
      Groups.insert(Sd.value("GROUP").toString().toStdString());
    }
    EXPECT_EQ(Pids.size(), 2u);    // both processes
    EXPECT_EQ(Groups.size(), 1u);  // one fault, one key
  }

  quarvel_test::TTempDir Dir;
  int Port = 0;
  std::unique_ptr<TRsyslog> Central, Desktop;
};

TEST_F(FleetCollection, EveryEntryOfTwoDesktopProcessesReachesTheCentralStoreWithEveryField) {
  const std::vector<std::string> A{"first of A", "quotes \"q\", a ] bracket and \\ backslash"};
  const std::vector<std::string> B{"first of B", "two\nlines and UTF-8: \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"};
  RecordFromTwoDemos(A, B);
  std::vector<std::string> All = A;
  All.insert(All.end(), B.begin(), B.end());
  ExpectCollected(All);
}

TEST_F(FleetCollection, EntriesMadeWhileTheCentralStoreIsDownArriveWhenItIsBack) {
  RecordFromTwoDemos({"before A"}, {"before B"});
  ExpectCollected({"before A", "before B"});
  Central->Stop();
  RecordFromTwoDemos({"while down A1", "while down A2"}, {"while down B"});
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Collected().count("while down A1"), 0u);
  StartCentral();
  ExpectCollected({"while down A1", "while down A2", "while down B"});
}

}  // namespace
}  // namespace journaltest
