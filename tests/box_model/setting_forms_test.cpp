// One number, one meaning: the simulated D2XX library's configuration, the bulk-USB library's
// BRENVALE_WINUSB_SIM and brenvale-boxsim's options read every number the same way (decimal, or
// hexadecimal with 0x) and every version only with 0x. Each text goes through all three.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/box_model/setting_number.h"
#include "sim/box_server/server_options.h"
#include "sim/d2xx/sim_d2xx_config.h"
#include "sim/winusb/sim_config.h"

using namespace brenvale;

namespace {

// What each configuration makes of one text as a latency in milliseconds (0 to 60000 in all
// three), or nothing when it refuses the text.
std::optional<std::uint64_t> D2xxLatency(const std::string& text) {
  std::string error;
  const auto config = sim::ParseSimD2xxConfig("device latency=" + text, error);
  if (!config) return std::nullopt;
  return config->devices.at(0).latencyMs;
}

std::optional<std::uint64_t> BulkLatency(const std::string& text) {
  std::string error;
  const auto config = sim::winusb::ParseSimConfig("latency=" + text, error);
  if (!config) return std::nullopt;
  return config->latencyMs;
}

std::optional<std::uint64_t> ServerLatency(const std::string& text) {
  try {
    return sim::ParseServerOptions({"--latency", text}).latencyMs;
  } catch (const sim::OptionError&) {
    return std::nullopt;
  }
}

// The same for a version: the box's version before the update.
std::optional<std::uint16_t> D2xxFirmware(const std::string& text) {
  std::string error;
  const auto config = sim::ParseSimD2xxConfig("device firmware=" + text, error);
  if (!config) return std::nullopt;
  return config->devices.at(0).box.firmwareVersion;
}

std::optional<std::uint16_t> BulkFirmware(const std::string& text) {
  std::string error;
  const auto config = sim::winusb::ParseSimConfig("firmware=" + text, error);
  if (!config) return std::nullopt;
  return config->firmwareVersion;
}

std::optional<std::uint16_t> ServerFirmware(const std::string& text) {
  try {
    return sim::ParseServerOptions({"--firmware-version", text}).box.firmwareVersion;
  } catch (const sim::OptionError&) {
    return std::nullopt;
  }
}

// And the version after the write, which the D2XX library and the server also take.
std::optional<std::uint16_t> D2xxVersionAfter(const std::string& text) {
  std::string error;
  const auto config = sim::ParseSimD2xxConfig("device version-after=" + text, error);
  if (!config) return std::nullopt;
  return config->devices.at(0).box.faults.versionAfterWrite;
}

std::optional<std::uint16_t> ServerVersionAfter(const std::string& text) {
  try {
    return sim::ParseServerOptions({"--version-after-write", text}).box.faults.versionAfterWrite;
  } catch (const sim::OptionError&) {
    return std::nullopt;
  }
}

TEST(SettingFormsTest, ANumberMeansTheSameInEveryConfiguration) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> value;  // nothing: refused
  } cases[] = {
      {"1000", 1000},       {"0x3E8", 1000},    {"0X3e8", 1000},   {"0", 0},
      {"0100", 100},        // leading zeros are decimal, never octal
      {"0x0", 0},           {"60000", 60000},   {"0xEA60", 60000}, {"60001", std::nullopt},
      {"0xEA61", std::nullopt},
      {"", std::nullopt},   {"0x", std::nullopt}, {"x10", std::nullopt}, {"10h", std::nullopt},
      {"-1", std::nullopt}, {"+1", std::nullopt}, {"1e3", std::nullopt}, {"0b11", std::nullopt},
      {"0o17", std::nullopt}, {"1.5", std::nullopt}, {"0x1G", std::nullopt},
      {"99999999999999999999999", std::nullopt}, {"0x10000000000000000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(D2xxLatency(c.text), c.value) << "D2XX library";
    EXPECT_EQ(BulkLatency(c.text), c.value) << "bulk-USB library";
    EXPECT_EQ(ServerLatency(c.text), c.value) << "brenvale-boxsim";
  }
}

// A version's digits are the version's own (0x2001 is 2.0.0.1): bare digits would read as
// another version, so they are refused everywhere rather than read either way.
TEST(SettingFormsTest, AVersionIsWrittenWith0xInEveryConfiguration) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> value;  // nothing: refused
  } cases[] = {
      {"0x2001", 0x2001}, {"0X2001", 0x2001}, {"0xabcd", 0xABCD}, {"0x1", 0x0001},
      {"0x0000", 0x0000}, {"0xFFFF", 0xFFFF}, {"0x00002001", 0x2001},
      {"2001", std::nullopt}, {"1000", std::nullopt}, {"4096", std::nullopt},
      {"0", std::nullopt},  {"0x10000", std::nullopt}, {"0x", std::nullopt},
      {"-0x1", std::nullopt}, {"0x20 01", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(ServerFirmware(c.text), c.value) << "brenvale-boxsim";
    EXPECT_EQ(ServerVersionAfter(c.text), c.value) << "brenvale-boxsim";
    // The configuration files split at blanks: a blank is no part of a value there.
    if (std::string(c.text).find(' ') != std::string::npos) continue;
    EXPECT_EQ(D2xxFirmware(c.text), c.value) << "D2XX library";
    EXPECT_EQ(D2xxVersionAfter(c.text), c.value) << "D2XX library";
    EXPECT_EQ(BulkFirmware(c.text), c.value) << "bulk-USB library";
  }
}

// The parser underneath, at the edges of its widest range.
TEST(SettingFormsTest, TheWidestNumbersStopAtSixtyFourBits) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(sim::ParseSettingNumber("18446744073709551615", kMax), kMax);
  EXPECT_EQ(sim::ParseSettingNumber("0xFFFFFFFFFFFFFFFF", kMax), kMax);
  EXPECT_EQ(sim::ParseSettingNumber("18446744073709551616", kMax), std::nullopt);
  EXPECT_EQ(sim::ParseSettingNumber("0x1FFFFFFFFFFFFFFFF", kMax), std::nullopt);
  EXPECT_EQ(sim::ParseSettingNumber(" 1", kMax), std::nullopt);
  EXPECT_EQ(sim::ParseSettingNumber("1 ", kMax), std::nullopt);
}

}  // namespace
