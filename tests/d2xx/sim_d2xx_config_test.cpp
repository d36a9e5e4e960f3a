// The simulated D2XX library's configuration: every fault is refused with its line number and
// what is wrong, and the library answers a refused configuration with failing calls (no
// exception, no unbounded read).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/d2xx_api.h"
#include "platform/dynamic_library.h"
#include "sim/box_model/box_model.h"
#include "sim/d2xx/sim_d2xx_config.h"
#include "sim/d2xx/sim_d2xx_control.h"
#include "transport/d2xx_driver.h"

using namespace brenvale;
using brenvale::sim::ParseSimD2xxConfig;

namespace {

namespace fs = std::filesystem;

// A fresh folder for the files a configuration names; {dir} in a text stands for it. A death
// test's child (a fresh run of the same test) takes its parent's folder, handed down in the
// environment, so that both name the same files.
class SimD2xxConfigTest : public ::testing::Test {
 protected:
  static constexpr char kDirVariable[] = "SIM_D2XX_CONFIG_TEST_DIR";

  void SetUp() override {
    if (const char* inherited = std::getenv(kDirVariable)) {
      m_dir = inherited;
      return;
    }
    std::string pattern = ::testing::TempDir() + "simd2xx-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_ownsDir = true;
    ::setenv(kDirVariable, pattern.c_str(), 1);
  }
  void TearDown() override {
    if (!m_ownsDir) return;
    ::unsetenv(kDirVariable);
    fs::remove_all(m_dir);
  }

  std::string Expand(std::string text) const {
    for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) {
      text.replace(at, 5, m_dir.string());
    }
    return text;
  }

  std::string WriteFile(const std::string& name, std::size_t size, char fill = '\x5A') const {
    const fs::path path = m_dir / name;
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path.string();
  }

  fs::path m_dir;
  bool m_ownsDir = false;
};

struct BadConfig {
  const char* text;
  const char* message;  // the whole reason, {dir} expanded
};

TEST_F(SimD2xxConfigTest, BadConfigurationNamesItsLineAndFault) {
  WriteFile("big.bin", sim::kFlashSize + 1);
  const BadConfig cases[] = {
      {"device refuse=Q", "line 1: refuse: 'Q' is not a flash command (one of R B X W A D S E)"},
      {"device silent=e", "line 1: silent: 'e' is not a flash command (one of R B X W A D S E)"},
      {"device refuse=BX", "line 1: refuse: 'BX' is not a flash command (one of R B X W A D S E)"},
      {"device\ndevice fail=FT_Nonexistent",
       "line 2: fail: 'FT_Nonexistent' is not a function of this library"},
      {"device cut-after=-1", "line 1: cut-after='-1' is not a number from 0 to "
                              "18446744073709551615"},
      {"device cut-after=99999999999999999999",
       "line 1: cut-after='99999999999999999999' is not a number from 0 to 18446744073709551615"},
      {"device latency=+5", "line 1: latency='+5' is not a number from 0 to 60000"},
      {"device status=0x100", "line 1: status='0x100' is not a number from 0 to 255"},
      {"device id=", "line 1: id='' is not a number from 0 to 4294967295"},
      {"device refuse=B:0", "line 1: refuse: occurrence '0' is not a number from 1 to 1000000"},
      {"device refuse=B:1:0x1FF", "line 1: refuse: reply '0x1FF' is not a byte"},
      {"device silent=D:2:0x15", "line 1: silent='D:2:0x15' has the wrong number of ':' fields"},
      {"# boxes\n\ndevice colour=red", "line 3: unknown setting 'colour'"},
      {"device sparkly", "line 1: unknown setting 'sparkly'"},
      {"device held=yes", "line 1: 'held' takes no value"},
      {"list-fails now", "line 1: list-fails takes no settings"},
      {"device\ngadget", "line 2: unknown statement 'gadget'"},
      {"device description=\"open", "line 1: unterminated quote"},
      {"device flash-in={dir}", "line 1: flash-in: cannot read '{dir}': Is a directory"},
      {"device flash-in=/dev/zero", "line 1: flash-in: '/dev/zero' is larger than 90112 bytes"},
      {"device flash-in={dir}/big.bin",
       "line 1: flash-in: '{dir}/big.bin' is larger than 90112 bytes"},
      {"device flash-in={dir}/absent.bin",
       "line 1: flash-in: cannot open '{dir}/absent.bin': No such file or directory"},
      {"device flash-out={dir}", "line 1: flash-out: '{dir}' is a directory"},
      {"device flash-out={dir}/absent/box.bin",
       "line 1: flash-out: cannot create '{dir}/absent/box.bin': No such file or directory"},
  };
  for (const BadConfig& bad : cases) {
    const std::string text = Expand(bad.text);
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(ParseSimD2xxConfig(text, error).has_value());
    EXPECT_EQ(error, Expand(bad.message));
  }
}

TEST_F(SimD2xxConfigTest, EverySettingIsTakenAndFlashInIsReadUpToTheFlashSize) {
  const std::string image = WriteFile("image.bin", sim::kFlashSize, '\x3C');
  const std::string text = Expand(
      "# two boxes\n"
      "device id=0x04036001 serial=A1 description=\"FT232R USB UART\" held faulty-read "
      "fail=FT_Write fail=FT_EE_UARead firmware=0x1234 status=0x81 no-status bad-tag "
      "version-after=0x2000 cut-after=18446744073709551615 refuse=B:3:0x14 silent=D:2 "
      "latency=60000\n"
      "device flash-in=" + image + " flash-out={dir}/out.bin   # the second\n"
      "list-fails\n");
  std::string error;
  const auto config = ParseSimD2xxConfig(text, error);
  ASSERT_TRUE(config.has_value()) << error;
  EXPECT_TRUE(config->listFails);
  ASSERT_EQ(config->devices.size(), 2u);

  const sim::SimDeviceConfig& first = config->devices[0];
  EXPECT_EQ(first.id, 0x04036001u);
  EXPECT_EQ(first.serial, "A1");
  EXPECT_EQ(first.description, "FT232R USB UART");
  EXPECT_TRUE(first.held);
  EXPECT_TRUE(first.faultyRead);
  EXPECT_FALSE(config->devices[1].faultyRead);
  EXPECT_EQ(first.failing, (std::set<std::string>{"FT_Write", "FT_EE_UARead"}));
  EXPECT_EQ(first.latencyMs, 60000u);
  EXPECT_EQ(first.box.firmwareVersion, 0x1234);
  const sim::BoxFaults& faults = first.box.faults;
  EXPECT_EQ(faults.status, 0x81);
  EXPECT_TRUE(faults.noStatus);
  EXPECT_TRUE(faults.badTag);
  EXPECT_EQ(faults.versionAfterWrite, 0x2000);
  EXPECT_EQ(faults.cutAfterBytes, UINT64_MAX);
  ASSERT_EQ(faults.command.count('B'), 1u);
  EXPECT_EQ(faults.command.at('B').occurrence, 3);
  EXPECT_EQ(faults.command.at('B').reply, 0x14);
  ASSERT_EQ(faults.command.count('D'), 1u);
  EXPECT_EQ(faults.command.at('D').kind, sim::CommandFault::Kind::Silent);
  EXPECT_EQ(faults.command.at('D').occurrence, 2);

  const sim::SimDeviceConfig& second = config->devices[1];
  EXPECT_EQ(second.serial, "KS000002");
  EXPECT_EQ(second.flashImage, std::vector<std::uint8_t>(sim::kFlashSize, 0x3C));
  EXPECT_EQ(second.flashOut, (m_dir / "out.bin").string());
  EXPECT_FALSE(fs::exists(m_dir / "out.bin")) << "checking flash-out writes nothing";
}

// The library reads BRENVALE_SIM_D2XX once per process, so each case runs in a fresh one and
// reports through its exit status: FT_ListDevices's status, or 100 + the device count.
int ListInFreshLibrary(const std::string& configPath) {
  ::setenv(sim::kSimD2xxConfigVariable, configPath.c_str(), 1);
  DynamicLibrary library;
  if (!library.Load(kD2xxLibraryFileName)) return 99;
  const auto list = library.ResolveAs<PFT_ListDevices>("FT_ListDevices");
  const auto open = library.ResolveAs<PFT_Open>("FT_Open");
  FT_DWORD count = 0;
  const FT_STATUS status = list(&count, nullptr, FT_LIST_NUMBER_ONLY);
  if (status != FT_OK) {
    FT_HANDLE handle = nullptr;
    return open(0, &handle) == FT_DEVICE_NOT_FOUND ? static_cast<int>(status) : 98;
  }
  return 100 + static_cast<int>(count);
}

TEST_F(SimD2xxConfigTest, LibraryWithRefusedConfigurationFailsItsCallsAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string zero = WriteFile("zero.cfg", 0);
  std::ofstream(zero) << "device\ndevice flash-in=/dev/zero\n";
  const std::string folder = WriteFile("folder.cfg", 0);
  std::ofstream(folder) << "device flash-in=" << m_dir.string() << "\n";
  const struct {
    std::string configPath;
    std::string message;
  } cases[] = {
      {zero, zero + ": line 2: flash-in: '/dev/zero' is larger than 90112 bytes"},
      {folder, folder + ": line 1: flash-in: cannot read '" + m_dir.string() + "': Is a directory"},
      {m_dir.string(), m_dir.string() + ": cannot read '" + m_dir.string() + "': Is a directory"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.configPath);
    EXPECT_EXIT(std::exit(ListInFreshLibrary(bad.configPath)), ::testing::ExitedWithCode(FT_IO_ERROR),
                "simulated D2XX library: " + bad.message);
  }
}

TEST_F(SimD2xxConfigTest, LibraryTakesAValidConfigurationFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string image = WriteFile("image.bin", 16);
  const std::string config = WriteFile("good.cfg", 0);
  std::ofstream(config) << "device serial=A1\ndevice flash-in=" << image << " refuse=E\n";
  EXPECT_EXIT(std::exit(ListInFreshLibrary(config)), ::testing::ExitedWithCode(102), "");
}

// Configuring at run time goes through the same parser: refused, said on standard error and
// kept as the last error, with the devices left as they were.
TEST_F(SimD2xxConfigTest, RunTimeConfigurationIsRefusedWithItsLine) {
  const sim::SimD2xxControl sim(kD2xxLibraryFileName);
  ASSERT_TRUE(sim.IsLoaded());
  ASSERT_EQ(sim.Configure("device\ndevice\n"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sim.Configure("device\ndevice fail=FT_Nonexistent\n"), -1);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_STREQ(sim.LastError(), "line 2: fail: 'FT_Nonexistent' is not a function of this library");
  EXPECT_NE(said.find(sim.LastError()), std::string::npos) << said;
  EXPECT_EQ(sim.DeviceCount(), 2);
  sim.Configure(nullptr);
}

}  // namespace
