// The tool's millisecond clock: an unsigned 32-bit count of milliseconds that wraps after 2^32.
#pragma once

#include <cstdint>

namespace brenvale {

// Milliseconds on CLOCK_MONOTONIC, taken modulo 2^32.
std::uint32_t ClockMs();

// Tests replace the clock with their own source; nullptr restores the monotonic clock.
using ClockSource = std::uint32_t (*)();
void SetClockSource(ClockSource source);

}  // namespace brenvale
