// CThread: created suspended behind its start gate, resumed, priorities, alive and exit state.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/thread.h"

using namespace brenvale;

namespace {

struct Job {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  std::uint32_t result = 0;
};

std::uint32_t CountingProc(void* argument) {
  auto* job = static_cast<Job*>(argument);
  ++job->runs;
  while (!job->release) std::this_thread::yield();
  return job->result;
}

void WaitUntilFinished(const CThread& thread) {
  while (thread.IsAlive()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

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
  job.result = 0xFFFFFFFF;
  job.release = true;
  CThread thread;
  ASSERT_TRUE(thread.Create(&CountingProc, &job));
  EXPECT_NE(thread.GetThreadId(), 0u);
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
  EXPECT_TRUE(job.release) << "Close returned while the procedure still ran";
  releaser.join();
}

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
  job.release = true;
  ASSERT_TRUE(thread.Resume());
}

}  // namespace
