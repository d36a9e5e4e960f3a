// The thread module: CThread (start gate, priorities, exit state, waiting for the end, forced
// termination), CThreadEvent and the scoped lock.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <vector>
#include <chrono>
#include <thread>

#include "app/thread.h"

using namespace brenvale;

namespace {

// Shared between a test and CountingProc. runs counts how many times the procedure was entered,
// release lets it return, and result becomes the thread's exit code.
struct Job {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  std::uint32_t result = 0;
};

// Counts one entry, then yields until release is set and returns result as the exit code. If
// release is set before Resume, the procedure returns at once.
std::uint32_t CountingProc(void* argument) {
  auto* job = static_cast<Job*>(argument);
  ++job->runs;
  while (!job->release) std::this_thread::yield();
  return job->result;
}

// Polls every millisecond with no limit, so a thread that never ends hangs the test here.
void WaitUntilFinished(const CThread& thread) {
  while (thread.IsAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A default CThread holds no thread: every query fails or returns zero, and Close is still
// allowed.
TEST(Thread, WithoutAThreadNothingIsAliveAndNothingResumes) {
  CThread thread;
  EXPECT_FALSE(thread.IsAlive());
  EXPECT_FALSE(thread.Resume());
  EXPECT_FALSE(thread.SetPriority(CThread::kPriorityNormal));
  std::uint32_t code = 7;
  EXPECT_FALSE(thread.GetExitCode(code));
  EXPECT_EQ(thread.GetThreadId(), 0u);
  thread.Close();  // a second release does nothing
}

TEST(Thread, RunsOnlyOnceResumedAndKeepsTheExitCode) {
  Job job;
  // All 32 bits set, so the exit code must come back whole, neither truncated nor sign-changed.
  job.result = 0xFFFFFFFF;
  job.release = true;
  CThread thread;
  ASSERT_TRUE(thread.Create(&CountingProc, &job));
  EXPECT_NE(thread.GetThreadId(), 0u);
  // The 20 ms pause gives a thread that wrongly started on Create the time to raise runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(job.runs, 0) << "a created thread waits at its start gate";
  EXPECT_TRUE(thread.IsAlive()) << "a suspended thread is alive";

  EXPECT_TRUE(thread.Resume());
  WaitUntilFinished(thread);
  EXPECT_EQ(job.runs, 1);
  std::uint32_t code = 0;
  ASSERT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  EXPECT_TRUE(thread.Resume()) << "resuming a running or finished thread is no failure";
}

// Close, and the destructor, end a thread still at its gate without running the procedure. The
// second Create after Close shows that the object can be used again.
TEST(Thread, ClosingAnUnresumedThreadNeverRunsItsProcedure) {
  Job job;
  {
    CThread thread;
    ASSERT_TRUE(thread.Create(&CountingProc, &job));
    thread.Close();
    EXPECT_FALSE(thread.IsAlive());
    EXPECT_EQ(thread.GetThreadId(), 0u);
    ASSERT_TRUE(thread.Create(&CountingProc, &job));
  }  // destroyed while suspended
  EXPECT_EQ(job.runs, 0);
}

TEST(Thread, CloseWaitsForARunningProcedure) {
  Job job;
  CThread thread;
  ASSERT_TRUE(thread.Create(&CountingProc, &job));
  ASSERT_TRUE(thread.Resume());
  while (job.runs == 0) std::this_thread::yield();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    job.release = true;
  });
  thread.Close();
  // The releaser sets release only after 20 ms. If Close had returned without waiting for the
  // procedure, release would still read false here.
  EXPECT_TRUE(job.release) << "Close returned while the procedure still ran";
  releaser.join();
}

// A second Create on a finished thread replaces it. The exit code then comes from the second run
// (5), and each job ran once.
TEST(Thread, CreateReplacesAFinishedThread) {
  Job first, second;
  first.release = second.release = true;
  second.result = 5;
  CThread thread;
  ASSERT_TRUE(thread.Create(&CountingProc, &first));
  ASSERT_TRUE(thread.Resume());
  WaitUntilFinished(thread);
  ASSERT_TRUE(thread.Create(&CountingProc, &second));
  ASSERT_TRUE(thread.Resume());
  WaitUntilFinished(thread);
  std::uint32_t code = 0;
  ASSERT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(first.runs + second.runs, 2);
}

// kPriorityIdle maps to SCHED_IDLE and kPriorityNormal to SCHED_OTHER, read back through the
// thread's id. Values outside the levels, such as -1 and 5, are refused. The thread is still
// suspended while its priority changes.
TEST(Thread, PriorityLevelsMapToTheSchedulerBestEffort) {
  Job job;
  CThread thread;
  ASSERT_TRUE(thread.Create(&CountingProc, &job));
  const auto tid = static_cast<pid_t>(thread.GetThreadId());
  // Lowering is always allowed; raising may need privileges, so only its mapping is checked
  // where it was granted.
  EXPECT_TRUE(thread.SetPriority(CThread::kPriorityIdle));
  EXPECT_EQ(sched_getscheduler(tid), SCHED_IDLE);
  if (thread.SetPriority(CThread::kPriorityNormal)) {
    EXPECT_EQ(sched_getscheduler(tid), SCHED_OTHER);
  }
  EXPECT_FALSE(thread.SetPriority(-1));
  EXPECT_FALSE(thread.SetPriority(5));
  // Releasing before Resume lets the procedure return at once, so the thread ends on its own.
  job.release = true;
  ASSERT_TRUE(thread.Resume());
}

// A clock that starts just below the 32-bit wrap and moves one millisecond per reading, so a
// time limit passes after a known number of readings, straddling the wrap.
std::atomic<std::uint32_t> g_steppingNow{0};
// Returns the current reading, then adds one, so each call advances the clock by one millisecond.
std::uint32_t SteppingClock() { return g_steppingNow.fetch_add(1); }
// Eight readings below the wrap: a 10 ms limit taken at 0xFFFFFFF8 ends at reading 2, past zero,
// and only an unsigned difference (now - start) measures it correctly.
constexpr std::uint32_t kJustBeforeWrap = 0xFFFFFFF8u;

// Spins (bounded) until what() holds; false when it never did.
template <typename What>
bool EventuallyTrue(What what) {
  // Up to 20000 tries with 100 µs sleeps between them. The final what() decides, so a condition
  // met on the last sleep still counts.
  for (int i = 0; i < 20000 && !what(); ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return what();
}

TEST(Thread, WaitForEndReturnsTheExitCodeAndTimesOutWhileItRuns) {
  Job job;
  job.result = 42;
  CThread thread;
  std::uint32_t code = 0;
  // Before any Create there is nothing to wait for; a zero limit then just polls the running
  // thread and times out.
  EXPECT_EQ(thread.WaitForEnd(0, code), CThread::WaitResult::kNoThread);
  ASSERT_TRUE(thread.Create(&CountingProc, &job));
  ASSERT_TRUE(thread.Resume());
  EXPECT_EQ(thread.WaitForEnd(0, code), CThread::WaitResult::kTimedOut);

  g_steppingNow = kJustBeforeWrap;
  EXPECT_EQ(thread.WaitForEnd(10, code, &SteppingClock), CThread::WaitResult::kTimedOut);
  // The unsigned difference counts the clock readings taken, even across the wrap. More than 10
  // readings means the wait ran past the whole limit before it gave up.
  EXPECT_GT(g_steppingNow - kJustBeforeWrap, 10u) << "the limit ended before it had passed";

  job.release = true;
  ASSERT_EQ(thread.WaitForEnd(kWaitForever, code), CThread::WaitResult::kEnded);
  EXPECT_EQ(code, 42u);
}

// Terminate succeeds only while the thread is suspended at its gate: the procedure never runs and
// the given code becomes the exit code. Once the procedure is running Terminate is refused and the
// thread goes on, and on an empty CThread it fails.
TEST(Thread, TerminateEndsOnlyAThreadStillAtItsGate) {
  Job held;
  CThread thread;
  ASSERT_TRUE(thread.Create(&CountingProc, &held));
  EXPECT_TRUE(thread.Terminate(99));
  std::uint32_t code = 0;
  ASSERT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, 99u);
  EXPECT_EQ(held.runs, 0);
  EXPECT_FALSE(thread.IsAlive());

  Job running;
  running.result = 3;
  ASSERT_TRUE(thread.Create(&CountingProc, &running));
  ASSERT_TRUE(thread.Resume());
  ASSERT_TRUE(EventuallyTrue([&] { return running.runs == 1; }));
  EXPECT_FALSE(thread.Terminate(99)) << "a running procedure cannot be stopped safely";
  EXPECT_TRUE(thread.IsAlive());
  running.release = true;
  ASSERT_EQ(thread.WaitForEnd(kWaitForever, code), CThread::WaitResult::kEnded);
  EXPECT_EQ(code, 3u) << "the refused thread ran to its own end";
  EXPECT_FALSE(CThread().Terminate(0));
}

// ---- CThreadEvent

enum class Action { kSet, kPulse, kSetThenReset };

// One row of the event table: the reset mode, the action taken once every waiter blocks, how many
// waiters start, how many of them the action releases, and the state left afterwards.
struct EventCase {
  const char* name;
  CThreadEvent::Reset reset;
  Action action;
  int waiters;
  int released;           // waiters that return true after the action
  bool signalledAfter;    // whether a later Wait(0) finds the event signalled
};

class EventSemantics : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventSemantics, ReleasesTheRightWaitersAndLeavesTheRightState) {
  const EventCase& c = GetParam();
  CThreadEvent event(c.reset);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < c.waiters; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kWaitForever)) ++released;
    });
  }
  // Acting only after every waiter is counted means the action meets blocked waiters, not threads
  // that have not yet reached Wait.
  ASSERT_TRUE(EventuallyTrue([&] { return event.WaitingCount() == std::size_t(c.waiters); }));

  switch (c.action) {
    case Action::kSet: event.Set(); break;
    case Action::kPulse: event.Pulse(); break;
    case Action::kSetThenReset: event.Set(); event.ResetEvent(); break;
  }
  ASSERT_TRUE(EventuallyTrue([&] { return released == c.released; }));
  // The count still waiting shows that no more waiters were released than the row allows.
  EXPECT_EQ(event.WaitingCount(), std::size_t(c.waiters - c.released)) << "released too many";
  EXPECT_EQ(event.IsSignalled(), c.signalledAfter);

  // Let the rest go, one Set each (an auto-reset Set frees one waiter).
  for (int i = c.released; i < c.waiters; ++i) event.Set();
  // Joining after the extra Sets proves that every waiter got out, so none was lost or left
  // blocked.
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(released, c.waiters);
}

constexpr auto kManual = CThreadEvent::Reset::kManual;
constexpr auto kAuto = CThreadEvent::Reset::kAuto;

// A manual Set frees every waiter and stays signalled. Pulse frees the current waiters and leaves
// the event unsignalled. An auto Set with three waiters frees one and is used up, but with no
// waiter it stays signalled. ManualResetTwo expects both waiters freed by the Set even though
// ResetEvent follows at once.
INSTANTIATE_TEST_SUITE_P(
    Table, EventSemantics,
    ::testing::Values(EventCase{"ManualSetNobody", kManual, Action::kSet, 0, 0, true},
                      EventCase{"ManualSetTwo", kManual, Action::kSet, 2, 2, true},
                      EventCase{"ManualPulseNobody", kManual, Action::kPulse, 0, 0, false},
                      EventCase{"ManualPulseTwo", kManual, Action::kPulse, 2, 2, false},
                      EventCase{"ManualResetTwo", kManual, Action::kSetThenReset, 2, 2, false},
                      EventCase{"AutoSetNobody", kAuto, Action::kSet, 0, 0, true},
                      EventCase{"AutoSetThree", kAuto, Action::kSet, 3, 1, false},
                      EventCase{"AutoPulseNobody", kAuto, Action::kPulse, 0, 0, false},
                      EventCase{"AutoPulseThree", kAuto, Action::kPulse, 3, 1, false},
                      EventCase{"AutoResetNobody", kAuto, Action::kSetThenReset, 0, 0, false}),
    [](const ::testing::TestParamInfo<EventCase>& param) { return std::string(param.param.name); });

// Events created signalled. A manual-reset event survives any number of waits, while an auto-reset
// one is consumed by the first. A timed wait on the stepping clock then checks the limit across
// the 32-bit wrap.
TEST(ThreadEvent, WaitsEndBySignalOrByTheirLimit) {
  CThreadEvent manual(kManual, true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0)) << "a manual-reset event stays signalled";

  CThreadEvent autoReset(kAuto, true);
  EXPECT_TRUE(autoReset.Wait(0));
  EXPECT_FALSE(autoReset.Wait(0)) << "an auto-reset event is taken by one wait";

  g_steppingNow = kJustBeforeWrap;
  EXPECT_FALSE(autoReset.Wait(10, &SteppingClock));
  EXPECT_GT(g_steppingNow - kJustBeforeWrap, 10u) << "the limit ended early across the wrap";
  EXPECT_EQ(autoReset.WaitingCount(), 0u) << "a timed-out waiter is no longer counted";
}

// ---- The scoped lock

TEST(CriticalSection, ScopedLockExcludesASecondThreadAndLetsTheOwnerReenter) {
  // The section lets its owner enter again: each TryEnter that succeeds needs its own Leave.
  // Another thread's TryEnter fails while the section is held, and succeeds once the scoped lock's
  // destructor has left it.
  CCriticalSection section;
  std::atomic<int> otherEntered{-1};
  {
    CScopedLock lock(section);
    EXPECT_TRUE(section.TryEnter()) << "the owner may enter again";
    section.Leave();
    std::thread([&] {
      otherEntered = section.TryEnter() ? 1 : 0;
      if (otherEntered == 1) section.Leave();
    }).join();
    EXPECT_EQ(otherEntered, 0) << "a second thread entered a held section";
  }
  std::thread([&] {
    otherEntered = section.TryEnter() ? 1 : 0;
    if (otherEntered == 1) section.Leave();
  }).join();
  EXPECT_EQ(otherEntered, 1) << "the scoped lock did not leave the section";
}

}  // namespace
