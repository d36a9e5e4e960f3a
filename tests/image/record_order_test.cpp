// Readers collect a file's records and add them in one pass. Whatever the order of the records,
// the list must come out exactly as adding each record in turn with WriteAligned (the readers'
// one-by-one rule) makes it: later records win where they overlap, pad bytes keep held values.
#include <gtest/gtest.h>

#include <cstring>

#include "image/file_result.h"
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

// A list that holds some bytes before the read: the file's records merge with them.
void Prefill(CProgramChunk& image) {
  const std::vector<std::uint8_t> held(10, 0xC3);
  ASSERT_TRUE(image.Write(0x10100, 10, held.data()));
  ASSERT_TRUE(image.Write(0x10402, 10, held.data()));
  ASSERT_TRUE(image.Write(0x90000, 10, held.data()));
}

TEST(RecordOrder, ReadersMatchAddingRecordsOneByOne) {
  TestRandom random(77);
  for (int round = 0; round < 20; ++round) {
    const auto records = RandomRecords(random, 0x10000, 60);
    CProgramChunk expected;
    Prefill(expected);
    for (const DataRecord& record : records) {
      ASSERT_TRUE(expected.WriteAligned(record.address, static_cast<std::uint32_t>(record.bytes.size()),
                                        record.bytes.data()));
    }
    TempFolder folder;
    const std::string srec = folder.File("r.srec");
    const std::string bin = folder.File("r.bin");
    WriteFile(srec, SRecordText(records));
    WriteFile(bin, RecordFormatBytes(records));
    CProgramChunk fromSRecords, fromRecordFormat;
    Prefill(fromSRecords);
    Prefill(fromRecordFormat);
    ASSERT_TRUE(fromSRecords.ReadSFormatFile(srec.c_str()));
    ASSERT_TRUE(fromRecordFormat.ReadProgramFile(bin.c_str()));
    EXPECT_EQ(Snapshot(fromSRecords), Snapshot(expected)) << "round " << round;
    EXPECT_EQ(Snapshot(fromRecordFormat), Snapshot(expected)) << "round " << round;
  }
}

// The record format's one-by-one rule: each record reserved padded, keeping held pad bytes.
struct OneByOne : CProgramChunk {
  using CMemoryChunk::ReservePadded;
};

// Records of 0 bytes in the record format keep what reserving them one by one gives: an empty
// chunk where nothing is held, nothing at 0 or inside a chunk, a padded word where unaligned.
TEST(RecordOrder, EmptyRecordsInTheRecordFormat) {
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

TEST(RecordOrder, OverlapsWithDifferentDataAreWarnedAbout) {
  TempFolder folder;
  const std::string path = folder.File("o.srec");
  // Lines 1 and 2 repeat the same bytes: fine. Line 3 changes a byte that line 1 gave.
  WriteFile(path, SRecordText({{0x1000, {1, 2, 3, 4}}, {0x1000, {1, 2, 3, 4}}, {0x1002, {3, 9}}}));
  CProgramChunk image;
  ReadResult result;
  ASSERT_TRUE(image.ReadSFormatFile(path.c_str(), result));
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0],
            "records at 0x00001000 (line 1) and 0x00001002 (line 3) overlap with different data, "
            "first at 0x00001003; the bytes of line 3 are kept");
  EXPECT_EQ(Snapshot(image)[0].bytes, (std::vector<std::uint8_t>{1, 2, 3, 9}));
}

}  // namespace
