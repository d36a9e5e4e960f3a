// Whole updates through the guest's USB stack: the real brenvale-cli with the real D2XX library
// against the FTDI personality, the WinUSB driver with the real bulk-USB library against the bulk
// personality, two boxes at once, a box unplugged in the middle of the write, and update --all
// across two FTDI and two bulk-USB boxes at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "image/chunk_list.h"
#include "platform/error.h"
#include "tests/support/update_run.h"
#include "tests/usb_emulated/guest_processes.h"
#include "transport/d2xx_driver.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"

using namespace brenvale;

namespace {

using brenvale::test::ProgramFolder;
using brenvale::test::ProgramRun;
using brenvale::test::Sanitized;
using brenvale::test::RunProgram;
using brenvale::test::UsbBoxProcess;
using brenvale::test::kFirstController;
using brenvale::test::kFourthController;
using brenvale::test::kSecondController;
using brenvale::test::kThirdController;

constexpr std::uint32_t kVersionAddress = 0x2004;
const std::vector<std::uint8_t> kImageVersionWord = {0x4C, 0x4B, 0x20, 0x01};
// A safety limit far above any run: the protocol's own time limits end a broken run long before.
constexpr std::uint32_t kRunLimitMs = 120000;

std::vector<std::uint8_t> VersionWord(const std::vector<std::uint8_t>& flash) {
  if (flash.size() < kVersionAddress + 4) return {};
  return {flash.begin() + kVersionAddress, flash.begin() + kVersionAddress + 4};
}

ProgramRun RunCli(const std::function<void(const std::string&)>& onLine = {},
                  const std::vector<std::string>& args = {}) {
  return RunProgram(ProgramFolder() + "/brenvale-cli", args, kRunLimitMs, onLine);
}

std::string LastLine(const ProgramRun& run) { return run.lines.empty() ? "" : run.lines.back(); }

std::string AllLines(const ProgramRun& run) {
  std::ostringstream text;
  for (const std::string& line : run.lines) text << line << "\n";
  return text.str();
}

// How many update --all runs the check makes, each a check of its own with fresh boxes:
// BRENVALE_GUEST_UPDATE_ALL_RUNS (given to the guest by the test script), 1 when unset.
int UpdateAllRuns() {
  const char* runs = std::getenv("BRENVALE_GUEST_UPDATE_ALL_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 1;
}

TEST(EmulatedUsbUpdate, CliUpdatesTheFtdiBoxThroughTheRealD2xxLibrary) {
  if (Sanitized()) GTEST_SKIP() << "a sanitized whole update misses the box's answer windows";
  UsbBoxProcess box("ftdi", kFirstController, {"--personality", "ftdi"});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  const ProgramRun run = RunCli();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(LastLine(run), "Completed.");
  ASSERT_EQ(box.Stop(), 0) << box.Output();
  EXPECT_EQ(VersionWord(box.Flash()), kImageVersionWord);
}

TEST(EmulatedUsbUpdate, WinUsbDriverUpdatesTheBulkBoxThroughTheRealLibrary) {
  if (Sanitized()) GTEST_SKIP() << "a sanitized whole update misses the box's answer windows";
  UsbBoxProcess box("bulk", kFirstController, {"--personality", "bulk"});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  CProgramChunk image;
  ASSERT_TRUE(brenvale::test::LoadBuiltInImage(image));
  SelectWinUsb();
  const brenvale::test::UpdateOutcome outcome = brenvale::test::ProgramBox(image);
  WinUsbExitCleanup();
  UseAutoDetect();
  EXPECT_FALSE(outcome.error) << "CError " << *outcome.error;
  EXPECT_FALSE(outcome.step) << "step " << *outcome.step;
  EXPECT_EQ(outcome.connectWord, 0x4C4B1000u);
  ASSERT_EQ(box.Stop(), 0) << box.Output();
  EXPECT_EQ(VersionWord(box.Flash()), kImageVersionWord);
}

TEST(EmulatedUsbUpdate, TwoBoxesAttachedAreRefusedAndNeitherIsWritten) {
  UsbBoxProcess first("first", kFirstController, {"--serial", "KS000001"});
  UsbBoxProcess second("second", kSecondController, {"--serial", "KS000002"});
  ASSERT_TRUE(first.Enabled()) << first.Output();
  ASSERT_TRUE(second.Enabled()) << second.Output();

  SelectD2xx();
  try {
    DrvOpen();
    ADD_FAILURE() << "the driver opened one of two boxes";
  } catch (const CError& error) {
    EXPECT_EQ(error.GetCode(), eBoxNotUnique);
  }
  D2xxExitCleanup();
  UseAutoDetect();

  const ProgramRun run = RunCli();
  // Several boxes without --serial: the "no box" status, the message, and beneath it how to
  // choose (the real library's serial numbers).
  EXPECT_EQ(run.status, 3);
  const auto message = std::find(run.lines.begin(), run.lines.end(), "USB Driver can not open.");
  ASSERT_NE(message, run.lines.end()) << LastLine(run);
  ASSERT_NE(message + 1, run.lines.end());
  EXPECT_NE((message + 1)->find("several boxes are attached (KS000001, KS000002)"),
            std::string::npos)
      << *(message + 1);
  first.Stop();
  second.Stop();
  EXPECT_NE(VersionWord(first.Flash()), kImageVersionWord);
  EXPECT_NE(VersionWord(second.Flash()), kImageVersionWord);
}

TEST(EmulatedUsbUpdate, BoxUnpluggedDuringTheWriteEndsInAFailureMessage) {
  UsbBoxProcess box("unplugged", kFirstController, {});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  bool unplugged = false;
  const ProgramRun run = RunCli([&](const std::string& line) {
    if (!unplugged && line == "Writing to Flash.") {
      box.Unplug();
      unplugged = true;
    }
  });
  if (!unplugged && Sanitized()) GTEST_SKIP() << "the sanitized run failed before the write";
  ASSERT_TRUE(unplugged) << "the run never reached the write";
  EXPECT_EQ(run.status, 1) << "-1 means the run hung until the safety limit";
  EXPECT_NE(LastLine(run), "Completed.");
  EXPECT_FALSE(LastLine(run).empty());
  box.Stop();
  EXPECT_NE(VersionWord(box.Flash()), kImageVersionWord);
}

// update --all with two FTDI boxes and two bulk-USB boxes attached: one process per box, each
// opening only its own device (by serial number on D2XX, by USB port on bulk USB), while its
// siblings list and open theirs beside it. Every box must be updated, every run.
class GuestUpdateAllTest : public ::testing::TestWithParam<int> {};

TEST_P(GuestUpdateAllTest, EveryBoxIsUpdatedSideBySide) {
  if (Sanitized()) GTEST_SKIP() << "a sanitized whole update misses the box's answer windows";
  UsbBoxProcess ftdi1("all-ftdi1", kFirstController,
                      {"--personality", "ftdi", "--serial", "KS000011"});
  UsbBoxProcess ftdi2("all-ftdi2", kSecondController,
                      {"--personality", "ftdi", "--serial", "KS000012"});
  UsbBoxProcess bulk1("all-bulk1", kThirdController, {"--personality", "bulk"});
  UsbBoxProcess bulk2("all-bulk2", kFourthController, {"--personality", "bulk"});
  UsbBoxProcess* boxes[] = {&ftdi1, &ftdi2, &bulk1, &bulk2};
  for (const UsbBoxProcess* box : boxes) ASSERT_TRUE(box->Enabled()) << box->Output();

  const ProgramRun run = RunCli({}, {"update", "--all"});
  EXPECT_EQ(run.status, 0) << AllLines(run);
  EXPECT_EQ(LastLine(run), "4 of 4 boxes updated") << AllLines(run);
  // The bulk boxes are named by the USB port the host sees them at.
  for (const std::string& line :
       {std::string("d2xx KS000011: Completed."), std::string("d2xx KS000012: Completed."),
        "winusb " + brenvale::test::HostPortOf(kThirdController) + ": Completed.",
        "winusb " + brenvale::test::HostPortOf(kFourthController) + ": Completed."}) {
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), line), run.lines.end())
        << line << " is missing in\n" << AllLines(run);
  }
  for (UsbBoxProcess* box : boxes) {
    ASSERT_EQ(box->Stop(), 0) << box->Output();
    EXPECT_EQ(VersionWord(box->Flash()), kImageVersionWord) << box->Output();
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, GuestUpdateAllTest, ::testing::Range(0, UpdateAllRuns()));

}  // namespace
