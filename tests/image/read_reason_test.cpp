// The readers' reasons and the S-record reader's mends: small files written here, each with what
// the read must say about it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "image/file_result.h"
#include "image/image_file.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// One table row: the name also becomes the test name, and truncated is checked only when the file
// reads.
struct ReadCase {
  const char* name;
  std::string content;
  std::string reason;  // after "<file>: "; empty when the file reads
  bool truncated = false;
};

// Lets gtest print a failing case by its name instead of its raw content.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

// Reads content, written to a file named name, through the one entry point.
ReadResult ReadContent(const std::string& fileName, const std::string& content,
                       CProgramChunk& image) {
  TempFolder folder;
  const std::string path = folder.File(fileName);
  WriteFile(path, content);
  ReadResult result = ReadImageFile(image, path.c_str());
  if (!result.reason.empty()) {
    // The reason must begin with "<path>: ", and the erase of path.size() + 2 strips the path,
    // colon and space so the tables hold path-free reasons.
    EXPECT_EQ(result.reason.rfind(path + ": ", 0), 0u) << result.reason;
    result.reason.erase(0, path.size() + 2);
  }
  return result;
}

void ExpectCase(const std::string& fileName, const ReadCase& c) {
  CProgramChunk image;
  const ReadResult result = ReadContent(fileName, c.content, image);
  EXPECT_EQ(result.reason, c.reason);
  // A read succeeds exactly when it gives no reason.
  EXPECT_EQ(result.ok, c.reason.empty());
  if (result.ok) {
    EXPECT_EQ(result.possiblyTruncated, c.truncated);
  }
}

// Count 07 covers 2 address bytes, 4 data bytes and the checksum. 07+01+00+DE+AD+BE+EF is 0x340,
// and the one's complement of its low byte 0x40 is 0xBF.
const std::string kData = "S1070100DEADBEEFBF\n";  // 4 bytes at 0x0100
// An S9 with address 0000: the checksum FC is the one's complement of the count 03.
const std::string kEnd = "S9030000FC\n";

class SRecordReasons : public ::testing::TestWithParam<ReadCase> {};
TEST_P(SRecordReasons, SaysWhyAndWhere) { ExpectCase("case.srec", GetParam()); }

// Columns count from 1. In "S1G7..." the G sits at column 3, and in the checksum case X sits at
// column 18. Count 07 needs 4 + 2*7 = 18 characters. A matching count line is as good as an end
// record, but data after it is possibly truncated. WrapsPastTop puts 3 bytes at 0xFFFFFFFE.
INSTANTIATE_TEST_SUITE_P(
    Table, SRecordReasons,
    ::testing::Values(
        ReadCase{"Reads", kData + kEnd, ""},
        ReadCase{"LowerCaseDigits", "S1070100deadbeefbf\n" + kEnd, ""},
        ReadCase{"CountLineMatches", kData + kData + "S5030002FA\n" + kEnd, ""},
        ReadCase{"CountLineS6", kData + "S604000001FA\n" + kEnd, ""},
        ReadCase{"NoEndRecord", kData, "", true},
        ReadCase{"CountLineLastIsWhole", kData + "S5030001FB\n", ""},
        ReadCase{"DataAfterTheCountLine", kData + "S5030001FB\n" + kData, "", true},
        ReadCase{"CountLineWrong", kData + "S5030002FA\n" + kEnd,
                 "line 2: record count 2, but 1 data records were read"},
        ReadCase{"NotAHexDigit", "S10401000GEA\n", "line 1: 'G' at column 10 is not a hexadecimal digit"},
        ReadCase{"NotAHexDigitInTheCount", "S1G70100DEADBEEFBF\n",
                 "line 1: 'G' at column 3 is not a hexadecimal digit"},
        ReadCase{"NotAHexDigitInTheChecksum", kData + "S1070100DEADBEEFBX\n",
                 "line 2: 'X' at column 18 is not a hexadecimal digit"},
        ReadCase{"ControlCharacterForADigit", std::string("S1070100DE\x01" "DBEEFBF\n"),
                 "line 1: byte 0x01 at column 11 is not a hexadecimal digit"},
        ReadCase{"ChecksumWrong", kData + "S1070100DEADBEEFBB\n",
                 "line 2: checksum 0xBB, expected 0xBF"},
        ReadCase{"TypeS4", kData + kData + kData + kData + kData + kData + "S4050000000FA\n",
                 "line 7: record type S4 is not supported"},
        ReadCase{"BlankLine", kData + "\n" + kEnd, "line 2: blank line"},
        ReadCase{"NotARecord", ":00000001FF\n", "line 1: does not begin with 'S'"},
        ReadCase{"CountPastLineEnd", "S1070100DEADBE\n",
                 "line 1: count 0x07 needs 18 characters, the line has 14"},
        ReadCase{"CountBelowAddressWidth", "S3030000FC\n",
                 "line 1: count 0x03 is too small for an S3 record"},
        ReadCase{"TooLong", kData + "S1070100DEADBEEFBF" + std::string(110, ' ') + "\n",
                 "line 2: longer than 127 characters"},
        ReadCase{"WrapsPastTop", "S308FFFFFFFE010203F6\n",
                 "line 1: record at 0xFFFFFFFE runs past the top of the 32-bit address space"},
        ReadCase{"NoData", "S00600004844521B\n" + kEnd, "no data records"}),
    [](const auto& test) { return std::string(test.param.name); });

class IntelHexReasons : public ::testing::TestWithParam<ReadCase> {};
TEST_P(IntelHexReasons, SaysWhyAndWhere) { ExpectCase("case.hex", GetParam()); }

// 04+01+00+00+01+02+03+04 is 0x0F, and its two's complement is the checksum 0xF1.
const std::string kHexData = ":0401000001020304F1\n";  // 4 bytes at 0x0100
const std::string kHexEnd = ":00000001FF\n";

// Count 04 needs 11 + 2*4 = 19 characters. The type 03 and 05 start records are read without error
// and give no data. Anything after the end record is not read. Extended linear 0xFFFF with offset
// 0xFFFE places 4 bytes at 0xFFFFFFFE, past the top.
INSTANTIATE_TEST_SUITE_P(
    Table, IntelHexReasons,
    ::testing::Values(
        ReadCase{"Reads", kHexData + kHexEnd, ""},
        ReadCase{"LowerCaseAndCrLf", ":0401000001020304f1\r\n" + kHexEnd, ""},
        ReadCase{"StartAddressesIgnored", ":0400000300001000E9\n:04000005000010AB3C\n" + kHexData + kHexEnd, ""},
        ReadCase{"NoEndRecord", kHexData, "", true},
        ReadCase{"LinesAfterTheEndAreNotRead", kHexData + kHexEnd + "junk\n", ""},
        ReadCase{"ChecksumWrong", kHexData + ":0401040001020304F0\n",
                 "line 2: checksum 0xF0, expected 0xED"},
        ReadCase{"TypeNotSupported", ":00000006FA\n", "line 1: record type 06 is not supported"},
        ReadCase{"AddressRecordOfWrongLength", ":03000004000001F8\n",
                 "line 1: record type 04 carries 3 data bytes, expected 2"},
        ReadCase{"NotAHexDigit", ":0401000001020X04F1\n", "line 1: 'X' at column 15 is not a hexadecimal digit"},
        ReadCase{"NotAHexDigitInTheCount", ":0G01000001020304F1\n",
                 "line 1: 'G' at column 3 is not a hexadecimal digit"},
        ReadCase{"NotAHexDigitInTheChecksum", kHexData + ":0401000001020304FZ\n",
                 "line 2: 'Z' at column 19 is not a hexadecimal digit"},
        ReadCase{"CountPastLineEnd", ":04010000010203\n",
                 "line 1: count 0x04 needs 19 characters, the line has 15"},
        ReadCase{"TrailingCharacters", ":0401000001020304F1xy\n", "line 1: characters after the checksum"},
        ReadCase{"NotARecord", "S9030000FC\n", "line 1: does not begin with ':'"},
        ReadCase{"BlankLine", kHexData + "\n", "line 2: blank line"},
        ReadCase{"WrapsPastTop", ":02000004FFFFFC\n:04FFFE0001020304F5\n",
                 "line 2: record at 0xFFFFFFFE runs past the top of the 32-bit address space"},
        ReadCase{"NoData", kHexEnd, "no data records"}),
    [](const auto& test) { return std::string(test.param.name); });

class RecordFormatReasons : public ::testing::TestWithParam<ReadCase> {};
TEST_P(RecordFormatReasons, SaysWhyAndWhere) { ExpectCase("case.bin", GetParam()); }

// Binary reasons give the byte offset of the record head. The second head starts at 10 and claims
// 0x10000000 bytes, with 26 - 18 = 8 bytes left. Through ReadImageFile an empty file fails with
// "no data records".
INSTANTIATE_TEST_SUITE_P(
    Table, RecordFormatReasons,
    ::testing::Values(
        ReadCase{"Reads", Bytes({0, 0, 0x10, 0, 0, 0, 0, 2, 1, 2}), ""},
        ReadCase{"LengthPastTheEnd",
                 Bytes({0, 0, 0x10, 0, 0, 0, 0, 2, 1, 2, 0, 0, 0x20, 0, 0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}),
                 "offset 10: record of 0x10000000 bytes runs past the end of the file (8 bytes left)"},
        ReadCase{"HeadCutShort", Bytes({0, 0, 0x10, 0, 0}), "offset 0: record head cut short (5 of 8 bytes)"},
        ReadCase{"WrapsPastTop", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 1, 2}),
                 "offset 0: record of 0x00000002 bytes at 0xFFFFFFFF runs past the top of the 32-bit "
                 "address space"},
        ReadCase{"Empty", "", "no data records"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ReadReasons, FilesThatCannotBeOpened) {
  TempFolder folder;
  CProgramChunk image;
  const std::string missing = folder.File("missing.srec");
  EXPECT_EQ(ReadImageFile(image, missing.c_str()).reason, missing + ": no such file");
  EXPECT_EQ(ReadImageFile(image, folder.Path().c_str()).reason, folder.Path().string() + ": is a directory");
  // The skip comes after the first two checks, so those still run as root.
  if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  const std::string locked = folder.File("locked.hex");
  WriteFile(locked, kHexData + kHexEnd);
  // Mode 0 leaves no read permission, so the open itself is refused.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(ReadImageFile(image, locked.c_str()).reason, locked + ": permission denied");
}

// The one place the length limit and Windows line ends meet: a record of 126 characters is read
// with a line feed, and with a carriage return before it.
TEST(SRecordMends, CarriageReturnDoesNotCountTowardTheLimit) {
  // "S3", "3D" and the 8 address digits make 12 characters, the 56 zero bytes add 112 and the
  // checksum adds 2, giving 126.
  std::string record = "S33D00001000";  // 0x3D: 4 address bytes, 56 data bytes, checksum
  // The address bytes 00 00 10 00 contribute only 0x10 and the data is all zero, so the sum is
  // 0x4D and the checksum is ~0x4D = 0xB2.
  unsigned sum = 0x3D + 0x10;
  for (int i = 0; i < 56; ++i) record += "00";
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02X", static_cast<std::uint8_t>(~sum));
  record += checksum;
  ASSERT_EQ(record.size(), 126u);
  for (const char* end : {"\n", "\r\n"}) {
    CProgramChunk image;
    const ReadResult result = ReadContent("crlf.srec", record + end + kEnd, image);
    EXPECT_TRUE(result.ok) << result.reason;
    // 56 bytes from 0x1000 end at 0x1038, whichever line end was used.
    EXPECT_EQ(Ranges(image), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x1000, 0x1038}}));
  }
  CProgramChunk image;
  EXPECT_FALSE(ReadContent("long.srec", record + " \n", image).ok);  // 128 with its line feed
}

// Lower-case digits give the values upper-case ones do: the same bytes.
TEST(SRecordMends, LowerCaseReadsTheSameBytes) {
  CProgramChunk upper, lower;
  ASSERT_TRUE(ReadContent("u.srec", "S1070100DEADBEEFBF\n" + kEnd, upper).ok);
  ASSERT_TRUE(ReadContent("l.srec", "S1070100deadbeefbf\n" + kEnd, lower).ok);
  EXPECT_EQ(Snapshot(lower), Snapshot(upper));
  // Both reads hold one chunk at 0x0100 with the bytes DE AD BE EF.
  EXPECT_EQ(Snapshot(upper)[0].bytes, (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

}  // namespace
