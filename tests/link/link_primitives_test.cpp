/*
 * Tests the transmit-buffer primitives and the byte-level send and receive calls against the
 * fixture's scripted transport, which records every write and every read with its length and time
 * limit. Each test starts and ends with a released buffer and the standard allocator. The tests
 * cover big-endian packing, flushes that write short, exact growth of capacity, a failing
 * allocator, repeated release, the 1000 ms default read limit, and the order of the exit steps.
 */
#include "link/link_primitives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "link/box_control.h"
#include "link/exit_steps.h"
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
  // 0x00002000 packs as 00 00 20 00 and 1920 = 0x0780 as 07 80, and both values go out together in
  // the one flush.
  EXPECT_EQ(fake.writes[0], Hex("00 00 20 00 07 80"));
  EXPECT_EQ(Tx().Pending(), 0u);
}

TEST_F(PrimitivesTest, FlushWithNothingPendingMakesNoWrite) {
  TxFlush();
  // Reserving room adds no pending bytes, so the second flush still has nothing to write.
  TxReserve(16);
  TxFlush();
  EXPECT_TRUE(fake.writes.empty());
}

TEST_F(PrimitivesTest, ShortFlushRaisesWriteFailedAndKeepsThePendingBytes) {
  // The first write reports only one byte written, so the flush counts as failed.
  fake.ShortWrite(0, 1);
  TxPutByte('B');
  TxPutByte(0x02);
  EXPECT_EQ(CodeOf([] { TxFlush(); }), eWriteFailed);
  EXPECT_EQ(Tx().Pending(), 2u);
  // Because the failed flush kept both bytes pending, the second write carries the whole pair
  // again.
  TxFlush();  // the same bytes go out again
  ASSERT_EQ(fake.writes.size(), 2u);
  EXPECT_EQ(fake.writes[1], Hex("42 02"));
}

TEST_F(PrimitivesTest, ReserveGrowsToExactlyWhatIsNeededAndKeepsTheContents) {
  TxReserve(512);
  for (int i = 0; i < 508; ++i) TxPutByte(static_cast<std::uint8_t>(i * 7));
  ASSERT_EQ(Tx().Capacity(), 512u);
  // 508 pending plus 10 requested makes 518, more than 512, so the capacity grows to exactly 518
  // and not to some rounded size.
  TxReserve(10);
  const TxBuffer view = Tx();
  EXPECT_EQ(view.Capacity(), 518u);
  EXPECT_EQ(view.Pending(), 508u);
  for (int i = 0; i < 508; ++i) ASSERT_EQ(view.begin[i], static_cast<std::uint8_t>(i * 7)) << i;
  TxReserve(10);  // room already there: no change
  EXPECT_EQ(Tx().Capacity(), 518u);
}

void* FailingRealloc(void*, std::size_t) { return nullptr; }

TEST_F(PrimitivesTest, FailedGrowthRaisesNoMemoryAndLeavesTheBufferAsItWas) {
  TxReserve(4);
  TxPutLong(0x01020304);
  const TxBuffer before = Tx();
  // The fixture's destructor puts std::realloc back, so swapping the allocator here does not reach
  // other tests.
  g_link.allocate = &FailingRealloc;
  // TxReserve(4) and a four-byte long leave the buffer full, so one more byte forces a growth, and
  // that growth fails.
  EXPECT_EQ(CodeOf([] { TxPutByte(0x05); }), eNoMemory);
  const TxBuffer after = Tx();
  EXPECT_EQ(after.begin, before.begin);
  EXPECT_EQ(after.Pending(), 4u);
  EXPECT_EQ(after.Capacity(), 4u);
  EXPECT_EQ(std::memcmp(after.begin, Hex("01 02 03 04").data(), 4), 0);
}

TEST_F(PrimitivesTest, ReleaseClearsAllPointersAndASecondReleaseDoesNothing) {
  TxPutByte(1);
  TxRelease();
  TxRelease();
  const TxBuffer view = Tx();
  EXPECT_EQ(view.begin, nullptr);
  EXPECT_EQ(view.Pending(), 0u);
  EXPECT_EQ(view.Capacity(), 0u);
}

TEST_F(PrimitivesTest, ResetDropsPendingBytes) {
  TxPutByte(1);
  TxReset();
  TxFlush();
  EXPECT_TRUE(fake.writes.empty());
}

// ReceiveByte reads into the first byte of the transmit buffer, so whatever was stored there is
// overwritten by the reply.
TEST_F(PrimitivesTest, SendByteAndReceiveByteUseTheBuffersFirstByte) {
  TxReserve(512);
  const std::uint8_t* begin = Tx().begin;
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

// No reservation was made, so the read must make room itself. 00 00 07 80 is 0x780, which is 1920.
TEST_F(PrimitivesTest, RepliesReadBeforeAnyReservationStillHaveARoomOfFourBytes) {
  fake.Push(Hex("00 00 07 80"));
  EXPECT_EQ(ReceiveLong(), 1920u);
  EXPECT_GE(Tx().Capacity(), 4u);
  ASSERT_EQ(fake.reads.size(), 1u);
  EXPECT_EQ(fake.reads[0].timeoutMs, 1000u);
}

TEST_F(PrimitivesTest, ReadTimeOutPropagatesTheDriversError) {
  // Only one of the four bytes ReceiveLong asks for is scripted, so the read runs out and the
  // driver's eTimeout comes through unchanged.
  fake.Push(Hex("4C"));
  EXPECT_EQ(CodeOf([] { (void)ReceiveLong(); }), eTimeout);
  std::uint8_t bytes[2] = {};
  EXPECT_EQ(CodeOf([&] { ReadRawDefault(bytes, 2); }), eTimeout);
  EXPECT_EQ(fake.reads.back().timeoutMs, 1000u);
}

TEST_F(PrimitivesTest, WriteRawPassesTheCallersBytesAndTheDriversCount) {
  const Bytes data = Hex("01 02 03");
  fake.ShortWrite(0, 2);
  // Unlike TxFlush and SendByte, WriteRaw returns the driver's short count instead of raising.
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

// The exit steps that main holds: the transmit buffer is released before the transport's steps
// close the device, and the steps run once, whether Run comes first or only the destructor.
TEST_F(PrimitivesTest, ExitStepsReleaseTheBufferBeforeTheDriversCloseAndRunOnce) {
  // Covers both endings: Run followed by the destructor, and the destructor alone.
  for (bool runFirst : {false, true}) {
    SCOPED_TRACE(runFirst);
    fake.closes = 0;
    fake.isOpen = true;
    TxPutByte(1);
    // The start value is a non-null marker, so a null result shows that onClose ran after the
    // buffer was released.
    const std::uint8_t* seen = reinterpret_cast<const std::uint8_t*>(1);
    fake.onClose = [&] { seen = Tx().begin; };
    {
      CExitSteps exitSteps;
      EXPECT_EQ(fake.closes, 0) << "nothing runs before main ends";
      if (runFirst) {
        exitSteps.Run();
        EXPECT_EQ(fake.closes, 1);
        fake.isOpen = true;  // a device opened after the steps is not closed again
      }
    }
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(seen, nullptr);
  }
}

}  // namespace
}  // namespace brenvale::test
