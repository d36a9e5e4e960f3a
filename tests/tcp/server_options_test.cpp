// Parsing of brenvale-boxsim's options into the box configuration.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/box_server/server_options.h"

using namespace brenvale;

namespace {

using brenvale::sim::CommandFault;
using brenvale::sim::OptionError;
using brenvale::sim::ParseServerOptions;

TEST(ServerOptionsTest, DefaultsServeLoopbackOnTheBoxPort) {
  const auto options = ParseServerOptions({});
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 50000);
  EXPECT_EQ(options.latencyMs, 0u);
  EXPECT_FALSE(options.flashOut.has_value());
  EXPECT_TRUE(options.box.faults.command.empty());
}

TEST(ServerOptionsTest, EveryOptionReachesTheConfiguration) {
  const auto options = ParseServerOptions(
      {"--host", "::1", "--port=0", "--firmware-version", "0x1f00", "--refuse", "D,5,0x00",
       "--silent=B,2", "--refuse", "R", "--status", "0x83", "--no-status", "--no-fill-reply",
       "--bad-tag", "--version-after-write", "2000", "--cut-after", "600", "--latency", "7",
       "--flash-out", "flash.bin"});
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.port, 0);
  const auto& box = options.box;
  EXPECT_EQ(box.firmwareVersion, 0x1F00);
  const auto& d = box.faults.command.at('D');
  EXPECT_EQ(d.kind, CommandFault::Kind::Refuse);
  EXPECT_EQ(d.occurrence, 5);
  EXPECT_EQ(d.reply, 0x00);
  const auto& b = box.faults.command.at('B');
  EXPECT_EQ(b.kind, CommandFault::Kind::Silent);
  EXPECT_EQ(b.occurrence, 2);
  const auto& r = box.faults.command.at('R');
  EXPECT_EQ(r.occurrence, 1);
  EXPECT_EQ(r.reply, 0x15);
  EXPECT_EQ(box.faults.status, 0x83);
  EXPECT_TRUE(box.faults.noStatus);
  EXPECT_TRUE(box.faults.noFillReply);
  EXPECT_TRUE(box.faults.badTag);
  EXPECT_EQ(box.faults.versionAfterWrite, 0x2000);
  EXPECT_EQ(box.faults.cutAfterBytes, 600u);
  EXPECT_EQ(options.latencyMs, 7u);
  EXPECT_EQ(options.flashOut, "flash.bin");
}

struct BadOptions {
  std::vector<std::string> args;
  std::string named;  // what the message must name
};

TEST(ServerOptionsTest, BadOptionsAreRefusedWithTheirName) {
  const std::vector<BadOptions> cases = {
      {{"--port", "65536"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port"}, "--port"},
      {{"--refuse", "Q"}, "'Q'"},
      {{"--refuse", "D,0"}, "--refuse"},
      {{"--refuse", "D,1,256"}, "--refuse"},
      {{"--silent", "D,1,0x15"}, "--silent"},
      {{"--refuse", "W", "--silent", "W"}, "--silent"},
      {{"--status", "x"}, "--status"},
      {{"--firmware-version", "12345"}, "--firmware-version"},
      {{"--bad-tag=yes"}, "--bad-tag"},
      {{"--latency", "1e3"}, "--latency"},
      {{"--flash-out="}, "--flash-out"},
      {{"--whatever"}, "--whatever"},
      {{"stray"}, "stray"}};
  for (const auto& bad : cases) {
    try {
      ParseServerOptions(bad.args);
      ADD_FAILURE() << "accepted: " << bad.args[0];
    } catch (const OptionError& error) {
      EXPECT_NE(std::string(error.what()).find(bad.named), std::string::npos) << error.what();
    }
  }
}

}  // namespace
