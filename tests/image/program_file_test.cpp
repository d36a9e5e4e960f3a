/*
 * Tests CProgramChunk's record format, in which each record is a big-endian 32-bit address, a
 * big-endian 32-bit length, then that many bytes, as the expected file in the first test spells
 * out. Lists of random word-aligned chunks are written to a temporary file and read back
 * unchanged. Reading merges into whatever the list already holds. Empty files read as nothing.
 * Cut-short, overlong and wrapping files, bad paths, full devices and failing allocation all fail.
 * A failed read leaves the list as it was before, or empty when it started empty.
 */
#include <gtest/gtest.h>

#include "image/chunk_list.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// A list of word-aligned chunks with random bytes, as the readers produce.
void FillAligned(CProgramChunk& image, std::uint32_t seed) {
  TestRandom random(seed);
  for (int i = 0; i < 12; ++i) {
    // Lengths are (1..40) * 4, so 4 to 160 bytes and always whole words.
    std::vector<std::uint8_t> bytes((random() % 40 + 1) * 4);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Addresses are multiples of 4 below 0x10000, so the twelve chunks often overlap or touch and
    // the writer must cope with merged runs.
    ASSERT_TRUE(image.Write((random() % 0x4000) * 4, static_cast<std::uint32_t>(bytes.size()),
                            bytes.data()));
  }
  // 0xFFFFFFF0 + 16 is exactly 2^32, so this chunk ends at the top of the address space and its
  // end does not fit in 32 bits.
  ASSERT_TRUE(image.Write(0xFFFFFFF0, 16, std::vector<std::uint8_t>(16, 0xA5).data()));
}

// Each test gets its own temporary folder through this fixture.
class ProgramFiles : public ::testing::Test {
 protected:
  TempFolder folder;
};

TEST_F(ProgramFiles, RecordFormatIsAddressLengthAndBytes) {
  CProgramChunk image;
  const std::uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  ASSERT_TRUE(image.Write(0x1000, 4, bytes));
  // The record keeps the written length 2 rather than a padded word, as the second head below
  // shows.
  ASSERT_TRUE(image.Write(0xFFFFFFFC, 2, bytes));
  const std::string path = folder.File("image.bin");
  ASSERT_TRUE(image.WriteProgramFile(path.c_str()));
  // First record: address 0x00001000, length 4, four bytes. Second: address 0xFFFFFFFC, length 2,
  // two bytes.
  EXPECT_EQ(ReadFile(path), Bytes({0, 0, 0x10, 0, 0, 0, 0, 4, 0x12, 0x34, 0x56, 0x78,
                                   0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 2, 0x12, 0x34}));
}

TEST_F(ProgramFiles, RecordFormatRoundTrip) {
  CProgramChunk image;
  FillAligned(image, 11);
  const std::string path = folder.File("image.prg");
  ASSERT_TRUE(image.WriteProgramFile(path.c_str()));
  CProgramChunk read;
  ASSERT_TRUE(read.ReadProgramFile(path.c_str()));
  EXPECT_EQ(Snapshot(read), Snapshot(image));
}

TEST_F(ProgramFiles, ReadersAddToWhatTheListHolds) {
  CProgramChunk image;
  const std::uint8_t old[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(image.Write(0x1000, 8, old));
  const std::string path = folder.File("two.bin");
  // A record at 0x1006 shares its word with held bytes 0x1004, 0x1005: they keep their values.
  WriteFile(path, Bytes({0, 0, 0x10, 0x06, 0, 0, 0, 1, 0xEE}));
  ASSERT_TRUE(image.ReadProgramFile(path.c_str()));
  EXPECT_EQ(Snapshot(image), (std::vector<ChunkValue>{{0x1000, 0x1008, {1, 2, 3, 4, 5, 6, 0xEE, 8}}}));
}

TEST_F(ProgramFiles, EmptyFileReadsAsNothing) {
  const std::string path = folder.File("empty.bin");
  WriteFile(path, "");
  CProgramChunk image;
  // This reader accepts an empty file, while ReadImageFile reports an empty record-format file as
  // "no data records".
  EXPECT_TRUE(image.ReadProgramFile(path.c_str()));
  EXPECT_EQ(image.GetFirstChunk(), nullptr);
}

struct BadProgramFile {
  const char* name;
  std::string content;
};

class ProgramFileBadInput : public ::testing::TestWithParam<BadProgramFile> {};

// The held chunk at 0x2000 must survive every failing read byte for byte, so no partial record may
// reach the list.
TEST_P(ProgramFileBadInput, FailsAndKeepsTheList) {
  TempFolder folder;
  const std::string path = folder.File("bad.bin");
  WriteFile(path, GetParam().content);
  CProgramChunk image;
  const std::uint8_t held[] = {7, 7, 7, 7, 7, 7, 7, 7};
  ASSERT_TRUE(image.Write(0x2000, 8, held));
  const auto before = Snapshot(image);
  EXPECT_FALSE(image.ReadProgramFile(path.c_str()));
  EXPECT_EQ(Snapshot(image), before);
}

// Heads of 5 of 8 bytes; a length of 8 with 3 bytes left; a length of 0xFFFFFFFF with 1 byte; and
// 2 bytes at 0xFFFFFFFF, which would end past 2^32.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFileBadInput,
    ::testing::Values(
        BadProgramFile{"HeadCutShort", Bytes({0, 0, 0x20, 0, 0})},
        BadProgramFile{"DataCutShort", Bytes({0, 0, 0x20, 0, 0, 0, 0, 8, 1, 2, 3})},
        BadProgramFile{"LengthFarPastEnd", Bytes({0, 0, 0x20, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1})},
        BadProgramFile{"WrapsPastTop", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 1, 2})}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProgramFiles, UnreadableOrUnwritablePathsFail) {
  CProgramChunk image;
  EXPECT_FALSE(image.ReadProgramFile(folder.File("missing.bin").c_str()));
  // A directory opens on some systems but cannot be read as a file, so it fails like a missing
  // one.
  EXPECT_FALSE(image.ReadProgramFile(folder.Path().c_str()));
  EXPECT_FALSE(image.ReadSFormatFile(folder.File("missing.mot").c_str()));
  EXPECT_FALSE(image.ReadSFormatFile(folder.Path().c_str()));
  // A null path must fail rather than be dereferenced.
  EXPECT_FALSE(image.ReadProgramFile(nullptr));
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  ASSERT_TRUE(image.Write(0x0, 4, bytes));
  EXPECT_FALSE(image.WriteProgramFile(folder.File("no/such/folder.bin").c_str()));
  EXPECT_FALSE(image.WriteSFormatFile(folder.File("no/such/folder.mot").c_str()));
  // A full device takes the buffered bytes and fails only when they are flushed at close.
  EXPECT_FALSE(image.WriteProgramFile("/dev/full"));
  EXPECT_FALSE(image.WriteSFormatFile("/dev/full"));
}

TEST_F(ProgramFiles, FailingGrowthFailsTheRead) {
  CProgramChunk image;
  FillAligned(image, 3);
  const std::string path = folder.File("image.bin");
  ASSERT_TRUE(image.WriteProgramFile(path.c_str()));
  // The read list is built with TestRealloc, and the failure stays armed while FailingAllocation
  // is alive; the read must fail and add nothing.
  CProgramChunk read(TestRealloc);
  FailingAllocation failing;
  EXPECT_FALSE(read.ReadProgramFile(path.c_str()));
  EXPECT_EQ(read.GetFirstChunk(), nullptr);
}

}  // namespace
