// brenvale-cli as a process, against the simulated box: exit status and last line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "sim_box.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

struct CliRun {
  int status;
  std::string output;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("brenvale_cli_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Runs the program with the simulated library configured by `box`; output is a pipe.
  CliRun Run(const std::string& box, const std::string& arguments = "") {
    const auto config = m_dir / "box.conf";
    std::ofstream(config) << box << '\n';
    const std::string command = "BRENVALE_SIM_D2XX='" + config.string() + "' '" +
                                BRENVALE_CLI_PATH + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    CliRun run{-1, {}};
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  std::filesystem::path m_dir;
};

TEST_F(CliTest, AWholeUpdateEndsWithCompletedAndStatusZero) {
  const auto flash = m_dir / "flash.bin";
  const CliRun run = Run("device flash-out=" + flash.string());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "Initializing Target\nErasing Flash.\nWriting to Flash.\nCompleted .\nCompleted.\n")
      << "a pipe gets plain lines, no bar";
  std::ifstream file(flash, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  ExpectHoldsTheBuiltInImage(bytes);
}

TEST_F(CliTest, AFailureEndsWithItsMessageAndStatusOne) {
  const CliRun run = Run("device refuse=B:2");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(run.output, "Initializing Target\nErasing Flash.\nFlash ROM erase error.\n");
}

TEST_F(CliTest, HelpSaysWhatItDoesAndAWrongArgumentIsRefused) {
  const CliRun help = Run("device", "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: brenvale-cli"), std::string::npos);
  EXPECT_EQ(help.output.find("Initializing Target"), std::string::npos) << "help must not update";
  const CliRun wrong = Run("device", "--frobnicate");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.output.find("Initializing Target"), std::string::npos);
}

}  // namespace
