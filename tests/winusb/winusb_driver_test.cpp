// The WinUSB driver against the simulated bulk-USB library (linked in, so the driver's own load
// of the library finds this instance and the test can reach its box and its call log).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/winusb_api.h"
#include "sim/winusb/winusb_sim_control.h"
#include "transport/drivers.h"
#include "transport/winusb_driver.h"

using namespace brenvale;

namespace simusb = brenvale::sim::winusb;

namespace {

constexpr char kDefaultEndpoints[] = "endpoints=bulk:0x02,bulk:0x81";

std::size_t CountCalls(const std::string& prefix) {
  const auto calls = simusb::Calls();
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) {
    return c.rfind(prefix, 0) == 0;
  }));
}

std::optional<CError> OpenFailure() {
  try {
    DrvOpen();
  } catch (const CError& error) {
    return error;
  }
  return std::nullopt;
}

EError OpenError() {
  const std::optional<CError> error = OpenFailure();
  return error ? error->GetCode() : static_cast<EError>(0);
}

// A clock that moves on by 1 ms each time the driver reads it: how often a wait read it tells
// how far towards its deadline it went, without any waiting.
std::uint32_t g_clockReadings = 0;
std::uint32_t SteppingClock() { return ++g_clockReadings; }

class WinUsbDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { Use(kDefaultEndpoints); }

  void TearDown() override {
    SetWinUsbClock(&ClockMs);
    DrvClose();
    UnloadWinUsbLibrary();
    EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  }

  static void UseSteppingClock() {
    g_clockReadings = 0;
    SetWinUsbClock(&SteppingClock);
  }

  void Use(const std::string& config) {
    ASSERT_TRUE(simusb::Configure(config));
    simusb::ClearCalls();
    g_driverTable = kWinUsbDriver;
  }

  void Open() {
    DrvOpen();
    simusb::ClearCalls();
  }

};

TEST_F(WinUsbDriverTest, NoDevicePresentFailsWithDriverOpenAndOpensNothing) {
  Use("devices=0");
  EXPECT_EQ(OpenError(), eDriverOpen);
  EXPECT_FALSE(DrvIsOpen());
  EXPECT_FALSE(InspectWinUsbDriver().deviceFileOpen);
  EXPECT_EQ(CountCalls("UsbSetup_OpenDeviceFile"), 0u);
}

// A failed open releases what it opened, so that the next open tries again instead of
// reporting success without an interface and both pipes.
struct FailedOpenCase {
  const char* name;
  const char* config;
  EError expected;
  const char* call;  // the failing library call the error names; nullptr for none
  int error;         // its errno
};

class WinUsbFailedOpenTest : public WinUsbDriverTest,
                             public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(WinUsbFailedOpenTest, LeavesNothingOpenAndNextOpenTriesAgain) {
  Use(GetParam().config);
  const std::optional<CError> error = OpenFailure();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetCode(), GetParam().expected);
  if (GetParam().call != nullptr) {
    ASSERT_NE(error->GetCall(), nullptr);
    EXPECT_STREQ(error->GetCall(), GetParam().call);
    EXPECT_EQ(error->GetCause(), ECause::eErrno);
    EXPECT_EQ(error->GetDetail(), static_cast<std::uint32_t>(GetParam().error));
  } else {
    EXPECT_EQ(error->GetCall(), nullptr);
  }
  const WinUsbDriverView view = InspectWinUsbDriver();
  EXPECT_FALSE(DrvIsOpen());
  EXPECT_FALSE(view.deviceFileOpen);
  EXPECT_EQ(view.writePipe, kWinUsbNoPipe);
  EXPECT_EQ(view.readPipe, kWinUsbNoPipe);
  EXPECT_EQ(OpenError(), GetParam().expected);

  Use(kDefaultEndpoints);
  DrvOpen();
  EXPECT_TRUE(DrvIsOpen());
  EXPECT_EQ(InspectWinUsbDriver().writePipe, 0x02);
  EXPECT_EQ(InspectWinUsbDriver().readPipe, 0x81);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WinUsbFailedOpenTest,
    ::testing::Values(
        FailedOpenCase{"NoBulkOut", "endpoints=bulk:0x81", eDriverSetup, nullptr, 0},
        FailedOpenCase{"NoBulkIn", "endpoints=bulk:0x02", eDriverSetup, nullptr, 0},
        FailedOpenCase{"OnlyInterrupt", "endpoints=interrupt:0x01,interrupt:0x81", eDriverSetup,
                       nullptr, 0},
        FailedOpenCase{"NoEndpoints", "endpoints=", eDriverSetup, nullptr, 0},
        FailedOpenCase{"InterfaceNotClaimed", "init=fail", eDriverSetup, "WinUsb_Initialize",
                       EBUSY},
        FailedOpenCase{"DeviceFileNotOpened", "open=fail", eBoxNotFound,
                       "UsbSetup_OpenDeviceFile", ENOENT}),
    [](const ::testing::TestParamInfo<FailedOpenCase>& param) { return param.param.name; });

TEST_F(WinUsbDriverTest, FirstBulkPipeOfEachDirectionIsUsedAndOthersSkipped) {
  Use("endpoints=interrupt:0x03,isochronous:0x83,bulk:0x04,bulk:0x02,bulk:0x82,bulk:0x81");
  Open();
  EXPECT_EQ(InspectWinUsbDriver().writePipe, 0x04);
  EXPECT_EQ(InspectWinUsbDriver().readPipe, 0x82);
  const std::uint8_t bytes[] = {0xCC};
  EXPECT_EQ(DrvWrite(bytes, 1), 1u);
  EXPECT_EQ(CountCalls("WinUsb_WritePipe 0x04 1"), 1u);
}

TEST_F(WinUsbDriverTest, SecondOpenReturnsAtOnce) {
  Open();
  DrvOpen();
  EXPECT_TRUE(simusb::Calls().empty());
}

TEST_F(WinUsbDriverTest, ReadAvailableWithNothingSentStartsOneBlockTransfer) {
  Open();
  std::uint8_t buffer[8];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DrvReadAvailable(buffer, sizeof buffer), 0u);
  EXPECT_EQ(CountCalls("WinUsb_ReadPipe 0x81 4096"), 1u);
  EXPECT_EQ(simusb::Calls().size(), 1u);
}

TEST_F(WinUsbDriverTest, HeldBlockIsHandedOutPiecewiseThenANewTransferStarts) {
  Open();
  simusb::InjectReply({0x11, 0x22, 0x33});
  std::uint8_t byte = 0;
  ASSERT_EQ(DrvReadAvailable(&byte, 1), 1u);
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 1u);
  EXPECT_EQ(byte, 0x22);
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 1u);
  EXPECT_EQ(byte, 0x33);
  EXPECT_FALSE(InspectWinUsbDriver().transferPending);
  EXPECT_EQ(CountCalls("WinUsb_ReadPipe"), 1u);
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 0u);
  EXPECT_EQ(CountCalls("WinUsb_ReadPipe"), 2u);
}

TEST_F(WinUsbDriverTest, ReadAvailableReturnsNoMoreThanHeld) {
  Open();
  simusb::InjectReply({1, 2, 3});
  std::uint8_t buffer[8] = {};
  ASSERT_EQ(DrvReadAvailable(buffer, sizeof buffer), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(WinUsbDriverTest, WriteTheBoxDoesNotTakeReturnsZeroAndCancelsTheTransfer) {
  Use(std::string(kDefaultEndpoints) + ";write=ignore");
  Open();
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  EXPECT_EQ(DrvWrite(bytes, sizeof bytes), 0u);
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  EXPECT_EQ(CountCalls("WinUsb_AbortPipe 0x02"), 1u);
  // The 3000 ms were spent blocked in the library, not polling the transfer.
  EXPECT_GE(simusb::BlockingWaits(), 1u);
  EXPECT_LE(simusb::BlockingWaits(), 10u);
}

TEST_F(WinUsbDriverTest, ReadTimeoutThatExpiresLeavesNoTransferInFlight) {
  Open();
  std::uint8_t buffer[4];
  EXPECT_EQ(DrvReadAvailable(buffer, 1), 0u);  // a block transfer in flight, empty
  try {
    DrvReadTimeout(buffer, sizeof buffer, 20);
    FAIL() << "no time-out";
  } catch (const CError& error) {
    EXPECT_EQ(error.GetCode(), eTimeout);
  }
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  EXPECT_FALSE(InspectWinUsbDriver().transferPending);
  // The block's transfer was cancelled with it: the next DrvReadAvailable starts a new one.
  EXPECT_EQ(DrvReadAvailable(buffer, 1), 0u);
  EXPECT_EQ(CountCalls("WinUsb_ReadPipe 0x81 4096"), 2u);
}

// A transfer that ends in an error is over: the read raises it at once, long before its
// deadline, naming the libusb error, instead of waiting for a count that will never come.
struct FailingTransferCase {
  const char* fail;  // the simulated library's setting
  std::int32_t error;
  const char* cause;
};

class WinUsbFailingReadTest : public WinUsbDriverTest,
                              public ::testing::WithParamInterface<FailingTransferCase> {};

TEST_P(WinUsbFailingReadTest, FailsAtOnceWithItsLibusbError) {
  Use(std::string(kDefaultEndpoints) + ";fail=" + GetParam().fail);
  Open();
  UseSteppingClock();
  std::uint8_t buffer[4] = {};
  std::optional<CError> error;
  try {
    DrvReadTimeout(buffer, sizeof buffer, 1000);
  } catch (const CError& caught) {
    error = caught;
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetCode(), eUsbTransfer);
  EXPECT_EQ(error->GetCause(), ECause::eLibUsb);
  EXPECT_EQ(error->GetDetail(), static_cast<std::uint32_t>(GetParam().error));
  EXPECT_EQ(DescribeCause(*error), GetParam().cause);
  EXPECT_LT(g_clockReadings, 10u) << "the read waited towards its deadline";
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, WinUsbFailingReadTest,
    ::testing::Values(
        FailingTransferCase{"pipe", kLibUsbErrorPipe,
                            "WinUsb_ReadPipe: libusb error -9 (LIBUSB_ERROR_PIPE)"},
        FailingTransferCase{"no_device", kLibUsbErrorNoDevice,
                            "WinUsb_ReadPipe: libusb error -4 (LIBUSB_ERROR_NO_DEVICE)"}),
    [](const auto& testCase) { return std::string(testCase.param.fail); });

// The operations that never throw end a failed transfer at once as well: a write reports what
// got through, and a block transfer that failed gives way to a new one at the next look.
TEST_F(WinUsbDriverTest, FailedTransfersOfWriteAndReadAvailableEndAtOnce) {
  Use(std::string(kDefaultEndpoints) + ";fail=io");
  Open();
  UseSteppingClock();
  const std::uint8_t bytes[] = {0xCC, 0xFE};
  EXPECT_EQ(DrvWrite(bytes, sizeof bytes), 0u);
  EXPECT_LT(g_clockReadings, 10u) << "the write waited towards its deadline";

  std::uint8_t byte = 0;
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 0u);
  EXPECT_FALSE(InspectWinUsbDriver().transferPending);
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 0u);
  EXPECT_EQ(CountCalls("WinUsb_ReadPipe 0x81 4096"), 2u);
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
}

// DrvReadTimeout shares the IN pipe with DrvReadAvailable's block: whether the block's transfer
// completes first or is cancelled first, no byte is lost or reordered, the busy record is never
// passed again (the bus refuses that), and nothing stays in flight.
TEST_F(WinUsbDriverTest, ReadTimeoutAfterAnEmptyBlockLosesNoBytes) {
  Open();
  std::uint8_t byte = 0;
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 0u);  // block transfer now in flight, empty
  simusb::InjectReply({1, 2, 3, 4, 5});
  std::uint8_t three[3] = {};
  DrvReadTimeout(three, 3, 2000);
  EXPECT_EQ(std::vector<std::uint8_t>(three, three + 3), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  std::uint8_t rest[8] = {};
  ASSERT_EQ(DrvReadAvailable(rest, sizeof rest), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(rest, rest + 2), (std::vector<std::uint8_t>{4, 5}));
}

TEST_F(WinUsbDriverTest, ReadTimeoutContinuesPastHeldBytesWithItsOwnTransfers) {
  Open();
  simusb::InjectReply({7, 8});
  std::uint8_t byte = 0;
  ASSERT_EQ(DrvReadAvailable(&byte, 1), 1u);
  // The box answers a status query (0xCC 0xFE) with one byte; the block holds 8 until then.
  const std::uint8_t status[] = {0xCC, 0xFE};
  ASSERT_EQ(DrvWrite(status, sizeof status), 2u);
  std::uint8_t two[2] = {};
  DrvReadTimeout(two, 2, 2000);
  EXPECT_EQ(two[0], 8);
  EXPECT_EQ(CountCalls("WinUsb_ReadPipe 0x81 1"), 1u);
}

// The box's replies become readable a latency after the command: the timed read waits for them
// in the library.
TEST_F(WinUsbDriverTest, RepliesOfALatentBoxArriveWhileTheReadWaits) {
  Use(std::string(kDefaultEndpoints) + ";latency=40");
  Open();
  const std::uint8_t status[] = {0xCC, 0xFE};
  ASSERT_EQ(DrvWrite(status, sizeof status), 2u);
  std::uint8_t reply = 0;
  DrvReadTimeout(&reply, 1, 5000);
  EXPECT_EQ(reply, 0x80);
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  EXPECT_LE(simusb::BlockingWaits(), 10u) << "the read polled the transfer";
}

TEST_F(WinUsbDriverTest, PurgeDiscardsHeldBytesAndNextReadStartsANewTransfer) {
  Open();
  simusb::InjectReply({1, 2, 3});
  std::uint8_t byte = 0;
  ASSERT_EQ(DrvReadAvailable(&byte, 1), 1u);
  DrvPurge();
  EXPECT_EQ(InspectWinUsbDriver().heldCount, 0u);
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  simusb::InjectReply({9});
  ASSERT_EQ(DrvReadAvailable(&byte, 1), 1u);
  EXPECT_EQ(byte, 9);
  EXPECT_EQ(CountCalls("WinUsb_ReadPipe"), 2u);
}

TEST_F(WinUsbDriverTest, PurgeCancelsAPendingBlockTransfer) {
  Open();
  std::uint8_t byte = 0;
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 0u);
  DrvPurge();
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  EXPECT_FALSE(InspectWinUsbDriver().transferPending);
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 0u);
  EXPECT_EQ(CountCalls("WinUsb_ReadPipe"), 2u);
}

constexpr std::uint8_t kVersionQuery = 0xC0;
const std::vector<std::uint8_t> kVersionReply = {0x4C, 0x4B, 0x10, 0x00};

// Bytes the box sent before a purge and nobody read, however they came about.
struct UnreadBytesCase {
  const char* name;
  const char* settings;  // added to the default endpoints
  void (*leave)();
};

class WinUsbPurgeUnreadTest : public WinUsbDriverTest,
                              public ::testing::WithParamInterface<UnreadBytesCase> {};

TEST_P(WinUsbPurgeUnreadTest, NextExchangeGetsOnlyItsOwnAnswer) {
  Use(std::string(kDefaultEndpoints) + GetParam().settings);
  Open();
  GetParam().leave();
  DrvPurge();
  const std::uint8_t status[] = {0xCC, 0xFE};
  ASSERT_EQ(DrvWrite(status, sizeof status), 2u);
  std::uint8_t reply = 0;
  DrvReadTimeout(&reply, 1, 2000);
  EXPECT_EQ(reply, 0x80);
  // Nothing stale follows either: the next answer is read whole and in place.
  ASSERT_EQ(DrvWrite(&kVersionQuery, 1), 1u);
  std::vector<std::uint8_t> version(4);
  DrvReadTimeout(version.data(), 4, 2000);
  EXPECT_EQ(version, kVersionReply);
}

INSTANTIATE_TEST_SUITE_P(
    Unread, WinUsbPurgeUnreadTest,
    ::testing::Values(
        UnreadBytesCase{"InjectedBytes", "", [] { simusb::InjectReply({1, 2, 3}); }},
        UnreadBytesCase{"AnswerNoReadTook", "",
                        [] { ASSERT_EQ(DrvWrite(&kVersionQuery, 1), 1u); }},
        UnreadBytesCase{"AnswerStillOnItsWay", ";latency=40",
                        [] { ASSERT_EQ(DrvWrite(&kVersionQuery, 1), 1u); }},
        UnreadBytesCase{"RestOfAPartlyReadAnswer", "",
                        [] {
                          ASSERT_EQ(DrvWrite(&kVersionQuery, 1), 1u);
                          std::uint8_t first = 0;
                          DrvReadTimeout(&first, 1, 2000);
                          EXPECT_EQ(first, kVersionReply[0]);
                        }}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The library itself, below the driver: like the real one it has no thread of its own, so a
// transfer moves on only when its caller looks at it, and a failed one says so in its status.
TEST(SimWinUsbCompletionTest, ATransferEndsOnlyWhenItsCallerLooksAtIt) {
  ASSERT_TRUE(simusb::Configure(kDefaultEndpoints));
  WinUsbDeviceFile file = UsbSetup_OpenDeviceFile("sim-winusb:0");
  ASSERT_NE(file, nullptr);
  WINUSB_INTERFACE_HANDLE handle = nullptr;
  ASSERT_TRUE(WinUsb_Initialize(file, &handle));
  simusb::InjectReply({1, 2});
  std::uint8_t bytes[8] = {};
  WinUsbTransfer record{};
  EXPECT_FALSE(WinUsb_ReadPipe(handle, 0x81, bytes, sizeof bytes, nullptr, &record));
  EXPECT_EQ(errno, EINPROGRESS);
  EXPECT_EQ(simusb::TransfersInFlight(), 1u);
  EXPECT_EQ(record.bytesTransferred.load(), 0u);
  EXPECT_EQ(WinUsbTransferCount(record), 2u);
  EXPECT_EQ(WinUsbTransferError(record), kWinUsbTransferOk);
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  WinUsb_Free(handle);
  UsbSetup_CloseDeviceFile(file);

  ASSERT_TRUE(simusb::Configure(std::string(kDefaultEndpoints) + ";fail=overflow"));
  file = UsbSetup_OpenDeviceFile("sim-winusb:0");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(WinUsb_Initialize(file, &handle));
  record.bytesTransferred.store(0);
  EXPECT_FALSE(WinUsb_ReadPipe(handle, 0x81, bytes, sizeof bytes, nullptr, &record));
  EXPECT_EQ(WinUsbTransferError(record), kWinUsbTransferOk) << "failed before anyone looked";
  WinUsbAwaitTransfer(record, 2000);
  EXPECT_EQ(WinUsbTransferError(record), kLibUsbErrorOverflow);
  EXPECT_EQ(WinUsbTransferCount(record), 0u);
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  WinUsb_Free(handle);
  UsbSetup_CloseDeviceFile(file);
}

// The library itself, below the driver: only an IN pipe holds bytes to discard, and a read after
// the flush gets what the box sends next.
TEST(SimWinUsbFlushTest, FlushingTheInPipeDiscardsUnreadBytesAndTheOutPipeKeepsThem) {
  ASSERT_TRUE(simusb::Configure(kDefaultEndpoints));
  WinUsbDeviceFile file = UsbSetup_OpenDeviceFile("sim-winusb:0");
  ASSERT_NE(file, nullptr);
  WINUSB_INTERFACE_HANDLE handle = nullptr;
  ASSERT_TRUE(WinUsb_Initialize(file, &handle));
  auto readAll = [&] {
    std::vector<std::uint8_t> bytes(8);
    WinUsbTransfer record{};
    EXPECT_FALSE(WinUsb_ReadPipe(handle, 0x81, bytes.data(), 8, nullptr, &record));
    WinUsbAwaitTransfer(record, 2000);
    const std::uint32_t count = WinUsbTransferCount(record);
    if (count == 0) WinUsb_AbortPipe(handle, 0x81);
    bytes.resize(count);
    return bytes;
  };

  simusb::InjectReply({1, 2});
  EXPECT_TRUE(WinUsb_FlushPipe(handle, 0x02));
  EXPECT_EQ(readAll(), (std::vector<std::uint8_t>{1, 2}));

  simusb::InjectReply({3});
  EXPECT_TRUE(WinUsb_FlushPipe(handle, 0x81));
  simusb::InjectReply({4});
  EXPECT_EQ(readAll(), (std::vector<std::uint8_t>{4}));

  EXPECT_FALSE(WinUsb_FlushPipe(nullptr, 0x81));
  EXPECT_EQ(errno, EINVAL);
  WinUsb_Free(handle);
  UsbSetup_CloseDeviceFile(file);
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
}

TEST_F(WinUsbDriverTest, ReadTakesExactlyFromHeldBytesOrFails) {
  Open();
  simusb::InjectReply({4, 5, 6});
  std::uint8_t byte = 0;
  ASSERT_EQ(DrvReadAvailable(&byte, 1), 1u);
  std::uint8_t two[2] = {};
  DrvRead(two, 2, 0);
  EXPECT_EQ(two[1], 6);
  try {
    DrvRead(two, 1, 0);
    FAIL() << "no error";
  } catch (const CError& error) {
    EXPECT_EQ(error.GetCode(), eUsbTransfer);
  }
}

TEST_F(WinUsbDriverTest, UnofferedOperationsThrowTheirCodes) {
  Open();
  try {
    DrvGetSerial();
    FAIL();
  } catch (const CError& error) {
    EXPECT_EQ(error.GetCode(), eNotSupported);
  }
  try {
    DrvProgramIdentity("CVSH0001");
    FAIL();
  } catch (const CError& error) {
    EXPECT_EQ(error.GetCode(), eWriteFailed);
  }
}

TEST_F(WinUsbDriverTest, CloseWithNothingOpenOnlyClearsThePipes) {
  DrvClose();
  EXPECT_TRUE(simusb::Calls().empty());
  EXPECT_EQ(InspectWinUsbDriver().writePipe, kWinUsbNoPipe);
  EXPECT_EQ(InspectWinUsbDriver().readPipe, kWinUsbNoPipe);
  EXPECT_FALSE(DrvIsOpen());
}

TEST_F(WinUsbDriverTest, CloseCancelsTransfersAndReleasesEverything) {
  Open();
  std::uint8_t byte = 0;
  EXPECT_EQ(DrvReadAvailable(&byte, 1), 0u);
  DrvClose();
  EXPECT_FALSE(DrvIsOpen());
  EXPECT_EQ(simusb::TransfersInFlight(), 0u);
  const std::vector<std::string> expected = {"WinUsb_ReadPipe 0x81 4096", "WinUsb_AbortPipe 0x02",
                                             "WinUsb_AbortPipe 0x81", "WinUsb_Free",
                                             "UsbSetup_CloseDeviceFile"};
  EXPECT_EQ(simusb::Calls(), expected);
}

TEST(WinUsbLibraryTest, LoadFailuresAreReportedEveryTime) {
  try {
    LoadWinUsbLibrary("libbrenvale_no_such_library.so");
    FAIL();
  } catch (const CError& error) {
    EXPECT_EQ(error.GetCode(), eDriverOpen);
  }
  // A library without the functions stays loaded, but must not pass for a complete one later.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      LoadWinUsbLibrary("libm.so.6");
      FAIL() << "attempt " << attempt;
    } catch (const CError& error) {
      EXPECT_EQ(error.GetCode(), eDriverSetup);
    }
  }
  EXPECT_TRUE(InspectWinUsbDriver().libraryLoaded);
  UnloadWinUsbLibrary();
  EXPECT_FALSE(InspectWinUsbDriver().libraryLoaded);
}

}  // namespace
