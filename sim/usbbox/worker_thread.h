// A thread that spends its life in blocking reads and writes of device files, and a way to end
// it: the owner sets its own stop flag, then Stop() interrupts the thread's system calls with a
// signal until the thread has returned.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace brenvale::sim {

class WorkerThread {
 public:
  explicit WorkerThread(std::function<void()> body);
  ~WorkerThread();
  WorkerThread(WorkerThread&&) = default;
  WorkerThread& operator=(WorkerThread&&) = default;

  // Interrupts the thread until its body returns, then joins it.
  void Stop();

 private:
  std::unique_ptr<std::atomic<bool>> m_finished;
  std::thread m_thread;
};

}  // namespace brenvale::sim
