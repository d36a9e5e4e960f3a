// Whole updates through the simulated D2XX library in the window.
#include <gtest/gtest.h>

#include "dialog_fixture.h"
#include "sim_box.h"
#include "transport/driver_table.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

class WindowUpdateTest : public SimBoxTest {};

TEST_F(WindowUpdateTest, AWholeUpdateShowsEachPhaseMovesTheBarAndWritesTheImage) {
  Attach("device");
  DialogFixture window;
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());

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
  expectedErase.emplace_back(0, 11);
  ASSERT_GT(window.progress.size(), expectedErase.size() + 2);
  const std::vector<std::pair<int, int>> erase(window.progress.begin(),
                                               window.progress.begin() + 12);
  const std::vector<std::pair<int, int>> write(window.progress.begin() + 12, window.progress.end());
  EXPECT_EQ(erase, expectedErase);
  for (std::size_t i = 0; i < write.size(); ++i) {
    EXPECT_EQ(write[i].second, 58072);
    if (i > 0) {
      EXPECT_GT(write[i].first, write[i - 1].first);
    }
  }
  EXPECT_EQ(write.back().first, 58072);
  EXPECT_LE(write.size(), 58072u / 128 + 10) << "at most one report a page";

  ExpectFlashHoldsTheBuiltInImage();
  EXPECT_FALSE(Sim().IsOpen(0));
}

TEST_F(WindowUpdateTest, AFailureShowsItsMessageWithTheFailedPhaseStillShownAndTheBoxClosed) {
  struct Case {
    const char* box;
    const char* message;
    const char* status;
  };
  const Case cases[] = {
      {"device refuse=B:4", "Flash ROM erase error.", "Erasing Flash."},
      {"device refuse=S", "Flash ROM write error.", "Writing to Flash."},
      {"device version-after=0x2000", "Version error.", "Writing to Flash."},
      {"device bad-tag", "Communication error with target.", "Initializing Target"},
      {"device refuse=R", "Communication error", "Erasing Flash."},
      {"", "USB Driver can not open.", "Initializing Target"},  // no box attached
      {"device\ndevice", "USB Driver can not open.", "Initializing Target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    Attach(c.box);
    DialogFixture window;
    bool transportOpenAtPost = true;
    window.onMessage = [&] {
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

}  // namespace
