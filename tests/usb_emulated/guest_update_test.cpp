// Whole updates through the guest's USB stack: the real brenvale-cli with the real D2XX library
// against the FTDI personality, the WinUSB driver with the real bulk-USB library against the bulk
// personality, two boxes at once, and a box unplugged in the middle of the write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
using brenvale::test::RunProgram;
using brenvale::test::UsbBoxProcess;
using brenvale::test::kFirstController;
using brenvale::test::kSecondController;

constexpr std::uint32_t kVersionAddress = 0x2004;
const std::vector<std::uint8_t> kImageVersionWord = {0x4C, 0x4B, 0x20, 0x01};
// A safety limit far above any run: the protocol's own time limits end a broken run long before.
constexpr std::uint32_t kRunLimitMs = 120000;

std::vector<std::uint8_t> VersionWord(const std::vector<std::uint8_t>& flash) {
  if (flash.size() < kVersionAddress + 4) return {};
  return {flash.begin() + kVersionAddress, flash.begin() + kVersionAddress + 4};
}

ProgramRun RunCli(const std::function<void(const std::string&)>& onLine = {}) {
  return RunProgram(ProgramFolder() + "/brenvale-cli", {}, kRunLimitMs, onLine);
}

std::string LastLine(const ProgramRun& run) { return run.lines.empty() ? "" : run.lines.back(); }

// Sanitized programs carried into the guest run, but under TCG they are too slow for the box's
// 100 ms answer windows now and then, so a whole update cannot be told to pass.
bool Sanitized() { return std::getenv("BRENVALE_GUEST_SANITIZED") != nullptr; }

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

}  // namespace
