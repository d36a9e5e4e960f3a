// CThreadEvent: an event that threads wait on, manual-reset or auto-reset.
//
//   - Set: a manual-reset event stays signalled until Reset, releasing every waiter meanwhile;
//     an auto-reset event releases exactly one waiter (the longest waiting) and is reset again,
//     or, with nobody waiting, stays signalled until one Wait takes it.
//   - Pulse: releases the waiters present at that moment (all of them for manual-reset, the
//     longest waiting one for auto-reset) and leaves the event reset; with nobody waiting it
//     does nothing.
//   - Wait: true once released, false when the time limit passes first. The limit is measured
//     on the monotonic millisecond clock, safe across its wrap (see Deadline).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "platform/clock.h"

namespace brenvale {

// A time limit that never passes.
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFF;

class CThreadEvent {
 public:
  enum class Reset { kManual, kAuto };

  explicit CThreadEvent(Reset reset, bool initiallySignalled = false)
      : m_manualReset(reset == Reset::kManual), m_signalled(initiallySignalled) {}
  CThreadEvent(const CThreadEvent&) = delete;
  CThreadEvent& operator=(const CThreadEvent&) = delete;

  void Set();
  void ResetEvent();
  void Pulse();
  bool Wait(std::uint32_t timeoutMs, ClockSource clock = &ClockMs);

  bool IsSignalled() const;
  std::size_t WaitingCount() const;  // threads inside Wait now

 private:
  struct Waiter {
    bool released = false;
  };

  // Releases the first present waiter, or all of them; the caller holds the lock.
  void ReleaseWaiters(bool all);

  const bool m_manualReset;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_signalled;
  std::list<Waiter*> m_waiters;  // in arrival order; each entry lives in its Wait's frame
};

}  // namespace brenvale
