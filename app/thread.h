// CThread: the owner of one worker thread.
//
// The thread is created suspended: it starts, records its id, and waits at a start gate until
// Resume opens it. Its procedure's result becomes the thread's exit code. Close (and so the
// destructor) waits for a running procedure to end, so no clean-up ever races the worker; a
// thread that was never resumed is released without running its procedure.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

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
