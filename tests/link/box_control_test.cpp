/*
 * Tests the box-control link functions against the fake driver provided by LinkTest. Each test
 * queues replies keyed by the command byte with Answer (persistent) or AnswerOnce (one-shot), or
 * injects short writes and cut links. It then checks the recorded writes, reads, read time limits,
 * purges, opens and closes. The suites follow the link's life: resync, link start and end,
 * connect, version and status queries, identity, and the 0x16 polls. Failures are checked through
 * CodeOf, which yields the error code the call raised.
 */
#include "link/box_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/link/link_fixture.h"

using namespace brenvale;

namespace brenvale::test {
namespace {

class BoxControlTest : public LinkTest {
 protected:
  // Reserves the transmit buffer up front, because these tests call link functions without going
  // through LinkStart.
  BoxControlTest() { TxReserve(kLinkReservation); }
};

// ---- Resync ---------------------------------------------------------------------------------

struct ResyncCase {
  const char* name;
  std::optional<Bytes> status;  // reply to 0xFE; nullopt: none
  std::optional<Bytes> fill;    // reply to the fill pattern; nullopt: none
  bool statusWriteFails;
  bool expected;
  std::vector<Bytes> expectedWrites;
};

class ResyncTest : public BoxControlTest, public ::testing::WithParamInterface<ResyncCase> {};

TEST_P(ResyncTest, AnswersAndWritesAsTheStatusSays) {
  const ResyncCase& c = GetParam();
  // Bytes pushed before any command are left over from earlier traffic; the purge must remove them
  // before the status is read.
  fake.Push(Hex("99 99"));  // stale bytes: the purge must drop them
  if (c.status) fake.Answer(kCmdStatus, *c.status);
  if (c.fill) fake.Answer(0x55, *c.fill);
  // The second write, the FE status query, accepts zero bytes.
  if (c.statusWriteFails) fake.ShortWrite(1, 0);
  // The cases show that every resync writes CC and then FE. Status 80 succeeds at once, 81 also
  // sends FF, and any other status byte sends the fill pattern; that path then succeeds only if
  // some reply byte arrives.
  EXPECT_EQ(Resync(), c.expected);
  EXPECT_EQ(fake.purges, 1);
  EXPECT_EQ(fake.writes, c.expectedWrites);
  if (c.fill) {
    ASSERT_FALSE(fake.reads.empty());
    // The single reply byte to the fill pattern is awaited for 1000 ms.
    EXPECT_EQ(fake.reads.back().timeoutMs, 1000u);
  }
}

// The fill pattern, sent as one write; the fake answers it under its first byte, 0x55.
const Bytes kFill = Hex("55 55 55 AA AA AA AA");

INSTANTIATE_TEST_SUITE_P(
    AllPaths, ResyncTest,
    ::testing::Values(
        ResyncCase{"Ready", Hex("80"), std::nullopt, false, true, {Hex("CC"), Hex("FE")}},
        ResyncCase{"WantsAnswer", Hex("81"), std::nullopt, false, true,
                   {Hex("CC"), Hex("FE"), Hex("FF")}},
        ResyncCase{"NoStatus", std::nullopt, std::nullopt, false, false, {Hex("CC"), Hex("FE")}},
        ResyncCase{"StatusWriteFails", Hex("80"), std::nullopt, true, false,
                   {Hex("CC"), Hex("FE")}},
        ResyncCase{"TimedOutThenAnyByte", Hex("82"), Hex("00"), false, true,
                   {Hex("CC"), Hex("FE"), kFill}},
        ResyncCase{"TimedOutThenNothing", Hex("82"), std::nullopt, false, false,
                   {Hex("CC"), Hex("FE"), kFill}},
        ResyncCase{"FaultThenAnyByte", Hex("83"), Hex("80"), false, true,
                   {Hex("CC"), Hex("FE"), kFill}},
        ResyncCase{"OutOfStepThenAnyByte", Hex("3C"), Hex("5A"), false, true,
                   {Hex("CC"), Hex("FE"), kFill}},
        ResyncCase{"OutOfStepThenNothing", Hex("00"), std::nullopt, false, false,
                   {Hex("CC"), Hex("FE"), kFill}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// When the FF answer to status 81 is cut short, the write failure is raised. In StatusWriteFails,
// a failed FE write only makes Resync return false.
TEST_F(BoxControlTest, ResyncShortAnswerToStatus81RaisesWriteFailed) {
  fake.Answer(kCmdStatus, Hex("81"));
  fake.ShortWrite(2, 0);
  EXPECT_EQ(CodeOf([] { (void)Resync(); }), eWriteFailed);
}

TEST_F(BoxControlTest, ResyncFillPathSurvivesACutLink) {
  fake.Answer(kCmdStatus, Hex("82"));
  // Losing the link at the fill write makes Resync return false rather than raise.
  fake.CutAtWrite(2);  // the fill pattern is lost
  EXPECT_FALSE(Resync());
}

// ---- Link start and end -----------------------------------------------------------------------

TEST_F(LinkTest, LinkStartResetsOpensAndReserves512) {
  // The leftover byte shows that LinkStart empties the buffer before reserving it again.
  TxPutByte(0x42);  // a leftover byte from an earlier link
  LinkStart(false);
  EXPECT_EQ(fake.opens, 1);
  EXPECT_EQ(Tx().Pending(), 0u);
  EXPECT_EQ(Tx().Capacity(), 512u);
  EXPECT_TRUE(fake.writes.empty());
}

TEST_F(LinkTest, LinkStartPropagatesTheOpenFailure) {
  fake.FailOpen(eBoxNotUnique);
  EXPECT_EQ(CodeOf([] { LinkStart(false); }), eBoxNotUnique);
}

TEST_F(LinkTest, LinkEndReleasesTheBufferBeforeClosingAndOnlyWhenOpen) {
  LinkStart(false);
  // A non-null sentinel, so that a close hook that never ran cannot pass for a released buffer.
  const std::uint8_t* seen = reinterpret_cast<const std::uint8_t*>(1);
  fake.onClose = [&] { seen = Tx().begin; };
  LinkEnd();
  EXPECT_EQ(fake.closes, 1);
  EXPECT_EQ(seen, nullptr);

  // With the link closed, a second LinkEnd must neither close again nor release this new
  // reservation.
  TxReserve(8);
  LinkEnd();  // closed: nothing happens
  EXPECT_EQ(fake.closes, 1);
  EXPECT_NE(Tx().begin, nullptr);
}

// ---- Connect ------------------------------------------------------------------------------------

TEST_F(LinkTest, ConnectSendsTheSequenceByteByByteAndAcceptsAnyTaggedVersion) {
  fake.Answer(kCmdStatus, kReadyStatus);
  fake.Answer(kCmdVersion, Hex("4C 4B 10 00"));
  // Connect returns the four reply bytes as they came, tag included. A version that QueryVersion
  // would reject is accepted here.
  EXPECT_EQ(Connect(), 0x4C4B1000u);
  std::vector<Bytes> expected = {Hex("CC"), Hex("FE")};
  // After the resync, each byte of the connect sequence goes out as its own write.
  for (std::uint8_t b : kConnectSequence) expected.push_back({b});
  EXPECT_EQ(fake.writes, expected);
  EXPECT_EQ(fake.reads.back().length, 4u);
  EXPECT_EQ(fake.reads.back().timeoutMs, 1000u);
}

TEST_F(LinkTest, ConnectRejectsAWrongTag) {
  fake.Answer(kCmdStatus, kReadyStatus);
  // The second tag byte differs (4C instead of 4B), which is enough to reject the reply.
  fake.Answer(kCmdVersion, Hex("4C 4C 20 01"));
  EXPECT_EQ(CodeOf([] { (void)Connect(); }), eBadReply);
}

TEST_F(LinkTest, ConnectWithoutResyncRaisesNoResyncAndSendsNothingMore) {
  // With no status reply the resync fails, and Connect stops after CC FE instead of sending the
  // sequence.
  EXPECT_EQ(CodeOf([] { (void)Connect(); }), eNoResync);
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("CC"), Hex("FE")}));
}

TEST_F(LinkTest, ConnectWithoutAReplyRaisesTheDriversTimeOut) {
  fake.Answer(kCmdStatus, kReadyStatus);
  EXPECT_EQ(CodeOf([] { (void)Connect(); }), eTimeout);
}

// ---- Version ------------------------------------------------------------------------------------

struct VersionCase {
  const char* name;
  std::optional<Bytes> reply;
  std::optional<EError> error;
  std::uint32_t stored;
};

class QueryVersionTest : public BoxControlTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(QueryVersionTest, JudgesTagAndDigits) {
  const VersionCase& c = GetParam();
  // A passing query first, so that a later failure visibly clears the stored version.
  fake.AnswerOnce(kCmdVersion, Hex("4C 4B 21 05"));
  // The prior version is queued with AnswerOnce, so the case's own reply takes over from the
  // second query on.
  QueryVersion();
  // The last two reply bytes are spread one hex digit per byte: 0x2105 becomes 0x02010005.
  ASSERT_EQ(GetVersion(), 0x02010005u);

  if (c.reply) fake.Answer(kCmdVersion, *c.reply);
  if (c.error) {
    EXPECT_EQ(CodeOf([] { QueryVersion(); }), *c.error);
  } else {
    QueryVersion();
  }
  // A version that is too old is still stored, while a bad tag or no reply clears the stored value
  // to 0.
  EXPECT_EQ(GetVersion(), c.stored);
  EXPECT_EQ(fake.writes.back(), Hex("C0"));
  EXPECT_EQ(fake.reads.back().timeoutMs, 1000u);
}

// 0x2001 is the lowest version accepted; 0x2000 raises eVersion. FFFF spreads to 0x0F0F0F0F.
INSTANTIATE_TEST_SUITE_P(
    Replies, QueryVersionTest,
    ::testing::Values(VersionCase{"TooOld", Hex("4C 4B 20 00"), eVersion, 0x02000000},
                      VersionCase{"LowestAccepted", Hex("4C 4B 20 01"), std::nullopt, 0x02000001},
                      VersionCase{"Highest", Hex("4C 4B FF FF"), std::nullopt, 0x0F0F0F0F},
                      VersionCase{"MissingTag", Hex("00 00 20 01"), eBadReply, 0},
                      VersionCase{"NoReply", std::nullopt, eTimeout, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SpreadVersionDigitsTest, OneDigitPerByte) {
  // Each nibble of the 16-bit value lands in the low nibble of its own byte, high nibble first.
  EXPECT_EQ(SpreadVersionDigits(0x2105), 0x02010005u);
  EXPECT_EQ(SpreadVersionDigits(0xF00F), 0x0F00000Fu);
}

// ---- Status -------------------------------------------------------------------------------------

struct StatusCase {
  std::uint8_t status;
  std::optional<EError> error;
  bool purges;
};

class CheckStatusTest : public BoxControlTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CheckStatusTest, JudgesTheStatusByte) {
  const StatusCase& c = GetParam();
  // Each status is judged once with the link started plainly and once with the pattern option.
  for (bool sendPattern : {false, true}) {
    SCOPED_TRACE(sendPattern);
    LinkStart(sendPattern);
    // Clearing the counters after LinkStart leaves only what CheckStatus itself did.
    fake.writes.clear();
    fake.purges = 0;
    if (c.error) {
      EXPECT_EQ(CodeOf([&] { CheckStatus(c.status); }), *c.error);
    } else {
      CheckStatus(c.status);
    }
    EXPECT_EQ(fake.purges, c.purges ? 1 : 0);
    // The pattern goes out only for the fault status 0x83, and only when the link was started with
    // true. It is one write: FE, the fill bytes, then 29.
    const bool patternSent = sendPattern && c.status == kStatusFault;
    EXPECT_EQ(fake.writes, patternSent ? std::vector<Bytes>{Hex("FE 55 55 55 AA AA AA AA 29")}
                                       : std::vector<Bytes>{});
  }
}

// 80 and 81 pass, 82 raises eTimeout without purging, 83 raises eBoxFault, and any other byte
// raises eBadReply; the last two also purge.
INSTANTIATE_TEST_SUITE_P(Bytes, CheckStatusTest,
                         ::testing::Values(StatusCase{0x80, std::nullopt, false},
                                           StatusCase{0x81, std::nullopt, false},
                                           StatusCase{0x82, eTimeout, false},
                                           StatusCase{0x83, eBoxFault, true},
                                           StatusCase{0x00, eBadReply, true},
                                           StatusCase{0x84, eBadReply, true}));

TEST_F(BoxControlTest, QueryStatusReadsOneByteAndJudgesIt) {
  fake.AnswerOnce(kCmdStatus, Hex("80"));
  QueryStatus();
  fake.AnswerOnce(kCmdStatus, Hex("83"));
  EXPECT_EQ(CodeOf([] { QueryStatus(); }), eBoxFault);
  // Each query writes one FE; the failing second query still sent it.
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("FE"), Hex("FE")}));
  EXPECT_EQ(fake.reads.back().timeoutMs, 1000u);
  // Both one-shot answers are used up, so the third query gets no reply.
  EXPECT_EQ(CodeOf([] { QueryStatus(); }), eTimeout);  // no reply at all
}

// A global counter, because WaitStatus takes a plain function pointer with no context.
int g_idleCalls = 0;
void CountIdle() { ++g_idleCalls; }

TEST_F(BoxControlTest, WaitStatusCallsIdleUntilTheStatusComes) {
  g_idleCalls = 0;
  fake.Answer(kCmdStatus, Hex("81"));
  WaitStatus(2000, &CountIdle);
  // With a status answer ready at once, the idle callback still runs exactly once.
  EXPECT_EQ(g_idleCalls, 1);
  EXPECT_EQ(fake.writes, std::vector<Bytes>{Hex("FE")});
}

TEST_F(BoxControlTest, WaitStatusFailures) {
  g_idleCalls = 0;
  // Running out of WaitStatus's own time gives eStatusTimeout, which is distinct from the driver's
  // eTimeout.
  EXPECT_EQ(CodeOf([] { WaitStatus(50, &CountIdle); }), eStatusTimeout);
  EXPECT_GT(g_idleCalls, 0);
  fake.Answer(kCmdStatus, Hex("82"));
  // A status of 82 raises eTimeout from the status judgement, as in CheckStatus; a null idle
  // callback is accepted.
  EXPECT_EQ(CodeOf([] { WaitStatus(50, nullptr); }), eTimeout);
  // The next write, the following FE, accepts zero bytes.
  fake.ShortWrite(fake.writes.size(), 0);
  EXPECT_EQ(CodeOf([] { WaitStatus(50, nullptr); }), eWriteFailed);
}

// ---- Identity -----------------------------------------------------------------------------------

TEST_F(BoxControlTest, ReadBoxIdentityOfSixteenNonZeroBytesIsEmptyWithLength16) {
  fake.Answer(kCmdIdentity, Hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"));
  EXPECT_EQ(ReadBoxIdentity(), 16u);
  // When sixteen non-zero bytes arrive, the length 16 is returned, but the first byte is zero and
  // the other bytes stay in place.
  EXPECT_EQ(GetBoxIdentity()[0], 0);
  EXPECT_EQ(GetBoxIdentity()[1], 0x42);
  EXPECT_EQ(fake.writes, std::vector<Bytes>{Hex("F0")});
  EXPECT_EQ(fake.reads.back().length, 16u);
  EXPECT_EQ(fake.reads.back().timeoutMs, 1000u);
}

TEST_F(BoxControlTest, ReadBoxIdentityStopsAtTheFirstZero) {
  fake.Answer(kCmdIdentity, Hex("42 56 2D 37 00 FF FF FF FF FF FF FF FF FF FF FF"));
  // The length counts only the bytes before the first zero, and the rest of the reply is not part
  // of the string.
  EXPECT_EQ(ReadBoxIdentity(), 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(GetBoxIdentity()), "BV-7");
}

TEST_F(BoxControlTest, ReadBoxIdentityTimeOutLeavesTheBytesThatCame) {
  fake.Answer(kCmdIdentity, Hex("41 42"));
  EXPECT_EQ(CodeOf([] { (void)ReadBoxIdentity(); }), eTimeout);
  // Bytes received before the timeout stay in the identity buffer.
  EXPECT_STREQ(reinterpret_cast<const char*>(GetBoxIdentity()), "AB");
}

// ---- 0x16 polls ---------------------------------------------------------------------------------

TEST_F(BoxControlTest, PollNonZeroStopsAtTheFirstNonZeroReply) {
  // One-shot answers are used in order: two zero replies, then 07.
  fake.AnswerOnce(kCmdPoll, Hex("00"));
  fake.AnswerOnce(kCmdPoll, Hex("00"));
  fake.AnswerOnce(kCmdPoll, Hex("07"));
  SendAndPollNonZero();
  // A poll that gets a non-zero reply leaves the poll time at 0.
  EXPECT_EQ(GetPollTime(), 0u);
  // The command 15 is sent once, then one 16 poll for each reply.
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("15"), Hex("16"), Hex("16"), Hex("16")}));
  EXPECT_EQ(fake.reads.back().timeoutMs, 1000u);
}

TEST_F(BoxControlTest, PollNonZeroGivesUpAfter100msAndKeepsTheTime) {
  fake.Answer(kCmdPoll, Hex("00"));
  SendAndPollNonZero();
  // Polling stops after about 100 ms without raising, and the elapsed time is kept.
  EXPECT_GE(GetPollTime(), 100u);
  EXPECT_LT(GetPollTime(), 110u);
}

TEST_F(BoxControlTest, PollZeroStopsAtZeroAndLeavesThePollTime) {
  fake.Answer(kCmdPoll, Hex("00"));
  // The persistent zero answer makes this poll give up, leaving a non-zero poll time.
  SendAndPollNonZero();  // leaves a vain time behind
  const std::uint32_t vain = GetPollTime();
  fake.writes.clear();
  fake.AnswerOnce(kCmdPoll, Hex("01"));
  SendAndPollZero();
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("14"), Hex("16"), Hex("16")}));
  // Two polls were needed here (01, then the persistent 00), and the zero-seeking poll leaves the
  // earlier time unchanged.
  EXPECT_EQ(GetPollTime(), vain);
}

TEST_F(BoxControlTest, PollWithoutAReplyRaisesTheTimeOut) {
  // With no poll answer at all, the timeout is raised rather than the poll giving up.
  EXPECT_EQ(CodeOf([] { SendAndPollZero(); }), eTimeout);
}

TEST_F(BoxControlTest, BracketedPollsFrameTheCommandInE1AndE0) {
  fake.Answer(kCmdPoll, Hex("05"));
  BracketedPollNonZero();
  // E1 goes out in the same write as the command byte, and E0 in a write of its own after the
  // polls.
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("E1 15"), Hex("16"), Hex("E0")}));
  fake.writes.clear();
  fake.Answer(kCmdPoll, Hex("00"));
  BracketedPollZero();
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("E1 14"), Hex("16"), Hex("E0")}));
}

}  // namespace
}  // namespace brenvale::test
