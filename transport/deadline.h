// A point on the 32-bit millisecond clock that a timed wait polls against.
//
// The clock wraps every 2^32 ms (about 49.7 days). A deadline therefore keeps its start and its
// duration and judges by the time elapsed since the start, an unsigned difference that stays
// right across the wrap: a wait that straddles it neither ends early nor runs on.
#pragma once

#include <cstdint>

#include "platform/clock.h"

class Deadline {
 public:
  // Starts now; expires once more than durationMs milliseconds have passed.
  explicit Deadline(std::uint32_t durationMs)
      : m_start(brenvale::ClockMs()), m_duration(durationMs) {}

  bool IsExpired() const { return brenvale::ClockMs() - m_start > m_duration; }

 private:
  std::uint32_t m_start;
  std::uint32_t m_duration;
};

// Milliseconds passed since construction, on the same clock (unsigned, so right across the wrap).
class Stopwatch {
 public:
  Stopwatch() : m_start(brenvale::ClockMs()) {}
  std::uint32_t Elapsed() const { return brenvale::ClockMs() - m_start; }

 private:
  std::uint32_t m_start;
};

// Suspends the calling thread for ms milliseconds.
void SleepMs(std::uint32_t ms);
