// The tool's millisecond clock: an unsigned 32-bit count of milliseconds that wraps after 2^32.
#pragma once

#include <cstdint>

namespace brenvale {

// Milliseconds on CLOCK_MONOTONIC, taken modulo 2^32.
std::uint32_t ClockMs();

// A millisecond clock: ClockMs, or a test's own, handed to what measures time (Deadline).
using ClockSource = std::uint32_t (*)();

// Tests replace the clock with their own source; nullptr restores the monotonic clock.
void SetClockSource(ClockSource source);

}  // namespace brenvale
