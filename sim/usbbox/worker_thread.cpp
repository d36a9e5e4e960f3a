#include "sim/usbbox/worker_thread.h"

#include <signal.h>

#include <cstdint>

#include "platform/wait.h"

namespace brenvale::sim {

namespace {

constexpr int kWakeSignal = SIGUSR2;
constexpr std::uint32_t kStopLimitMs = 5000;
constexpr std::uint32_t kInterruptEveryMs = 5;

void IgnoreWake(int) {}

// The wake signal interrupts a blocking call (EINTR) instead of being restarted after it.
void InstallWakeHandler() {
  struct sigaction action {};
  action.sa_handler = &IgnoreWake;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(kWakeSignal, &action, nullptr);
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> body)
    : m_finished(std::make_unique<std::atomic<bool>>(false)) {
  InstallWakeHandler();
  std::atomic<bool>* finished = m_finished.get();
  m_thread = std::thread([body = std::move(body), finished] {
    body();
    finished->store(true);
  });
}

WorkerThread::~WorkerThread() { Stop(); }

void WorkerThread::Stop() {
  if (!m_thread.joinable()) return;
  // The thread may be about to enter a blocking call when a signal arrives, so interrupt it
  // again until it has noticed the stop.
  const bool ended = WaitUntil(
      Deadline(kStopLimitMs),
      [&] {
        if (m_finished->load()) return true;
        pthread_kill(m_thread.native_handle(), kWakeSignal);
        return false;
      },
      SleepPause{kInterruptEveryMs});
  if (ended) m_thread.join();
  else m_thread.detach();  // stuck in the kernel: leave it to the process's exit
}

}  // namespace brenvale::sim
