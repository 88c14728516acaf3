// Exceptions of worker threads: handed to the main thread, dispatched there through the
// hub's whole dispatch, in the order each thread raised them; nothing lost when the
// thread is gone before its exception's turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "HubFixture.h"
#include "window/WindowFixture.h"
#include "vcl/core/Threads.h"
#include "vcl/core/TypInfo.h"

namespace hubtest {
namespace {

using VmExcept::fdClass;
using VmExcept::fdComponent;
using VmExcept::fdMessage;

// A worker that raises Count exceptions, each handed over as it goes, and then lets
// one more escape Execute when Escape is set.
class TRaiser : public vcl::TThread {
 public:
  // Index names every message this worker raises ("T" plus Index); Count may be zero, leaving only
  // the escaping exception when Escape is set.
  TRaiser(int Index, int Count, bool Escape = false) : FIndex(Index), FCount(Count), FEscape(Escape) {}

 protected:
  // Each exception is thrown and caught on the spot, so HandleThreadException runs inside a live
  // catch handler. With Count 3 and Escape set, the worker raises four: "T7 #0", "T7 #1", "T7 #2",
  // then "T7 escaped".
  void Execute() override {
    for (int N = 0; N < FCount; ++N) {
      try {
        throw vcl::Exception("T" + std::to_string(FIndex) + " #" + std::to_string(N));
      } catch (...) {
        // The loop goes on at once: the second test shows the worker finishing before any of these
        // is dispatched on the main thread.
        HandleThreadException();
      }
    }
    // This one leaves Execute; the tests find it as FatalException, still recorded and dispatched
    // after the caught ones.
    if (FEscape) throw std::runtime_error("T" + std::to_string(FIndex) + " escaped");
  }

 private:
  int FIndex, FCount;
  bool FEscape;
};

class HubThreads : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    Recorder = NewFileRecorder();
    Window = new vmWindow::TVelmarWindow(Form.get());
    Window->SetActive(true);
    Hub->SetLogFile(Recorder);
    Hub->SetLogWindow(Window);
    Watch(Hub);
    // The hub is activated last, once its file recorder and list window are attached.
    Hub->SetActive(true);
  }
  // Runs Qt's loop, which drains the main thread's queue, until Done or a minute passed.
  template <class F>
  bool PumpUntil(F Done) {
    // Each round handles pending events for at most 20 ms before Done is checked again; false
    // means the minute ran out first.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > Deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  std::size_t Count(const std::string& Prefix) const {
    std::size_t N = 0;
    // starts_with gives 0 or 1, so N counts the entries with Prefix, e.g. Count("after ") for
    // finished dispatches.
    for (const std::string& T : Trace) N += T.starts_with(Prefix);
    return N;
  }
  vmFile::TVelmarFile* Recorder = nullptr;
  vmWindow::TVelmarWindow* Window = nullptr;
};

TEST_F(HubThreads, EightThreadsOfAHundredReachTheLogInTheirOrder) {
  vcl::Application->Initialize();  // the loop that drains the queue
  constexpr int Threads = 8, PerThread = 100;
  std::vector<std::unique_ptr<TRaiser>> Workers;
  for (int I = 0; I < Threads; ++I) Workers.push_back(std::make_unique<TRaiser>(I, PerThread));
  vcl::Application->SetExceptionDisplay([this](vcl::Exception& E) { Trace.push_back("display " + E.Message()); });
  for (auto& W : Workers) W->Start();
  // 8 × 100 = 800 finished dispatches must be seen before the threads are joined; a failure prints
  // how many arrived.
  ASSERT_TRUE(PumpUntil([&] { return Count("after ") == Threads * PerThread; })) << Count("after ");
  for (auto& W : Workers) W->WaitFor();

  const std::vector<TRecord> Log = ReadTextLog(Dir / "log.txt");
  ASSERT_EQ(Log.size(), std::size_t{Threads * PerThread});
  std::map<std::string, int> Next;
  // Threads may interleave, but each one's records must keep its own order. Next holds each
  // thread's expected index: "T3 #0" takes Next["T3"] from 0 to 1.
  for (const TRecord& R : Log) {
    EXPECT_EQ(R[fdClass], "TRaiser");
    EXPECT_EQ(R[fdComponent], "");
    const std::string& M = R[fdMessage];
    const std::string Thread = M.substr(0, M.find(' '));
    EXPECT_EQ(M, Thread + " #" + std::to_string(Next[Thread]++)) << "out of order";
  }
  EXPECT_EQ(Next.size(), std::size_t{Threads});
  EXPECT_EQ(Count("display "), std::size_t{Threads * PerThread});
  // The list window of this test's recorder, among those earlier tests left.
  std::vector<std::string> Counts;
  // Earlier tests left list windows behind, so every form is scanned for one counting exactly 800
  // records.
  for (int I = 0; I < vcl::Screen->FormCount(); ++I)
    if (auto List = quarvel_test::TListWindow::Of(vcl::Screen->Forms(I)); List) Counts.push_back(List.Count());
  EXPECT_THAT(Counts, ::testing::Contains("Records: " + std::to_string(Threads * PerThread)));
}

TEST_F(HubThreads, WorkerEndsWithoutWaitingAndAGoneThreadLosesNothing) {
  auto Worker = std::make_unique<TRaiser>(7, 3, /*Escape=*/true);
  vcl::TObject* Seen = nullptr;
  bool GoneBeforeDispatch = false;
  // Clearing the before-handler leaves Trace to this test's own after-handler and the fixture's
  // display entries.
  Hub->SetOnBeforeExcept({});
  Hub->SetOnAfterExcept([&](vcl::TObject* Sender, vcl::Exception* E) {
    Trace.push_back("after " + E->Message());
    Seen = Sender;
    auto* Stand = dynamic_cast<vcl::TThreadSender*>(Sender);
    // The sender stands in for the thread; a null Thread() means the TRaiser was already released
    // when its exception came up.
    GoneBeforeDispatch = Stand && Stand->Thread() == nullptr;
  });
  Worker->Start();
  // The display never ran, yet the thread ends: nothing waited for the main thread.
  while (!Worker->Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_THAT(Trace, ::testing::IsEmpty());
  ASSERT_NE(Worker->FatalException(), nullptr);
  EXPECT_EQ(Worker->FatalException()->Message(), "T7 escaped");
  // Released while its four exceptions are still queued.
  Worker.reset();
  EXPECT_TRUE(vcl::CheckSynchronize());
  EXPECT_THAT(Trace, ::testing::ElementsAre("display T7 #0", "after T7 #0", "display T7 #1", "after T7 #1",
                                            "display T7 #2", "after T7 #2", "display T7 escaped", "after T7 escaped"));
  EXPECT_NE(Seen, nullptr);
  EXPECT_TRUE(GoneBeforeDispatch);
  const std::vector<TRecord> Log = ReadTextLog(Dir / "log.txt");
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Log[3][fdClass], "TRaiser");
  EXPECT_EQ(Log[3][fdMessage], "T7 escaped");
}

TEST_F(HubThreads, GuardedStdThreadBodiesAreHandedOver) {
  std::thread Plain(vcl::GuardThread([] { throw std::runtime_error("from std::thread"); }));
  Plain.join();
  {
    // jthread joins in its destructor at the end of this block. Its body takes a stop_token, and
    // the thrown int is logged as "Unknown exception".
    std::jthread Joining(vcl::GuardThread([](std::stop_token) { throw 42; }));
  }
  EXPECT_TRUE(vcl::CheckSynchronize());
  const std::vector<TRecord> Log = ReadTextLog(Dir / "log.txt");
  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0][fdClass], "TAnonymousThread");
  EXPECT_EQ(Log[0][fdMessage], "from std::thread");
  EXPECT_EQ(Log[1][fdClass], "TAnonymousThread");
  EXPECT_EQ(Log[1][fdMessage], "Unknown exception");
}

TEST_F(HubThreads, OnTerminateRunsOnTheMainThreadAfterTheEscapedException) {
  // Count 0 with Escape: the escaped exception alone goes through before, display and after, and
  // only then does OnTerminate run, on the main thread.
  TRaiser Worker(1, 0, /*Escape=*/true);
  bool OnMain = false;
  Worker.SetOnTerminate([&](vcl::TObject* Sender) {
    OnMain = vcl::IsMainThread();
    Trace.push_back(std::string("terminate ") + (Sender == &Worker ? "self" : "other"));
  });
  Worker.Start();
  Worker.WaitFor();
  EXPECT_TRUE(OnMain);
  EXPECT_THAT(Trace, ::testing::ElementsAre("before T1 escaped from (object)", "display T1 escaped",
                                            "after T1 escaped from (object)", "terminate self"));
}

TEST_F(HubThreads, SynchronizeRunsOnTheMainThreadAndReturnsItsException) {
  struct TSyncer : vcl::TThread {
    std::string Result;
    void Execute() override {
      bool Main = false;
      // Both Synchronize calls must run on the main thread while it waits in WaitFor. The second
      // call's exception comes back to the worker's own catch, and the empty Trace shows the hub
      // never saw it.
      Synchronize([&] { Main = vcl::IsMainThread(); });
      try {
        Synchronize([] { throw vcl::Exception("main failed"); });
      } catch (vcl::Exception& E) {
        Result = std::string(Main ? "main" : "worker") + ", " + E.Message();
      }
    }
  } Worker;
  Worker.Start();
  Worker.WaitFor();
  EXPECT_EQ(Worker.Result, "main, main failed");
  EXPECT_THAT(Trace, ::testing::IsEmpty());
}

}  // namespace
}  // namespace hubtest
