// The window program's command line: --help and --version answer before Qt starts (a platform
// that does not exist is never asked for), a wrong option is refused with status 2, and without a
// display the program ends with one line and status 1, never Qt's abort.
#include <gtest/gtest.h>

#include "tests/support/cli_process.h"

using namespace brenvale::test;

namespace {

const std::vector<std::string> kNoPlatform = {"QT_QPA_PLATFORM=no-such-platform"};

TEST(WindowCommandLine, HelpAndVersionNeedNoDisplay) {
  const CliResult version = RunCli(BRENVALE_WINDOW_PATH, {"--version"}, kNoPlatform);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "brenvale 2.0.0.1\n");
  const CliResult help = RunCli(BRENVALE_WINDOW_PATH, {"--help"}, kNoPlatform);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("1 after a failed update"), std::string::npos) << help.out;
}

TEST(WindowCommandLine, WithoutADisplayOneLineAndStatusOne) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    const char* reason;  // a part of the one line
  };
  const Case cases[] = {
      {"no display named", {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="},
       "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"an X display that is not there",
       {"QT_QPA_PLATFORM=xcb", "DISPLAY=:4711", "WAYLAND_DISPLAY=", "XAUTHORITY=/nonexistent"},
       ":4711"},
      {"a platform that does not exist", kNoPlatform, "no-such-platform"},
  };
  for (const Case& c : cases) {
    const CliResult run = RunCli(BRENVALE_WINDOW_PATH, {}, c.environment);
    EXPECT_EQ(run.status, 1) << c.what << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("brenvale: the window cannot open: ")) << c.what << ": " << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.what << ": one line: " << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.what;
  }
}

TEST(WindowCommandLine, AWrongOptionExitsWithStatusTwo) {
  for (const char* wrong : {"--frobnicate", "extra"}) {
    const CliResult run = RunCli(BRENVALE_WINDOW_PATH, {wrong}, kNoPlatform);
    EXPECT_EQ(run.status, 2) << wrong;
    EXPECT_NE(run.err.find("Usage: brenvale"), std::string::npos) << wrong << ": " << run.err;
    EXPECT_EQ(run.out, "") << wrong;
  }
}

}  // namespace
