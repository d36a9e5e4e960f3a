// The window program as a process, signalled as a closed terminal or a kill would signal it:
// SIGTERM, SIGHUP and SIGINT while the box's flash is written are held until the update has
// ended, at rest they end the window at once, and SIGPIPE is ignored. A test plugin
// (window_driver_plugin.cpp) presses Update in the window and reports what it shows, so the
// signal follows what the window shows rather than a guessed time.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim_box.h"
#include "tests/support/cli_process.h"
#include "tests/image/chunk_snapshot.h"
#include "tests/support/file_bytes.h"

using namespace brenvale::test;

namespace {

constexpr std::size_t kVersionWordAddress = 0x2004;
const std::vector<std::uint8_t> kNewVersionWord = {0x4C, 0x4B, 0x20, 0x01};
constexpr char kHeldNote[] = ": the box's flash is being rewritten, so the update goes on";

std::vector<std::uint8_t> VersionWord(const std::vector<std::uint8_t>& flash) {
  if (flash.size() < kVersionWordAddress + 4) return {};
  return {flash.begin() + kVersionWordAddress, flash.begin() + kVersionWordAddress + 4};
}

class WindowProcessTest : public ::testing::Test {
 protected:
  // Starts the window on one simulated box, which leaves its flash in FlashFile() when the window
  // closes it; pressUpdate presses Update as soon as the window is shown.
  std::unique_ptr<CliProcess> StartWindow(const std::string& boxOptions, bool pressUpdate) {
    const std::string config = m_folder.File("box.conf");
    std::ofstream(config) << "device firmware=0x1000 flash-out=" << FlashFile() << ' ' << boxOptions
                          << '\n';
    return std::make_unique<CliProcess>(
        BRENVALE_WINDOW_PATH, std::vector<std::string>{},
        std::vector<std::string>{
            "QT_QPA_PLATFORM=offscreen", "LD_LIBRARY_PATH=" BRENVALE_SIM_LIBRARY_DIR,
            "BRENVALE_SIM_D2XX=" + config, "QT_PLUGIN_PATH=" BRENVALE_WINDOW_DRIVER_DIR,
            std::string("QT_QPA_GENERIC_PLUGINS=brenvalewindowdriver") + (pressUpdate ? ":update" : "")});
  }
  std::string FlashFile() const { return m_folder.File("flash.bin"); }

 private:
  TempFolder m_folder;
};

std::string SignalName(int signalNumber) { return std::string("SIG") + sigabbrev_np(signalNumber); }

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The write waits for about 454 replies; the latency stretches it to seconds, so the signals sent
// once "Writing to Flash." is shown arrive while pages are still being written (a signal after
// the result would show no note).
TEST_F(WindowProcessTest, ASignalDuringTheWriteIsHeldUntilTheUpdateHasEndedThenTheWindowEnds) {
  struct Case {
    std::vector<int> signals;  // sent one after the other
    const char* box;
    int status;
    const char* resultLines;  // on standard error, after the note
  };
  const Case cases[] = {
      {{SIGTERM}, "latency=5", 0, "brenvale: Completed.\n"},
      {{SIGHUP}, "latency=5", 0, "brenvale: Completed.\n"},
      {{SIGINT, SIGTERM, SIGHUP}, "latency=5", 0, "brenvale: Completed.\n"},
      // The checksum refused at the write's end: the failure and its lines, exit status 1.
      {{SIGTERM}, "latency=5 refuse=S", 1,
       "brenvale: Flash ROM write error.\n"
       "  the box refused the checksum\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SignalName(c.signals.front()) + " " + c.box);
    const auto window = StartWindow(c.box, true);
    ASSERT_TRUE(window->WaitForOut("status: Writing to Flash.\n")) << window->Finish().err;
    for (const int signalNumber : c.signals) window->Signal(signalNumber);
    const CliResult run = window->Finish();

    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(CountOf(run.err, kHeldNote), 1u) << "one note, at the first signal: " << run.err;
    const std::size_t note = run.err.find(kHeldNote);
    EXPECT_NE(run.err.find(c.resultLines, note), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("message:"), std::string::npos) << "no message box waits: " << run.out;
    // The write went on to its last page.
    const std::vector<std::uint8_t> flash = ReadFileBytes(FlashFile());
    EXPECT_EQ(VersionWord(flash), kNewVersionWord);
    if (c.status == 0) {
      EXPECT_NE(run.out.find("status: Completed .\n"), std::string::npos) << run.out;
      ExpectHoldsTheBuiltInImage(flash);
    }
  }
}

// Before Update is pressed, and while the result is shown, a signal ends the window at once with
// the status it would have had when closed then.
TEST_F(WindowProcessTest, AtRestASignalEndsTheWindowAtOnce) {
  struct Case {
    const char* what;
    const char* box;
    bool pressUpdate;
    const char* shown;  // what the window shows when the signals are sent
    std::vector<int> signals;
    int status;
  };
  const Case cases[] = {
      {"before Update", "", false, "status: Please click 'Update' button to start updating.\n",
       {SIGTERM}, 0},
      {"before Update", "", false, "shown\n", {SIGHUP}, 0},
      {"before Update", "", false, "shown\n", {SIGINT}, 0},
      // SIGPIPE would end the program before SIGTERM is read, were it not ignored.
      {"before Update", "", false, "shown\n", {SIGPIPE, SIGTERM}, 0},
      {"the result shown", "", true, "message: Completed.\n", {SIGTERM}, 0},
      {"a failure shown", "refuse=B:4", true, "message: Flash ROM erase error.\n", {SIGTERM}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + SignalName(c.signals.back()));
    const auto window = StartWindow(c.box, c.pressUpdate);
    ASSERT_TRUE(window->WaitForOut(c.shown)) << window->Finish().err;
    for (const int signalNumber : c.signals) window->Signal(signalNumber);
    const CliResult run = window->Finish();
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.find("brenvale: SIG"), std::string::npos) << "nothing held: " << run.err;
    if (!c.pressUpdate) {
      EXPECT_EQ(run.out.find("status: Initializing Target"), std::string::npos) << run.out;
    }
  }
}

}  // namespace
