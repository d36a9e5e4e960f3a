// Intel HEX reading and writing, and both text formats against srec_cat's files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "image/file_result.h"
#include "image/image_file.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

using Chunks = std::vector<ChunkValue>;

Chunks ReadHex(const std::string& text) {
  TempFolder folder;
  const std::string path = folder.File("in.hex");
  WriteFile(path, text);
  CProgramChunk image;
  ReadResult result;
  EXPECT_TRUE(image.ReadIntelHexFile(path.c_str(), result)) << result.reason;
  return Snapshot(image);
}

TEST(IntelHexRead, AddressRecordsPlaceTheData) {
  // Extended linear address 0x0800 then 4 bytes at offset 0x0010; extended segment 0x1000 then
  // 2 bytes at offset 0x0004 (0x10004); a start address in between changes nothing.
  EXPECT_EQ(ReadHex(":020000040800F2\n:04001000AABBCCDDDE\n:0400000508000000EF\n"
                    ":020000021000EC\n:020004001122C7\n:00000001FF\n"),
            (Chunks{{0x00010004, 0x00010008, {0x11, 0x22, 0xFF, 0xFF}},
                    {0x08000010, 0x08000014, {0xAA, 0xBB, 0xCC, 0xDD}}}));
}

// A list with chunks on both sides of 64 KiB boundaries and one at the top of the address space.
void FillWide(CProgramChunk& image) {
  TestRandom random(9);
  for (std::uint32_t address : {0x0000FFF0u, 0x00012345u, 0x0801FFE0u, 0xFFFFFFC0u}) {
    std::vector<std::uint8_t> bytes(100 + random() % 60);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(image.WriteAligned(address, static_cast<std::uint32_t>(std::min<std::size_t>(
                                                bytes.size(), 0u - address)),
                                   bytes.data()));
  }
}

TEST(IntelHexWrite, LinesOfThirtyTwoBytesAndLinearAddressWhereTheUpperHalfChanges) {
  CProgramChunk image;
  std::vector<std::uint8_t> bytes(40, 0x11);
  ASSERT_TRUE(image.Write(0x1FFF0, 40, bytes.data()));
  TempFolder folder;
  const std::string path = folder.File("out.hex");
  WriteResult result;
  ASSERT_TRUE(image.WriteIntelHexFile(path.c_str(), result)) << result.reason;
  // 16 bytes up to the 64 KiB boundary, the new upper half, then 24 bytes.
  EXPECT_EQ(ReadFile(path),
            ":020000040001F9\n"
            ":10FFF00011111111111111111111111111111111F1\n"
            ":020000040002F8\n"
            ":1800000011111111111111111111111111111111111111111111111150\n"
            ":00000001FF\n");
}

TEST(IntelHexFiles, RoundTrip) {
  CProgramChunk image;
  FillWide(image);
  TempFolder folder;
  const std::string path = folder.File("image.hex");
  WriteResult written;
  ASSERT_TRUE(image.WriteIntelHexFile(path.c_str(), written)) << written.reason;
  CProgramChunk read;
  ReadResult result;
  ASSERT_TRUE(read.ReadIntelHexFile(path.c_str(), result)) << result.reason;
  EXPECT_FALSE(result.possiblyTruncated);
  EXPECT_EQ(Snapshot(read), Snapshot(image));
}

bool HaveSrecCat() { return std::system("srec_cat -version >/dev/null 2>&1") == 0; }

// srec_cat (Debian's srecord) writes a raw binary at 0x08001000 as S-records (with its S0 header
// and S5 count line) and as Intel HEX; both read back to the bytes it was given. And what we
// write, srec_cat reads back to the same bytes.
TEST(SrecCatFiles, ReadBackEqualBothWays) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat is not installed";
  TempFolder folder;
  std::vector<std::uint8_t> bytes(5000);
  TestRandom random(3);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  const std::string raw = folder.File("raw.dat");
  WriteFile(raw, std::string(bytes.begin(), bytes.end()));
  CProgramChunk expected;
  ASSERT_TRUE(expected.Write(0x08001000, static_cast<std::uint32_t>(bytes.size()), bytes.data()));

  for (const char* output : {"-motorola", "-intel"}) {
    const std::string theirs = folder.File(std::string("theirs") + (output[1] == 'm' ? ".srec" : ".hex"));
    const std::string command = "srec_cat " + raw + " -binary -offset 0x08001000 -o " + theirs + " " +
                                output + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    CProgramChunk image;
    const ReadResult result = ReadImageFile(image, theirs.c_str());
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_FALSE(result.possiblyTruncated);
    EXPECT_EQ(Snapshot(image), Snapshot(expected)) << output;

    const std::string ours = folder.File(std::string("ours") + (output[1] == 'm' ? ".srec" : ".hex"));
    ASSERT_TRUE(WriteImageFile(expected, ours.c_str(), result.format).ok);
    const std::string back = folder.File("back.dat");
    const std::string reread = "srec_cat " + ours + " " + (output[1] == 'm' ? "" : "-intel") +
                               " -offset -0x08001000 -o " + back + " -binary 2>/dev/null";
    ASSERT_EQ(std::system(reread.c_str()), 0) << reread;
    EXPECT_EQ(ReadFileBytes(back), bytes) << output;
  }
}

}  // namespace
