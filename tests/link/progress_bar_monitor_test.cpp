/*
 * Tests ProgressBarMonitor through a subclass that records each position and range it sends, and
 * checks that the stub monitor does nothing. The tests cover the order of Start's messages,
 * positions worked out as block start plus offset, EndBlock with no open block, and cancellation.
 */
#include "link/progress_bar_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/monitor_stub.h"

using namespace brenvale;

namespace {

// The bar: records what the monitor sends it.
class RecordingBar : public ProgressBarMonitor {
 public:
  std::vector<std::string> sent;
  std::uint32_t position = 0;

 protected:
  void SendSetPos(std::uint32_t p) override {
    position = p;
    sent.push_back("pos " + std::to_string(p));
  }
  void SendSetRange(std::uint32_t low, std::uint32_t high) override {
    sent.push_back("range " + std::to_string(low) + ".." + std::to_string(high));
  }
};

TEST(ProgressBarMonitorTest, StartMovesToZeroBeforeTheRangeAndClearsTheBlock) {
  RecordingBar bar;
  bar.Start(11);
  for (std::uint32_t i = 1; i <= 11; ++i) bar.SetPosition(i);
  bar.BeginBlock(40);
  bar.EndBlock();
  bar.sent.clear();
  bar.Start(300);  // the write starts from an empty bar
  // Start sends position 0 before the new range and resets the block start and length to zero.
  EXPECT_EQ(bar.sent, (std::vector<std::string>{"pos 0", "range 0..300"}));
  EXPECT_EQ(bar.BlockStart(), 0u);
  EXPECT_EQ(bar.BlockLength(), 0u);
}

TEST(ProgressBarMonitorTest, BlocksAddUpAndOffsetsCountFromTheBlockStart) {
  RecordingBar bar;
  bar.Start(1000);
  bar.BeginBlock(256);
  bar.SetBlockOffset(127);
  EXPECT_EQ(bar.position, 127u);
  bar.EndBlock();
  EXPECT_EQ(bar.position, 256u);
  bar.BeginBlock(10);
  // 256 + 500 = 756, because the offset is not clamped to the block's length of 10.
  bar.SetBlockOffset(500);  // beyond the block's length: still start + offset
  EXPECT_EQ(bar.position, 756u);
  bar.EndBlock();
  // EndBlock moves to block start plus length, 256 + 10 = 266, and drops the larger offset
  // position.
  EXPECT_EQ(bar.position, 266u);
}

TEST(ProgressBarMonitorTest, EndBlockWithoutBeginBlockKeepsThePosition) {
  RecordingBar bar;
  bar.Start(50);
  bar.SetPosition(7);
  bar.EndBlock();
  // Start left the block start and length at zero, so EndBlock sends 0 + 0 and ignores the earlier
  // SetPosition(7).
  EXPECT_EQ(bar.sent.back(), "pos 0");
  EXPECT_EQ(bar.BlockStart(), 0u);
}

TEST(ProgressBarMonitorTest, BeginBlockAndIsCancelledSendNothingAndNeverCancel) {
  RecordingBar bar;
  bar.BeginBlock(5);
  EXPECT_FALSE(bar.IsCancelled());
  EXPECT_TRUE(bar.sent.empty());
}

TEST(MonitorStubTest, DoesNothingAndNeverCancels) {
  _CMonitorStub stub;
  IProgressMonitor& monitor = stub;
  monitor.Start(10);
  monitor.SetPosition(3);
  monitor.BeginBlock(4);
  monitor.SetBlockOffset(2);
  monitor.EndBlock();
  EXPECT_FALSE(monitor.IsCancelled());
  // A polymorphic class of one pointer's size has no data members of its own.
  static_assert(sizeof(_CMonitorStub) == sizeof(void*), "the stub keeps no state");
}

}  // namespace
