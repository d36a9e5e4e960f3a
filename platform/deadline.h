// A point on the 32-bit millisecond clock that a timed wait polls against.
//
// The clock wraps every 2^32 ms (about 49.7 days). A deadline therefore keeps its start and its
// duration and judges by the time elapsed since the start, an unsigned difference that stays
// right across the wrap: a wait that straddles it neither ends early nor runs on.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace brenvale {

class Deadline {
 public:
  // Starts now; expires once more than durationMs milliseconds have passed on clock.
  explicit Deadline(std::uint32_t durationMs, ClockSource clock = &ClockMs)
      : m_clock(clock), m_start(clock()), m_duration(durationMs) {}

  bool IsExpired() const { return Elapsed() > m_duration; }

  // Milliseconds until IsExpired turns true (0 once it is), for a wait that blocks meanwhile.
  std::uint32_t RemainingMs() const {
    const std::uint32_t elapsed = Elapsed();
    return elapsed > m_duration ? 0 : m_duration - elapsed + 1;
  }

 private:
  std::uint32_t Elapsed() const { return m_clock() - m_start; }

  ClockSource m_clock;
  std::uint32_t m_start;
  std::uint32_t m_duration;
};

// Milliseconds passed since construction, on the same clock (unsigned, so right across the wrap).
class Stopwatch {
 public:
  explicit Stopwatch(ClockSource clock = &ClockMs) : m_clock(clock), m_start(clock()) {}
  std::uint32_t Elapsed() const { return m_clock() - m_start; }

 private:
  ClockSource m_clock;
  std::uint32_t m_start;
};

// Suspends the calling thread for ms milliseconds.
void SleepMs(std::uint32_t ms);

}  // namespace brenvale
