// The D2XX driver against the simulated D2XX library: finding the one box, setting it up,
// reading and writing, the identity record, and the clean-up.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/config.h"
#include "tests/d2xx/d2xx_test_support.h"

using namespace brenvale;

namespace {

using brenvale::test::D2xxFixture;
using CallList = std::vector<std::string>;

// A device that is not the box, and the set-up of the box at list index i, in call order.
constexpr char kOtherDevice[] = "device id=0x04036001 serial=OTHER description=\"FT232R USB UART\"";

CallList SetUpCalls(const std::string& i) {
  return {"FT_ResetDevice(" + i + ")",          "FT_SetTimeouts(" + i + ",0,1000)",
          "FT_SetUSBParameters(" + i + ",4096,0)", "FT_GetLatencyTimer(" + i + ")",
          "FT_SetLatencyTimer(" + i + ",2)",      "FT_Purge(" + i + ",3)"};
}

CallList Join(CallList first, const CallList& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

bool Called(const CallList& calls, const std::string& prefix) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

using D2xxOpenTest = D2xxFixture;

TEST_F(D2xxOpenTest, BoxThirdAfterTwoOthersIsHeldAndSetUp) {
  Attach(std::string(kOtherDevice) + "\n" + kOtherDevice + "\ndevice serial=KS4711\n");
  DrvOpen();

  EXPECT_TRUE(DrvIsOpen());
  EXPECT_STREQ(DrvGetSerial(), "KS4711");
  EXPECT_FALSE(m_sim.IsOpen(0));
  EXPECT_FALSE(m_sim.IsOpen(1));
  EXPECT_TRUE(m_sim.IsOpen(2));
  const CallList search = {"FT_ListDevices(0x80000000)",
                        "FT_Open(0)", "FT_GetDeviceInfo(0)", "FT_Close(0)",
                        "FT_Open(1)", "FT_GetDeviceInfo(1)", "FT_Close(1)",
                        "FT_Open(2)", "FT_GetDeviceInfo(2)"};
  EXPECT_EQ(Calls(), Join(search, SetUpCalls("2")));
}

TEST_F(D2xxOpenTest, OpenWhileOpenReturnsAtOnce) {
  Attach("device\n");
  DrvOpen();
  m_sim.ClearCalls();
  DrvOpen();
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(DrvIsOpen());
}

TEST_F(D2xxOpenTest, NoDeviceListedIsDriverOpenAndKeepsTheLibrary) {
  for (const char* devices : {"", "list-fails\ndevice\n"}) {
    SCOPED_TRACE(devices);
    Attach(devices);
    EXPECT_EQ(ErrorOf(DrvOpen), eDriverOpen);
    EXPECT_FALSE(DrvIsOpen());
    EXPECT_TRUE(IsD2xxLibraryLoaded());
    EXPECT_FALSE(Called(Calls(), "FT_Open"));
  }
}

// A failing library call is named in the error with its status; a plain shortfall names none.
TEST_F(D2xxOpenTest, ErrorsCarryTheFailingCallAndItsStatus) {
  struct Case {
    const char* devices;
    EError code;
    const char* call;  // nullptr: no underlying call
    FT_STATUS status;
  };
  const Case cases[] = {
      {"list-fails\ndevice\n", eDriverOpen, "FT_ListDevices", FT_IO_ERROR},
      {"", eDriverOpen, nullptr, 0},
      {"device held\n", eBoxNotFound, "FT_Open", FT_DEVICE_NOT_OPENED},
      {"device id=0x04036001\n", eBoxNotFound, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    Attach(c.devices);
    const std::optional<CError> error = CaughtError(DrvOpen);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->GetCode(), c.code);
    if (c.call == nullptr) {
      EXPECT_EQ(error->GetCall(), nullptr);
      EXPECT_EQ(error->GetDetail(), 0u);
      continue;
    }
    ASSERT_NE(error->GetCall(), nullptr);
    EXPECT_STREQ(error->GetCall(), c.call);
    EXPECT_EQ(error->GetCause(), ECause::eD2xxStatus);
    EXPECT_EQ(error->GetDetail(), c.status);
  }
}

// Devices another program holds are skipped; a box among them is not found.
TEST_F(D2xxOpenTest, HeldDevicesAreSkipped) {
  struct Case {
    const char* devices;
    int error;
    int heldIndex;
  };
  const Case cases[] = {
      {"device held\n", eBoxNotFound, -1},
      {"device held\ndevice id=0x04036001\n", eBoxNotFound, -1},
      {"device held serial=FIRST\ndevice serial=SECOND\n", 0, 1},
      {"device id=0x04036001 held\ndevice serial=ONLY\n", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    D2xxExitCleanup();
    Attach(c.devices);
    EXPECT_EQ(ErrorOf(DrvOpen), c.error);
    EXPECT_EQ(DrvIsOpen(), c.heldIndex >= 0);
    for (int i = 0; i < m_sim.DeviceCount(); ++i) EXPECT_EQ(m_sim.IsOpen(i), i == c.heldIndex);
  }
}

TEST_F(D2xxOpenTest, TwoBoxesAreNotUniqueAndLeaveNothingOpen) {
  Attach("device serial=A\n" + std::string(kOtherDevice) + "\ndevice serial=B\ndevice serial=C\n");
  EXPECT_EQ(ErrorOf(DrvOpen), eBoxNotUnique);
  EXPECT_FALSE(DrvIsOpen());
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(m_sim.IsOpen(i)) << i;
  const CallList expected = {"FT_ListDevices(0x80000000)",
                          "FT_Open(0)", "FT_GetDeviceInfo(0)",
                          "FT_Open(1)", "FT_GetDeviceInfo(1)", "FT_Close(1)",
                          "FT_Open(2)", "FT_GetDeviceInfo(2)", "FT_Close(2)", "FT_Close(0)"};
  EXPECT_EQ(Calls(), expected);  // the fourth device is not visited
}

// A chosen serial number is found in the device list and only its device is opened: another
// process may be updating any of the others, and an open would disturb it.
TEST_F(D2xxOpenTest, AChosenSerialOpensOnlyItsOwnDevice) {
  struct Case {
    const char* chosen;
    int error;
    int heldIndex;
  };
  const Case cases[] = {
      {"B", 0, 2},
      {"OTHER", eBoxNotFound, -1},  // listed, but not the box's ID
      {"Z", eBoxNotFound, -1},
      {"A", eBoxNotUnique, -1},     // two devices carry it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    D2xxExitCleanup();
    Attach("device serial=A\n" + std::string(kOtherDevice) + "\ndevice serial=B\ndevice serial=A\n");
    SetD2xxChosenSerial(c.chosen);
    EXPECT_EQ(ErrorOf(DrvOpen), c.error);
    for (int i = 0; i < m_sim.DeviceCount(); ++i) EXPECT_EQ(m_sim.IsOpen(i), i == c.heldIndex);
    int opens = 0;
    for (const std::string& call : Calls()) opens += call.rfind("FT_Open(", 0) == 0 ? 1 : 0;
    EXPECT_EQ(opens, c.heldIndex >= 0 || std::string(c.chosen) == "OTHER" ? 1 : 0)
        << "no device but the chosen one is opened";
  }
  SetD2xxChosenSerial("");
}

TEST_F(D2xxOpenTest, FailingDeviceInfoSkipsTheDevice) {
  Attach("device fail=FT_GetDeviceInfo\n");
  EXPECT_EQ(ErrorOf(DrvOpen), eBoxNotFound);
  EXPECT_FALSE(m_sim.IsOpen(0));
}

// Each set-up call that fails is eDriverSetup; the box stays held and nothing after it is called.
TEST_F(D2xxOpenTest, FailingSetUpCallLeavesTheBoxOpen) {
  const CallList setUp = SetUpCalls("0");
  const char* functions[] = {"FT_ResetDevice",     "FT_SetTimeouts",     "FT_SetUSBParameters",
                             "FT_GetLatencyTimer", "FT_SetLatencyTimer", "FT_Purge"};
  for (std::size_t failing = 0; failing < std::size(functions); ++failing) {
    SCOPED_TRACE(functions[failing]);
    D2xxExitCleanup();
    Attach(std::string("device fail=") + functions[failing] + "\n");
    const std::optional<CError> error = CaughtError(DrvOpen);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->GetCode(), eDriverSetup);
    EXPECT_EQ(error->GetCause(), ECause::eD2xxStatus);
    EXPECT_EQ(error->GetDetail(), FT_IO_ERROR);
    ASSERT_NE(error->GetCall(), nullptr);
    EXPECT_STREQ(error->GetCall(), functions[failing]);
    EXPECT_EQ(DescribeCause(*error),
              std::string(functions[failing]) + " returned FT_IO_ERROR (4)");
    EXPECT_TRUE(DrvIsOpen());
    EXPECT_TRUE(m_sim.IsOpen(0));
    const CallList calls = Calls();
    const CallList tail(calls.end() - static_cast<std::ptrdiff_t>(failing + 1), calls.end());
    EXPECT_EQ(tail, CallList(setUp.begin(), setUp.begin() + static_cast<std::ptrdiff_t>(failing + 1)));
    DrvClose();
    EXPECT_FALSE(m_sim.IsOpen(0));
  }
}

// The serial field may come back full, without a NUL: the stored text still ends.
TEST_F(D2xxOpenTest, SerialFillingTheWholeFieldStaysTerminated) {
  Attach("device serial=0123456789ABCDEF\n");
  DrvOpen();
  EXPECT_STREQ(DrvGetSerial(), "0123456789ABCDEF");
}

TEST_F(D2xxOpenTest, SerialOutlivesCloseAndIsReplacedByTheNextFind) {
  Attach("device serial=KS0815\n");
  DrvOpen();
  DrvClose();
  EXPECT_FALSE(DrvIsOpen());
  EXPECT_FALSE(m_sim.IsOpen(0));
  EXPECT_STREQ(DrvGetSerial(), "KS0815");
  EXPECT_TRUE(IsD2xxLibraryLoaded());

  // A failed search keeps it too; the next box found replaces it, shorter text included.
  Attach("");
  EXPECT_EQ(ErrorOf(DrvOpen), eDriverOpen);
  EXPECT_STREQ(DrvGetSerial(), "KS0815");
  Attach("device serial=K9\n");
  DrvOpen();
  EXPECT_STREQ(DrvGetSerial(), "K9");
}

// ---- Reading and writing ----------------------------------------------------------------------

class D2xxTransferTest : public D2xxFixture {
 protected:
  void SetUp() override {
    D2xxFixture::SetUp();
    Attach("device\n");
    DrvOpen();
    m_sim.ClearCalls();
  }
  void Queue(const std::vector<std::uint8_t>& bytes) { m_sim.Inject(0, bytes.data(), bytes.size()); }
};

// A clock that counts how often it is read and moves on one millisecond each time.
struct TestClock {
  static inline int reads = 0;
  static inline std::uint32_t now = 5000;

  static std::uint32_t Read() {
    ++reads;
    return now++;
  }
  static void Install() {
    reads = 0;
    g_d2xxDriver.clock = &Read;
  }
};

TEST_F(D2xxTransferTest, ReadTimeoutTakesWhatIsQueuedWithoutADeadline) {
  TestClock::Install();
  Queue({1, 2, 3, 4, 5, 6});
  std::uint8_t buffer[4] = {};
  DrvReadTimeout(buffer, 4, 1000);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(m_sim.Queued(0), 2u);
  EXPECT_EQ(TestClock::reads, 0);  // no deadline was built
  EXPECT_EQ(Calls(), (CallList{"FT_Read(0,4)"}));

  // Length 0 returns at once, reading nothing.
  DrvReadTimeout(buffer, 0, 1000);
  EXPECT_EQ(m_sim.Queued(0), 2u);
  EXPECT_EQ(TestClock::reads, 0);
}

// A timed read that must wait blocks in FT_Read for the missing bytes, with the read timeout
// set to the time left and put back to 0 afterwards; it neither spins on the queue status nor
// asks FT_Read for more than is missing.
TEST_F(D2xxTransferTest, ReadTimeoutWaitsInTheLibraryForBytesArrivingLater) {
  Queue({0xB1});
  // The rest arrives once the read waits in FT_Read for it (bounded, should it never wait).
  std::thread sender([this] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // FT_Read(0,1), FT_SetTimeouts, FT_Read(0,2): logged before it waits.
    while (m_sim.CallCount() < 3 && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Queue({0xB2, 0xB3});
  });
  std::uint8_t buffer[3] = {};
  DrvReadTimeout(buffer, 3, 5000);
  sender.join();
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3),
            (std::vector<std::uint8_t>{0xB1, 0xB2, 0xB3}));
  const CallList calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "FT_Read(0,1)");
  EXPECT_EQ(calls[1].rfind("FT_SetTimeouts(0,", 0), 0u);
  EXPECT_NE(calls[1], "FT_SetTimeouts(0,0,1000)") << "the wait must block in FT_Read";
  EXPECT_EQ(calls[2], "FT_Read(0,2)");
  EXPECT_EQ(calls[3], "FT_SetTimeouts(0,0,1000)");
  EXPECT_LE(m_sim.QueueStatusCount(), 2u) << "the wait polled the queue";
}

TEST_F(D2xxTransferTest, ReadTimeoutOnASilentBoxTimesOutKeepingWhatArrived) {
  Queue({0x42});
  std::uint8_t buffer[2] = {0, 0};
  EXPECT_EQ(ErrorOf([&] { DrvReadTimeout(buffer, 2, 30); }), eTimeout);
  EXPECT_EQ(buffer[0], 0x42);
  EXPECT_LE(m_sim.QueueStatusCount(), 2u) << "the wait polled the queue";
  const CallList calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "FT_SetTimeouts(0,0,1000)") << "the read timeout is back to 0";
}

// The box's replies arrive a latency after the command: the timed read waits for them in the
// library.
TEST_F(D2xxTransferTest, RepliesOfALatentBoxArriveWhileTheReadWaits) {
  D2xxExitCleanup();
  Attach("device latency=40\n");
  DrvOpen();
  m_sim.ClearCalls();
  const std::uint8_t statusQuery[] = {0xFE};
  ASSERT_EQ(DrvWrite(statusQuery, 1), 1u);
  std::uint8_t reply = 0;
  DrvReadTimeout(&reply, 1, 5000);
  EXPECT_EQ(reply, 0x80);
  EXPECT_LE(m_sim.QueueStatusCount(), 3u) << "the wait polled the queue";
}

TEST_F(D2xxTransferTest, FailingQueueStatusHidesTheQueueFromALookButNotFromAWait) {
  D2xxExitCleanup();
  Attach("device fail=FT_GetQueueStatus\n");
  DrvOpen();
  Queue({1, 2});
  m_sim.ClearCalls();
  std::uint8_t buffer[2];
  EXPECT_EQ(DrvReadAvailable(buffer, 2), 0u);
  EXPECT_FALSE(Called(Calls(), "FT_Read"));
  DrvReadTimeout(buffer, 2, 1000);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 2), (std::vector<std::uint8_t>{1, 2}));
}

// A library whose FT_Read fails cannot be waited in: the read still ends at its deadline.
TEST_F(D2xxTransferTest, FailingReadEndsAtTheDeadline) {
  D2xxExitCleanup();
  Attach("device fail=FT_Read\n");
  DrvOpen();
  Queue({1});
  std::uint8_t byte = 0;
  EXPECT_EQ(ErrorOf([&] { DrvReadTimeout(&byte, 1, 20); }), eTimeout);
}

// FT_Read's count stands whatever its status: the bytes a failing read took off the queue are
// neither lost nor read over, whether the first look takes them or the wait does.
TEST_F(D2xxTransferTest, BytesOfAFailingReadCount) {
  D2xxExitCleanup();
  Attach("device faulty-read latency=20\n");
  DrvOpen();
  Queue({1, 2, 3});
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(DrvReadAvailable(buffer, 1), 1u);
  DrvReadTimeout(buffer + 1, 2, 5000);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 3), (std::vector<std::uint8_t>{1, 2, 3}));

  const std::uint8_t statusQuery[] = {0xFE};
  ASSERT_EQ(DrvWrite(statusQuery, 1), 1u);
  std::uint8_t reply = 0;
  DrvReadTimeout(&reply, 1, 5000);  // the reply arrives while the read waits in FT_Read
  EXPECT_EQ(reply, 0x80);
}

TEST_F(D2xxTransferTest, ReadAvailableTakesAtMostTheMaximumAndNeverWaits) {
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(DrvReadAvailable(buffer, sizeof buffer), 0u);
  EXPECT_EQ(Calls(), CallList{});  // nothing queued: no FT_Read
  EXPECT_GE(m_sim.QueueStatusCount(), 1u);

  Queue({7, 8, 9, 10, 11});
  EXPECT_EQ(DrvReadAvailable(buffer, 3), 3u);
  EXPECT_EQ(DrvReadAvailable(buffer + 3, sizeof buffer - 3), 2u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5),
            (std::vector<std::uint8_t>{7, 8, 9, 10, 11}));
  EXPECT_EQ(Calls(), (CallList{"FT_Read(0,3)", "FT_Read(0,2)"}));
}

TEST_F(D2xxTransferTest, WriteHandsTheBytesToTheBoxAndReportsTheCount) {
  const std::uint8_t bytes[] = {0xCC, 0xFE};
  m_sim.Model(0)->Config().recordReceived = true;
  EXPECT_EQ(DrvWrite(bytes, 2), 2u);
  EXPECT_EQ(m_sim.Model(0)->BytesReceived(), (std::vector<std::uint8_t>{0xCC, 0xFE}));
  EXPECT_EQ(Calls(), (CallList{"FT_Write(0,2)"}));

  D2xxExitCleanup();
  Attach("device fail=FT_Write\n");
  DrvOpen();
  EXPECT_EQ(DrvWrite(bytes, 2), 0u);
}

TEST_F(D2xxTransferTest, PurgeEmptiesTheReceiveQueue) {
  Queue({1, 2, 3});
  DrvPurge();
  EXPECT_EQ(m_sim.Queued(0), 0u);
  EXPECT_EQ(Calls(), (CallList{"FT_Purge(0,3)"}));
}

// After the device is closed the operations neither reach the library nor fail loudly.
TEST_F(D2xxTransferTest, OperationsWithoutADeviceDoNothing) {
  DrvClose();
  D2xxExitCleanup();  // the library is gone as well
  m_sim.ClearCalls();
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(DrvWrite(buffer, 4), 0u);
  EXPECT_EQ(DrvReadAvailable(buffer, 4), 0u);
  DrvPurge();
  DrvClose();
  TestClock::Install();
  EXPECT_EQ(ErrorOf([&] { DrvReadTimeout(buffer, 1, 5); }), eTimeout);
  EXPECT_EQ(ErrorOf([] { DrvProgramIdentity("KS1"); }), eWriteFailed);
  EXPECT_EQ(Calls(), CallList{});
}

// ---- Identity record --------------------------------------------------------------------------

using D2xxIdentityTest = D2xxTransferTest;

TEST_F(D2xxIdentityTest, ProgramsTheRecordWithTheCallersSerial) {
  DrvProgramIdentity("KS0000000000042");  // 15 characters: the most that fits
  char vendor[8];
  char product[8];
  std::snprintf(vendor, sizeof vendor, "0x%04X", brenvale::config::kBoxVendorId);
  std::snprintf(product, sizeof product, "0x%04X", brenvale::config::kBoxProductId);
  const std::string expected =
      std::string("FT_EE_ProgramEx(0,sig1=0x0,sig2=0xFFFFFFFF,version=0,vid=") + vendor +
      ",pid=" + product +
      ",manufacturer=KESTRAN,manufacturerId=,description=Corvintaler SH,"
      "serial=KS0000000000042,maxPower=100,pnp=1,selfPowered=0,remoteWakeup=0,rev4=1,isoIn=0,"
      "isoOut=0,pullDown=0,serNumEnable=1,usbVersionEnable=1,usbVersion=0x0200,rev5On=zero,"
      "texts=KESTRAN||Corvintaler SH|KS0000000000042)";
  EXPECT_EQ(Calls(), CallList{expected});

  // The chip shows the new serial once it is listed again.
  D2xxExitCleanup();
  DrvOpen();
  EXPECT_STREQ(DrvGetSerial(), "KS0000000000042");
}

TEST_F(D2xxIdentityTest, RefusedSerialsAndAFailingWriteAreWriteFailed) {
  EXPECT_EQ(ErrorOf([] { DrvProgramIdentity("KS00000000000042"); }), eWriteFailed);  // 16
  EXPECT_EQ(ErrorOf([] { DrvProgramIdentity(nullptr); }), eWriteFailed);
  EXPECT_EQ(Calls(), CallList{});  // refused before the library is called

  D2xxExitCleanup();
  Attach("device fail=FT_EE_ProgramEx\n");
  DrvOpen();
  const std::optional<CError> error = CaughtError([] { DrvProgramIdentity("KS1"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetCode(), eWriteFailed);
  EXPECT_EQ(DescribeCause(*error), "FT_EE_ProgramEx returned FT_IO_ERROR (4)");
}

// ---- Clean-up ---------------------------------------------------------------------------------

TEST_F(D2xxOpenTest, ExitCleanupClosesTheBoxThenUnloads) {
  Attach("device\n");
  DrvOpen();
  D2xxExitCleanup();
  EXPECT_FALSE(m_sim.IsOpen(0));
  EXPECT_EQ(IsD2xxLibraryLoaded(), false);
  EXPECT_FALSE(DrvIsOpen());
  D2xxExitCleanup();  // a second clean-up does nothing
  EXPECT_EQ(Calls().back(), "FT_Close(0)");
}

TEST_F(D2xxOpenTest, UnloadingUnderAnOpenBoxClosesItFirst) {
  Attach("device\n");
  DrvOpen();
  UnloadD2xxLibrary();
  EXPECT_FALSE(m_sim.IsOpen(0));
  EXPECT_FALSE(DrvIsOpen());
  DrvClose();  // nothing left to close: no call through an unloaded library
  DrvOpen();   // and the next open loads it again
  EXPECT_TRUE(DrvIsOpen());
}

// ---- The open of any device, under the stock library name -------------------------------------

class D2xxAnyDeviceTest : public D2xxFixture {
 protected:
  D2xxAnyDeviceTest() : D2xxFixture(kD2xxStockLibraryFileName) {}
};

TEST_F(D2xxAnyDeviceTest, OpensTheFirstDeviceThatOpensWhateverItsId) {
  Attach("device held\ndevice id=0x04036001 serial=ANY\ndevice\n");
  DrvOpenAnyDevice();
  EXPECT_TRUE(DrvIsOpen());
  EXPECT_TRUE(m_sim.IsOpen(1));
  EXPECT_FALSE(m_sim.IsOpen(2));
  const CallList expected = {"FT_ListDevices(0x80000000)", "FT_Open(0)", "FT_Open(1)",
                          "FT_ResetDevice(1)", "FT_SetTimeouts(1,0,0)",
                          "FT_SetUSBParameters(1,4096,0)", "FT_GetLatencyTimer(1)",
                          "FT_SetLatencyTimer(1,1)", "FT_Purge(1,3)"};
  EXPECT_EQ(Calls(), expected);

  // A timed read changes only the read timeout: the write timeout set at open stays 0.
  m_sim.ClearCalls();
  std::uint8_t byte = 0;
  EXPECT_EQ(ErrorOf([&] { DrvReadTimeout(&byte, 1, 10); }), eTimeout);
  ASSERT_FALSE(Calls().empty());
  EXPECT_EQ(Calls().back(), "FT_SetTimeouts(1,0,0)");
}

TEST_F(D2xxAnyDeviceTest, NoDeviceOrNoneThatOpensIsDriverOpen) {
  for (const char* devices : {"", "device held\ndevice held\n"}) {
    SCOPED_TRACE(devices);
    Attach(devices);
    EXPECT_EQ(ErrorOf(DrvOpenAnyDevice), eDriverOpen);
    EXPECT_FALSE(DrvIsOpen());
  }
  Attach("device fail=FT_SetTimeouts\n");
  EXPECT_EQ(ErrorOf(DrvOpenAnyDevice), eDriverSetup);
  EXPECT_TRUE(DrvIsOpen());
}

}  // namespace
