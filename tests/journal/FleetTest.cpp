// Fleet collection through real engines, configured as docs/system-log.md tells an
// administrator: its code blocks are read from the page here, each rsyslog is started by
// the test beside a copy of Debian 12's stock /etc/rsyslog.conf (data/), with only the
// sockets, folders, port and certificates' folder moved to the test's own. A "desktop"
// takes the recorder's entries on its /dev/log or from a journal and forwards them over
// RELP with TLS to a "central" store, which writes one JSON object a line; the entries
// come from demo processes; the page's counting commands are run on what arrived.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JournalSupport.h"
#include "support/Process.h"
#include "support/TempFiles.h"

namespace journaltest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const Rsyslogd = "/usr/sbin/rsyslogd";
const std::string Page = QUARVEL_SOURCE_DIR "/docs/system-log.md";
const std::string StockConf = QUARVEL_SOURCE_DIR "/tests/journal/data/debian12-rsyslog.conf";

// The page's blocks, each named by its first line.
const std::string DesktopBlock = "# /etc/rsyslog.d/60-quarvel.conf: a desktop forwards Quarvel's entries to the central store";
const std::string JournalBlock = "# /etc/rsyslog.d/61-quarvel-journal.conf: where the journal runs";
const std::string CentralBlock = "# /etc/rsyslog.d/60-quarvel-central.conf: the central store";
const std::string CertificateBlock = "# Certificates: the organisation's CA, the central store's and each desktop's";
const std::string CentralCountBlock = "# Exceptions by grouping key, from the central store";
const std::string JournalCountBlock = "# Exceptions by grouping key, from a journal";

// The fenced code block of the page whose first line is FirstLine; it must be there once.
std::string PageBlock(const std::string& FirstLine) {
  std::ifstream In(Page);
  std::vector<std::string> Found;
  std::string Line, Block;
  bool Inside = false;
  while (std::getline(In, Line)) {
    if (Line.starts_with("```")) {
      if (Inside && Block.starts_with(FirstLine + "\n")) Found.push_back(Block);
      Inside = !Inside;
      Block.clear();
    } else if (Inside) {
      Block += Line + "\n";
    }
  }
  if (Found.size() != 1) throw std::runtime_error(Page + " has " + std::to_string(Found.size()) + " blocks beginning '" + FirstLine + "'");
  return Found[0];
}

struct TRewrite {
  std::string From, To;
};

// Text with every From replaced; each must be there, so that the page cannot drift from
// what the test moves.
std::string Rewritten(std::string Text, const std::vector<TRewrite>& Rewrites, const std::string& What) {
  for (const TRewrite& R : Rewrites) {
    std::size_t At = Text.find(R.From);
    if (At == std::string::npos) throw std::runtime_error(What + " no longer holds '" + R.From + "'");
    for (; At != std::string::npos; At = Text.find(R.From, At + R.To.size())) Text.replace(At, R.From.size(), R.To);
  }
  return Text;
}

// A port that was free a moment ago.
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

// One host's rsyslogd in the foreground: Debian's stock rsyslog.conf with its system
// socket, kernel log, work directory, drop-in folder and logs moved into the host's
// folder, and the given drop-ins in its rsyslog.d. Its own output goes to a file beside.
class TRsyslog {
 public:
  TRsyslog(std::string Dir, const std::map<std::string, std::string>& DropIns, std::vector<std::string> Prefix = {})
      : FDir(std::move(Dir)), FPrefix(std::move(Prefix)) {
    for (const char* Sub : {"rsyslog.d", "spool", "log"}) fs::create_directories(FDir + "/" + Sub);
    std::ofstream(FDir + "/rsyslog.conf") << Rewritten(quarvel_test::ReadBytes(StockConf), Moves(), StockConf);
    for (const auto& [Name, Text] : DropIns) std::ofstream(FDir + "/rsyslog.d/" + Name) << Text;
    // The kernel log is a pipe the test holds open: the machine's own stays untouched.
    ::mkfifo((FDir + "/kmsg").c_str(), 0600);
    FKernelLog = ::open((FDir + "/kmsg").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~TRsyslog() {
    Stop();
    ::close(FKernelLog);
  }
  TRsyslog(const TRsyslog&) = delete;
  TRsyslog& operator=(const TRsyslog&) = delete;

  // What moves from the system's folders into this host's, in every file of its own.
  std::vector<TRewrite> Moves() const {
    return {{"module(load=\"imuxsock\")", "module(load=\"imuxsock\" SysSock.Name=\"" + Socket() + "\")"},
            {"module(load=\"imklog\")", "module(load=\"imklog\" LogPath=\"" + FDir + "/kmsg\")"},
            {"/var/spool/rsyslog", FDir + "/spool"},
            {"/etc/rsyslog.d/", FDir + "/rsyslog.d/"},
            {"/var/log/", FDir + "/log/"}};
  }

  void Start() {
    std::string Conf = FDir + "/rsyslog.conf", Pid = FDir + "/rsyslogd.pid", Out = FDir + "/rsyslogd.out";
    // A pid file left behind names a process that may be someone else's by now.
    fs::remove(Pid);
    fs::remove(Socket());
    std::vector<std::string> Argv = FPrefix;
    Argv.insert(Argv.end(), {Rsyslogd, "-n", "-f", Conf, "-i", Pid});
    std::vector<char*> Args;
    for (auto& A : Argv) Args.push_back(A.data());
    Args.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, Out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&Actions, STDOUT_FILENO, STDERR_FILENO);
    int Err = ::posix_spawn(&FPid, Args[0], &Actions, nullptr, Args.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Err != 0) FPid = -1;
  }
  // SIGTERM, as systemd stops it: a disk-assisted queue is saved on the way out.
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
    return fs::exists(FDir + "/rsyslogd.out", Ec) ? quarvel_test::ReadBytes(FDir + "/rsyslogd.out") : "";
  }
  std::string Socket() const { return FDir + "/dev-log"; }
  std::string Log(const std::string& Name) const {
    std::error_code Ec;
    return fs::exists(FDir + "/log/" + Name, Ec) ? quarvel_test::ReadBytes(FDir + "/log/" + Name) : "";
  }
  const std::string& Dir() const { return FDir; }

 private:
  std::string FDir;
  std::vector<std::string> FPrefix;
  int FKernelLog = -1;
  pid_t FPid = -1;
};

// The certificates, made once by the page's own commands in a folder of the test's, and
// a CA of someone else's that signs a certificate with a desktop's name.
class TCertificates {
 public:
  TCertificates() {
    const std::string Script = Rewritten(PageBlock(CertificateBlock), {{"/etc/quarvel/pki", Dir.Path()}}, "the certificates' block");
    Made = quarvel_test::RunProcess({"/bin/sh", "-ec", Script}, {{}, true}).ExitCode == 0;
    // What the page tells the administrator to copy to a desktop.
    for (const char* Ext : {"pem", "key"}) {
      std::error_code Ec;
      fs::copy_file(Dir / ("desktop1.example.org." + std::string(Ext)), Dir / ("desktop." + std::string(Ext)), Ec);
      Made = Made && !Ec;
    }
    const std::string Other =
        "cd " + Dir.Path() + " && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Other CA' "
        "-keyout other-ca.key -out other-ca.pem && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=desktop1.example.org "
        "-addext subjectAltName=DNS:desktop1.example.org -keyout other.key -out other.csr && "
        "openssl x509 -req -in other.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial -days 2 "
        "-copy_extensions copy -out other.pem";
    Made = Made && quarvel_test::RunProcess({"/bin/sh", "-ec", Other}, {{}, true}).ExitCode == 0;
  }
  std::string Folder() const { return Dir.Path(); }
  bool Made = false;

 private:
  quarvel_test::TTempDir Dir;
};

struct TEntry {
  QJsonObject Object;
  QJsonObject Sd;  // rfc5424-sd → quarvel@32473
};

class FleetCollection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Certificates = new TCertificates; }
  static void TearDownTestSuite() {
    delete Certificates;
    Certificates = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(Rsyslogd)) << "rsyslog is not installed (scripts/deps.sh test)";
    ASSERT_TRUE(Certificates->Made) << "openssl did not make the certificates (scripts/deps.sh test)";
    Port = FreePort();
    Central = std::make_unique<TRsyslog>(Dir / "central", std::map<std::string, std::string>{});
    const std::string Conf = Rewritten(PageBlock(CentralBlock), CentralMoves(), "the central store's block");
    std::ofstream(Central->Dir() + "/rsyslog.d/60-quarvel-central.conf") << Rewritten(Conf, {{"/var/log/", Central->Dir() + "/log/"}}, "the central store's block");
    StartCentral();
  }

  // The central host's name and port, the desktops' too: the test's loopback and port.
  std::vector<TRewrite> CentralMoves() const {
    return {{"/etc/quarvel/pki/", Certificates->Folder() + "/"}, {"port=\"2514\"", "port=\"" + std::to_string(Port) + "\""}};
  }
  std::vector<TRewrite> DesktopMoves() const {
    return {{"target=\"logs.example.org\" port=\"2514\"", "target=\"127.0.0.1\" port=\"" + std::to_string(Port) + "\""},
            {"/etc/quarvel/pki/", Certificates->Folder() + "/"}};
  }

  // A desktop with the page's drop-ins: forwarding and /dev/log, and with Journal the
  // journal's too, run in Prefix's namespace.
  std::unique_ptr<TRsyslog> NewDesktop(const std::string& Name, bool Journal = false, std::vector<std::string> Prefix = {}) {
    auto D = std::make_unique<TRsyslog>(Dir / Name, std::map<std::string, std::string>{}, std::move(Prefix));
    std::string Forward = Rewritten(PageBlock(DesktopBlock), DesktopMoves(), "the desktop's block");
    std::ofstream(D->Dir() + "/rsyslog.d/60-quarvel.conf") << Rewritten(Forward, {{"/var/spool/rsyslog", D->Dir() + "/spool"}}, "the desktop's block");
    if (Journal) std::ofstream(D->Dir() + "/rsyslog.d/61-quarvel-journal.conf") << PageBlock(JournalBlock);
    return D;
  }
  void StartDesktop(TRsyslog& D) {
    D.Start();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(D.Socket()); }, 10s)) << D.Output();
  }
  void StartCentral() {
    Central->Start();
    ASSERT_TRUE(WaitFor([&] { return PortAnswers(Port); }, 10s)) << Central->Output();
  }

  std::string Output() const { return Central->Dir() + "/log/quarvel/exceptions.json"; }

  // A demo process raising each message, its journal recorder writing to Target
  // ({"--syslog", SOCKET} or {"--journal"}); Prefix runs it elsewhere (a namespace).
  static void RunDemo(const std::vector<std::string>& Messages, const std::vector<std::string>& Target,
                      std::vector<std::string> Prefix = {}) {
    std::vector<std::string> Argv = std::move(Prefix);
    Argv.insert(Argv.end(), {QUARVEL_DEMO_EXE, "--offscreen", "--quit"});
    Argv.insert(Argv.end(), Target.begin(), Target.end());
    for (const auto& M : Messages) Argv.insert(Argv.end(), {"--raise", M});
    EXPECT_EQ(quarvel_test::RunProcess(Argv, {{}, true}).ExitCode, 0);
  }
  // Two demo processes at once.
  static void RunTwoDemos(const std::vector<std::string>& First, const std::vector<std::string>& Second,
                          const std::vector<std::string>& Target, const std::vector<std::string>& Prefix = {}) {
    std::thread A(RunDemo, First, Target, Prefix), B(RunDemo, Second, Target, Prefix);
    A.join();
    B.join();
  }

  // Every line of the central store, in file order.
  std::vector<TEntry> Lines() const {
    std::vector<TEntry> Out;
    if (!fs::exists(Output())) return Out;
    std::ifstream In(Output());
    for (std::string Line; std::getline(In, Line);) {
      QJsonObject O = QJsonDocument::fromJson(QByteArray::fromStdString(Line)).object();
      Out.push_back({O, O.value("rfc5424-sd").toObject().value("quarvel@32473").toObject()});
    }
    return Out;
  }
  // The central store's entries by message.
  std::map<std::string, TEntry> Collected() const {
    std::map<std::string, TEntry> Out;
    for (TEntry& E : Lines()) Out[E.Object.value("msg").toString().toStdString()] = E;
    return Out;
  }
  // The first of Messages the central store lacks, for a failure's message.
  std::string FirstMissing(const std::vector<std::string>& Messages) const {
    auto C = Collected();
    for (const auto& M : Messages)
      if (!C.contains(M)) return M;
    return {};
  }
  bool HasAll(const std::vector<std::string>& Messages) const {
    auto C = Collected();
    return std::all_of(Messages.begin(), Messages.end(), [&](const auto& M) { return C.contains(M); });
  }

  // Waits until every message is in the central store, then checks each entry whole.
  void ExpectCollected(const std::vector<std::string>& Messages, std::size_t Processes, const TRsyslog& Desktop) {
    bool All = WaitFor([&] { return HasAll(Messages); }, 40s);
    auto C = Collected();
    ASSERT_TRUE(All) << "central has " << C.size() << " entries\n" << Desktop.Output() << Central->Output();
    std::set<std::string> Pids, Groups, Ids;
    for (const auto& M : Messages) {
      const QJsonObject& O = C.at(M).Object;
      const QJsonObject& Sd = C.at(M).Sd;
      EXPECT_EQ(O.value("app").toString(), "quarvel-demo");
      EXPECT_EQ(O.value("severity").toString(), "err");
      EXPECT_FALSE(O.value("timestamp").toString().isEmpty());
      EXPECT_EQ(Sd.value("MESSAGE").toString().toStdString(), M);
      EXPECT_EQ(Sd.value("CLASS").toString(), "TButton");
      EXPECT_EQ(Sd.value("COMPONENT").toString(), "RaiseButton");
      EXPECT_EQ(Sd.value("EXCEPTION_TYPE").toString(), "vcl::Exception");
      EXPECT_EQ(Sd.value("VERSION").toString(), "1.0.0");
      EXPECT_TRUE(Sd.value("APPLICATION").toString().endsWith("/quarvel-demo"));
      for (const char* F : {"DATE", "TIME", "USER", "TID", "GROUP"})
        EXPECT_FALSE(Sd.value(F).toString().isEmpty()) << F << " of " << M;
      EXPECT_EQ(Sd.value("ID").toString().size(), 32) << M;
      EXPECT_TRUE(Sd.contains("REMARK"));
      Pids.insert(O.value("procid").toString().toStdString());
      Groups.insert(Sd.value("GROUP").toString().toStdString());
      Ids.insert(Sd.value("ID").toString().toStdString());
    }
    EXPECT_EQ(Pids.size(), Processes);
    EXPECT_EQ(Groups.size(), 1u);  // one fault, one key
    EXPECT_EQ(Ids.size(), Messages.size());
  }

  // A page's counting command run on the test's own files: "count group class component"
  // lines, most first.
  static std::string Count(const std::string& Block, const std::vector<TRewrite>& Moves) {
    const std::string Script = Rewritten(PageBlock(Block), Moves, "the counting block");
    auto R = quarvel_test::RunProcess({"/bin/sh", "-c", Script});
    EXPECT_EQ(R.ExitCode, 0) << Script;
    return R.Out;
  }
  std::string CountCentral() const {
    return Count(CentralCountBlock, {{"/var/log/quarvel/exceptions.json", Output()}});
  }
  // "  N GROUP\tTButton\tRaiseButton..." → N for the group of the entries collected.
  static std::string CountLine(int N, const std::string& Group, const std::string& Rest) {
    std::ostringstream Out;
    Out.width(7);
    Out << N;
    return Out.str() + " " + Group + "\t" + Rest + "\n";
  }

  static TCertificates* Certificates;
  quarvel_test::TTempDir Dir;
  int Port = 0;
  std::unique_ptr<TRsyslog> Central;
};

TCertificates* FleetCollection::Certificates = nullptr;

const std::vector<std::string> FromA{"first of A", "quotes \"q\", a ] bracket and \\ backslash"};
const std::vector<std::string> FromB{"first of B", "two\nlines and UTF-8: \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"};

std::vector<std::string> Joined(std::vector<std::string> A, const std::vector<std::string>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

TEST_F(FleetCollection, EntriesOfTwoProcessesOnTheDesktopsSocketArriveWithEveryFieldAndCount) {
  auto Desktop = NewDesktop("desktop");
  StartDesktop(*Desktop);
  RunTwoDemos(FromA, FromB, {"--syslog", Desktop->Socket()});
  ExpectCollected(Joined(FromA, FromB), 2, *Desktop);
  // Forwarded, and kept out of the desktop's own logs.
  EXPECT_EQ(Desktop->Log("syslog").find("first of A"), std::string::npos);
  const std::string Group = Lines().at(0).Sd.value("GROUP").toString().toStdString();
  EXPECT_EQ(CountCentral(), CountLine(4, Group, "TButton\tRaiseButton\tvcl::Exception"));
}

// The desktop stops with 500 entries waiting for the central store and starts again
// while it is still away: each arrives once it is back (some may arrive twice: the
// count, by ID, still counts each once).
TEST_F(FleetCollection, DesktopRestartedWhileTheCentralStoreIsDownDeliversEveryEntry) {
  Central->Stop();
  auto Desktop = NewDesktop("desktop");
  StartDesktop(*Desktop);
  std::vector<std::string> Waiting;
  for (int I = 1; I <= 500; ++I) Waiting.push_back("waiting " + std::to_string(I));
  RunDemo(Waiting, {"--syslog", Desktop->Socket()});
  // A plain message after them through the same socket: once the stock rules wrote it,
  // the desktop has read every entry before it.
  const std::string Marker = "marker after the waiting entries";
  ASSERT_EQ(quarvel_test::RunProcess({"/usr/bin/logger", "-u", Desktop->Socket(), Marker}).ExitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return Desktop->Log("syslog").find(Marker) != std::string::npos; }, 10s));
  Desktop->Stop();
  EXPECT_FALSE(HasAll({"waiting 1"}));
  StartDesktop(*Desktop);
  std::this_thread::sleep_for(500ms);  // the restarted desktop tries and finds no one
  StartCentral();
  ASSERT_TRUE(WaitFor([&] { return HasAll(Waiting); }, 40s))
      << "central has " << Collected().size() << " entries, not '" << FirstMissing(Waiting) << "'\n"
      << Desktop->Output() << Central->Output();
  const std::string Group = Collected().at("waiting 1").Sd.value("GROUP").toString().toStdString();
  EXPECT_EQ(CountCentral(), CountLine(500, Group, "TButton\tRaiseButton\tvcl::Exception"));
}

// Someone who reaches the central store's port without TLS, without a certificate, or
// with a certificate of another CA that names a desktop, gets nothing in; a desktop set
// up as the page says, after them, does.
TEST_F(FleetCollection, ClientsWithoutTlsOrACertificateOfTheCaAreRefused) {
  quarvel_test::TTempDir Other;
  const std::string Pki = Certificates->Folder();
  auto Action = [&](const std::string& Word, const std::string& Tls) {
    return "if $rawmsg contains \"" + Word + "\" then action(type=\"omrelp\" target=\"127.0.0.1\" port=\"" +
           std::to_string(Port) + "\" template=\"raw\" " + Tls +
           " action.resumeRetryCount=\"-1\" action.resumeInterval=\"1\")\n";
  };
  const std::string Server = "tls.caCert=\"" + Pki + "/ca.pem\" tls.authMode=\"name\" tls.permittedPeer=[\"logs.example.org\"]";
  TRsyslog Intruder(Other.Path(), {{"60-intruder.conf",
      "module(load=\"omrelp\")\ntemplate(name=\"raw\" type=\"string\" string=\"%rawmsg%\")\n" +
      Action("without TLS", "") +
      Action("without a certificate", "tls=\"on\" " + Server) +
      Action("with another CA", "tls=\"on\" " + Server + " tls.myCert=\"" + Pki + "/other.pem\" tls.myPrivKey=\"" + Pki + "/other.key\"")}});
  StartDesktop(Intruder);
  const std::vector<std::string> Refused{"without TLS", "without a certificate", "with another CA"};
  RunDemo(Refused, {"--syslog", Intruder.Socket()});
  // They keep trying every second meanwhile.
  std::this_thread::sleep_for(2s);
  auto Desktop = NewDesktop("desktop");
  StartDesktop(*Desktop);
  RunDemo({"from a desktop of the CA"}, {"--syslog", Desktop->Socket()});
  ASSERT_TRUE(WaitFor([&] { return HasAll({"from a desktop of the CA"}); }, 20s)) << Desktop->Output() << Central->Output();
  std::this_thread::sleep_for(1s);
  auto C = Collected();
  for (const auto& M : Refused) EXPECT_FALSE(C.contains(M)) << M;
  EXPECT_EQ(C.size(), 1u);
  EXPECT_TRUE(Intruder.Running());
}

// A desktop where the journal runs: the recorder writes the journal's native protocol,
// the page's imjournal drop-in reads the entries back and forwards them in the same form;
// the journal's own counting command counts them.
TEST_F(FleetCollection, EntriesInADesktopsJournalArriveWithEveryFieldAndCount) {
  if (std::string Why = TPrivateJournald::SkipReason(); !Why.empty()) GTEST_SKIP() << Why;
  TPrivateJournald Journald;
  std::string Error = Journald.Start();
  ASSERT_TRUE(Error.empty()) << Error;
  auto Desktop = NewDesktop("desktop", true, Journald.InNamespace({}));
  StartDesktop(*Desktop);
  RunTwoDemos(FromA, FromB, {"--journal"}, Journald.InNamespace({}));
  ExpectCollected(Joined(FromA, FromB), 2, *Desktop);
  // Read through the journal: not into the desktop's own logs a second time.
  EXPECT_EQ(Desktop->Log("syslog").find("first of A"), std::string::npos);
  const std::string Group = Lines().at(0).Sd.value("GROUP").toString().toStdString();
  EXPECT_EQ(CountCentral(), CountLine(4, Group, "TButton\tRaiseButton\tvcl::Exception"));
  EXPECT_EQ(Count(JournalCountBlock, {{"journalctl ", "journalctl --directory=" + Journald.JournalDir() + " "}}),
            CountLine(4, Group, "TButton\tRaiseButton"));
}

}  // namespace
}  // namespace journaltest
