// The model driver: the driver table's contract over an in-process box.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/error.h"
#include "sim/box_model/model_driver.h"
#include "tests/box_model/conversation.h"

using namespace brenvale;

namespace brenvale::sim::test {
namespace {

// A clock that moves on by 1 ms every time it is read, so that time-outs pass without waiting.
std::uint32_t g_fakeNow = 0;
// The reading is taken before the increment; tests that use this clock set the start themselves.
std::uint32_t FakeClock() { return g_fakeNow++; }

class ModelDriverTest : public ::testing::Test {
 protected:
  // drv refers to the table the model driver returns; the box is attached here and detached, with
  // the clock source cleared, in the destructor, so no test leaves a model or fake clock behind.
  ModelDriverTest() : drv(ModelDriverTable()) { AttachModel(&box); }
  ~ModelDriverTest() override {
    AttachModel(nullptr);
    SetClockSource(nullptr);
  }

  // Returns how many bytes the driver accepted, 0 when closed or cut.
  std::uint32_t Write(const Bytes& bytes) {
    return drv.DrvWrite(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }

  BoxModel box;
  const DriverTable& drv;
};

TEST_F(ModelDriverTest, OpenPowersUpAndBytesFlowBothWays) {
  EXPECT_FALSE(drv.DrvIsOpen());
  EXPECT_EQ(Write({0xC0}), 0u);  // not open: nothing reaches the box
  drv.DrvOpen();
  ASSERT_TRUE(drv.DrvIsOpen());
  EXPECT_STREQ(drv.DrvGetSerial(), kModelSerial);

  // Both bytes are accepted and yield one status byte, 0x80; the next read finds nothing queued.
  EXPECT_EQ(Write({0xCC, 0xFE}), 2u);
  std::uint8_t status = 0;
  EXPECT_EQ(drv.DrvReadAvailable(&status, 1), 1u);
  EXPECT_EQ(status, 0x80);
  EXPECT_EQ(drv.DrvReadAvailable(&status, 1), 0u);

  EXPECT_EQ(Write(kConnectSequence), kConnectSequence.size());
  std::uint8_t word[4] = {};
  drv.DrvReadTimeout(word, 4, 1000);
  EXPECT_EQ(Bytes(word, word + 4), Bytes({0x4C, 0x4B, 0x10, 0x00}));

  Write({0xC0});
  // After the purge the box holds no reply bytes.
  drv.DrvPurge();
  EXPECT_EQ(box.ReplyAvailable(), 0u);
  drv.DrvProgramIdentity("ignored");

  drv.DrvClose();
  EXPECT_FALSE(drv.DrvIsOpen());
  EXPECT_EQ(Write({0xC0}), 0u);
}

TEST_F(ModelDriverTest, ReadTimeoutKeepsWhatCameAndThrowsWhenTheTimeRunsOut) {
  SetClockSource(&FakeClock);
  g_fakeNow = 0xFFFFFFF0;  // the wait crosses the clock's wrap
  drv.DrvOpen();
  Write({0xFE});
  std::uint8_t buffer[2] = {0, 0};
  try {
    drv.DrvReadTimeout(buffer, 2, 50);
    FAIL() << "no time-out";
  } catch (const CError& e) {
    EXPECT_EQ(e.GetCode(), eTimeout);
  }
  // The byte that arrived before the time ran out stays in the buffer.
  EXPECT_EQ(buffer[0], 0x80);
  // Unsigned subtraction measures the elapsed time across the wrap; between 50 and 100 shows the
  // wait ended near its 50 ms.
  EXPECT_GT(g_fakeNow - 0xFFFFFFF0u, 50u);
  EXPECT_LT(g_fakeNow - 0xFFFFFFF0u, 100u);
}

TEST_F(ModelDriverTest, OpenNeedsAModelAndACutLinkAcceptsNothing) {
  // With no model attached, opening throws eBoxNotFound and leaves the driver closed.
  AttachModel(nullptr);
  try {
    drv.DrvOpen();
    FAIL() << "opened without a box";
  } catch (const CError& e) {
    EXPECT_EQ(e.GetCode(), eBoxNotFound);
  }
  EXPECT_FALSE(drv.DrvIsOpen());

  // The cut lets three bytes through: the four-byte write counts 3, later writes 0, and no reply
  // comes back.
  box.Config().faults.cutAfterBytes = 3;
  AttachModel(&box);
  drv.DrvOpen();
  EXPECT_EQ(Write({0xCC, 0xFE, 0xC0, 0xC0}), 3u);
  EXPECT_EQ(Write({0xFE}), 0u);
  std::uint8_t byte = 0;
  EXPECT_EQ(drv.DrvReadAvailable(&byte, 1), 0u);
}

}  // namespace
}  // namespace brenvale::sim::test
