// The window program's command line: --help and --version answer before Qt starts (a platform
// that does not exist is never asked for), and a wrong option is refused with status 2.
#include <gtest/gtest.h>

#include "tests/cli/cli_process.h"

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
}

TEST(WindowCommandLine, AWrongOptionExitsWithStatusTwo) {
  for (const char* wrong : {"--frobnicate", "extra"}) {
    const CliResult run = RunCli(BRENVALE_WINDOW_PATH, {wrong}, kNoPlatform);
    EXPECT_EQ(run.status, 2) << wrong;
    EXPECT_NE(run.err, "") << wrong;
    EXPECT_EQ(run.out, "") << wrong;
  }
}

}  // namespace
