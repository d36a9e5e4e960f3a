/*
 * Serves milliseconds from a swappable source, CLOCK_MONOTONIC by default, held atomically so
 * swaps and reads never race.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace brenvale {
namespace {

std::uint32_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // The cast keeps the low 32 bits: 2^32 + 5 ms reads as 5.
  return static_cast<std::uint32_t>(ms);
}

std::atomic<ClockSource> g_source{&MonotonicMs};

}  // namespace

std::uint32_t ClockMs() { return g_source.load(std::memory_order_relaxed)(); }

void SetClockSource(ClockSource source) {
  g_source.store(source != nullptr ? source : &MonotonicMs, std::memory_order_relaxed);
}

}  // namespace brenvale
