#include "platform/deadline.h"

#include <gtest/gtest.h>

#include <atomic>


using namespace brenvale;

namespace {

// The clock the deadlines under test are handed.
std::atomic<std::uint32_t> g_now{0};
std::uint32_t Now() { return g_now.load(); }

struct DeadlineCase {
  std::uint32_t builtAt;
  std::uint32_t durationMs;
  std::uint32_t later;  // milliseconds after building
  bool expired;
};

class DeadlineTest : public ::testing::TestWithParam<DeadlineCase> {};

// A wait that blocks for RemainingMs wakes exactly when IsExpired turns true.
TEST_P(DeadlineTest, ExpiresOnlyAfterMoreThanItsDuration) {
  const DeadlineCase& c = GetParam();
  g_now = c.builtAt;
  const Deadline deadline(c.durationMs, &Now);
  g_now = c.builtAt + c.later;  // wraps modulo 2^32 like the clock
  EXPECT_EQ(deadline.IsExpired(), c.expired);
  EXPECT_EQ(deadline.RemainingMs(), c.expired ? 0u : c.durationMs - c.later + 1);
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

TEST(DeadlineClockTest, DeadlineReadsTheClockWhenBuiltNotBefore) {
  g_now = 100;
  const Deadline early(10, &Now);
  g_now = 200;
  const Deadline late(10, &Now);
  EXPECT_TRUE(early.IsExpired());
  EXPECT_FALSE(late.IsExpired());
}

TEST(DeadlineClockTest, StopwatchCountsAcrossTheWrap) {
  g_now = 0xFFFFFFF0;
  const Stopwatch watch(&Now);
  EXPECT_EQ(watch.Elapsed(), 0u);
  g_now = 0x10;
  EXPECT_EQ(watch.Elapsed(), 0x20u);
}

}  // namespace
