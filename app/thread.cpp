#include "app/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/deadline.h"

namespace brenvale {

struct CThread::Gate {
  enum class State { kSuspended, kResumed, kAbandoned };

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::kSuspended;
  pid_t tid = 0;  // set by the thread before it waits at the gate
  std::atomic<bool> finished{false};
  std::uint32_t exitCode = 0;  // written before finished is set
  std::uint32_t abandonCode = 0;  // the exit code of a thread ended at the gate

  // Records the end under the lock, so that a waiter in WaitForEnd cannot miss it.
  void Finish(std::uint32_t code) {
    std::lock_guard lock(mutex);
    exitCode = code;
    finished = true;
    changed.notify_all();
  }
};

namespace {

struct PriorityMapping {
  int policy;
  int nice;
};

// Windows levels idle, below normal, normal, above normal, time critical.
constexpr PriorityMapping kPriorityMappings[] = {
    {SCHED_IDLE, 0}, {SCHED_OTHER, 5}, {SCHED_OTHER, 0}, {SCHED_OTHER, -5}, {SCHED_OTHER, -20},
};

}  // namespace

CThread::~CThread() { Close(); }

void CThread::ThreadMain(std::shared_ptr<Gate> gate, Procedure procedure, void* argument) {
  {
    std::unique_lock lock(gate->mutex);
    gate->tid = gettid();
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->state != Gate::State::kSuspended; });
    if (gate->state == Gate::State::kAbandoned) {
      gate->exitCode = gate->abandonCode;
      gate->finished = true;
      gate->changed.notify_all();
      return;
    }
  }
  gate->Finish(procedure(argument));
}

bool CThread::Create(Procedure procedure, void* argument) {
  Close();
  auto gate = std::make_shared<Gate>();
  try {
    m_thread = std::thread(&CThread::ThreadMain, gate, procedure, argument);
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(gate->mutex);
  gate->changed.wait(lock, [&] { return gate->tid != 0; });
  m_threadId = static_cast<std::uint32_t>(gate->tid);
  m_gate = std::move(gate);
  return true;
}

bool CThread::Resume() {
  if (!m_gate) return false;
  // Only Close abandons a gate, and it lets go of it at once: a held gate is suspended or open.
  std::lock_guard lock(m_gate->mutex);
  m_gate->state = Gate::State::kResumed;
  m_gate->changed.notify_all();
  return true;
}

bool CThread::SetPriority(int level) {
  if (!m_gate || m_gate->finished || level < kPriorityIdle || level > kPriorityTimeCritical) {
    return false;
  }
  const PriorityMapping& mapping = kPriorityMappings[level];
  const auto tid = static_cast<pid_t>(m_threadId);
  sched_param param{};
  // On Linux both calls act on the one thread named by its kernel id.
  if (sched_setscheduler(tid, mapping.policy, &param) != 0) return false;
  if (mapping.policy == SCHED_IDLE) return true;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), mapping.nice) == 0;
}

bool CThread::IsAlive() const { return m_gate && !m_gate->finished; }

bool CThread::GetExitCode(std::uint32_t& exitCode) const {
  if (!m_gate || !m_gate->finished) return false;
  exitCode = m_gate->exitCode;
  return true;
}

CThread::WaitResult CThread::WaitForEnd(std::uint32_t timeoutMs, std::uint32_t& exitCode,
                                        ClockSource clock) const {
  if (!m_gate) return WaitResult::kNoThread;
  const Deadline deadline(timeoutMs, clock);
  std::unique_lock lock(m_gate->mutex);
  while (!m_gate->finished) {
    if (timeoutMs == kWaitForever) {
      m_gate->changed.wait(lock);
    } else if (deadline.IsExpired()) {
      return WaitResult::kTimedOut;
    } else {
      m_gate->changed.wait_for(lock, std::chrono::milliseconds(deadline.RemainingMs()));
    }
  }
  exitCode = m_gate->exitCode;
  return WaitResult::kEnded;
}

bool CThread::Terminate(std::uint32_t exitCode) {
  if (!m_gate) return false;
  {
    std::lock_guard lock(m_gate->mutex);
    if (m_gate->state != Gate::State::kSuspended) return false;  // its procedure runs or ran
    m_gate->abandonCode = exitCode;
    m_gate->state = Gate::State::kAbandoned;
    m_gate->changed.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();  // it only leaves the gate: no wait of any length
  return true;
}

void CThread::Close() {
  if (!m_gate) return;
  {
    std::lock_guard lock(m_gate->mutex);
    if (m_gate->state == Gate::State::kSuspended) m_gate->state = Gate::State::kAbandoned;
    m_gate->changed.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
  m_gate.reset();
  m_threadId = 0;
}

}  // namespace brenvale
