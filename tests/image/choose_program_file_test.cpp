/*
 * Tests ChooseProgramFileBeside and ChooseProgramFile against a FakeUi that records each chooser
 * call and each error. With a usable executable path, a TethraMonitor.bin in the executable's
 * folder is taken without asking. Otherwise the chooser opens in that folder with a fixed filter,
 * and cancelling returns false with no message. Bad inputs show a message without opening the
 * chooser. Each test gets a fresh TempFolder and a path preset to "unchanged", so a test can tell
 * when the output was left alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "image/choose_program_file.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// Stands in for the dialogs: ChooseFile records the folder and filter it was shown, then cancels
// or returns pick according to confirm.
class FakeUi : public IProgramFileUi {
 public:
  bool ChooseFile(const std::string& folder, const char* filter, std::string& chosen) override {
    ++chooserCalls;
    shownFolder = folder;
    shownFilter = filter;
    if (!confirm) return false;
    chosen = pick;
    return true;
  }
  void ShowError(const char* text) override { errors.emplace_back(text); }

  bool confirm = true;
  std::string pick = "/picked/image.mot";
  int chooserCalls = 0;
  std::string shownFolder;
  std::string shownFilter;
  std::vector<std::string> errors;
};

const ProgramFileMessages kMessages = {"Error", "Program File can not read."};

class ChooseProgramFileTest : public ::testing::Test {
 protected:
  std::string Executable() const { return folder.File("brenvale"); }
  std::string Folder() const { return folder.Path().string() + "/"; }
  TempFolder folder;
  FakeUi ui;
  // Preset so the cancel test can see that a declined choice does not write the output.
  std::string path = "unchanged";
};

TEST_F(ChooseProgramFileTest, TakesTheDefaultFileBesideTheExecutableWithoutAsking) {
  std::ofstream(folder.File("TethraMonitor.bin")) << "x";
  ASSERT_TRUE(ChooseProgramFileBeside(true, Executable(), ui, kMessages, path));
  EXPECT_EQ(path, Folder() + "TethraMonitor.bin");
  EXPECT_EQ(ui.chooserCalls, 0);
  EXPECT_TRUE(ui.errors.empty());
}

TEST_F(ChooseProgramFileTest, OtherwiseAsksInTheExecutablesFolder) {
  ASSERT_TRUE(ChooseProgramFileBeside(true, Executable(), ui, kMessages, path));
  EXPECT_EQ(path, "/picked/image.mot");
  EXPECT_EQ(ui.shownFolder, Folder());
  EXPECT_EQ(ui.shownFilter,
            "Program Files (*.bin;*.prg)|*.bin;*.prg|S Format Files (*.mot; *.s)|*.mot; *.s|"
            "All Files (*.*)|*.*;|");
}

TEST_F(ChooseProgramFileTest, CancelIsSilent) {
  ui.confirm = false;
  EXPECT_FALSE(ChooseProgramFileBeside(true, Executable(), ui, kMessages, path));
  EXPECT_EQ(ui.chooserCalls, 1);
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(path, "unchanged");
}

// A false first argument gives the read-failure text; a path with no slash, or one ending in a
// slash, gives "Error". The errors appear in call order, and none of these calls reaches the
// chooser.
TEST_F(ChooseProgramFileTest, FailuresShowTheirMessage) {
  EXPECT_FALSE(ChooseProgramFileBeside(false, "", ui, kMessages, path));
  EXPECT_FALSE(ChooseProgramFileBeside(true, "no-folder", ui, kMessages, path));
  EXPECT_FALSE(ChooseProgramFileBeside(true, "/ends/in/slash/", ui, kMessages, path));
  EXPECT_EQ(ui.errors, (std::vector<std::string>{"Program File can not read.", "Error", "Error"}));
  EXPECT_EQ(ui.chooserCalls, 0);
}

// Uses this test binary's own path, which has no TethraMonitor.bin beside it, so the chooser is
// reached; its folder must be the path up to and including the last slash.
TEST_F(ChooseProgramFileTest, FindsTheRunningExecutable) {
  std::string executable;
  ASSERT_TRUE(GetExecutablePath(executable));
  EXPECT_TRUE(executable.ends_with("/image_tests")) << executable;
  ui.confirm = false;
  EXPECT_FALSE(ChooseProgramFile(ui, kMessages, path));  // no TethraMonitor.bin beside the tests
  EXPECT_EQ(ui.shownFolder, executable.substr(0, executable.rfind('/') + 1));
}

}  // namespace
