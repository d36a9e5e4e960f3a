// CThread: the owner of one worker thread.
//
// The thread is created suspended: it starts, records its id, and waits at a start gate until
// Resume opens it. Its procedure's result becomes the thread's exit code. Close (and so the
// destructor) waits for a running procedure to end, so no clean-up ever races the worker; a
// thread that was never resumed is released without running its procedure.
//
// The module's other offers, which the window itself does not need: CThreadEvent (thread_event.h)
// and the critical section with its scoped lock (critical_section.h).
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "app/critical_section.h"
#include "app/thread_event.h"
#include "platform/clock.h"

namespace brenvale {

class CThread {
 public:
  using Procedure = std::uint32_t (*)(void* argument);

  // Priority levels; Linux has no exact counterparts, so SetPriority maps them best-effort.
  enum Priority : int {
    kPriorityIdle = 0,
    kPriorityBelowNormal = 1,
    kPriorityNormal = 2,
    kPriorityAboveNormal = 3,
    kPriorityTimeCritical = 4,
  };

  CThread() = default;
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Closes any earlier thread, then starts a new one held at the start gate. False when the
  // system could not start a thread.
  bool Create(Procedure procedure, void* argument);
  // Opens the start gate. False when there is no thread.
  bool Resume();
  // Applies a priority level (0 to 4). False when there is no thread, the level is unknown or
  // the system refused (raising priority needs privileges a normal user lacks).
  bool SetPriority(int level);
  // True while there is a thread that has not finished (a suspended thread is alive).
  bool IsAlive() const;
  // The procedure's result once the thread has finished; false while it runs or without thread.
  bool GetExitCode(std::uint32_t& exitCode) const;
  // Waits up to timeoutMs (kWaitForever: no limit) for the thread to end, on the monotonic
  // clock. kEnded stores the exit code; kTimedOut leaves the thread running.
  enum class WaitResult { kEnded, kTimedOut, kNoThread };
  WaitResult WaitForEnd(std::uint32_t timeoutMs, std::uint32_t& exitCode,
                        ClockSource clock = &ClockMs) const;

  // Forced termination. A thread cannot be killed safely on Linux: cancelling it skips its
  // destructors and may leave a lock held forever. So only a thread that is still held at its
  // start gate (created, never resumed) is ended: it ends without running its procedure, with
  // exitCode as its exit code, and true is returned. A thread whose procedure runs is refused
  // (false): it goes on untouched, and the caller asks it to stop (for example with a
  // CThreadEvent) and waits with WaitForEnd.
  bool Terminate(std::uint32_t exitCode);

  // Kernel thread id, 0 when there is no thread.
  std::uint32_t GetThreadId() const { return m_threadId; }
  // Releases the thread: an unresumed one ends without running, a running one is waited for.
  void Close();

 private:
  struct Gate;
  static void ThreadMain(std::shared_ptr<Gate> gate, Procedure procedure, void* argument);

  std::shared_ptr<Gate> m_gate;
  std::thread m_thread;
  std::uint32_t m_threadId = 0;
};

}  // namespace brenvale
