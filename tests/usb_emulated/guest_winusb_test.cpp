// The real bulk-USB library against the bulk personality: reads smaller than the endpoint's
// packets, when the box sends several replies in one packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/deadline.h"
#include "platform/dynamic_library.h"
#include "platform/wait.h"
#include "platform/winusb_api.h"
#include "tests/usb_emulated/guest_processes.h"

using namespace brenvale;

namespace {

using brenvale::test::ProgramFolder;
using brenvale::test::UsbBoxProcess;

constexpr std::uint8_t kOutPipe = 0x02;
constexpr std::uint8_t kInPipe = 0x81;
constexpr std::uint32_t kTransferLimitMs = 5000;
constexpr std::uint8_t kVersionQuery = 0xC0;
constexpr std::size_t kQueries = 5;  // 20 reply bytes, sent by the box in one packet

// One box serves every read size: the library may stay loaded between the cases, and its libusb
// context hears of no device attached later where no udev daemon runs (as in the guest).
class GuestWinUsbTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  static void SetUpTestSuite() {
    s_box = new UsbBoxProcess("bulkreads", "dummy_udc.0", {"--personality", "bulk"});
  }
  static void TearDownTestSuite() {
    delete s_box;
    s_box = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_box->Enabled()) << s_box->Output();
    const std::string path = ProgramFolder() + "/" + kWinUsbLibraryName;
    ASSERT_TRUE(m_library.Load(path.c_str())) << m_library.LastError();
    OpenTheBox();
  }
  void TearDown() override {
    if (m_interface != nullptr) Fn<WinUsbFreeFn>("WinUsb_Free")(m_interface);
    if (m_file != nullptr) Fn<UsbSetupCloseDeviceFileFn>("UsbSetup_CloseDeviceFile")(m_file);
  }

  template <typename Function>
  Function Fn(const char* name) const {
    return m_library.ResolveAs<Function>(name);
  }

  void OpenTheBox() {
    const WinUsbDeviceClass deviceClass{brenvale::config::kWinUsbVendorId,
                                        brenvale::config::kWinUsbProductId,
                                        brenvale::config::kWinUsbInterface};
    WinUsbDeviceInfoSet set = Fn<UsbSetupGetClassDevsFn>("UsbSetup_GetClassDevs")(&deviceClass);
    ASSERT_NE(set, nullptr);
    WinUsbDeviceInterfaceData member{sizeof(WinUsbDeviceInterfaceData), 0};
    char path[260] = {};
    const bool found =
        Fn<UsbSetupEnumDeviceInterfacesFn>("UsbSetup_EnumDeviceInterfaces")(set, 0, &member) &&
        Fn<UsbSetupGetDeviceInterfaceDetailFn>("UsbSetup_GetDeviceInterfaceDetail")(
            set, &member, path, sizeof path, nullptr);
    Fn<UsbSetupDestroyDeviceInfoListFn>("UsbSetup_DestroyDeviceInfoList")(set);
    ASSERT_TRUE(found) << "the bulk box is not listed";
    m_file = Fn<UsbSetupOpenDeviceFileFn>("UsbSetup_OpenDeviceFile")(path);
    ASSERT_NE(m_file, nullptr) << path;
    ASSERT_TRUE(Fn<WinUsbInitializeFn>("WinUsb_Initialize")(m_file, &m_interface));
  }

  // Starts a transfer and waits for its count; 0 when it did not complete in time.
  template <typename Start>
  std::uint32_t Complete(Start start) {
    WinUsbTransfer record{};
    if (!start(record) && errno != EINPROGRESS) return 0;
    std::uint32_t count = 0;
    WaitUntil(Deadline(kTransferLimitMs), [&] { return (count = WinUsbTransferCount(record)) > 0; },
              SleepPause{1});
    if (count == 0) Fn<WinUsbAbortPipeFn>("WinUsb_AbortPipe")(m_interface, kInPipe);
    return count;
  }

  static UsbBoxProcess* s_box;
  DynamicLibrary m_library;
  WinUsbDeviceFile m_file = nullptr;
  WINUSB_INTERFACE_HANDLE m_interface = nullptr;
};

UsbBoxProcess* GuestWinUsbTest::s_box = nullptr;

TEST_P(GuestWinUsbTest, SmallReadsHandOutAPacketPieceByPiece) {
  const std::uint32_t readSize = GetParam();
  const std::vector<std::uint8_t> queries(kQueries, kVersionQuery);
  ASSERT_EQ(Complete([&](WinUsbTransfer& record) {
              return Fn<WinUsbWritePipeFn>("WinUsb_WritePipe")(
                  m_interface, kOutPipe, queries.data(), static_cast<std::uint32_t>(queries.size()),
                  nullptr, &record);
            }),
            queries.size());

  std::vector<std::uint8_t> received;
  while (received.size() < 4 * kQueries) {
    std::vector<std::uint8_t> piece(readSize);
    const std::uint32_t got = Complete([&](WinUsbTransfer& record) {
      return Fn<WinUsbReadPipeFn>("WinUsb_ReadPipe")(m_interface, kInPipe, piece.data(), readSize,
                                                      nullptr, &record);
    });
    ASSERT_GT(got, 0u) << "a read of " << readSize << " bytes failed after " << received.size();
    ASSERT_LE(got, readSize);
    received.insert(received.end(), piece.begin(), piece.begin() + got);
  }
  for (std::size_t i = 0; i < kQueries; ++i) {
    const std::vector<std::uint8_t> word(received.begin() + 4 * i, received.begin() + 4 * i + 4);
    EXPECT_EQ(word, (std::vector<std::uint8_t>{0x4C, 0x4B, 0x10, 0x00})) << "reply " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, GuestWinUsbTest, ::testing::Values(1u, 4u, 16u));

}  // namespace
