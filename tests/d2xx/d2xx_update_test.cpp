// A whole update of the built-in image through the D2XX driver and the simulated D2XX library:
// the program's own sequence, with the box model behind the library.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/chunk_list.h"
#include "sim/box_model/box_model.h"
#include "tests/d2xx/d2xx_test_support.h"
#include "tests/support/update_run.h"

using namespace brenvale;

namespace {

using brenvale::test::ProgramBox;
using brenvale::test::UpdateOutcome;

// The Update job's steps over the D2XX driver, after the image is loaded.
UpdateOutcome RunUpdate(CProgramChunk& image) {
  SelectD2xx();
  return ProgramBox(image);
}

class D2xxUpdateTest : public brenvale::test::D2xxFixture {
 protected:
  void SetUp() override {
    D2xxFixture::SetUp();
    ASSERT_TRUE(brenvale::test::LoadBuiltInImage(m_image));
  }
  CProgramChunk m_image;
};

TEST_F(D2xxUpdateTest, WholeRunLeavesTheImageInTheBoxsFlash) {
  Attach("device id=0x04036001\ndevice serial=KS2001 firmware=0x1000\n");
  brenvale::sim::BoxModel* box = m_sim.Model(1);
  ASSERT_NE(box, nullptr);
  // Block 1 holds the box's own data and must come through untouched.
  std::vector<std::uint8_t>& flash = box->MutableFlash();
  for (std::uint32_t a = 0x1000; a < 0x2000; ++a) flash[a] = static_cast<std::uint8_t>(a * 7);
  const std::vector<std::uint8_t> ownData(flash.begin() + 0x1000, flash.begin() + 0x2000);

  const UpdateOutcome outcome = RunUpdate(m_image);
  ASSERT_FALSE(outcome.error) << "CError " << *outcome.error;
  ASSERT_FALSE(outcome.step) << "step " << *outcome.step;

  EXPECT_FALSE(DrvIsOpen());  // the programmer's end closed the link
  EXPECT_FALSE(m_sim.IsOpen(1));
  EXPECT_STREQ(DrvGetSerial(), "KS2001");
  EXPECT_TRUE(box->FlashFaults().empty());
  EXPECT_EQ(std::vector<std::uint8_t>(box->Flash().begin() + 0x1000, box->Flash().begin() + 0x2000),
            ownData);
  std::vector<std::uint8_t> expected(brenvale::sim::kFlashSize, 0xFF);
  std::copy(ownData.begin(), ownData.end(), expected.begin() + 0x1000);
  for (auto* chunk = m_image.GetFirstChunk(); chunk != nullptr;
       chunk = m_image.GetNextChunk(chunk)) {
    ASSERT_LE(chunk->GetAddress() + chunk->GetLength(), expected.size());
    std::copy(chunk->GetData(), chunk->GetData() + chunk->GetLength(),
              expected.begin() + chunk->GetAddress());
  }
  EXPECT_TRUE(box->Flash() == expected) << "the flash differs from the image";
  EXPECT_GT(box->FirmwareVersion(), 0x2000);
}

// A box whose every reply comes a millisecond after its command: the reads wait for them in the
// library, and the run ends as on a box that answers at once.
TEST_F(D2xxUpdateTest, WholeRunOverALatentBoxCompletes) {
  Attach("device latency=1\n");
  const UpdateOutcome outcome = RunUpdate(m_image);
  ASSERT_FALSE(outcome.error) << "CError " << *outcome.error;
  ASSERT_FALSE(outcome.step) << "step " << *outcome.step;
  EXPECT_TRUE(m_sim.Model(0)->FlashFaults().empty());
  EXPECT_EQ(m_sim.Model(0)->FirmwareVersion(), 0x2001);
}

// A refusal inside the box reaches the caller as its step code, through the same driver.
TEST_F(D2xxUpdateTest, RefusedEraseStopsTheRun) {
  Attach("device refuse=B:3\n");
  const UpdateOutcome outcome = RunUpdate(m_image);
  ASSERT_TRUE(outcome.step.has_value());
  EXPECT_EQ(*outcome.step, stepEraseRefused);
  EXPECT_FALSE(m_sim.IsOpen(0));
}

// The library configured the way a separate process (the console front end under test) uses
// it: a configuration file named by the environment, and the flash written to a file when the
// device is closed and when the library is unloaded.
class D2xxEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    D2xxExitCleanup();
    ASSERT_TRUE(brenvale::test::LoadBuiltInImage(m_image));
  }
  void TearDown() override {
    D2xxExitCleanup();
    UseAutoDetect();
    unsetenv(brenvale::sim::kSimD2xxConfigVariable);
    std::filesystem::remove(m_configFile);
    std::filesystem::remove(m_flashFile);
  }
  void WriteConfig(const std::string& text) {
    std::ofstream(m_configFile) << text;
    setenv(brenvale::sim::kSimD2xxConfigVariable, m_configFile.c_str(), 1);
  }
  std::vector<std::uint8_t> FlashFile() const {
    std::ifstream file(m_flashFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  CProgramChunk m_image;
  const std::string m_suffix = std::to_string(::getpid());
  const std::filesystem::path m_configFile =
      std::filesystem::temp_directory_path() / ("brenvale-d2xx-config-" + m_suffix);
  const std::filesystem::path m_flashFile =
      std::filesystem::temp_directory_path() / ("brenvale-d2xx-flash-" + m_suffix);
};

TEST_F(D2xxEnvironmentTest, FlashFileHoldsTheImageAfterTheRun) {
  WriteConfig("# the box, its flash kept for a later look\n"
              "device serial=\"KS 77\" flash-out=" + m_flashFile.string() + "\n");
  const UpdateOutcome outcome = RunUpdate(m_image);
  ASSERT_FALSE(outcome.error) << "CError " << *outcome.error;
  ASSERT_FALSE(outcome.step) << "step " << *outcome.step;
  EXPECT_STREQ(DrvGetSerial(), "KS 77");

  D2xxExitCleanup();  // unloads the library
  const std::vector<std::uint8_t> flash = FlashFile();
  ASSERT_EQ(flash.size(), brenvale::sim::kFlashSize);
  for (auto* chunk = m_image.GetFirstChunk(); chunk != nullptr;
       chunk = m_image.GetNextChunk(chunk)) {
    ASSERT_TRUE(std::equal(chunk->GetData(), chunk->GetData() + chunk->GetLength(),
                           flash.begin() + chunk->GetAddress()))
        << "chunk at " << chunk->GetAddress();
  }
}

// A configuration that cannot be used must not pass for a healthy box.
TEST_F(D2xxEnvironmentTest, BrokenConfigurationListsNoDevice) {
  for (const char* text : {"device colour=blue\n", "device serial=\"open\n"}) {
    SCOPED_TRACE(text);
    D2xxExitCleanup();
    WriteConfig(text);
    SelectD2xx();
    try {
      DrvOpen();
      FAIL() << "opened a box from a broken configuration";
    } catch (const CError& error) {
      EXPECT_EQ(error.GetCode(), eDriverOpen);
    }
  }
}

}  // namespace
