/*
 * Tests CFlashProgrammer over the fake link. After connecting, it sends 'W', programs pages of
 * kPageSize bytes with 'A' address and 'D' data commands, then sends 'S' with a checksum and 'E',
 * followed by a resync and a version query. Erasing sends 'R', one 'B' per block and 'X'; the
 * loader goes out behind a three-byte header. The fixture acknowledges every flash command and
 * answers status and version, so each test only queues the refusal or silence it needs. The tests
 * check the exact writes, the acknowledgement time limits, the calls to RecordingMonitor, and the
 * CStepError or error code raised on failure.
 */
#include "link/flash_programmer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "link/box_control.h"
#include "tests/link/link_fixture.h"
#include "tests/link/recording_monitor.h"

using namespace brenvale;

namespace brenvale::test {
namespace {

using Chunks = std::vector<std::pair<std::uint32_t, Bytes>>;

// n bytes counting up from first.
Bytes Seq(std::size_t n, std::uint8_t first = 0) {
  // The values are uint8_t, so the count wraps after 0xFF; Seq(1920, 0x30) repeats through 0..255.
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// One 128-byte page of 0xFF with the given bytes placed at their offsets.
Bytes Page(std::initializer_list<std::pair<std::uint32_t, Bytes>> parts) {
  // Every byte not placed stays 0xFF, the fill that the programmer pads pages with.
  Bytes page(kPageSize, 0xFF);
  for (const auto& [offset, bytes] : parts) std::copy(bytes.begin(), bytes.end(), page.begin() + offset);
  return page;
}

// The address goes out high byte first: 0x1000 becomes 41 00 00 10 00.
Bytes AddressCommand(std::uint32_t address) {
  return {'A', static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

// The writes of a page data command: 'D', then the page.
std::vector<Bytes> Data(const Bytes& page) { return {Bytes{'D'}, page}; }

// An ASSERT here leaves only this helper; the calling test goes on.
void FillList(CMemoryChunk& list, const Chunks& chunks) {
  for (const auto& [address, bytes] : chunks) {
    ASSERT_TRUE(list.Write(address, static_cast<std::uint32_t>(bytes.size()), bytes.data()));
  }
}

class FlashProgrammerTest : public LinkTest {
 protected:
  FlashProgrammerTest() {
    // Connect needs a ready status and a tagged version. The 0x2001 version also passes the
    // version check after programming.
    fake.Answer(kCmdStatus, kReadyStatus);
    fake.Answer(kCmdVersion, Hex("4C 4B 20 01"));
    // Persistent acknowledgements; the fault tests queue one-shot replies ahead of them.
    for (std::uint8_t command : {'R', 'B', 'X', 'W', 'A', 'D', 'S', 'E'}) fake.Answer(command, kAckReply);
  }

  // Connects, clears the record, and writes the chunks.
  void Program(CFlashProgrammer& programmer, const Chunks& chunks) {
    programmer.Connect();
    // Clearing after Connect leaves only the traffic of ProgramChunks in the record.
    fake.writes.clear();
    fake.reads.clear();
    CProgramChunk list;
    FillList(list, chunks);
    programmer.ProgramChunks(list);
  }

  RecordingMonitor monitor;
};

TEST_F(FlashProgrammerTest, ThreeBytesInsideAPageGoOutAsOnePaddedPage) {
  {
    CFlashProgrammer programmer(false, &monitor);
    Program(programmer, {{0x1005, Hex("01 02 03")}});
  }
  // The checksum is traced as 125 × 0xFF + 1 + 2 + 3 = 31881. Its low byte is 0x89, and the
  // complement gives 76. After 'E' come the resync (CC FE) and the version query (C0).
  const std::vector<Bytes> expected = {
      Hex("57"), Hex("41 00 00 10 00"), Hex("44"), Page({{5, Hex("01 02 03")}}),
      Hex("53 76"), Hex("45"), Hex("CC"), Hex("FE"), Hex("C0")};
  EXPECT_EQ(fake.writes, expected);
  // The version stored comes from the query after programming.
  EXPECT_EQ(GetVersion(), 0x02000001u);
  EXPECT_EQ(monitor.calls, (std::vector<std::string>{"Start(3)", "IsCancelled", "BeginBlock(3)", "EndBlock"}));
  // The programmer was destroyed at the end of the block, and its destructor closed the link and
  // released the transmit buffer.
  EXPECT_EQ(fake.closes, 1);  // the destructor ended the link
  EXPECT_EQ(Tx().begin, nullptr);
}

struct PageCase {
  const char* name;
  Chunks chunks;
  std::vector<std::vector<Bytes>> commands;  // the writes between 'W' and 'S', command by command
};

class PageRulesTest : public FlashProgrammerTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageRulesTest, PagesAddressesAndChecksum) {
  const PageCase& c = GetParam();
  {
    CFlashProgrammer programmer(false, &monitor);
    Program(programmer, c.chunks);
  }
  // The expected stream is 'W', the case's commands, 'S' with the checksum, then 'E' and the same
  // resync and version tail.
  std::vector<Bytes> expected = {Hex("57")};
  std::uint32_t sum = 0;
  for (const auto& command : c.commands) {
    expected.insert(expected.end(), command.begin(), command.end());
    // Only page bytes count toward the sum; address commands do not.
    if (command[0] == Bytes{'D'}) sum = std::accumulate(command[1].begin(), command[1].end(), sum);
  }
  // Only the low byte of the complemented sum is sent.
  expected.push_back({'S', static_cast<std::uint8_t>(~sum)});
  for (const char* tail : {"45", "CC", "FE", "C0"}) expected.push_back(Hex(tail));
  EXPECT_EQ(fake.writes, expected);
  // Every acknowledgement is awaited for 3000 ms, one byte at a time.
  for (std::size_t i = 0; i + 2 < fake.reads.size(); ++i) {
    // The last two reads belong to the status and version replies after programming, so they are
    // skipped.
    EXPECT_EQ(fake.reads[i].timeoutMs, 3000u) << i;
    EXPECT_EQ(fake.reads[i].length, 1u) << i;
  }
}

// Pages are aligned to 128 bytes. A new 'A' is sent only when the next page to write is not the
// one right after the last page sent. For example, 0x2233 goes out in page 0x2200 at offset 0x33.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRulesTest,
    ::testing::Values(
        PageCase{"TwoAlignedPagesNeedOneAddressAndNoFill",
                 {{0x2000, Seq(256)}},
                 {{AddressCommand(0x2000)}, Data(Seq(128)), Data(Seq(128, 128))}},
        PageCase{"GapInsideOnePageIsFilled",
                 {{0x2000, Hex("11 12")}, {0x2010, Hex("13")}},
                 {{AddressCommand(0x2000)}, Data(Page({{0, Hex("11 12")}, {0x10, Hex("13")}}))}},
        PageCase{"NextPageWhileHoldingDataNeedsNoAddress",
                 {{0x2000, Hex("11")}, {0x2090, Hex("22")}},
                 {{AddressCommand(0x2000)}, Data(Page({{0, Hex("11")}})),
                  Data(Page({{0x10, Hex("22")}}))}},
        PageCase{"FullPageThenLaterInTheNextPageNeedsNoAddress",
                 {{0x2000, Seq(128)}, {0x2085, Hex("22")}},
                 {{AddressCommand(0x2000)}, Data(Seq(128)), Data(Page({{5, Hex("22")}}))}},
        PageCase{"FullPageThenThePageAfterNextIsAddressed",
                 {{0x2000, Seq(128)}, {0x2100, Hex("22")}},
                 {{AddressCommand(0x2000)}, Data(Seq(128)), {AddressCommand(0x2100)},
                  Data(Page({{0, Hex("22")}}))}},
        PageCase{"FarPageIsAddressedAfterThePaddedPage",
                 {{0x2000, Hex("11")}, {0x2233, Hex("22")}},
                 {{AddressCommand(0x2000)}, Data(Page({{0, Hex("11")}})), {AddressCommand(0x2200)},
                  Data(Page({{0x33, Hex("22")}}))}},
        PageCase{"ChunkAcrossAPageBoundary",
                 {{0x207E, Hex("01 02 03 04")}},
                 {{AddressCommand(0x2000)}, Data(Page({{0x7E, Hex("01 02")}})),
                  Data(Page({{0, Hex("03 04")}}))}},
        PageCase{"HighAddress",
                 {{0xFFFFFF80, Hex("AA")}},
                 {{AddressCommand(0xFFFFFF80)}, Data(Page({{0, Hex("AA")}}))}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FlashProgrammerTest, BlockOffsetsNameTheByteThatFilledEachPage) {
  {
    CFlashProgrammer programmer(false, &monitor);
    Program(programmer, {{0x2000, Seq(256)}});
  }
  // Each SetBlockOffset names the chunk offset of the last byte of a page once it fills: 127 for
  // the first page and 255 for the second.
  EXPECT_EQ(monitor.calls,
            (std::vector<std::string>{"Start(256)", "IsCancelled", "BeginBlock(256)", "IsCancelled",
                                      "SetBlockOffset(127)", "IsCancelled", "SetBlockOffset(255)",
                                      "EndBlock"}));
}

TEST_F(FlashProgrammerTest, SwapReversesEachWordAndKeepsTheChecksum) {
  std::vector<Bytes> plain;
  std::vector<Bytes> swapped;
  for (bool swap : {false, true}) {
    fake.writes.clear();
    {
      CFlashProgrammer programmer(swap, &monitor);
      Program(programmer, {{0x2000, Hex("01 02 03 04 05 06 07 08 09")}});
    }
    (swap ? swapped : plain) = fake.writes;
  }
  EXPECT_EQ(plain[3], Page({{0, Hex("01 02 03 04 05 06 07 08 09")}}));
  // Nine bytes pad to three words with 0xFF, and each word is reversed, so 09 FF FF FF becomes FF
  // FF FF 09.
  EXPECT_EQ(swapped[3], Page({{0, Hex("04 03 02 01 08 07 06 05 FF FF FF 09")}}));
  // Swapping only moves bytes within the page, so the checksum is the same.
  EXPECT_EQ(plain[4], swapped[4]);  // 'S' and its checksum
  EXPECT_EQ(plain[4][0], 'S');
}

TEST_F(FlashProgrammerTest, EmptyListRaisesNoChunksAfterStartAndSendsNothing) {
  CFlashProgrammer programmer(false, &monitor);
  programmer.Connect();
  fake.writes.clear();
  CProgramChunk empty;
  // The monitor is started with a size of 0 before the empty list is refused, and no 'W' is sent.
  EXPECT_EQ(CodeOf([&] { programmer.ProgramChunks(empty); }), eNoChunks);
  EXPECT_EQ(monitor.calls, std::vector<std::string>{"Start(0)"});
  EXPECT_TRUE(fake.writes.empty());
}

TEST_F(FlashProgrammerTest, CancelBeforeAPageStopsWithNothingMoreSent) {
  monitor.cancelFromQuery = 2;  // the chunk starts, then the full page asks
  CFlashProgrammer programmer(false, &monitor);
  // The address command already went out, and the full page's query cancels before 'D'.
  EXPECT_EQ(CodeOf([&] { Program(programmer, {{0x2000, Seq(128)}}); }), eCancelled);
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("57"), AddressCommand(0x2000)}));
}

TEST_F(FlashProgrammerTest, CancelAtAChunkStartStopsBeforeItsData) {
  monitor.cancelFromQuery = 1;
  CFlashProgrammer programmer(false, &monitor);
  // The writes match the previous test: the address goes out before the chunk-start query, so
  // cancelling there still stops before any 'D'.
  EXPECT_EQ(CodeOf([&] { Program(programmer, {{0x2000, Seq(4)}}); }), eCancelled);
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("57"), AddressCommand(0x2000)}));
}

TEST_F(FlashProgrammerTest, EraseBlocksNamesElevenBlocksAndReportsEach) {
  CFlashProgrammer programmer(false, nullptr);
  programmer.Connect();
  fake.writes.clear();
  fake.reads.clear();
  // The monitor passed here is used even though the programmer was built without one.
  programmer.EraseBlocks(&monitor, kEraseBlockList, kEraseBlockCount);

  std::vector<Bytes> expectedWrites = {Hex("52")};
  std::vector<std::string> expectedCalls = {"Start(11)"};
  // The 'R' and 'X' acknowledgements are awaited for 100 ms, and each 'B' for 3000 ms.
  std::vector<std::uint32_t> expectedLimits = {100};
  for (std::uint32_t i = 0; i < kEraseBlockCount; ++i) {
    // Each block goes out as 'B' followed by its number in one write, and the monitor's position
    // counts the blocks done.
    expectedWrites.push_back({'B', kEraseBlockList[i]});
    expectedCalls.push_back("SetPosition(" + std::to_string(i + 1) + ")");
    expectedLimits.push_back(3000);
  }
  expectedWrites.push_back(Hex("58"));
  expectedLimits.push_back(100);
  EXPECT_EQ(fake.writes, expectedWrites);
  EXPECT_EQ(monitor.calls, expectedCalls);
  std::vector<std::uint32_t> limits;
  for (const ReadCall& read : fake.reads) limits.push_back(read.timeoutMs);
  EXPECT_EQ(limits, expectedLimits);
  // The block list has eleven entries and skips 01.
  EXPECT_EQ(Bytes(kEraseBlockList, kEraseBlockList + 11), Hex("00 02 03 04 05 06 07 08 09 0A 0B"));
}

TEST_F(FlashProgrammerTest, DownloadLoaderSendsHeaderThenTheBytesWithoutWaiting) {
  CFlashProgrammer programmer(false, &monitor);
  programmer.Connect();
  fake.writes.clear();
  fake.reads.clear();
  const Bytes loader = Seq(1920, 0x30);
  programmer.DownloadLoader(loader.data(), 1920);
  // The header is E9 and then the length high byte first, 0x0780 = 1920. No acknowledgement is
  // read.
  EXPECT_EQ(fake.writes, (std::vector<Bytes>{Hex("E9 07 80"), loader}));
  EXPECT_TRUE(fake.reads.empty());
}

// ---- Faults: every flash command refused or unanswered ------------------------------------------

struct FaultCase {
  char command;
  int occurrence;    // which occurrence of the command is hit
  EStep step;        // the step raised when refused
  std::uint32_t limitMs;  // its acknowledgement time limit
  // Unset where the refused command names no address or block.
  std::optional<std::uint32_t> place;  // the page address or block number the error names
};

class FlashFaultTest : public FlashProgrammerTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // A whole run over two pages; returns after the first failure, having recorded what it raised.
  void Run() {
    CFlashProgrammer programmer(false, &monitor);
    programmer.Connect();
    fake.writes.clear();
    fake.reads.clear();
    // A short loader, so that the run reaches erasing and programming quickly.
    const Bytes loader = Seq(16);
    programmer.DownloadLoader(loader.data(), 16);
    programmer.EraseBlocks(&monitor, kEraseBlockList, kEraseBlockCount);
    CProgramChunk list;
    // 200 bytes from 0x2000 fill page 0x2000 and part of page 0x2080, giving two 'D' commands.
    FillList(list, {{0x2000, Seq(200)}});
    programmer.ProgramChunks(list);
  }

  // Index of the write of the command's n-th occurrence (framed writes only).
  std::size_t IndexOf(char command, int occurrence) const {
    int seen = 0;
    for (std::size_t i = 0; i < fake.writes.size(); ++i) {
      const Bytes& w = fake.writes[i];
      // The page written after a 'D' is raw data whose first byte could equal a command letter, so
      // it is skipped.
      const bool rawData = i > 0 && fake.writes[i - 1] == Bytes{'D'};
      if (!rawData && w[0] == static_cast<std::uint8_t>(command) && ++seen == occurrence) return i;
    }
    // Returning the size marks "not found", and the callers' bounds checks turn that into a
    // failure.
    return fake.writes.size();
  }
};

TEST_P(FlashFaultTest, RefusedRaisesItsStepWithReplyAndPlaceAndNothingFollows) {
  const FaultCase& c = GetParam();
  // Earlier occurrences are acknowledged, so the refusal hits the chosen occurrence.
  for (int i = 1; i < c.occurrence; ++i) fake.AnswerOnce(static_cast<std::uint8_t>(c.command), kAckReply);
  // The reply 0x15 refuses the command.
  fake.AnswerOnce(static_cast<std::uint8_t>(c.command), Hex("15"));
  const std::optional<CStepError> error = StepErrorOf([&] { Run(); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetStep(), c.step);
  EXPECT_EQ(error->GetReply(), 0x15);
  EXPECT_EQ(error->HasAddress(), c.place.has_value());
  if (c.place) {
    EXPECT_EQ(error->GetAddress(), *c.place);
  }
  const std::size_t at = IndexOf(c.command, c.occurrence);
  ASSERT_LT(at, fake.writes.size());
  const std::size_t last = c.command == 'D' ? at + 1 : at;  // 'D' is followed by its page
  // The failing command (with its page, for 'D') must be the last write.
  EXPECT_EQ(fake.writes.size(), last + 1);
  // The programmer's destructor ran while the error was leaving Run, and it closed the link.
  EXPECT_EQ(fake.closes, 1);
}

TEST_P(FlashFaultTest, UnansweredRaisesTheDriversTimeOutAfterItsLimit) {
  const FaultCase& c = GetParam();
  for (int i = 1; i < c.occurrence; ++i) fake.AnswerOnce(static_cast<std::uint8_t>(c.command), kAckReply);
  // An empty one-shot reply leaves the command unanswered until its time limit.
  fake.AnswerOnce(static_cast<std::uint8_t>(c.command), Bytes{});
  EXPECT_EQ(CodeOf([&] { Run(); }), eTimeout);
  // The last read shows which acknowledgement limit was applied to the command.
  EXPECT_EQ(fake.reads.back().timeoutMs, c.limitMs);
  const std::size_t at = IndexOf(c.command, c.occurrence);
  EXPECT_EQ(fake.writes.size(), (c.command == 'D' ? at + 1 : at) + 1);
}

// 'R' and 'X' wait 100 ms, while the other commands wait 3000 ms. 'W' and 'R' raise the same step,
// as do 'X' and 'E'. Places are block numbers for 'B' and page addresses for 'A' and 'D'.
INSTANTIATE_TEST_SUITE_P(
    Commands, FlashFaultTest,
    ::testing::Values(FaultCase{'R', 1, stepStartRefused, 100, std::nullopt},
                      FaultCase{'B', 1, stepEraseRefused, 3000, 0x00},
                      FaultCase{'B', 11, stepEraseRefused, 3000, 0x0B},
                      FaultCase{'X', 1, stepEndRefused, 100, std::nullopt},
                      FaultCase{'W', 1, stepStartRefused, 3000, std::nullopt},
                      FaultCase{'A', 1, stepAddressRefused, 3000, 0x2000},
                      FaultCase{'D', 1, stepDataRefused, 3000, 0x2000},
                      FaultCase{'D', 2, stepDataRefused, 3000, 0x2080},
                      FaultCase{'S', 1, stepSumRefused, 3000, std::nullopt},
                      FaultCase{'E', 1, stepEndRefused, 3000, std::nullopt}),
    [](const auto& param_info) {
      // The case names join the command letter and the occurrence, for example B11 or D2.
      return std::string(1, param_info.param.command) + std::to_string(param_info.param.occurrence);
    });

TEST_F(FlashProgrammerTest, NoResyncAfterTheWriteIsABadReply) {
  fake.AnswerOnce(kCmdStatus, kReadyStatus);  // the connect's resync only
  fake.Answer(kCmdStatus, Bytes{});
  CFlashProgrammer programmer(false, &monitor);
  // A resync that fails after programming is raised as eBadReply.
  EXPECT_EQ(CodeOf([&] { Program(programmer, {{0x2000, Seq(4)}}); }), eBadReply);
  // The last write is the FE status query of that failed resync.
  EXPECT_EQ(fake.writes.back(), Hex("FE"));
}

TEST_F(FlashProgrammerTest, VersionAfterTheWriteIsJudged) {
  fake.AnswerOnce(kCmdVersion, Hex("4C 4B 10 00"));  // connect: any tagged version passes
  fake.Answer(kCmdVersion, Hex("4C 4B 20 00"));
  CFlashProgrammer programmer(false, &monitor);
  EXPECT_EQ(CodeOf([&] { Program(programmer, {{0x2000, Seq(4)}}); }), eVersion);
  // The rejected post-write version is still stored, as in QueryVersionTest's TooOld case.
  EXPECT_EQ(GetVersion(), 0x02000000u);
}

TEST_F(FlashProgrammerTest, ShortCommandWriteRaisesWriteFailed) {
  CFlashProgrammer programmer(false, &monitor);
  programmer.Connect();
  fake.ShortWrite(fake.writes.size() + 1, 4);  // the 'A' command after 'W'
  CProgramChunk list;
  FillList(list, {{0x2000, Seq(4)}});
  // The truncated address write (4 of 5 bytes) raises eWriteFailed.
  EXPECT_EQ(CodeOf([&] { programmer.ProgramChunks(list); }), eWriteFailed);
  EXPECT_EQ(fake.writes.back(), AddressCommand(0x2000));
}

TEST_F(FlashProgrammerTest, DestroyingAnUnconnectedProgrammerTouchesNothing) {
  { CFlashProgrammer programmer(false, nullptr); }
  // A programmer that never connected opens, closes and writes nothing when destroyed.
  EXPECT_EQ(fake.opens, 0);
  EXPECT_EQ(fake.closes, 0);
  EXPECT_TRUE(fake.writes.empty());
}

}  // namespace
}  // namespace brenvale::test
