#include "link/link_primitives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "link/box_control.h"
#include "tests/link/link_fixture.h"

using namespace brenvale;

namespace brenvale::test {
namespace {

using PrimitivesTest = LinkTest;

TEST_F(PrimitivesTest, PutLongAndPutWordGoOutBigEndianInOneWrite) {
  TxPutLong(0x00002000);
  TxPutWord(1920);
  TxFlush();
  ASSERT_EQ(fake.writes.size(), 1u);
  EXPECT_EQ(fake.writes[0], Hex("00 00 20 00 07 80"));
  EXPECT_EQ(TxInspect().pending, 0u);
}

TEST_F(PrimitivesTest, FlushWithNothingPendingMakesNoWrite) {
  TxFlush();
  TxReserve(16);
  TxFlush();
  EXPECT_TRUE(fake.writes.empty());
}

TEST_F(PrimitivesTest, ShortFlushRaisesWriteFailedAndKeepsThePendingBytes) {
  fake.ShortWrite(0, 1);
  TxPutByte('B');
  TxPutByte(0x02);
  EXPECT_EQ(CodeOf([] { TxFlush(); }), eWriteFailed);
  EXPECT_EQ(TxInspect().pending, 2u);
  TxFlush();  // the same bytes go out again
  ASSERT_EQ(fake.writes.size(), 2u);
  EXPECT_EQ(fake.writes[1], Hex("42 02"));
}

TEST_F(PrimitivesTest, ReserveGrowsToExactlyWhatIsNeededAndKeepsTheContents) {
  TxReserve(512);
  for (int i = 0; i < 508; ++i) TxPutByte(static_cast<std::uint8_t>(i * 7));
  ASSERT_EQ(TxInspect().capacity, 512u);
  TxReserve(10);
  const TxBufferView view = TxInspect();
  EXPECT_EQ(view.capacity, 518u);
  EXPECT_EQ(view.pending, 508u);
  for (int i = 0; i < 508; ++i) ASSERT_EQ(view.begin[i], static_cast<std::uint8_t>(i * 7)) << i;
  TxReserve(10);  // room already there: no change
  EXPECT_EQ(TxInspect().capacity, 518u);
}

void* FailingRealloc(void*, std::size_t) { return nullptr; }

TEST_F(PrimitivesTest, FailedGrowthRaisesNoMemoryAndLeavesTheBufferAsItWas) {
  TxReserve(4);
  TxPutLong(0x01020304);
  const TxBufferView before = TxInspect();
  SetTxReallocForTest(&FailingRealloc);
  EXPECT_EQ(CodeOf([] { TxPutByte(0x05); }), eNoMemory);
  SetTxReallocForTest(nullptr);
  const TxBufferView after = TxInspect();
  EXPECT_EQ(after.begin, before.begin);
  EXPECT_EQ(after.pending, 4u);
  EXPECT_EQ(after.capacity, 4u);
  EXPECT_EQ(std::memcmp(after.begin, Hex("01 02 03 04").data(), 4), 0);
}

TEST_F(PrimitivesTest, ReleaseClearsAllPointersAndASecondReleaseDoesNothing) {
  TxPutByte(1);
  TxRelease();
  TxRelease();
  const TxBufferView view = TxInspect();
  EXPECT_EQ(view.begin, nullptr);
  EXPECT_EQ(view.pending, 0u);
  EXPECT_EQ(view.capacity, 0u);
}

TEST_F(PrimitivesTest, ResetDropsPendingBytes) {
  TxPutByte(1);
  TxReset();
  TxFlush();
  EXPECT_TRUE(fake.writes.empty());
}

TEST_F(PrimitivesTest, SendByteAndReceiveByteUseTheBuffersFirstByte) {
  TxReserve(512);
  const std::uint8_t* begin = TxInspect().begin;
  fake.Answer('R', kAckReply);
  SendByte('R');
  EXPECT_EQ(fake.writes, std::vector<Bytes>{Hex("52")});
  EXPECT_EQ(ReceiveByte(100), 0x06);
  EXPECT_EQ(begin[0], 0x06);
  ASSERT_EQ(fake.reads.size(), 1u);
  EXPECT_EQ(fake.reads[0].length, 1u);
  EXPECT_EQ(fake.reads[0].timeoutMs, 100u);
}

TEST_F(PrimitivesTest, ShortSendByteRaisesWriteFailed) {
  fake.ShortWrite(0, 0);
  EXPECT_EQ(CodeOf([] { SendByte(0xC0); }), eWriteFailed);
}

TEST_F(PrimitivesTest, RepliesReadBeforeAnyReservationStillHaveARoomOfFourBytes) {
  fake.Push(Hex("00 00 07 80"));
  EXPECT_EQ(ReceiveLong(), 1920u);
  EXPECT_GE(TxInspect().capacity, 4u);
  ASSERT_EQ(fake.reads.size(), 1u);
  EXPECT_EQ(fake.reads[0].timeoutMs, 1000u);
}

TEST_F(PrimitivesTest, ReadTimeOutPropagatesTheDriversError) {
  fake.Push(Hex("4C"));
  EXPECT_EQ(CodeOf([] { (void)ReceiveLong(); }), eTimeout);
  std::uint8_t bytes[2] = {};
  EXPECT_EQ(CodeOf([&] { ReadRawDefault(bytes, 2); }), eTimeout);
  EXPECT_EQ(fake.reads.back().timeoutMs, 1000u);
}

TEST_F(PrimitivesTest, WriteRawPassesTheCallersBytesAndTheDriversCount) {
  const Bytes data = Hex("01 02 03");
  fake.ShortWrite(0, 2);
  EXPECT_EQ(WriteRaw(data.data(), 3), 2u);
  EXPECT_EQ(fake.writes[0], data);
}

TEST(BigEndianTest, LongsRoundTrip) {
  std::uint8_t bytes[4] = {};
  SetLongBE(bytes, 0x4C4B2001);
  EXPECT_EQ(Bytes(bytes, bytes + 4), Hex("4C 4B 20 01"));
  EXPECT_EQ(GetLongBE(bytes), 0x4C4B2001u);
  SetLongBE(bytes, 0xFFFFFFFF);
  EXPECT_EQ(GetLongBE(bytes), 0xFFFFFFFFu);
}

TEST_F(PrimitivesTest, TransportSerialIsTheDriversText) { EXPECT_STREQ(TransportSerial(), "FAKE0001"); }

TEST_F(PrimitivesTest, ExitStepsReleaseTheBufferBeforeTheDriversClose) {
  fake.isOpen = true;
  TxPutByte(1);
  const std::uint8_t* seen = reinterpret_cast<const std::uint8_t*>(1);
  fake.onClose = [&] { seen = TxInspect().begin; };
  RunLinkExitSteps();
  EXPECT_EQ(fake.closes, 1);
  EXPECT_EQ(seen, nullptr);
}

// The exit steps are registered during static initialisation: a process that simply exits
// closes the transport that the table holds.
TEST(ExitRegistrationTest, ProcessExitRunsTheExitSteps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static ScriptedTransport* exiting = new ScriptedTransport();
        exiting->isOpen = true;
        exiting->onClose = [] { std::fputs("transport closed at exit\n", stderr); };
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "transport closed at exit");
}

// State whose destructor was registered after start-up, as a driver's library holder may be.
struct DriverStateAtExit {
  ~DriverStateAtExit() { std::fputs("driver state destroyed\n", stderr); }
};

// Once a link has started, the exit steps run exactly once and before such destructors.
TEST(ExitRegistrationTest, AfterALinkStartTheStepsRunOnceAheadOfStaticDestructors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static DriverStateAtExit driverState;
        static ScriptedTransport* exiting = new ScriptedTransport();
        exiting->onClose = [] {
          std::fprintf(stderr, "close #%d\n", exiting->closes + 1);
        };
        LinkStart(false);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(::testing::HasSubstr("close #1\ndriver state destroyed"),
                       ::testing::Not(::testing::HasSubstr("close #2"))));
}

}  // namespace
}  // namespace brenvale::test
