/*
 * Exercises CProgramChunk's S-record reading and writing by passing the text through a file in a
 * temporary folder. Record() builds well-formed data lines with their count and checksum, so that
 * expected output and test input can be computed rather than typed. The write tests fix the exact
 * text: S3 records of at most sixteen bytes, then one S7 end record. The read tests cover word
 * padding, record kinds that add nothing, line-end handling and the longest accepted lines, and a
 * parameterised suite shows that each malformed line fails the whole read without undoing earlier
 * lines.
 */
#include <gtest/gtest.h>

#include "image/chunk_list.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// Reads text as an S-record file into image.
bool ReadText(CProgramChunk& image, const std::string& text) {
  // A fresh TempFolder for each call keeps separate reads apart; the file name only has to be
  // valid inside it.
  TempFolder folder;
  const std::string path = folder.File("input.mot");
  WriteFile(path, text);
  return image.ReadSFormatFile(path.c_str());
}

// A failed write counts as a test failure here rather than being returned, so callers compare only
// the text that was read back.
std::string WriteText(CProgramChunk& image) {
  TempFolder folder;
  const std::string path = folder.File("output.mot");
  EXPECT_TRUE(image.WriteSFormatFile(path.c_str()));
  return ReadFile(path);
}

// A data record of type 1, 2 or 3 with a correct count and checksum.
std::string Record(char type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  // The type digit sets the address width: '1' gives 2 address bytes, '2' gives 3 and '3' gives 4;
  // the address is pushed high byte first.
  const int width = type - '0' + 1;
  std::vector<std::uint8_t> bytes;
  for (int k = width - 1; k >= 0; --k) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * k)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  // The count covers address, data and the checksum byte, which is why it is one more than
  // bytes.size(), and the count itself is part of the sum.
  unsigned sum = static_cast<unsigned>(bytes.size() + 1);
  char text[8];
  std::snprintf(text, sizeof text, "S%c%02X", type, static_cast<unsigned>(bytes.size() + 1));
  std::string line = text;
  for (std::uint8_t b : bytes) {
    std::snprintf(text, sizeof text, "%02X", b);
    line += text;
    sum += b;
  }
  // The checksum is the ones' complement of the sum's low byte. For Record('1', 0x100, {1, 2, 3})
  // the sum is 6+1+0+1+2+3 = 0x0D, giving F2.
  std::snprintf(text, sizeof text, "%02X", static_cast<std::uint8_t>(~sum));
  return line + text + "\n";
}

TEST(SFormatWrite, WritesS3RecordsAndTheEndRecord) {
  CProgramChunk image;
  const std::uint8_t bytes[] = {0x12, 0x34};
  ASSERT_TRUE(image.Write(0x1000, 2, bytes));
  // Traced: 07 + 00 + 00 + 10 + 00 + 12 + 34 = 0x5D, whose complement is A2. The end record's sum
  // is just its count 05, giving FA.
  EXPECT_EQ(WriteText(image), "S307000010001234A2\nS70500000000FA\n");

  CProgramChunk empty;
  // An image with no chunks still gets the end record.
  EXPECT_EQ(WriteText(empty), "S70500000000FA\n");
}

TEST(SFormatWrite, CutsChunksIntoSixteenByteRecords) {
  CProgramChunk image;
  std::vector<std::uint8_t> bytes(33);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(image.Write(0x2000, 33, bytes.data()));
  const std::vector<std::uint8_t> last = {32};
  // 33 bytes split into 16 + 16 + 1, and each record's address advances by 0x10.
  EXPECT_EQ(WriteText(image),
            Record('3', 0x2000, {bytes.begin(), bytes.begin() + 16}) +
                Record('3', 0x2010, {bytes.begin() + 16, bytes.begin() + 32}) +
                Record('3', 0x2020, last) + "S70500000000FA\n");
}

TEST(SFormatRead, S1RecordLandsInAPaddedWord) {
  CProgramChunk image;
  // Three data bytes at 0x100 fill a four-byte word; the fourth byte is 0xFF padding, so the range
  // ends at 0x104.
  ASSERT_TRUE(ReadText(image, "S1060100010203F2\n"));
  EXPECT_EQ(Snapshot(image), (std::vector<ChunkValue>{{0x100, 0x104, {1, 2, 3, 0xFF}}}));
}

TEST(SFormatRead, HeaderAndEndLinesAddNothingAndReadingGoesOn) {
  CProgramChunk image;
  // The S9 in the middle does not end the read; the S3 record after it is still loaded.
  ASSERT_TRUE(ReadText(image,
                       "S00600004844521B\n" + Record('2', 0x010000, {0xAA, 0xBB, 0xCC, 0xDD}) +
                           "S9030000FC\n" + Record('3', 0x20000000, {0x11, 0x22, 0x33, 0x44}) +
                           "S70500000000FA\nS804000000FB\n"));
  EXPECT_EQ(Snapshot(image), (std::vector<ChunkValue>{{0x00010000, 0x00010004, {0xAA, 0xBB, 0xCC, 0xDD}},
                                                      {0x20000000, 0x20000004, {0x11, 0x22, 0x33, 0x44}}}));
}

// Data records that share a word (odd lengths, as S1 files often have) keep each other's bytes.
TEST(SFormatRead, RecordsSharingAWordKeepEachOthersBytes) {
  CProgramChunk image;
  // The second record starts at 0x103, inside the first record's word, so padding from one record
  // must not overwrite the other's bytes.
  ASSERT_TRUE(ReadText(image, Record('1', 0x100, {1, 2, 3}) + Record('1', 0x103, {4, 5, 6})));
  EXPECT_EQ(Snapshot(image), (std::vector<ChunkValue>{{0x100, 0x108, {1, 2, 3, 4, 5, 6, 0xFF, 0xFF}}}));
}

TEST(SFormatRead, AcceptsTrailingCharactersAndAMissingLastLineEnd) {
  CProgramChunk image;
  std::string crlf = Record('1', 0x200, {9, 8, 7, 6});
  // A CR goes in before the final LF, and the second line loses its LF entirely.
  crlf.insert(crlf.size() - 1, "\r");
  std::string last = Record('1', 0x300, {5, 4, 3, 2});
  last.pop_back();
  ASSERT_TRUE(ReadText(image, crlf + last));
  EXPECT_EQ(Ranges(image), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x200, 0x204}, {0x300, 0x304}}));
}

// Data records longer than 32 bytes are accepted: the holder takes every record that fits a line.
TEST(SFormatRead, LongestRecordsThatFitTheLineAreAccepted) {
  std::vector<std::uint8_t> s1(58), s3(56);
  for (std::size_t i = 0; i < s1.size(); ++i) s1[i] = static_cast<std::uint8_t>(0x80 + i);
  for (std::size_t i = 0; i < s3.size(); ++i) s3[i] = static_cast<std::uint8_t>(i);
  const std::string s1Line = Record('1', 0x1000, s1);
  const std::string s3Line = Record('3', 0x12345678, s3);
  // 'S', type, two count digits and 2 × (2 + 58 + 1) hex digits make 126 characters; the newline
  // makes 127. The S3 line gives the same total with 4 + 56 + 1 bytes.
  ASSERT_EQ(s1Line.size(), 127u);
  ASSERT_EQ(s3Line.size(), 127u);
  CProgramChunk image;
  ASSERT_TRUE(ReadText(image, s1Line + s3Line));
  EXPECT_EQ(std::vector<std::uint8_t>(image.GetPointer(0x1000, 58), image.GetPointer(0x1000, 58) + 58), s1);
  EXPECT_EQ(std::vector<std::uint8_t>(image.GetPointer(0x12345678, 56), image.GetPointer(0x12345678, 56) + 56), s3);
}

struct BadSFormat {
  const char* name;
  std::string text;
};

class SFormatBadInput : public ::testing::TestWithParam<BadSFormat> {};

// Every malformed line fails the whole read; lines before it stay added, the held bytes keep
// their values.
TEST_P(SFormatBadInput, FailsTheRead) {
  CProgramChunk image;
  const std::uint8_t held[] = {7, 7, 7, 7};
  // These bytes are held before the read, so the test can show that a failing read leaves them
  // unchanged.
  ASSERT_TRUE(image.Write(0x0, 4, held));
  const std::string good = Record('1', 0x40, {1, 2, 3, 4});
  // The record at 0x80 comes after the bad line, so it must not be read.
  EXPECT_FALSE(ReadText(image, good + GetParam().text + Record('1', 0x80, {5, 6, 7, 8})));
  EXPECT_EQ(Ranges(image), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x0, 0x4}, {0x40, 0x44}}));
  EXPECT_EQ(Snapshot(image)[0].bytes, std::vector<std::uint8_t>(held, held + 4));
}

std::string WithChecksumOffByOne(std::string line) {
  // The last character is the newline, so size() - 2 is the checksum's low digit. '9' steps to 'A'
  // and 'F' wraps to '0'; for example, F8 becomes F9.
  char& digit = line[line.size() - 2];
  digit = digit == '9' ? 'A' : digit == 'F' ? '0' : static_cast<char>(digit + 1);
  return line;
}

const std::string kLongTail(130, ' ');

// The count-record cases carry correct checksums, so only their counts can fail them.
// "S1070100010203F2" is the line from S1RecordLandsInAPaddedWord with a count one too high. In the
// two overlong cases, the 18-character prefix is a full record without its newline. In the hiding
// case, the second record starts 127 characters into the line, the length of the longest accepted
// lines. WrapsPastTop places four bytes at 0xFFFFFFFE.
INSTANTIATE_TEST_SUITE_P(
    Cases, SFormatBadInput,
    ::testing::Values(
        BadSFormat{"RecordCountWrong", "S5030002FA\n"},
        BadSFormat{"Type4", "S4050000000FA\n"},
        BadSFormat{"Type6CountWrong", "S604000002F9\n"},
        BadSFormat{"ChecksumOffByOne", WithChecksumOffByOne(Record('1', 0x0000, {0, 0, 0, 0}))},
        BadSFormat{"HeaderChecksumWrong", "S00600004844521C\n"},
        BadSFormat{"BlankLine", "\n"},
        BadSFormat{"NotARecord", ":10010000214601360121470136007EFE09D2190140\n"},
        BadSFormat{"OnlyAnS", "S\n"},
        BadSFormat{"CountZero", "S100\n"},
        BadSFormat{"CountPastLineEnd", "S1070100010203F2\n"},
        BadSFormat{"CountBelowAddressWidth", "S3030000FC\n"},
        BadSFormat{"NotAHexDigit", "S10401000GEA\n"},
        BadSFormat{"LineLongerThanTheBuffer",
                   Record('1', 0x0500, {1, 2, 3, 4}).substr(0, 18) + kLongTail + "\n"},
        // Read in two pieces, the rest of an overlong line could pass for a line of its own.
        BadSFormat{"OverlongLineHidingARecord",
                   Record('1', 0x0500, {1, 2, 3, 4}).substr(0, 18) + std::string(109, ' ') +
                       Record('1', 0x0600, {1, 2, 3, 4})},
        BadSFormat{"WrapsPastTop", Record('3', 0xFFFFFFFE, {1, 2, 3, 4})}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SFormatFiles, RoundTrip) {
  CProgramChunk image;
  // A fixed seed makes the chunks the same on every run. Sizes are multiples of 4 from 4 to 200,
  // and addresses are word-aligned from 0x01000000 up; later chunks may overlap earlier ones.
  TestRandom random(5);
  for (int i = 0; i < 10; ++i) {
    std::vector<std::uint8_t> bytes((random() % 50 + 1) * 4);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(image.Write((random() % 0x10000) * 4 + 0x01000000, static_cast<std::uint32_t>(bytes.size()),
                            bytes.data()));
  }
  TempFolder folder;
  const std::string path = folder.File("image.s");
  ASSERT_TRUE(image.WriteSFormatFile(path.c_str()));
  CProgramChunk read;
  ASSERT_TRUE(read.ReadSFormatFile(path.c_str()));
  // Comparing snapshots checks that reading back gives exactly the same ranges and bytes as the
  // image that was written.
  EXPECT_EQ(Snapshot(read), Snapshot(image));
}

}  // namespace
