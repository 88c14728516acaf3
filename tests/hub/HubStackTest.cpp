// Stack capture: off, nothing is taken; on, every exception's stack where it was thrown,
// ours and the standard library's, on the main thread and in workers, reaches the hub
// and the list window's row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "HubFixture.h"
#include "vcl/core/Stacks.h"
#include "vcl/core/Threads.h"
#include "support/ModalBoxes.h"
#include "window/WindowFixture.h"

namespace hubtest {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

[[gnu::noinline]] void ThrowFromHere() { throw vcl::Exception("ours"); }
[[gnu::noinline]] void LibraryThrows() {
  std::vector<int> Empty;
  (void)Empty.at(7);
}
[[gnu::noinline]] void WorkerThrows() { throw std::runtime_error("in a worker"); }

// What follows a frame's function: its file and line with debug information, else its
// module and offset. (Inlined code names the file it came from: LibraryThrows' line is
// the vector's.)
const std::string Where = QUARVEL_DEBUG_INFO ? " at [^\n]+\\.(cpp|h):[0-9]+\n" : " \\(hub_tests\\+0x[0-9a-f]+\\)\n";

class HubStacks : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    Hub->SetOnAfterExcept([this](vcl::TObject*, vcl::Exception* E) {
      Seen.push_back({E->Message(), Hub->ExceptionStack()});
    });
    Hub->SetInhibit(true);
    Hub->SetActive(true);
  }
  void TearDown() override {
    vcl::Application->SetStackCapture(false);
    HubTest::TearDown();
  }
  struct TSeen {
    std::string Message, Stack;
  };
  std::vector<TSeen> Seen;
};

TEST_F(HubStacks, OffTakesNothing) {
  vcl::Application->InvokeHandler(nullptr, ThrowFromHere);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_THAT(Seen[0].Stack, IsEmpty());
  EXPECT_EQ(Hub->ExceptionFrames(), nullptr);
}

TEST_F(HubStacks, OnNamesTheThrowerWithFileAndLine) {
  vcl::Application->SetStackCapture(true);
  vcl::Application->InvokeHandler(nullptr, ThrowFromHere);
  vcl::Application->InvokeHandler(nullptr, LibraryThrows);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_THAT(Seen[0].Stack, ContainsRegex("^#0 [^\n]*ThrowFromHere\\(\\)" + Where));
  if (QUARVEL_DEBUG_INFO) {
    EXPECT_THAT(Seen[0].Stack, ContainsRegex("^#0 [^\n]*HubStackTest\\.cpp:[0-9]+\n"));
  }
  // Thrown inside the standard library: the runtime's throw entry point is ours too.
  EXPECT_THAT(Seen[1].Stack, ContainsRegex("^#0 [^\n]*libstdc\\+\\+"));
  EXPECT_THAT(Seen[1].Stack, ContainsRegex("\n#[0-9]+ [^\n]*LibraryThrows\\(\\)" + Where));
}

// An exception that never passed the throw (std::make_exception_ptr) has no stack, even
// where it takes the address of an earlier thrown one, released meanwhile.
TEST_F(HubStacks, AnExceptionMadeAtAReusedAddressHasNoStack) {
  vcl::Application->SetStackCapture(true);
  const void* Thrown = nullptr;
  try {
    ThrowFromHere();
  } catch (vcl::Exception& E) {
    Thrown = &E;
  }
  const std::exception_ptr Made = std::make_exception_ptr(vcl::Exception("made, not thrown"));
  try {
    std::rethrow_exception(Made);
  } catch (vcl::Exception& E) {
    // The allocator's quarantine (AddressSanitizer) hands out no address twice.
    if (&E != Thrown) GTEST_SKIP() << "the address was not reused";
  }
  vcl::Application->InvokeHandler(nullptr, [&] { std::rethrow_exception(Made); });
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Message, "made, not thrown");
  EXPECT_THAT(Seen[0].Stack, IsEmpty());
  EXPECT_EQ(Hub->ExceptionFrames(), nullptr);
}

TEST_F(HubStacks, WorkerStackComesAlongAndTheRowShowsIt) {
  auto* Window = new vmWindow::TVelmarWindow(Form.get());
  Window->SetActive(true);
  Hub->SetLogWindow(Window);
  vcl::Application->SetStackCapture(true);
  std::thread(vcl::GuardThread([] { WorkerThrows(); })).join();
  ASSERT_TRUE(vcl::CheckSynchronize());
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_THAT(Seen[0].Stack, ContainsRegex("WorkerThrows\\(\\)" + Where));
  quarvel_test::TListWindow Shown;
  for (int I = 0; I < vcl::Screen->FormCount(); ++I) {
    auto List = quarvel_test::TListWindow::Of(vcl::Screen->Forms(I));
    if (List && List.Grid->RowCount() >= 2 && List.Grid->Cells(VmExcept::fdMessage, List.Grid->RowCount() - 1) == "in a worker")
      Shown = List;
  }
  ASSERT_TRUE(Shown);
  const int Row = Shown.Grid->RowCount() - 1;
  const QModelIndex Cell = Shown.View()->model()->index(Row - 1, 6);
  EXPECT_THAT(Shown.View()->model()->data(Cell, Qt::ToolTipRole).toString().toStdString(),
              ContainsRegex("^in a worker\n\n#0 [^\n]*WorkerThrows\\(\\)" + Where));
  // The detail box: the real message box, answered as a user would.
  quarvel_test::TBoxAnswerer Answer(quarvel_test::TAnswer{quarvel_test::TAnswerKind::Press, QMessageBox::Ok});
  Shown.Grid->SetRow(Row);
  emit Shown.View()->doubleClicked(Cell);
  ASSERT_EQ(Answer.Seen().size(), 1u);
  EXPECT_EQ(Answer.Seen()[0].Title, "Exception details");
  // The box cuts long lines; the message, then after the fields the frame's name.
  EXPECT_THAT(Answer.Seen()[0].Text, ContainsRegex("^in a worker\n\n(.*\n)*Stack:\n#0 [^\n]*WorkerThrows\\(\\)"));
  EXPECT_EQ(Shown.Grid->RowHint(Row), Seen[0].Stack);
}

}  // namespace
}  // namespace hubtest
