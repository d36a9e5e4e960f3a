// brenvale-usbbox ends cleanly on SIGTERM whatever its endpoints are doing: idle with nobody
// reading its IN packets and its OUT read waiting, and after the gadget was unbound from outside
// (an unplug). A box that cannot leave its endpoint I/O holds the unbind, and then the whole USB
// stack, off for good on some kernels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/usb_emulated/guest_processes.h"

namespace {

using brenvale::test::UsbBoxProcess;
using brenvale::test::kFirstController;

struct StopCase {
  const char* name;
  const char* personality;
  bool unplugFirst;
};

class UsbBoxStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(UsbBoxStopTest, SigtermEndsTheBoxAndWritesItsFlash) {
  const StopCase& state = GetParam();
  UsbBoxProcess box(state.name, kFirstController, {"--personality", state.personality});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  if (state.unplugFirst) box.Unplug();  // returns only once the kernel let the gadget go

  const auto sent = std::chrono::steady_clock::now();
  const int status = box.Stop();
  const auto ended = std::chrono::steady_clock::now();
  // The figure goes to the log for the record; the check is that it ended by itself.
  std::printf("brenvale-usbbox (%s) ended %lld ms after SIGTERM\n", state.name,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(ended - sent).count()));
  EXPECT_EQ(status, 0) << "-1: it had to be killed\n" << box.Output();
  EXPECT_FALSE(box.Flash().empty()) << box.Output();
}

INSTANTIATE_TEST_SUITE_P(
    States, UsbBoxStopTest,
    ::testing::Values(StopCase{"ftdi_idle", "ftdi", false}, StopCase{"bulk_idle", "bulk", false},
                      StopCase{"ftdi_unplugged", "ftdi", true},
                      StopCase{"bulk_unplugged", "bulk", true}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

}  // namespace
