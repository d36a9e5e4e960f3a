/*
 * Implements a waitable event. Each blocked Wait puts a Waiter that lives in its own stack frame
 * onto m_waiters. Set and Pulse, under m_mutex, flag waiters as released, take them off the list
 * and wake every sleeper, and each sleeper checks only its own flag. In auto-reset mode a waiting
 * thread receives the signal directly instead of it being stored.
 */
#include "app/thread_event.h"

#include <algorithm>
#include <chrono>

#include "platform/deadline.h"

namespace brenvale {

void CThreadEvent::ReleaseWaiters(bool all) {
  while (!m_waiters.empty()) {
    // The releaser, not the woken thread, removes the entry, so the pointer is never used after
    // that Wait returns and its Waiter dies.
    m_waiters.front()->released = true;
    m_waiters.pop_front();
    if (!all) break;
  }
  m_changed.notify_all();
}

void CThreadEvent::Set() {
  std::lock_guard lock(m_mutex);
  if (m_manualReset) {
    m_signalled = true;
    ReleaseWaiters(true);
  } else if (!m_waiters.empty()) {
    ReleaseWaiters(false);  // the one released waiter takes the signal: the event stays reset
  } else {
    m_signalled = true;
  }
}

void CThreadEvent::ResetEvent() {
  std::lock_guard lock(m_mutex);
  m_signalled = false;
}

void CThreadEvent::Pulse() {
  std::lock_guard lock(m_mutex);
  ReleaseWaiters(m_manualReset);
  m_signalled = false;
}

bool CThreadEvent::IsSignalled() const {
  std::lock_guard lock(m_mutex);
  return m_signalled;
}

std::size_t CThreadEvent::WaitingCount() const {
  std::lock_guard lock(m_mutex);
  return m_waiters.size();
}

bool CThreadEvent::Wait(std::uint32_t timeoutMs, ClockSource clock) {
  const Deadline deadline(timeoutMs, clock);
  std::unique_lock lock(m_mutex);
  if (m_signalled) {
    // In auto-reset mode this Wait consumes the stored signal. In manual-reset mode the signal
    // stays for later waiters.
    if (!m_manualReset) m_signalled = false;
    return true;
  }
  Waiter self;
  m_waiters.push_back(&self);
  while (!self.released) {
    if (timeoutMs == kWaitForever) {
      m_changed.wait(lock);
    } else if (deadline.IsExpired()) {
      // The entry must be removed before returning, because it points into this frame.
      m_waiters.remove(&self);
      return false;
    } else {
      m_changed.wait_for(lock, std::chrono::milliseconds(deadline.RemainingMs()));
    }
  }
  return true;  // whoever released this waiter has already taken it off the list
}

}  // namespace brenvale
