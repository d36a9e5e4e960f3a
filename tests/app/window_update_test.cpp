// Whole updates through the simulated D2XX library in the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

#include "app/session_guard.h"
#include "image/image_file.h"
#include "dialog_fixture.h"
#include "sim_box.h"
#include "tests/support/cli_process.h"
#include "tests/image/chunk_snapshot.h"
#include "transport/driver_table.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// SimBoxTest supplies the simulated D2XX library; Attach sets which box, if any, the next window
// finds.
class WindowUpdateTest : public SimBoxTest {};

TEST_F(WindowUpdateTest, AWholeUpdateShowsEachPhaseMovesTheBarAndWritesTheImage) {
  Attach("device");
  DialogFixture window;
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());

  // 'Completed .' has a space before the period. With the built-in image there is no file name,
  // whereas a chosen file gives 'Completed fw.mot.' further down.
  const std::vector<QString> expectedStatuses = {
      "Please click 'Update' button to start updating.", "Initializing Target", "Erasing Flash.",
      "Writing to Flash.", "Completed ."};
  EXPECT_EQ(window.statuses, expectedStatuses);
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "Completed.");
  EXPECT_EQ(window.messages[0].style, MB_ICONINFORMATION);

  // The erase counts eleven blocks, then the write starts from an empty bar and counts bytes.
  std::vector<std::pair<int, int>> expectedErase;
  for (int block = 1; block <= 11; ++block) expectedErase.emplace_back(block, 11);
  // After the eleventh block the erase reports 0 of 11, so the first twelve reports belong to the
  // erase and the rest to the write.
  expectedErase.emplace_back(0, 11);
  ASSERT_GT(window.progress.size(), expectedErase.size() + 2);
  const std::vector<std::pair<int, int>> erase(window.progress.begin(),
                                               window.progress.begin() + 12);
  const std::vector<std::pair<int, int>> write(window.progress.begin() + 12, window.progress.end());
  EXPECT_EQ(erase, expectedErase);
  // Each write report counts toward 58072 bytes and rises strictly, ending exactly at 58072.
  for (std::size_t i = 0; i < write.size(); ++i) {
    EXPECT_EQ(write[i].second, 58072);
    if (i > 0) {
      EXPECT_GT(write[i].first, write[i - 1].first);
    }
  }
  EXPECT_EQ(write.back().first, 58072);
  // 58072/128 is 453 in integer division, so at most 463 write reports are allowed.
  EXPECT_LE(write.size(), 58072u / 128 + 10) << "at most one report a page";

  ExpectFlashHoldsTheBuiltInImage();
  // The box must be closed once the window has ended.
  EXPECT_FALSE(Sim().IsOpen(0));
}

TEST_F(WindowUpdateTest, AFailureShowsItsMessageWithTheFailedPhaseStillShownAndTheBoxClosed) {
  struct Case {
    const char* box;
    const char* message;
    const char* status;
  };
  // Each case pairs a box setup with the expected message and the status still on screen when that
  // message is posted.
  const Case cases[] = {
      {"device refuse=B:4", "Flash ROM erase error.", "Erasing Flash."},
      {"device refuse=S", "Flash ROM write error.", "Writing to Flash."},
      {"device version-after=0x2000", "Version error.", "Writing to Flash."},
      {"device bad-tag", "Communication error with target.", "Initializing Target"},
      {"device refuse=R", "Communication error", "Erasing Flash."},
      {"", "USB Driver can not open.", "Initializing Target"},  // no box attached
      {"device held", "USB Driver can not open.", "Initializing Target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    Attach(c.box);
    DialogFixture window;
    bool transportOpenAtPost = true;
    window.onMessage = [&] {
      // Sampled inside onMessage, while the message is up; DeviceCount is checked first, so
      // IsOpen(0) is asked only when a device exists.
      transportOpenAtPost = DrvIsOpen() || (Sim().DeviceCount() > 0 && Sim().IsOpen(0));
    };
    window.Button(IDC_UPDATE)->click();
    ASSERT_TRUE(window.WaitForEnd());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text, c.message);
    EXPECT_EQ(window.messages[0].style, MB_ICONERROR);
    EXPECT_EQ(window.messages[0].statusAtPost, c.status);
    EXPECT_FALSE(transportOpenAtPost) << "the transport must be closed before a failure is posted";
  }
}

// A quit signal, as the program hands it to the window, the moment the window shows a status: the
// job waits for that status to be shown, so the quit comes at exactly that point of the update.
void QuitWhenShown(DialogFixture& window, const QString& status, std::function<void()> then = {}) {
  // The connection lives on the window's dialog, so the slot cannot outlive the fixture it
  // captures by reference; the optional then runs inside the same slot, right after the quit.
  QObject::connect(&window.Dialog(), &CBrenvaleDlg::StatusTextShown, [&window, status, then](const QString& text) {
    if (text != status) return;
    window.Dialog().OnQuitSignal(SIGTERM);
    if (then) then();
  });
}

// "Erasing Flash." is shown before the erase's first command: the last point to stop harmlessly.
TEST_F(WindowUpdateTest, AQuitBeforeTheFlashChangesStopsTheUpdateAndLeavesTheBoxAsItWas) {
  // Both statuses come before the erase's first command, so a quit at either stops the update with
  // exit status 1 and no message box.
  for (const char* status : {"Initializing Target", "Erasing Flash."}) {
    SCOPED_TRACE(status);
    Attach("device");
    // A copy of the factory flash is taken before each run, to compare with after the quit.
    const std::vector<std::uint8_t> factoryFlash = Sim().Model(0)->Flash();
    DialogFixture window;
    QuitWhenShown(window, status);
    ::testing::internal::CaptureStderr();
    // Standard error is captured from before the click until the window has ended, since the
    // quit's explanation is written there instead of to a message box.
    window.Button(IDC_UPDATE)->click();
    const bool ended = WaitFor([&] { return window.Finished(); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(window.messages.empty()) << "no message box waits for a user who has gone";
    EXPECT_EQ(window.Dialog().ExitStatus(), 1);
    // No write status may appear, and the flash must equal the copy taken before the update, byte
    // for byte.
    EXPECT_EQ(std::count(window.statuses.begin(), window.statuses.end(), "Writing to Flash."), 0);
    EXPECT_EQ(Sim().Model(0)->Flash(), factoryFlash);
    EXPECT_FALSE(Sim().IsOpen(0));
    EXPECT_NE(err.find("brenvale: SIGTERM: the update stops before the box's flash is changed\n"
                       "brenvale: Error\n"
                       "  stopped by the user\n"
                       "  the box's firmware was not touched\n"),
              std::string::npos)
        << err;
  }
}

// Once the erase has begun the quit is held: the window stays, still refuses to let the session
// end, and ends after the result, which goes to standard error.
TEST_F(WindowUpdateTest, AQuitWhileTheFlashChangesIsHeldUntilTheUpdateHasEnded) {
  Attach("device");
  DialogFixture window;
  bool keptOpen = false;
  bool sessionEndRefused = false;
  QuitWhenShown(window, "Writing to Flash.", [&] {
    // Everything here runs inside the 'Writing to Flash.' status slot, right after the first quit,
    // so the second signal, close and the session check all meet a held quit.
    window.Dialog().OnQuitSignal(SIGINT);  // a second signal changes nothing
    window.Dialog().close();
    keptOpen = window.Dialog().isVisible();
    sessionEndRefused = ShouldCancelEndOfSession(window.Dialog());
  });
  ::testing::internal::CaptureStderr();
  window.Button(IDC_UPDATE)->click();
  const bool ended = WaitFor([&] { return window.Finished(); });
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(keptOpen);
  EXPECT_TRUE(sessionEndRefused);
  EXPECT_TRUE(window.messages.empty());
  // The update completes normally despite the quit: exit status 0, no message box, and the result
  // printed to standard error.
  EXPECT_EQ(window.Dialog().ExitStatus(), 0);
  EXPECT_EQ(window.statuses.back(), "Completed .");
  EXPECT_NE(err.find("brenvale: SIGTERM: the box's flash is being rewritten, so the update goes on; "
                     "the window closes when it has ended\n"
                     "brenvale: Completed.\n"),
            std::string::npos)
      << err;
  ExpectFlashHoldsTheBuiltInImage();
}

// The built-in image with one byte changed, so that the box shows which image it was given.
constexpr std::uint32_t kMarkedAddress = 0x3000;

TEST_F(WindowUpdateTest, UpdateFromFileWritesTheChosenSRecordFileAndNamesIt) {
  CProgramChunk image;
  ASSERT_TRUE(brenvale::test::LoadBuiltInImage(image));
  std::uint8_t* marked = image.GetPointer(kMarkedAddress, 1);
  ASSERT_NE(marked, nullptr);
  // XOR with 0xA5 always changes the byte, so finding markedValue in flash proves the file's image
  // was written.
  const std::uint8_t markedValue = static_cast<std::uint8_t>(*marked ^ 0xA5);
  *marked = markedValue;
  TempFolder folder;
  const std::string file = folder.File("fw.mot");
  // The marked image is written as an S-record file in a temporary folder, then chosen through
  // Update from file.
  ASSERT_TRUE(WriteImageFile(image, file.c_str(), ProgramFormat::kSRecords).ok);

  Attach("device");
  DialogFixture window;
  window.UpdateFromFile(file);
  ASSERT_TRUE(window.WaitForEnd());
  EXPECT_EQ(window.statuses.back(), "Completed fw.mot.");
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "Completed.");
  EXPECT_EQ(window.Dialog().ExitStatus(), 0);
  const std::vector<std::uint8_t> flash = Sim().Model(0)->Flash();
  ASSERT_GT(flash.size(), kMarkedAddress);
  EXPECT_EQ(flash[kMarkedAddress], markedValue) << "the file's image, not the built-in one";
  // The write must leave no flash faults on the simulated box.
  EXPECT_TRUE(Sim().Model(0)->FlashFaults().empty());
}

// The error box's details come from the console's explanation, for the same box: the same cause
// and facts, as plain lines, with the window's next step in place of a console command.
TEST_F(WindowUpdateTest, AFailuresDetailsAreTheConsolesExplanationInTheWindowsWords) {
  struct Case {
    const char* box;
    const char* details;
  };
  const Case cases[] = {
      {"device refuse=B:4",
       "the box refused a block erase\n"
       "cause: 'B' refused with 0x15 for block 4\n"
       "the box holds no firmware now; press Retry to update it again\n"},
      {"device version-after=0x2000",
       "the box reports version 2.0.0.0 after the write; it must be above 2.0.0.0 and tagged LK "
       "(the image carries 2.0.0.1)\n"
       "the whole image was written, but the box failed the check after the write and may not "
       "start it; press Retry to update it again\n"},
      {"", "no box is attached; check the USB cable, then press Retry once the Box line shows the box\n"},
      {"device held",
       "cause: FT_Open returned FT_DEVICE_NOT_OPENED (3)\n"
       "the box KS000001 is held by another program; close that program (or unplug the box and "
       "plug it in again) and press Retry\n"},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    const std::string config = folder.File("box.conf");
    std::ofstream(config) << c.box << '\n';
    // The console program runs against the same box setup, read through BRENVALE_SIM_D2XX, and
    // must fail; the first line of its stderr is the message the window must show.
    const CliResult console = RunCli(BRENVALE_CLI_PATH, {}, {"BRENVALE_SIM_D2XX=" + config});
    ASSERT_NE(console.status, 0) << console.out;
    const std::size_t firstLineEnd = console.err.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos) << console.err;

    Attach(c.box);
    DialogFixture window;
    window.Button(IDC_UPDATE)->click();
    ASSERT_TRUE(window.WaitForEnd());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text.toStdString(), console.err.substr(0, firstLineEnd));
    const std::string details = window.messages[0].details.toStdString();
    EXPECT_EQ(details, c.details);
    EXPECT_EQ(details.find("brenvale-cli"), std::string::npos);
    EXPECT_EQ(details.find("--"), std::string::npos);
    // Every line but the next step is the console's own line, there indented beneath the message.
    std::istringstream lines(details);
    for (std::string line; std::getline(lines, line);) {
      // The Retry line is the window's own next step, so it has no console counterpart and is
      // skipped.
      if (line.find("Retry") != std::string::npos) continue;
      // A console detail line sits between newlines, indented by two spaces under the message.
      EXPECT_NE(console.err.find("\n  " + line + "\n"), std::string::npos) << line << "\n" << console.err;
    }
    // Every case here is a failure, so the window's exit status is 1.
    EXPECT_EQ(window.Dialog().ExitStatus(), 1);
  }
}

}  // namespace
