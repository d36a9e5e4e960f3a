// A whole programming run of the built-in image through the WinUSB driver, against the simulated
// bulk-USB library and its box model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/chunk_list.h"
#include "platform/error.h"
#include "sim/box_model/box_model.h"
#include "sim/winusb/winusb_sim_control.h"
#include "tests/support/update_run.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"

using namespace brenvale;

namespace simusb = brenvale::sim::winusb;

namespace {

using brenvale::test::ProgramBox;
using brenvale::test::UpdateOutcome;

// Each test starts from a simulated box that reports firmware 0x1234, with the built-in image
// loaded and the WinUSB driver selected. Teardown closes the driver before the library's exit
// cleanup, then returns to auto-detection so no later test inherits the WinUSB selection.
class WinUsbUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simusb::Configure("firmware=0x1234"));
    ASSERT_TRUE(brenvale::test::LoadBuiltInImage(m_image));
    SelectWinUsb();
  }
  void TearDown() override {
    DrvClose();
    WinUsbExitCleanup();
    UseAutoDetect();
  }

  CProgramChunk m_image;
};

TEST_F(WinUsbUpdateTest, WholeRunWritesTheBuiltInImageIntoTheBoxFlash) {
  const UpdateOutcome outcome = ProgramBox(m_image);
  ASSERT_FALSE(outcome.error) << "CError " << *outcome.error;
  ASSERT_FALSE(outcome.step) << "step " << *outcome.step;
  // Upper half 0x4C4B is the version tag; lower half 0x1234 is the firmware set in SetUp.
  EXPECT_EQ(outcome.connectWord, 0x4C4B1234u);
  EXPECT_FALSE(DrvIsOpen()) << "the programmer's end closes the device";
  // No transfer is left pending in the simulated library after the run.
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);

  simusb::WithBox([&](brenvale::sim::BoxModel& box) {
    EXPECT_TRUE(box.FlashFaults().empty());
    EXPECT_TRUE(box.LoaderRan());
    // Once the run is over, the box no longer reports the configured 0x1234 but 0x2001.
    EXPECT_EQ(box.FirmwareVersion(), 0x2001);
    const std::vector<std::uint8_t>& flash = box.Flash();
    for (auto* chunk = m_image.GetFirstChunk(); chunk != nullptr;
         chunk = m_image.GetNextChunk(chunk)) {
      // Guards the slice below: flash.begin() plus an end past flash.size() would be out of range.
      ASSERT_LE(chunk->GetAddress() + chunk->GetLength(), flash.size());
      const std::vector<std::uint8_t> written(flash.begin() + chunk->GetAddress(),
                                              flash.begin() + chunk->GetAddress() +
                                                  chunk->GetLength());
      const std::vector<std::uint8_t> expected(chunk->GetData(),
                                               chunk->GetData() + chunk->GetLength());
      ASSERT_EQ(written, expected) << "chunk at " << chunk->GetAddress();
    }
  });
}

// Every reply a millisecond after its command: the driver's waits block in the library until
// the bytes are readable, and the run ends as on a box that answers at once.
TEST_F(WinUsbUpdateTest, WholeRunOverALatentBoxCompletes) {
  // Replaces SetUp's configuration; firmware is repeated so the box still reports 0x1234.
  ASSERT_TRUE(simusb::Configure("firmware=0x1234;latency=1"));
  const UpdateOutcome outcome = ProgramBox(m_image);
  ASSERT_FALSE(outcome.error) << "CError " << *outcome.error;
  ASSERT_FALSE(outcome.step) << "step " << *outcome.step;
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  simusb::WithBox([](brenvale::sim::BoxModel& box) {
    EXPECT_TRUE(box.FlashFaults().empty());
    EXPECT_EQ(box.FirmwareVersion(), 0x2001);
  });
}

TEST_F(WinUsbUpdateTest, RefusedPageWriteEndsTheRunWithItsStepCode) {
  simusb::WithBox([](brenvale::sim::BoxModel& box) {
    // A default CommandFault for command byte 'D' makes the box refuse it. The run then ends with
    // stepDataRefused rather than a CError, and the device is still closed.
    box.Config().faults.command['D'] = brenvale::sim::CommandFault{};
  });
  const UpdateOutcome outcome = ProgramBox(m_image);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.step, stepDataRefused);
  EXPECT_FALSE(DrvIsOpen());
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
}

}  // namespace
