// The simulated bulk-USB library's configuration text: a refused field is named by its number
// and text, and a refused environment makes the device listing fail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/config.h"
#include "platform/winusb_api.h"
#include "sim/winusb/sim_config.h"
#include "sim/winusb/winusb_sim_control.h"

using namespace brenvale;
namespace simusb = brenvale::sim::winusb;

namespace {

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
      {"firmware=0x10000", "field 1 'firmware=0x10000': not a number from 0 to 0xFFFF"},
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

TEST(WinUsbSimConfigTest, EveryKeyIsTaken) {
  std::string error;
  const auto config = simusb::ParseSimConfig(
      " devices = 2 ; endpoints=interrupt:0x83,bulk:0x02,isochronous:0x81;write=ignore;;"
      "open=fail;init=fail;firmware=0x1234;latency=60000;fail=no_device;",
      error);
  ASSERT_TRUE(config.has_value()) << error;
  EXPECT_EQ(config->devices, 2);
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
