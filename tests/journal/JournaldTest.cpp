// The native protocol read back by the journal itself: systemd-journald started in a
// private mount namespace (its /run and /var/log/journal on fresh memory file systems,
// so the machine's journal is never touched), reached through /proc/PID/root, and its
// files read with journalctl --directory.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "JournalSupport.h"
#include "hub/VmExcept.h"
#include "journal/vmJournal.h"
#include "support/Process.h"
#include "vcl/core/Application.h"
#include "vcl/visual/Forms.h"
#include "vcl/visual/StdCtrls.h"

namespace journaltest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A journal value as text: journalctl writes values that are not plain text as byte arrays.
std::string Text(const QJsonValue& V) {
  if (V.isString()) return V.toString().toStdString();
  std::string Out;
  for (const QJsonValue& B : V.toArray()) Out += static_cast<char>(B.toInt());
  return Out;
}

class PrivateJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string Why = TPrivateJournald::SkipReason(); !Why.empty()) GTEST_SKIP() << Why;
    std::string Error = Journald.Start();
    ASSERT_TRUE(Error.empty()) << Error;
    Root = Journald.Root();
  }
  // The entries the journal holds with the given identifier, as JSON objects.
  std::vector<QJsonObject> Entries(const std::string& Identifier) {
    std::vector<QJsonObject> Out;
    auto R = quarvel_test::RunProcess({"/usr/bin/journalctl", "--directory=" + Journald.JournalDir(), "-o", "json",
                                       "--no-pager", "SYSLOG_IDENTIFIER=" + Identifier},
                                      {{}, true});
    std::size_t Pos = 0;
    for (std::size_t End; (End = R.Out.find('\n', Pos)) != std::string::npos; Pos = End + 1)
      Out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(R.Out.substr(Pos, End - Pos))).object());
    return Out;
  }

  TPrivateJournald Journald;
  std::string Root;
};

TEST_F(PrivateJournal, NativeFieldsAreReadBackFromTheJournal) {
  vcl::TForm Form(nullptr);
  auto* Hub = new VmExcept::TVelmar(&Form);
  Hub->SetInhibit(true);
  Hub->SetUserRemark("remark = with equals");
  Hub->SetActive(true);
  auto* Journal = new vmJournal::TVelmarJournal(&Form);
  Journal->SetFormat(vmJournal::jfNative);
  Journal->SetSocketPath(Root + "/run/systemd/journal/socket");
  Journal->SetSpoolFileName("/dev/null/none");  // must not be needed
  const std::string Id = "quarvel-journald-" + std::to_string(::getpid());
  Journal->SetIdentifier(Id);
  Journal->SetVelmar(Hub);
  Journal->SetActive(true);
  auto* Button = new vcl::TButton(&Form);
  Button->SetName("JournalButton");
  Button->SetOnClick([](vcl::TObject*) { throw vcl::Exception("first line\nsecond line"); });
  Button->Click();

  std::vector<QJsonObject> Got;
  for (int I = 0; I < 100 && Got.empty(); ++I, std::this_thread::sleep_for(50ms)) Got = Entries(Id);
  ASSERT_EQ(Got.size(), 1u);
  const QJsonObject& E = Got[0];
  EXPECT_EQ(Text(E.value("MESSAGE")), "first line\nsecond line");
  EXPECT_EQ(Text(E.value("QUARVEL_MESSAGE")), "first line\nsecond line");
  EXPECT_EQ(Text(E.value("PRIORITY")), "3");
  EXPECT_EQ(Text(E.value("QUARVEL_CLASS")), "TButton");
  EXPECT_EQ(Text(E.value("QUARVEL_COMPONENT")), "JournalButton");
  EXPECT_EQ(Text(E.value("QUARVEL_REMARK")), "remark = with equals");
  EXPECT_EQ(Text(E.value("QUARVEL_EXCEPTION_TYPE")), "vcl::Exception");
  EXPECT_EQ(Text(E.value("QUARVEL_GROUP")).size(), 16u);
  EXPECT_EQ(Text(E.value("QUARVEL_ID")).size(), 32u);
  EXPECT_EQ(Text(E.value("_PID")), std::to_string(::getpid()));  // the journal's own, from the socket
  for (const char* F : {"QUARVEL_DATE", "QUARVEL_TIME", "QUARVEL_USER", "QUARVEL_APPLICATION", "QUARVEL_TID"})
    EXPECT_FALSE(Text(E.value(F)).empty()) << F;
}

}  // namespace
}  // namespace journaltest
