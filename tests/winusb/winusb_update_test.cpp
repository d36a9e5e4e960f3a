// A whole programming run of the built-in image through the WinUSB driver, against the simulated
// bulk-USB library and its box model.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/builtin.h"
#include "image/chunk_list.h"
#include "link/flash_programmer.h"
#include "link/progress_monitor.h"
#include "platform/config.h"
#include "platform/error.h"
#include "platform/resources.h"
#include "sim/box_model/box_model.h"
#include "sim/winusb/winusb_sim_control.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"

namespace simusb = brenvale::sim::winusb;

namespace {

void LoadBuiltInImage(CProgramChunk& image) {
  const auto container = brenvale::FindResource(brenvale::firmware::kImageResourceType,
                                                brenvale::firmware::kImageResourceId,
                                                brenvale::firmware::kImageResourceLanguage);
  ASSERT_FALSE(container.empty());
  ASSERT_TRUE(image.LoadContainer(container.data(), static_cast<std::uint32_t>(container.size())));
  image.Descramble(brenvale::config::kKeyText);
  ASSERT_NE(image.GetFirstChunk(), nullptr);
}

class WinUsbUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simusb::Configure("firmware=0x1234"));
    LoadBuiltInImage(m_image);
    SelectWinUsb();
  }
  void TearDown() override {
    DrvClose();
    WinUsbExitCleanup();
    UseAutoDetect();
  }

  // The Update job's sequence; the step code or CError code that ended it, if any.
  std::optional<int> RunUpdate() {
    try {
      _CMonitorStub monitor;
      CFlashProgrammer programmer(false, &monitor);
      m_connectWord = programmer.Connect();
      const auto loader = brenvale::firmware::Loader();
      programmer.DownloadLoader(loader.data(), static_cast<std::uint16_t>(loader.size()));
      programmer.EraseBlocks(&monitor, kEraseBlockList, kEraseBlockCount);
      programmer.ProgramChunks(m_image);
    } catch (const CError& error) {
      return error.GetCode();
    } catch (int step) {
      return 1000 + step;
    }
    return std::nullopt;
  }

  CProgramChunk m_image;
  std::uint32_t m_connectWord = 0;
};

TEST_F(WinUsbUpdateTest, WholeRunWritesTheBuiltInImageIntoTheBoxFlash) {
  const std::optional<int> failure = RunUpdate();
  ASSERT_FALSE(failure.has_value()) << "ended by " << *failure;
  EXPECT_EQ(m_connectWord, 0x4C4B1234u);
  EXPECT_FALSE(DrvIsOpen()) << "the programmer's end closes the device";
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);

  simusb::WithBox([&](brenvale::sim::BoxModel& box) {
    EXPECT_TRUE(box.FlashFaults().empty());
    EXPECT_TRUE(box.LoaderRan());
    EXPECT_EQ(box.FirmwareVersion(), 0x2001);
    const std::vector<std::uint8_t>& flash = box.Flash();
    for (auto* chunk = m_image.GetFirstChunk(); chunk != nullptr;
         chunk = m_image.GetNextChunk(chunk)) {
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

TEST_F(WinUsbUpdateTest, RefusedPageWriteEndsTheRunWithItsStepCode) {
  simusb::WithBox([](brenvale::sim::BoxModel& box) {
    box.Config().faults.command['D'] = brenvale::sim::CommandFault{};
  });
  EXPECT_EQ(RunUpdate(), 1000 + stepDataRefused);
  EXPECT_FALSE(DrvIsOpen());
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
}

}  // namespace
