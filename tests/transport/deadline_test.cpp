#include "platform/deadline.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"

using namespace brenvale;

namespace {

std::atomic<std::uint32_t> g_now{0};
std::uint32_t Now() { return g_now.load(); }

class InjectedClock : public ::testing::Test {
 protected:
  InjectedClock() { brenvale::SetClockSource(&Now); }
  ~InjectedClock() override { brenvale::SetClockSource(nullptr); }
};

struct DeadlineCase {
  std::uint32_t builtAt;
  std::uint32_t durationMs;
  std::uint32_t later;  // milliseconds after building
  bool expired;
};

class DeadlineTest : public InjectedClock, public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(DeadlineTest, ExpiresOnlyAfterMoreThanItsDuration) {
  const DeadlineCase& c = GetParam();
  g_now = c.builtAt;
  const Deadline deadline(c.durationMs);
  g_now = c.builtAt + c.later;  // wraps modulo 2^32 like the clock
  EXPECT_EQ(deadline.IsExpired(), c.expired);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadlineTest,
    ::testing::Values(
        // A zero duration: not expired at the reading it was built at, expired 1 ms later.
        DeadlineCase{5000, 0, 0, false}, DeadlineCase{5000, 0, 1, true},
        DeadlineCase{5000, 1000, 1000, false}, DeadlineCase{5000, 1000, 1001, true},
        // Straddling the wrap: neither ends early nor runs on.
        DeadlineCase{0xFFFFFE00, 1000, 0x200, false}, DeadlineCase{0xFFFFFE00, 1000, 1000, false},
        DeadlineCase{0xFFFFFE00, 1000, 1001, true}, DeadlineCase{0xFFFFFFFF, 0, 1, true},
        DeadlineCase{0xFFFFFFFF, 1, 1, false}, DeadlineCase{0xFFFFFFFF, 1, 2, true},
        // Built right after the wrap.
        DeadlineCase{0, 500, 500, false}, DeadlineCase{0, 500, 501, true},
        // Durations of half the clock's range and more.
        DeadlineCase{0x7FFFFFF0, 0x80000000, 0x80000000, false},
        DeadlineCase{0x7FFFFFF0, 0x80000000, 0x80000001, true},
        DeadlineCase{42, 0xFFFFFFFE, 0xFFFFFFFE, false}, DeadlineCase{42, 0xFFFFFFFE, 0xFFFFFFFF, true}));

TEST_F(InjectedClock, DeadlineReadsTheClockWhenBuiltNotBefore) {
  g_now = 100;
  const Deadline early(10);
  g_now = 200;
  const Deadline late(10);
  EXPECT_TRUE(early.IsExpired());
  EXPECT_FALSE(late.IsExpired());
}

TEST_F(InjectedClock, StopwatchCountsAcrossTheWrap) {
  g_now = 0xFFFFFFF0;
  const Stopwatch watch;
  EXPECT_EQ(watch.Elapsed(), 0u);
  g_now = 0x10;
  EXPECT_EQ(watch.Elapsed(), 0x20u);
}

}  // namespace
