// Whole updates of the built-in image through the TCP driver against brenvale-boxsim, started
// as a separate process on a free loopback port.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/chunk_list.h"
#include "platform/error.h"
#include "sim/box_model/box_model.h"
#include "tests/support/file_bytes.h"
#include "tests/support/update_run.h"
#include "tests/tcp/box_server_process.h"
#include "tests/tcp/loopback.h"
#include "transport/driver_table.h"
#include "transport/tcp_driver.h"

using namespace brenvale;

namespace {

using brenvale::test::BoxServerProcess;
using brenvale::test::kLoopback;
using brenvale::test::Peer;
using brenvale::test::UpdateOutcome;

constexpr int kExitBadOptions = 2;

// The Update job's sequence, over the TCP driver to 127.0.0.1:port.
UpdateOutcome RunUpdate(std::uint16_t port, CProgramChunk& image) {
  SetTcpEndpoint(MakeTcpEndpoint(kLoopback, port));
  SelectTcp();
  return brenvale::test::ProgramBox(image);
}

// Every image byte at its address, and every other byte of the erased blocks erased.
void ExpectFlashHoldsImage(const std::vector<std::uint8_t>& flash, const CProgramChunk& image) {
  using brenvale::sim::BlockSize;
  using brenvale::sim::BlockStart;
  ASSERT_EQ(flash.size(), brenvale::sim::kFlashSize);
  std::vector<bool> covered(flash.size(), false);
  for (auto* chunk = image.GetFirstChunk(); chunk != nullptr; chunk = image.GetNextChunk(chunk)) {
    ASSERT_LE(chunk->GetEndAddress(), flash.size());
    for (std::uint32_t i = 0; i < chunk->GetLength(); ++i) {
      const std::uint32_t address = chunk->GetAddress() + i;
      ASSERT_EQ(flash[address], chunk->GetData()[i]) << "at address " << address;
      covered[address] = true;
    }
  }
  for (int block = 0; block < brenvale::sim::kBlockCount; ++block) {
    if (block == 1) continue;  // the box's own data, never erased
    for (std::uint32_t a = BlockStart(block); a < BlockStart(block) + BlockSize(block); ++a) {
      if (!covered[a]) {
        ASSERT_EQ(flash[a], 0xFF) << "at address " << a;
      }
    }
  }
}

class TcpUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(brenvale::test::LoadBuiltInImage(m_image)); }
  void TearDown() override {
    DrvClose();
    UseAutoDetect();
    std::filesystem::remove(m_flashFile);
  }

  CProgramChunk m_image;
  const std::filesystem::path m_flashFile = std::filesystem::temp_directory_path() /
                                            ("brenvale-tcp-flash-" + std::to_string(::getpid()));
};

TEST_F(TcpUpdateTest, WholeRunWritesTheImageIntoTheServersFlash) {
  BoxServerProcess server({"--flash-out", m_flashFile.string(), "--firmware-version", "0x1234"});
  ASSERT_NE(server.Port(), 0) << server.ErrorText();

  // A client that vanishes in the middle of the loader download leaves the server serving.
  {
    Peer quitter = brenvale::test::ConnectLoopback(server.Port());
    ASSERT_TRUE(quitter.IsValid());
    quitter.Send({0xCC, 0xFE, 0xE9, 0x07, 0x80, 0x12, 0x34});
  }

  const UpdateOutcome outcome = RunUpdate(server.Port(), m_image);
  EXPECT_FALSE(outcome.error.has_value()) << "CError " << outcome.error.value_or(EError{});
  EXPECT_FALSE(outcome.step.has_value()) << "step " << outcome.step.value_or(EStep{});
  EXPECT_EQ(outcome.connectWord, 0x4C4B1234u);
  DrvClose();

  // The next connection meets a box just powered up, with the flash as the last one left it.
  const UpdateOutcome again = RunUpdate(server.Port(), m_image);
  EXPECT_FALSE(again.error.has_value() || again.step.has_value());
  EXPECT_EQ(again.connectWord & 0xFFFFu, 0x2001u) << "the box reports the written image";
  DrvClose();

  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.ErrorText();
  ExpectFlashHoldsImage(brenvale::test::ReadFileBytes(m_flashFile), m_image);
}

struct FaultCase {
  const char* name;
  std::vector<std::string> options;
  std::optional<EError> error;
  std::optional<int> step;
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.name; }

class TcpFaultTest : public TcpUpdateTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TcpFaultTest, ReachesTheCallerAsItsCode) {
  const FaultCase& fault = GetParam();
  BoxServerProcess server(fault.options);
  ASSERT_NE(server.Port(), 0) << server.ErrorText();
  const UpdateOutcome outcome = RunUpdate(server.Port(), m_image);
  EXPECT_EQ(outcome.error, fault.error);
  EXPECT_EQ(outcome.step, fault.step);
}

INSTANTIATE_TEST_SUITE_P(
    ServerOptions, TcpFaultTest,
    ::testing::Values(
        FaultCase{"EraseStartRefused", {"--refuse", "R"}, std::nullopt, stepStartRefused},
        FaultCase{"ThirdEraseRefused", {"--refuse", "B,3"}, std::nullopt, stepEraseRefused},
        FaultCase{"EraseEndRefused", {"--refuse", "X,1,0x00"}, std::nullopt, stepEndRefused},
        FaultCase{"WriteStartRefused", {"--refuse", "W"}, std::nullopt, stepStartRefused},
        FaultCase{"AddressRefused", {"--refuse", "A"}, std::nullopt, stepAddressRefused},
        FaultCase{"FifthPageRefused", {"--refuse", "D,5"}, std::nullopt, stepDataRefused},
        FaultCase{"ChecksumRefused", {"--refuse", "S"}, std::nullopt, stepSumRefused},
        FaultCase{"WriteEndRefused", {"--refuse", "E"}, std::nullopt, stepEndRefused},
        FaultCase{"EraseStartUnanswered", {"--silent", "R"}, eNetReceive, std::nullopt},
        FaultCase{"EraseEndUnanswered", {"--silent", "X"}, eNetReceive, std::nullopt},
        FaultCase{"NoStatus", {"--no-status"}, eNoResync, std::nullopt},
        FaultCase{"StatusNeedingAnswer", {"--status", "0x81"}, std::nullopt, std::nullopt},
        FaultCase{"BadTag", {"--bad-tag"}, eBadReply, std::nullopt},
        FaultCase{"OldVersionAfterWrite", {"--version-after-write", "0x2000"}, eVersion,
                  std::nullopt},
        FaultCase{"LinkCutInLoader", {"--cut-after", "600"}, eNetReceive, std::nullopt},
        FaultCase{"SlowReplies", {"--latency", "1"}, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<FaultCase>& test) { return std::string(test.param.name); });

TEST(BoxServerProcessTest, EndsCleanlyOnEitherSignalAndWritesItsFlash) {
  for (int signal : {SIGINT, SIGTERM}) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("brenvale-tcp-idle-" + std::to_string(::getpid()));
    BoxServerProcess server({"--flash-out", file.string()});
    ASSERT_NE(server.Port(), 0) << server.ErrorText();
    EXPECT_EQ(server.Stop(signal), 0) << "signal " << signal;
    const auto flash = brenvale::test::ReadFileBytes(file);
    EXPECT_EQ(flash.size(), brenvale::sim::kFlashSize);
    std::filesystem::remove(file);
  }
}

TEST(BoxServerProcessTest, BadOptionsEndWithStatusTwoAndAMessage) {
  for (const char* bad : {"--refuse=Q", "--port=70000", "--latency=soon", "--frobnicate"}) {
    BoxServerProcess server({bad});
    EXPECT_EQ(server.Port(), 0);
    EXPECT_EQ(server.Wait(), kExitBadOptions) << bad;
    EXPECT_NE(server.ErrorText().find("brenvale-boxsim: "), std::string::npos) << bad;
  }
}

}  // namespace
