// The real bulk-USB library against the bulk personality: reads smaller than the endpoint's
// packets, when the box sends several replies in one packet, and what a flush or the driver's
// purge leaves of them; and a read that the box's unplugging ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/deadline.h"
#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/wait.h"
#include "platform/winusb_api.h"
#include "tests/usb_emulated/guest_processes.h"
#include "transport/drivers.h"
#include "transport/winusb_driver.h"

using namespace brenvale;

namespace {

using brenvale::test::ProgramFolder;
using brenvale::test::UsbBoxProcess;
using brenvale::test::kFirstController;

constexpr std::uint8_t kOutPipe = 0x02;
constexpr std::uint8_t kInPipe = 0x81;
constexpr std::uint32_t kTransferLimitMs = 5000;
constexpr std::uint8_t kVersionQuery = 0xC0;
constexpr std::uint8_t kStatusQuery = 0xFE;
constexpr std::uint8_t kStatusReply = 0x80;
const std::vector<std::uint8_t> kVersionWord = {0x4C, 0x4B, 0x10, 0x00};
constexpr std::size_t kQueries = 5;  // 20 reply bytes, sent by the box in one packet

// One box serves every check of this process, made on first use and stopped at its end: the
// library may stay loaded between the checks, and its libusb context hears of no device attached
// later where no udev daemon runs (as in the guest).
UsbBoxProcess& TheBulkBox() {
  static UsbBoxProcess box("bulkreads", "dummy_udc.0", {"--personality", "bulk"});
  return box;
}

class GuestWinUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheBulkBox().Enabled()) << TheBulkBox().Output();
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

  std::uint32_t Write(const std::vector<std::uint8_t>& bytes) {
    return Complete([&](WinUsbTransfer& record) {
      return Fn<WinUsbWritePipeFn>("WinUsb_WritePipe")(m_interface, kOutPipe, bytes.data(),
                                                        static_cast<std::uint32_t>(bytes.size()),
                                                        nullptr, &record);
    });
  }

  // One read of up to length bytes: what it got.
  std::vector<std::uint8_t> Read(std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    bytes.resize(Complete([&](WinUsbTransfer& record) {
      return Fn<WinUsbReadPipeFn>("WinUsb_ReadPipe")(m_interface, kInPipe, bytes.data(), length,
                                                      nullptr, &record);
    }));
    return bytes;
  }

  DynamicLibrary m_library;
  WinUsbDeviceFile m_file = nullptr;
  WINUSB_INTERFACE_HANDLE m_interface = nullptr;
};

class GuestWinUsbReadSizeTest : public GuestWinUsbTest,
                                public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(GuestWinUsbReadSizeTest, SmallReadsHandOutAPacketPieceByPiece) {
  const std::uint32_t readSize = GetParam();
  const std::vector<std::uint8_t> queries(kQueries, kVersionQuery);
  ASSERT_EQ(Write(queries), queries.size());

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
    EXPECT_EQ(word, kVersionWord) << "reply " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(ReadSizes, GuestWinUsbReadSizeTest, ::testing::Values(1u, 4u, 16u));

// Five answers come in one packet: a read of the first leaves four held in the library. A flush
// discards them, also when the next read has been started already (it then waits for the
// device), and the next exchange gets its own answer only.
class GuestWinUsbFlushTest : public GuestWinUsbTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(GuestWinUsbFlushTest, NextExchangeGetsOnlyItsOwnAnswer) {
  const bool readStartedBeforeFlush = GetParam();
  ASSERT_EQ(Write(std::vector<std::uint8_t>(kQueries, kVersionQuery)), kQueries);
  ASSERT_EQ(Read(4), kVersionWord);

  std::vector<std::uint8_t> next(16);
  WinUsbTransfer record{};
  auto startRead = [&] {
    const bool done = Fn<WinUsbReadPipeFn>("WinUsb_ReadPipe")(m_interface, kInPipe, next.data(),
                                                               16, nullptr, &record);
    return !done && errno == EINPROGRESS;
  };
  if (readStartedBeforeFlush) {
    ASSERT_TRUE(startRead());
  }
  ASSERT_TRUE(Fn<WinUsbFlushPipeFn>("WinUsb_FlushPipe")(m_interface, kInPipe));
  ASSERT_EQ(Write({kStatusQuery}), 1u);
  if (!readStartedBeforeFlush) {
    ASSERT_TRUE(startRead());
  }

  std::uint32_t count = 0;
  WaitUntil(Deadline(kTransferLimitMs), [&] { return (count = WinUsbTransferCount(record)) > 0; },
            SleepPause{1});
  if (count == 0) Fn<WinUsbAbortPipeFn>("WinUsb_AbortPipe")(m_interface, kInPipe);
  next.resize(count);
  EXPECT_EQ(next, std::vector<std::uint8_t>{kStatusReply});
  // Nothing stale follows: the next answer comes whole.
  ASSERT_EQ(Write({kVersionQuery}), 1u);
  EXPECT_EQ(Read(16), kVersionWord);
}

INSTANTIATE_TEST_SUITE_P(ReadStartedBeforeFlush, GuestWinUsbFlushTest, ::testing::Bool());

// The driver over the real library: a purge leaves nothing of an answer it read only in part.
TEST(GuestWinUsbDriverTest, PurgeLeavesNoStaleAnswer) {
  ASSERT_TRUE(TheBulkBox().Enabled()) << TheBulkBox().Output();
  LoadWinUsbLibrary((ProgramFolder() + "/" + kWinUsbLibraryName).c_str());
  g_driverTable = kWinUsbDriver;
  DrvOpen();
  const std::vector<std::uint8_t> queries(kQueries, kVersionQuery);
  ASSERT_EQ(DrvWrite(queries.data(), static_cast<std::uint32_t>(kQueries)), kQueries);
  std::vector<std::uint8_t> word(4);
  DrvReadTimeout(word.data(), 4, kTransferLimitMs);
  EXPECT_EQ(word, kVersionWord);

  DrvPurge();
  ASSERT_EQ(DrvWrite(&kStatusQuery, 1), 1u);
  std::uint8_t status = 0;
  DrvReadTimeout(&status, 1, kTransferLimitMs);
  EXPECT_EQ(status, kStatusReply);
  ASSERT_EQ(DrvWrite(&kVersionQuery, 1), 1u);
  DrvReadTimeout(word.data(), 4, kTransferLimitMs);
  EXPECT_EQ(word, kVersionWord);
  DrvClose();
  UnloadWinUsbLibrary();
}

// A transfer that the unplugging ends fails at once, with libusb's own word for it, instead of
// leaving the read waiting for its deadline. Which word depends on who notices first: the host
// controller ends the transfer with a protocol error (LIBUSB_ERROR_IO, dummy_hcd's way once the
// gadget's endpoints are gone), or the hub has seen the device go (LIBUSB_ERROR_NO_DEVICE). The
// driver's clock pulls the cable at its first reading: the read's transfer has been submitted by
// then. It moves on 1 ms a reading, so the readings count the passes of the read's wait.
std::atomic<std::uint32_t> g_clockReadings{0};
const UsbBoxProcess* g_boxToUnplug = nullptr;

std::uint32_t UnpluggingClock() {
  if (g_clockReadings.fetch_add(1) == 0) g_boxToUnplug->Unplug();
  return g_clockReadings;
}

TEST(GuestWinUsbDriverTest, AReadTheUnplugEndsFailsAtOnceWithItsLibusbError) {
  UsbBoxProcess box("unpluggedread", kFirstController, {"--personality", "bulk"});
  ASSERT_TRUE(box.Enabled()) << box.Output();
  LoadWinUsbLibrary((ProgramFolder() + "/" + kWinUsbLibraryName).c_str());
  g_driverTable = kWinUsbDriver;
  DrvOpen();
  g_boxToUnplug = &box;
  SetWinUsbClock(&UnpluggingClock);
  std::optional<CError> error;
  std::uint8_t reply[4] = {};
  try {
    DrvReadTimeout(reply, sizeof reply, 30000);
  } catch (const CError& caught) {
    error = caught;
  }
  SetWinUsbClock(&ClockMs);
  DrvClose();
  UnloadWinUsbLibrary();
  ASSERT_TRUE(error.has_value());
  const std::string cause = DescribeCause(*error);
  EXPECT_EQ(error->GetCode(), eUsbTransfer) << cause;
  EXPECT_EQ(error->GetCause(), ECause::eLibUsb) << cause;
  EXPECT_TRUE(cause == "WinUsb_ReadPipe: libusb error -1 (LIBUSB_ERROR_IO)" ||
              cause == "WinUsb_ReadPipe: libusb error -4 (LIBUSB_ERROR_NO_DEVICE)")
      << cause;
  EXPECT_LT(g_clockReadings.load(), 10u) << "the read waited towards its deadline";
}

}  // namespace
