// The simulated bulk-USB library's configuration text: a refused field is named by its number
// and text, and a refused environment makes the device listing fail. Without a configuration
// there is no box; with one, each box has its own flash files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/winusb_api.h"
#include "sim/box_model/box_model.h"
#include "sim/winusb/sim_config.h"
#include "sim/winusb/winusb_sim_control.h"
#include "tests/support/file_bytes.h"

using namespace brenvale;
namespace simusb = brenvale::sim::winusb;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder for the flash files; a death test's child (a fresh run of the same test) takes
// its parent's folder, handed down in the environment.
class WinUsbSimFilesTest : public ::testing::Test {
 protected:
  static constexpr char kDirVariable[] = "WINUSB_SIM_CONFIG_TEST_DIR";

  void SetUp() override {
    if (const char* inherited = std::getenv(kDirVariable)) {
      m_dir = inherited;
      return;
    }
    std::string pattern = ::testing::TempDir() + "simusb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_ownsDir = true;
    ::setenv(kDirVariable, pattern.c_str(), 1);
  }
  void TearDown() override {
    simusb::Configure("");
    if (!m_ownsDir) return;
    ::unsetenv(kDirVariable);
    fs::remove_all(m_dir);
  }

  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  std::string WriteFile(const std::string& name, const Bytes& bytes) const {
    std::ofstream file(m_dir / name, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return Path(name);
  }

  fs::path m_dir;
  bool m_ownsDir = false;
};

TEST(WinUsbSimConfigTest, BadFieldIsNamedWithWhatIsWrong) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"write=maybe", "field 1 'write=maybe': not accept or ignore"},
      {"devices=1;colour=red", "field 2 'colour=red': unknown key"},
      {"devices=1;col\rour=\x01", "field 2 'col\\x0Dour=\\x01': unknown key"},
      {"devices=1;;open", "field 3 'open': not key=value"},
      {"devices=-1", "field 1 'devices=-1': not a number from 0 to 8"},
      {"devices=9", "field 1 'devices=9': not a number from 0 to 8"},
      {"firmware=0x10000",
       "field 1 'firmware=0x10000': not a version in hexadecimal with 0x, from 0x0000 to 0xFFFF "
       "(0x2001 is version 2.0.0.1)"},
      {"firmware=1000",
       "field 1 'firmware=1000': not a version in hexadecimal with 0x, from 0x0000 to 0xFFFF "
       "(0x2001 is version 2.0.0.1)"},
      {"devices=1;flash-out=", "field 2 'flash-out=': needs a file name"},
      {"latency=99999999999999999999999",
       "field 1 'latency=99999999999999999999999': not a number from 0 to 60000"},
      {"open=ok; init = maybe", "field 2 'init=maybe': not ok or fail"},
      {"endpoints=bulk:0x02,usb:0x81",
       "field 1 'endpoints=bulk:0x02,usb:0x81': not a list of <bulk|interrupt|isochronous>:"
       "<address>"},
      {"fail=stall", "field 1 'fail=stall': not none, io, pipe, no_device, overflow or timeout"},
      {"endpoints=bulk:0x100",
       "field 1 'endpoints=bulk:0x100': not a list of <bulk|interrupt|isochronous>:<address>"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.text);
    std::string error;
    EXPECT_FALSE(simusb::ParseSimConfig(bad.text, error).has_value());
    EXPECT_EQ(error, bad.message);
  }
}

TEST_F(WinUsbSimFilesTest, EveryKeyIsTaken) {
  const std::string in = WriteFile("in.bin", {1, 2, 3});
  std::string error;
  const auto config = simusb::ParseSimConfig(
      " flash-out = " + Path("out{n}.bin") + "; devices = 2 ; "
      "endpoints=interrupt:0x83,bulk:0x02,isochronous:0x81;write=ignore;;open=fail;init=fail;"
      "firmware=0x1234;latency=60000;fail=no_device;flash-in=" + in,
      error);
  ASSERT_TRUE(config.has_value()) << error;
  EXPECT_EQ(config->devices, 2);
  EXPECT_EQ(config->flashImages, (std::vector<Bytes>{{1, 2, 3}, {1, 2, 3}}))
      << "a flash-in without {n} starts every box from the same file";
  EXPECT_EQ(config->flashOuts, (std::vector<std::string>{Path("out0.bin"), Path("out1.bin")}));
  ASSERT_EQ(config->endpoints.size(), 3u);
  EXPECT_EQ(config->endpoints[0].type, UsbdPipeTypeInterrupt);
  EXPECT_EQ(config->endpoints[0].address, 0x83);
  EXPECT_EQ(config->endpoints[2].type, UsbdPipeTypeIsochronous);
  EXPECT_EQ(config->endpoints[2].address, 0x81);
  EXPECT_FALSE(config->acceptWrites);
  EXPECT_TRUE(config->openFails);
  EXPECT_TRUE(config->initFails);
  EXPECT_EQ(config->firmwareVersion, 0x1234);
  EXPECT_EQ(config->latencyMs, 60000u);
  EXPECT_EQ(config->transferError, kLibUsbErrorNoDevice);
}

// Files are refused as the D2XX library refuses them, named by their field once the device count
// says which files they are.
TEST_F(WinUsbSimFilesTest, BadFlashFilesAreNamedByTheirField) {
  WriteFile("big.bin", Bytes(sim::kFlashSize + 1));
  WriteFile("in0.bin", {});
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"flash-in=" + Path("big.bin"),
       "field 1 'flash-in=" + Path("big.bin") + "': '" + Path("big.bin") +
           "' is larger than the flash (90112 bytes)"},
      {"flash-in=/dev/zero", "field 1 'flash-in=/dev/zero': '/dev/zero' is not a regular file"},
      {"devices=1;flash-in=" + Path("fifo"),
       "field 2 'flash-in=" + Path("fifo") + "': '" + Path("fifo") + "' is not a regular file"},
      // Box 1's file is missing, box 0's is there.
      {"flash-in=" + Path("in{n}.bin") + ";devices=2",
       "field 1 'flash-in=" + Path("in{n}.bin") + "': cannot open '" + Path("in1.bin") +
           "': No such file or directory"},
      {"devices=2;flash-out=" + Path("out.bin"),
       "field 2 'flash-out=" + Path("out.bin") +
           "': several devices need {n} in the file name, one file each"},
      {"flash-out=" + Path("fifo"),
       "field 1 'flash-out=" + Path("fifo") + "': '" + Path("fifo") + "' is not a regular file"},
  };
  for (const auto& bad : cases) {
    SCOPED_TRACE(bad.text);
    std::string error;
    EXPECT_FALSE(simusb::ParseSimConfig(bad.text, error).has_value());
    EXPECT_EQ(error, bad.message);
  }
}

constexpr WinUsbDeviceClass kBoxClass = {config::kWinUsbVendorId, config::kWinUsbProductId,
                                         config::kWinUsbInterface};

// The boxes the library lists, or -errno when the listing fails.
int ListedBoxes() {
  errno = 0;
  WinUsbDeviceInfoSet set = UsbSetup_GetClassDevs(&kBoxClass);
  if (set == nullptr) return -errno;
  int count = 0;
  WinUsbDeviceInterfaceData data{sizeof(WinUsbDeviceInterfaceData), 0};
  while (UsbSetup_EnumDeviceInterfaces(set, static_cast<std::uint32_t>(count), &data)) ++count;
  UsbSetup_DestroyDeviceInfoList(set);
  return count;
}

// The device paths the library lists, in order; empty when the listing fails.
std::vector<std::string> ListedPaths() {
  std::vector<std::string> paths;
  WinUsbDeviceInfoSet set = UsbSetup_GetClassDevs(&kBoxClass);
  if (set == nullptr) return paths;
  WinUsbDeviceInterfaceData data{sizeof(WinUsbDeviceInterfaceData), 0};
  for (std::uint32_t index = 0; UsbSetup_EnumDeviceInterfaces(set, index, &data); ++index) {
    char path[64] = {};
    std::uint32_t required = 0;
    if (UsbSetup_GetDeviceInterfaceDetail(set, &data, path, sizeof path, &required)) {
      paths.emplace_back(path);
    }
  }
  UsbSetup_DestroyDeviceInfoList(set);
  return paths;
}

// Without BRENVALE_WINUSB_SIM the library presents no box, so that it never stands beside a
// configured D2XX box as a phantom one; any setting asks for a box. Fresh process: the
// environment is read at the first call. The exit status says which check failed (0: none).
int NoBoxUntilAsked() {
  ::unsetenv(simusb::kConfigVariable);
  if (ListedBoxes() != 0) return 1;
  if (!simusb::Configure("latency=5") || ListedBoxes() != 1) return 2;
  if (!simusb::Configure(" ; ") || ListedBoxes() != 0) return 3;
  return 0;
}

TEST(WinUsbSimConfigTest, WithoutAConfigurationThereIsNoBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(NoBoxUntilAsked()), ::testing::ExitedWithCode(0), "");
}

// Several boxes are told apart by their paths; only the exact path opens a box.
TEST(WinUsbSimConfigTest, EachBoxHasAPathOfItsOwn) {
  ASSERT_TRUE(simusb::Configure("devices=3"));
  EXPECT_EQ(ListedPaths(), (std::vector<std::string>{"sim-winusb:0", "sim-winusb:1",
                                                     "sim-winusb:2"}));
  for (const char* path : {"sim-winusb:0", "sim-winusb:2"}) {
    WinUsbDeviceFile file = UsbSetup_OpenDeviceFile(path);
    EXPECT_NE(file, nullptr) << path;
    if (file != nullptr) UsbSetup_CloseDeviceFile(file);
  }
  for (const char* path : {"sim-winusb:3", "sim-winusb:01", "sim-winusb:1x", "sim-winusb:",
                           "sim-winusb:-1", "other:1"}) {
    errno = 0;
    EXPECT_EQ(UsbSetup_OpenDeviceFile(path), nullptr) << path;
    EXPECT_EQ(errno, ENOENT) << path;
  }
  simusb::Configure("");
}

// flash-in starts each box from its own file (a short one overlays the start of the factory
// flash); a box's flash-out is written when the device file that opened it is closed: the flash
// if it changed, and otherwise only a missing file. A box never opened gets no file.
TEST_F(WinUsbSimFilesTest, FlashInAndFlashOutRoundTripPerBox) {
  const sim::BoxModel factory;
  Bytes saved(sim::kFlashSize);
  for (std::size_t a = 0; a < saved.size(); ++a) saved[a] = static_cast<std::uint8_t>(a * 7 ^ 0x5A);
  WriteFile("in0.bin", {0xAB, 0xCD});
  WriteFile("in1.bin", saved);
  WriteFile("in2.bin", {});
  ASSERT_TRUE(simusb::Configure("devices=3;flash-in=" + Path("in{n}.bin") +
                                ";flash-out=" + Path("out{n}.bin")));
  Bytes shortStart = factory.Flash();
  shortStart[0] = 0xAB;
  shortStart[1] = 0xCD;
  simusb::WithBox([&](sim::BoxModel& box) { EXPECT_EQ(box.Flash(), shortStart); }, 0);
  simusb::WithBox([&](sim::BoxModel& box) { EXPECT_EQ(box.Flash(), saved); }, 1);

  // Box 1 is opened and changed, as an update would change it.
  WinUsbDeviceFile file = UsbSetup_OpenDeviceFile("sim-winusb:1");
  ASSERT_NE(file, nullptr);
  Bytes changed = saved;
  changed[0x2004] = 0x4C;
  simusb::WithBox([&](sim::BoxModel& box) { box.MutableFlash()[0x2004] = 0x4C; }, 1);
  UsbSetup_CloseDeviceFile(file);
  EXPECT_EQ(brenvale::test::ReadFileBytes(Path("out1.bin")), changed);

  // Box 0 is opened and left as it was: its missing file is created once, then left alone.
  file = UsbSetup_OpenDeviceFile("sim-winusb:0");
  ASSERT_NE(file, nullptr);
  UsbSetup_CloseDeviceFile(file);
  EXPECT_EQ(brenvale::test::ReadFileBytes(Path("out0.bin")), shortStart);
  WriteFile("out0.bin", {0x77});  // what another process left there meanwhile
  file = UsbSetup_OpenDeviceFile("sim-winusb:0");
  ASSERT_NE(file, nullptr);
  UsbSetup_CloseDeviceFile(file);
  EXPECT_EQ(brenvale::test::ReadFileBytes(Path("out0.bin")), Bytes{0x77});

  simusb::Configure("");
  EXPECT_FALSE(fs::exists(Path("out2.bin"))) << "a box no one opened got a file";
}

// One process's use of box index: opens it, changes its flash and ends without closing the
// device file; the library's unload leaves the flash. 0 when all went as planned.
int ChangeABoxAndExit(const std::string& text, int index, std::uint8_t fill) {
  ::setenv(simusb::kConfigVariable, text.c_str(), 1);
  const std::string path = "sim-winusb:" + std::to_string(index);
  if (UsbSetup_OpenDeviceFile(path.c_str()) == nullptr) return 1;
  simusb::WithBox([fill](sim::BoxModel& box) {
    std::fill(box.MutableFlash().begin(), box.MutableFlash().end(), fill);
  }, index);
  return 0;
}

// Two processes sharing one configuration, each updating a box of its own: each file ends up
// with what its process wrote, whatever the other process did with the same configuration.
TEST_F(WinUsbSimFilesTest, ProcessesSharingAConfigurationKeepEachOthersFlash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string text = "devices=2;flash-out=" + Path("out{n}.bin");
  EXPECT_EXIT(std::exit(ChangeABoxAndExit(text, 0, 0x11)), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(ChangeABoxAndExit(text, 1, 0x22)), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(brenvale::test::ReadFileBytes(Path("out0.bin")), Bytes(sim::kFlashSize, 0x11));
  EXPECT_EQ(brenvale::test::ReadFileBytes(Path("out1.bin")), Bytes(sim::kFlashSize, 0x22));
}

// The environment is read at the library's first call, so this runs in a fresh process: the
// listing fails with EINVAL until a valid configuration is set. The exit status says which
// check failed (0: none).
int RefusedEnvironmentThenValidConfiguration() {
  ::setenv(simusb::kConfigVariable, "devices=1;colour=red", 1);
  if (ListedBoxes() != -EINVAL) return 1;
  if (simusb::Configure("devices=3;open=maybe")) return 2;
  if (ListedBoxes() != -EINVAL) return 3;  // a refused text changes nothing
  if (!simusb::Configure("devices=2")) return 4;
  return ListedBoxes() == 2 ? 0 : 5;
}

TEST(WinUsbSimConfigTest, RefusedEnvironmentFailsTheListingAndSaysWhichField) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(RefusedEnvironmentThenValidConfiguration()),
              ::testing::ExitedWithCode(0),
              "simulated bulk-USB library: BRENVALE_WINUSB_SIM field 2 'colour=red': unknown "
              "key(.|\n)*simulated bulk-USB library: configuration field 2 'open=maybe': not ok "
              "or fail");
}

}  // namespace
