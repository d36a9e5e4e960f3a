// Readers collect a file's records and add them in one pass. Whatever the order of the records,
// the list must come out exactly as adding each record in turn with WriteAligned (the readers'
// one-by-one rule) makes it: later records win where they overlap, pad bytes keep held values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "image/file_result.h"
#include "image/record_collector.h"
#include "platform/big_endian.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

struct DataRecord {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// Records near each other, in random order, often overlapping, sharing words and touching.
std::vector<DataRecord> RandomRecords(TestRandom& random, std::uint32_t base, int count) {
  std::vector<DataRecord> records;
  for (int i = 0; i < count; ++i) {
    DataRecord record{base + random() % 0x300, std::vector<std::uint8_t>(random() % 40 + 1)};
    for (auto& b : record.bytes) b = static_cast<std::uint8_t>(random() % 4);  // equal bytes happen
    records.push_back(record);
  }
  return records;
}

// Records in address order, as most files are, with gaps of 0 to 5 bytes (records that touch,
// share a word or stand apart) and odd lengths; now and then one steps back over earlier data.
std::vector<DataRecord> AscendingRecords(TestRandom& random, std::uint32_t base, int count) {
  std::vector<DataRecord> records;
  std::uint32_t next = base;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t address = random() % 10 == 0 ? next - random() % 40 : next + random() % 6;
    DataRecord record{std::max(address, base), std::vector<std::uint8_t>(random() % 20 + 1)};
    for (auto& b : record.bytes) b = static_cast<std::uint8_t>(random() % 4);
    next = record.address + static_cast<std::uint32_t>(record.bytes.size());
    records.push_back(record);
  }
  return records;
}

// Records from the top down, as some tools write them.
std::vector<DataRecord> DescendingRecords(TestRandom& random, std::uint32_t base, int count) {
  std::vector<DataRecord> records;
  std::uint32_t below = base + 0x600;
  for (int i = 0; i < count; ++i) {
    DataRecord record{0, std::vector<std::uint8_t>(random() % 20 + 1)};
    for (auto& b : record.bytes) b = static_cast<std::uint8_t>(random() % 4);
    record.address = below - static_cast<std::uint32_t>(record.bytes.size()) - random() % 4;
    below = record.address;
    records.push_back(record);
  }
  return records;
}

std::string SRecordText(const std::vector<DataRecord>& records) {
  std::string text;
  char field[8];
  for (const DataRecord& record : records) {
    const auto count = static_cast<unsigned>(record.bytes.size() + 5);
    unsigned sum = count;
    std::snprintf(field, sizeof field, "S3%02X", count);
    text += field;
    for (int shift = 24; shift >= 0; shift -= 8) {
      const auto byte = static_cast<std::uint8_t>(record.address >> shift);
      std::snprintf(field, sizeof field, "%02X", byte);
      text += field;
      sum += byte;
    }
    for (std::uint8_t b : record.bytes) {
      std::snprintf(field, sizeof field, "%02X", b);
      text += field;
      sum += b;
    }
    std::snprintf(field, sizeof field, "%02X\n", static_cast<std::uint8_t>(~sum));
    text += field;
  }
  return text + "S70500000000FA\n";
}

std::string RecordFormatBytes(const std::vector<DataRecord>& records) {
  std::string bytes;
  for (const DataRecord& record : records) {
    std::uint8_t head[8];
    WriteBigEndian32(head, record.address);
    WriteBigEndian32(head + 4, static_cast<std::uint32_t>(record.bytes.size()));
    bytes.append(reinterpret_cast<const char*>(head), sizeof head);
    bytes.append(record.bytes.begin(), record.bytes.end());
  }
  return bytes;
}

// What a list holds before the read: the file's records merge with it. The records lie from
// 0x10000 on.
enum class Held {
  kNothing,
  kAround,    // chunks among and above the records
  kLastWord,  // a chunk whose last two bytes are where the records begin
  kFirstRun,  // a chunk over the first 16 bytes where the records begin
};

void Prefill(CProgramChunk& image, Held held) {
  const std::vector<std::uint8_t> bytes(18, 0xC3);
  auto write = [&](std::uint32_t address, std::uint32_t length) {
    ASSERT_TRUE(image.Write(address, length, bytes.data()));
  };
  switch (held) {
    case Held::kNothing: break;
    case Held::kAround: write(0x10100, 10); write(0x10402, 10); write(0x90000, 10); break;
    case Held::kLastWord: write(0xFFF0, 18); break;
    case Held::kFirstRun: write(0x10000, 16); break;
  }
}

// The list that adding each record in turn with WriteAligned makes.
std::vector<ChunkValue> AddedOneByOne(const std::vector<DataRecord>& records, Held held) {
  CProgramChunk expected;
  Prefill(expected, held);
  for (const DataRecord& record : records) {
    EXPECT_TRUE(expected.WriteAligned(record.address, static_cast<std::uint32_t>(record.bytes.size()),
                                      record.bytes.data()));
  }
  return Snapshot(expected);
}

using Shape = std::vector<DataRecord> (*)(TestRandom&, std::uint32_t, int);

struct OrderCase {
  const char* name;
  Shape shape;
  Held held;
};

std::ostream& operator<<(std::ostream& out, const OrderCase& c) { return out << c.name; }

class RecordOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RecordOrder, ReadersMatchAddingRecordsOneByOne) {
  TestRandom random(77);
  for (int round = 0; round < 8; ++round) {
    const auto records = GetParam().shape(random, 0x10000, 60);
    TempFolder folder;
    const std::string srec = folder.File("r.srec");
    const std::string bin = folder.File("r.bin");
    WriteFile(srec, SRecordText(records));
    WriteFile(bin, RecordFormatBytes(records));
    CProgramChunk fromSRecords, fromRecordFormat;
    Prefill(fromSRecords, GetParam().held);
    Prefill(fromRecordFormat, GetParam().held);
    ASSERT_TRUE(fromSRecords.ReadSFormatFile(srec.c_str()));
    ASSERT_TRUE(fromRecordFormat.ReadProgramFile(bin.c_str()));
    const auto expected = AddedOneByOne(records, GetParam().held);
    EXPECT_EQ(Snapshot(fromSRecords), expected) << "round " << round;
    EXPECT_EQ(Snapshot(fromRecordFormat), expected) << "round " << round;
  }
}

// A record taken back (its bytes could not all be read) leaves the list as if it had never
// come, wherever it went: into the list directly or kept apart for the merge. Records go on
// coming after it here, to show that nothing of it lingers.
TEST_P(RecordOrder, WithdrawnRecordsLeaveNoTrace) {
  TestRandom random(91);
  for (int round = 0; round < 8; ++round) {
    const auto records = GetParam().shape(random, 0x10000, 60);
    std::vector<DataRecord> taken;
    CProgramChunk image;
    Prefill(image, GetParam().held);
    RecordCollector collector(image, "offset");
    for (std::size_t i = 0; i < records.size(); ++i) {
      const DataRecord& record = records[i];
      const auto length = static_cast<std::uint32_t>(record.bytes.size());
      std::uint8_t* bytes = collector.Add(record.address, length, i);
      if (random() % 4 == 0) {
        std::memset(bytes, 0xEE, length / 2 + 1);  // what a short read left
        collector.Withdraw();
      } else {
        std::memcpy(bytes, record.bytes.data(), length);
        taken.push_back(record);
      }
    }
    ReadResult result;
    ASSERT_TRUE(collector.Finish("r.bin", result));
    EXPECT_EQ(Snapshot(image), AddedOneByOne(taken, GetParam().held)) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RecordOrder,
    ::testing::Values(OrderCase{"Scattered", RandomRecords, Held::kNothing},
                      OrderCase{"ScatteredAmongHeldChunks", RandomRecords, Held::kAround},
                      OrderCase{"Ascending", AscendingRecords, Held::kNothing},
                      OrderCase{"AscendingAmongHeldChunks", AscendingRecords, Held::kAround},
                      OrderCase{"AscendingOverAHeldWord", AscendingRecords, Held::kLastWord},
                      OrderCase{"AscendingOverAHeldRun", AscendingRecords, Held::kFirstRun},
                      OrderCase{"Descending", DescendingRecords, Held::kNothing},
                      OrderCase{"DescendingOverAHeldRun", DescendingRecords, Held::kFirstRun}),
    [](const auto& test) { return std::string(test.param.name); });

// The record format's one-by-one rule: each record reserved padded, keeping held pad bytes.
struct OneByOne : CProgramChunk {
  using CMemoryChunk::ReservePadded;
};

// Records of 0 bytes in the record format keep what reserving them one by one gives: an empty
// chunk where nothing is held, nothing at 0 or inside a chunk, a padded word where unaligned.
TEST(RecordFormatOrder, EmptyRecordsKeepWhatReservingThemGives) {
  const std::vector<DataRecord> records = {{0x2000, {}}, {0x0, {}}, {0x1000, {1, 2, 3, 4}},
                                       {0x1002, {}}, {0x3001, {}}, {0x2000, {}}};
  OneByOne expected;
  for (const DataRecord& record : records) {
    std::uint8_t* bytes =
        expected.ReservePadded(record.address, static_cast<std::uint32_t>(record.bytes.size()), true);
    ASSERT_NE(bytes, nullptr);
    if (!record.bytes.empty()) std::memcpy(bytes, record.bytes.data(), record.bytes.size());
  }
  TempFolder folder;
  const std::string bin = folder.File("e.bin");
  WriteFile(bin, RecordFormatBytes(records));
  CProgramChunk image;
  ASSERT_TRUE(image.ReadProgramFile(bin.c_str()));
  EXPECT_EQ(Snapshot(image), Snapshot(expected));
}

struct OverlapCase {
  const char* name;
  std::vector<DataRecord> records;
  std::string warning;
  std::vector<std::uint8_t> bytes;  // the one chunk the list then holds
};

std::ostream& operator<<(std::ostream& out, const OverlapCase& c) { return out << c.name; }

class Overlaps : public ::testing::TestWithParam<OverlapCase> {};

// Each warning names the two records in file order, and the later one's bytes are kept.
TEST_P(Overlaps, WithDifferentDataAreWarnedAbout) {
  TempFolder folder;
  const std::string path = folder.File("o.srec");
  WriteFile(path, SRecordText(GetParam().records));
  CProgramChunk image;
  ReadResult result;
  ASSERT_TRUE(image.ReadSFormatFile(path.c_str(), result));
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0], GetParam().warning);
  EXPECT_EQ(Snapshot(image)[0].bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Overlaps,
    ::testing::Values(
        // Lines 1 and 2 repeat the same bytes: fine. Line 3 changes a byte that line 1 gave.
        OverlapCase{"LaterRecordAbove",
                    {{0x1000, {1, 2, 3, 4}}, {0x1000, {1, 2, 3, 4}}, {0x1002, {3, 9}}},
                    "records at 0x00001000 (line 1) and 0x00001002 (line 3) overlap with different "
                    "data, first at 0x00001003; the bytes of line 3 are kept",
                    {1, 2, 3, 9}},
        // Line 3 steps back below lines 1 and 2 and changes a byte of line 1.
        OverlapCase{"LaterRecordBelow",
                    {{0x1004, {5, 6, 7, 8}}, {0x1008, {9, 9, 9, 9}}, {0x1000, {1, 2, 3, 4, 5, 0}}},
                    "records at 0x00001004 (line 1) and 0x00001000 (line 3) overlap with different "
                    "data, first at 0x00001005; the bytes of line 3 are kept",
                    {1, 2, 3, 4, 5, 0, 7, 8, 9, 9, 9, 9}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
