#include "app/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace brenvale {

struct CThread::Gate {
  enum class State { kSuspended, kResumed, kAbandoned };

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::kSuspended;
  pid_t tid = 0;  // set by the thread before it waits at the gate
  std::atomic<bool> finished{false};
  std::uint32_t exitCode = 0;  // written before finished is set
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
      gate->finished = true;
      return;
    }
  }
  gate->exitCode = procedure(argument);
  gate->finished = true;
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
