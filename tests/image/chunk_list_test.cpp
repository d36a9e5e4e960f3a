/*
 * Unit tests for the CMemoryChunk chunk list. A parameter table of reservation sequences checks
 * how ranges merge and that the latest bytes win. Single tests cover the empty list, reservations
 * inside a chunk, ranges past the top of the 32-bit space and word-aligned padding. Others cover
 * growth of the store, failing allocation, a caller-supplied buffer, the lookup queries and
 * FillGaps. In Ranges and Snapshot, a chunk that ends at the top of the address space reports end
 * 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "image/chunk_list.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

using Ranges_t = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Reservation {
  std::uint32_t address;
  std::uint32_t length;
};

// name becomes the generated test name, through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct MergeCase {
  const char* name;
  std::vector<Reservation> reservations;
  Ranges_t expected;
};

// Each reservation fills its bytes with a value of its own; afterwards every chunk byte must be
// the value of the last reservation that covered it.
class ChunkMerge : public ::testing::TestWithParam<MergeCase> {};

// latest holds, for each address, the fill value of the last reservation that covered it; value
// counts up from 0x10, so each reservation is told apart.
TEST_P(ChunkMerge, GivesTheChunksAndKeepsTheLatestBytes) {
  CMemoryChunk list;
  std::map<std::uint32_t, std::uint8_t> latest;
  std::uint8_t value = 0x10;
  for (const Reservation& r : GetParam().reservations) {
    std::uint8_t* bytes = list.Reserve(r.address, r.length);
    ASSERT_NE(bytes, nullptr);
    std::memset(bytes, value, r.length);
    for (std::uint32_t i = 0; i < r.length; ++i) latest[r.address + i] = value;
    ++value;
  }
  EXPECT_EQ(Ranges(list), GetParam().expected);
  for (const ChunkValue& chunk : Snapshot(list)) {
    for (std::uint32_t i = 0; i < chunk.bytes.size(); ++i) {
      ASSERT_EQ(chunk.bytes[i], latest.at(chunk.start + i)) << "address " << chunk.start + i;
    }
  }
}

// An end of 0 means the chunk reaches 2^32, as in 0xFFFFFF00 + 0x100. AbsorbAndJoinTail's 0x0F00 +
// 0x2100 ends at 0x3000, touches the last chunk and takes in all three. A zero-length reservation
// adds an empty chunk in a gap, but nothing inside a chunk, at its end, or at address 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkMerge,
    ::testing::Values(
        MergeCase{"AppendTouching", {{0x1000, 0x100}, {0x1100, 0x100}}, {{0x1000, 0x1200}}},
        MergeCase{"PrependTouching", {{0x1100, 0x100}, {0x1000, 0x100}}, {{0x1000, 0x1200}}},
        MergeCase{"DisjointKeepOrder", {{0x2000, 0x100}, {0x1000, 0x100}},
                  {{0x1000, 0x1100}, {0x2000, 0x2100}}},
        MergeCase{"OverlapExtends", {{0x1000, 0x100}, {0x1080, 0x100}}, {{0x1000, 0x1180}}},
        MergeCase{"AbsorbAndJoinTail",
                  {{0x1000, 0x10}, {0x2000, 0x10}, {0x3000, 0x10}, {0x0F00, 0x2100}},
                  {{0x0F00, 0x3010}}},
        MergeCase{"InsideChangesNothingAround", {{0x1000, 0x100}, {0x1010, 0x10}},
                  {{0x1000, 0x1100}}},
        MergeCase{"BridgeTwoChunks", {{0x1000, 0x10}, {0x1020, 0x10}, {0x1010, 0x10}},
                  {{0x1000, 0x1030}}},
        MergeCase{"InsertBetween", {{0x1000, 0x10}, {0x3000, 0x10}, {0x2000, 0x10}},
                  {{0x1000, 0x1010}, {0x2000, 0x2010}, {0x3000, 0x3010}}},
        MergeCase{"TopOfAddressSpace", {{0xFFFFFF00, 0x100}}, {{0xFFFFFF00, 0}}},
        MergeCase{"RunToTopAbsorbsAll",
                  {{0xFFFFFF00, 0x10}, {0xFFFFFFF0, 0x10}, {0xFFFFFE00, 0x200}},
                  {{0xFFFFFE00, 0}}},
        MergeCase{"ExtendChunkEndingAtTop", {{0xFFFFFFF0, 0x10}, {0xFFFFFF00, 0xF0}},
                  {{0xFFFFFF00, 0}}},
        MergeCase{"ZeroLengthAddsEmptyChunk", {{0x1000, 0x10}, {0x5000, 0}},
                  {{0x1000, 0x1010}, {0x5000, 0x5000}}},
        MergeCase{"ZeroLengthThenGrowsIt", {{0x5000, 0}, {0x5000, 4}}, {{0x5000, 0x5004}}},
        MergeCase{"ZeroLengthInsideOrAtEnd", {{0x1000, 0x10}, {0x1008, 0}, {0x1010, 0}},
                  {{0x1000, 0x1010}}},
        MergeCase{"ZeroLengthAtZeroDropsNothing", {{0x10, 0x10}, {0, 0}, {0xFFFFFF00, 0x10}, {0, 0}},
                  {{0x10, 0x20}, {0xFFFFFF00, 0xFFFFFF10}}},
        MergeCase{"ZeroLengthAtZeroOnChunkAtZero", {{0, 8}, {0, 0}}, {{0, 8}}}),
    [](const auto& test) { return std::string(test.param.name); });

// An empty list must answer every query without a chunk: FillGaps succeeds, a zero-length range at
// 0 is not inside, and even the whole space overlaps nothing.
TEST(ChunkList, EmptyListHasNoChunkAndNoLength) {
  CMemoryChunk list;
  EXPECT_EQ(list.GetFirstChunk(), nullptr);
  EXPECT_EQ(list.GetTotalLength(), 0u);
  EXPECT_TRUE(list.FillGaps());
  EXPECT_FALSE(list.IsInside(0, 0));
  EXPECT_FALSE(list.Overlaps(0, 0xFFFFFFFF));
}

// A reservation inside an existing chunk returns a pointer into it, without moving or clearing the
// bytes already there.
TEST(ChunkList, ReservationThatStaysInsideKeepsOldBytes) {
  CMemoryChunk list;
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(list.Write(0x1000, 8, bytes));
  std::uint8_t* inside = list.Reserve(0x1002, 4);
  ASSERT_EQ(inside, list.GetPointer(0x1002, 4));
  EXPECT_EQ(Snapshot(list), (std::vector<ChunkValue>{{0x1000, 0x1008, {1, 2, 3, 4, 5, 6, 7, 8}}}));
}

// Each call runs past 2^32: 0xFFFFFF00 + 0x101, 0xFFFFFFFF + 0xFFFFFFFF, 0xFFFFFFFE + 3 widened to
// words, and 2 + 0xFFFFFFFF; none may change the list.
TEST(ChunkList, RangesPastTheTopAreRejected) {
  CMemoryChunk list;
  ASSERT_TRUE(list.Write(0xFFFFFF00, 4, std::vector<std::uint8_t>(4, 7).data()));
  const auto before = Snapshot(list);
  EXPECT_EQ(list.Reserve(0xFFFFFF00, 0x101), nullptr);
  EXPECT_EQ(list.Reserve(0xFFFFFFFF, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(list.ReserveAligned(0xFFFFFFFE, 3), nullptr);
  EXPECT_FALSE(list.Write(2, 0xFFFFFFFF, nullptr));
  EXPECT_EQ(Snapshot(list), before);
}

// The returned pointer is at the requested address, not at the word start 0x1000, and both pads
// read 0xFF.
TEST(ChunkList, ReserveAlignedWidensToWordsWithFFPads) {
  CMemoryChunk list;
  std::uint8_t* p = list.ReserveAligned(0x1001, 2);
  ASSERT_NE(p, nullptr);
  p[0] = 0xAA;
  p[1] = 0xBB;
  EXPECT_EQ(p, list.GetPointer(0x1001, 2));
  EXPECT_EQ(Snapshot(list), (std::vector<ChunkValue>{{0x1000, 0x1004, {0xFF, 0xAA, 0xBB, 0xFF}}}));
}

// ReserveAligned overwrites pads that fall on held bytes; WriteAligned keeps them, so records that
// share a word do not wipe each other.
TEST(ChunkList, AlignedPadsOverHeldBytes) {
  const std::uint8_t first[] = {0x11, 0x22};
  const std::uint8_t second[] = {0x33, 0x44};

  CMemoryChunk written;
  ASSERT_TRUE(written.WriteAligned(0x1000, 2, first));
  ASSERT_TRUE(written.WriteAligned(0x1002, 2, second));
  // 0x1005 with length 1 widens to [0x1004, 0x1008). Its pads at 0x1004, 0x1006 and 0x1007 were
  // not held and become 0xFF, and the word joins the chunk ending at 0x1004.
  ASSERT_TRUE(written.WriteAligned(0x1005, 1, first));
  EXPECT_EQ(Snapshot(written),
            (std::vector<ChunkValue>{
                {0x1000, 0x1008, {0x11, 0x22, 0x33, 0x44, 0xFF, 0x11, 0xFF, 0xFF}}}));

  CMemoryChunk reserved;
  ASSERT_TRUE(reserved.WriteAligned(0x1000, 2, first));
  // The pads at 0x1000 and 0x1001 are held by the first write, yet ReserveAligned sets them back
  // to 0xFF.
  std::uint8_t* p = reserved.ReserveAligned(0x1002, 2);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, second, 2);
  EXPECT_EQ(Snapshot(reserved), (std::vector<ChunkValue>{{0x1000, 0x1004, {0xFF, 0xFF, 0x33, 0x44}}}));
}

TEST(ChunkList, ZeroLengthWritesChangeNothing) {
  CMemoryChunk list;
  EXPECT_TRUE(list.Write(0x2000, 0, nullptr));
  EXPECT_TRUE(list.WriteAligned(0x2001, 0, nullptr));
  EXPECT_EQ(list.GetFirstChunk(), nullptr);
  // ReserveAligned does not treat 0 specially: an unaligned address still makes a padded word.
  ASSERT_NE(list.ReserveAligned(0x2001, 0), nullptr);
  EXPECT_EQ(Snapshot(list), (std::vector<ChunkValue>{{0x2000, 0x2004, {0xFF, 0xFF, 0xFF, 0xFF}}}));
}

// Going by the counts in the comments, a chunk needs its length plus 8. Here the store grows from
// 256 to 768 for a 308-byte need. RemoveAll keeps the store, so a later 708-byte need fits without
// growth.
TEST(ChunkList, GrowsByWholeMultiplesOf256AndNeverShrinks) {
  CMemoryChunk list;
  ASSERT_NE(list.Reserve(0, 10), nullptr);  // needs 18 bytes
  EXPECT_EQ(ChunkListAccess::Capacity(list), 256u);
  ASSERT_NE(list.Reserve(0x1000, 300), nullptr);  // needs 308 more, 238 free: + 512
  EXPECT_EQ(ChunkListAccess::Capacity(list), 768u);
  ASSERT_NE(list.Reserve(0x2000, 400), nullptr);  // 442 free: no growth
  EXPECT_EQ(ChunkListAccess::Capacity(list), 768u);
  list.RemoveAll();
  EXPECT_EQ(list.GetFirstChunk(), nullptr);
  EXPECT_EQ(ChunkListAccess::Capacity(list), 768u);
  ASSERT_NE(list.Reserve(0x3000, 700), nullptr);
  EXPECT_EQ(ChunkListAccess::Capacity(list), 768u);
}

// Each call needs new room while allocation fails: a merge that takes in chunks, an append, a
// prepend, extending a middle chunk, an aligned write and FillGaps. All must fail and leave the
// list as it was.
TEST(ChunkList, FailingAllocationLeavesListUnchanged) {
  CMemoryChunk list(TestRealloc);
  const std::vector<std::uint8_t> bytes(200, 0x5A);
  ASSERT_TRUE(list.Write(0x1000, 200, bytes.data()));
  ASSERT_TRUE(list.Write(0x2000, 16, bytes.data()));
  ASSERT_TRUE(list.Write(0x3000, 16, bytes.data()));
  const auto before = Snapshot(list);
  const auto rangesBefore = Ranges(list);
  {
    FailingAllocation failing;
    EXPECT_EQ(list.Reserve(0x0800, 0x1000), nullptr);          // absorbs, needs more room
    EXPECT_EQ(list.Reserve(0x4000, 0x400), nullptr);           // new chunk at the end
    EXPECT_EQ(list.ReserveAligned(0x0001, 0x300), nullptr);    // new chunk at the front
    EXPECT_FALSE(list.Write(0x2010, 0x1000, bytes.data()));    // extends a middle chunk
    EXPECT_FALSE(list.WriteAligned(0x3010, 0x400, bytes.data()));
    EXPECT_FALSE(list.FillGaps());
    EXPECT_EQ(Snapshot(list), before);
    // Reservations that need no more room still work.
    EXPECT_NE(list.Reserve(0x1010, 0x10), nullptr);
  }
  // After the failing scope ends, the inside reservation has still changed no range.
  EXPECT_EQ(Ranges(list), rangesBefore);
}

// The list works in the caller's 64 bytes only; the 8 guard bytes, filled with 0xEE, must stay
// untouched.
TEST(ChunkList, CallersBufferNeverGrowsPastIt) {
  alignas(8) std::uint8_t buffer[64 + 8];
  std::memset(buffer, 0xEE, sizeof buffer);
  {
    CMemoryChunk list(buffer, 64);
    const std::vector<std::uint8_t> bytes(56, 0x33);
    ASSERT_TRUE(list.Write(0x101, 16, bytes.data()));  // 24 bytes, unaligned next header
    ASSERT_TRUE(list.Write(0x200, 32, bytes.data()));  // 40 more: exactly full
    const auto before = Snapshot(list);
    // A new chunk does not fit, and neither does extending the first chunk (0x101 + 16 = 0x111),
    // so both fail without change.
    EXPECT_FALSE(list.Write(0x300, 1, bytes.data()));
    EXPECT_FALSE(list.Write(0x111, 1, bytes.data()));
    EXPECT_EQ(Snapshot(list), before);
    EXPECT_TRUE(list.Write(0x204, 8, bytes.data()));  // inside: no room needed
    list.RemoveAll();
    // After RemoveAll, the full 64 bytes take one chunk of 56 data bytes plus its 8.
    EXPECT_TRUE(list.Write(0x0, 56, bytes.data()));
  }
  for (std::size_t i = 64; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;

  // A null buffer of size 0 can hold nothing, so every reservation fails.
  CMemoryChunk none(nullptr, 0);
  EXPECT_EQ(none.Reserve(0x10, 1), nullptr);
  EXPECT_EQ(none.GetFirstChunk(), nullptr);
}

class ChunkQueries : public ::testing::Test {
 protected:
  // Three 16-byte chunks, the last ending exactly at 2^32.
  void SetUp() override {
    const std::vector<std::uint8_t> bytes(16, 0);
    ASSERT_TRUE(list.Write(0x1000, 16, bytes.data()));
    ASSERT_TRUE(list.Write(0x2000, 16, bytes.data()));
    ASSERT_TRUE(list.Write(0xFFFFFFF0, 16, bytes.data()));
  }
  CMemoryChunk list;
};

// The whole range must lie inside one chunk. A zero-length range is not inside at a chunk's end or
// in a gap, and 0xFFFFFFFF + 2 runs past the top.
TEST_F(ChunkQueries, IsInsideAndFindChunk) {
  struct Case { std::uint32_t address, n; bool inside; };
  const Case cases[] = {
      {0x1000, 16, true},  {0x1000, 17, false}, {0x100F, 1, true},   {0x1010, 0, false},
      {0x0FFF, 1, false},  {0x2008, 8, true},   {0x2008, 9, false},  {0xFFFFFFF0, 16, true},
      {0xFFFFFFFF, 1, true}, {0xFFFFFFFF, 2, false}, {0x1500, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(list.IsInside(c.address, c.n), c.inside) << std::hex << c.address << " " << c.n;
    const ChunkHeader* found = list.FindChunk(c.address, c.n);
    EXPECT_EQ(found != nullptr, c.inside);
    if (found != nullptr) {
      EXPECT_TRUE(found->Contains(c.address, c.n));
    }
  }
  EXPECT_EQ(list.FindChunk(0x2004, 4)->GetAddress(), 0x2000u);
}

// A shared byte is needed: [0x0FF0, 0x1000) only touches the first chunk and is false, while one
// byte more overlaps it. A zero-length range overlaps nothing.
TEST_F(ChunkQueries, Overlaps) {
  struct Case { std::uint32_t address, n; bool overlaps; };
  const Case cases[] = {
      {0x0FF0, 0x10, false}, {0x0FF0, 0x11, true}, {0x1010, 0xFF0, false}, {0x1010, 0xFF1, true},
      {0x100F, 1, true},     {0x0000, 0xFFFFFFFF, true}, {0x3000, 0x1000, false},
      {0xFFFFFFFF, 1, true}, {0x2010, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(list.Overlaps(c.address, c.n), c.overlaps) << std::hex << c.address << " " << c.n;
  }
}

// The pointer is the chunk's data plus the offset of the address. It is null once the range passes
// the chunk's end, including at the top of the space.
TEST_F(ChunkQueries, GetPointerFindsTheByteWhenTheRangeIsInside) {
  EXPECT_EQ(list.GetPointer(0x2008, 8), list.FindChunk(0x2000, 1)->GetData() + 8);
  EXPECT_EQ(list.GetPointer(0x2008, 9), nullptr);
  EXPECT_EQ(list.GetPointer(0x1800, 1), nullptr);
  EXPECT_NE(list.GetPointer(0xFFFFFFF8, 8), nullptr);
  EXPECT_EQ(list.GetPointer(0xFFFFFFF8, 9), nullptr);
}

// The gaps at 0x1003 to 0x1004 and 0x1007 to 0x1009 become 0xFF, and the empty chunk at 0x1009
// adds no bytes, so the total is the span 0x1000 to 0x100D, 13 bytes.
TEST(ChunkList, FillGapsLeavesOneChunkWithFFGaps) {
  CMemoryChunk list;
  const std::uint8_t a[] = {1, 2, 3};
  const std::uint8_t b[] = {4, 5};
  ASSERT_TRUE(list.Write(0x1000, 3, a));
  ASSERT_TRUE(list.Write(0x1005, 2, b));
  ASSERT_NE(list.Reserve(0x1009, 0), nullptr);  // an empty chunk in the middle
  ASSERT_TRUE(list.Write(0x100A, 3, a));
  ASSERT_TRUE(list.FillGaps());
  EXPECT_EQ(Snapshot(list), (std::vector<ChunkValue>{
                                {0x1000, 0x100D, {1, 2, 3, 0xFF, 0xFF, 4, 5, 0xFF, 0xFF, 0xFF, 1, 2, 3}}}));
  EXPECT_EQ(list.GetTotalLength(), 13u);
}

// Writing through a CMemoryChunk reference acts on the program image directly.
TEST(ChunkList, ProgramChunkIsAChunkList) {
  CProgramChunk program;
  CMemoryChunk& list = program;
  EXPECT_TRUE(list.Write(0x10, 1, reinterpret_cast<const std::uint8_t*>("x")));
  EXPECT_EQ(program.GetTotalLength(), 1u);
}

}  // namespace
