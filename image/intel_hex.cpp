/*
 * Checks and decodes one Intel HEX line into a record, and encodes a record back into text.
 * ParseIntelHexLine tests the line in a fixed order: leading colon, minimum length, count,
 * trailing characters, hex digits, checksum, then the type and the length that type requires. The
 * problem text therefore names the first fault found, and the record is filled only when every
 * test passes. FormatIntelHexLine sums the same four header bytes and the data to produce the
 * checksum that the parser checks.
 */
#include "image/intel_hex.h"

#include <algorithm>

#include "image/hex_digits.h"
#include "image/reason_text.h"

namespace brenvale {
namespace {

// The colon plus two digits each for count, the two offset bytes, type and checksum: 1 + 2 * 5 =
// 11, which is also the length of a record with no data.
constexpr std::size_t kFixedCharacters = 11;  // ':', count, offset, type, checksum

// The data length a record type must have; -1 for data records, which may have any.
int FixedLength(std::uint8_t type) {
  switch (static_cast<IntelHexType>(type)) {
    case IntelHexType::kData: return -1;
    case IntelHexType::kEndOfFile: return 0;
    case IntelHexType::kExtendedSegmentAddress:
    case IntelHexType::kExtendedLinearAddress: return 2;
    case IntelHexType::kStartSegmentAddress:
    case IntelHexType::kStartLinearAddress: return 4;
  }
  // Reached only for a type byte outside the six enumerators; -2 tells the caller to reject it.
  return -2;
}

bool OnlyWhiteSpace(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

bool ParseIntelHexLine(std::string_view line, IntelHexRecord& record, std::string& problem) {
  if (line.empty()) {
    problem = "blank line";
    return false;
  }
  if (line[0] != ':') {
    problem = "does not begin with ':'";
    return false;
  }
  if (line.size() < kFixedCharacters) {
    problem = "too short for a record";
    return false;
  }
  std::uint8_t count = 0;
  if (!ReadHexByte(line.data() + 1, count)) {
    problem = NotHexProblem(line.data() + 1, 2);
    return false;
  }
  // Example: count 0x10 needs 11 + 32 = 43 characters.
  const std::size_t needed = kFixedCharacters + 2 * std::size_t{count};
  if (line.size() < needed) {
    problem = "count " + HexByteText(count) + " needs " + std::to_string(needed) +
              " characters, the line has " + std::to_string(line.size());
    return false;
  }
  if (!OnlyWhiteSpace(line.substr(needed))) {
    problem = "characters after the checksum";
    return false;
  }
  // Bytes after the colon: count, offset (2), type, data, checksum; byte k at 1 + 2k.
  std::uint8_t bytes[4 + 255 + 1];
  // Count, two offset bytes, type, data and checksum make 5 + count bytes, at most 260, which the
  // buffer holds exactly.
  const std::size_t total = 5 + std::size_t{count};
  unsigned sum = 0;
  if (!ReadHexBytes(line.data() + 1, total, bytes, sum)) {
    problem = FirstNotHexProblem(line.data() + 1, total, 2);
    return false;
  }
  // ReadHexBytes summed every byte, checksum included, so taking the checksum out leaves the sum
  // it must cancel. Example: a sum of 0x5B expects 0x100 - 0x5B = 0xA5, and a low byte of 0 gives
  // 0x100, which the cast turns into 0.
  sum -= bytes[total - 1];  // the checksum itself
  const auto expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  if (bytes[total - 1] != expected) {
    problem = "checksum " + HexByteText(bytes[total - 1]) + ", expected " + HexByteText(expected);
    return false;
  }
  const std::uint8_t type = bytes[3];
  const int fixed = FixedLength(type);
  if (fixed == -2) {
    char text[4];
    PutHexByte(text, type)[0] = '\0';
    problem = std::string("record type ") + text + " is not supported";
    return false;
  }
  // Data records skip this test because FixedLength gives -1; an end-of-file record with count 1,
  // for example, is refused here.
  if (fixed >= 0 && count != fixed) {
    char text[4];
    PutHexByte(text, type)[0] = '\0';
    problem = std::string("record type ") + text + " carries " + std::to_string(count) +
              " data bytes, expected " + std::to_string(fixed);
    return false;
  }
  record.type = static_cast<IntelHexType>(type);
  // The offset is big-endian: bytes 0x12 and 0x34 give 0x1234.
  record.offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
  record.length = count;
  std::copy_n(bytes + 4, count, record.data);
  return true;
}

std::size_t FormatIntelHexLine(IntelHexType type, std::uint16_t offset, const std::uint8_t* bytes,
                               std::uint32_t count, char* line) {
  // Only the low byte of count is written, so a count above 255 would give a header that disagrees
  // with the data.
  const auto head = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(offset >> 8),
                     static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(type)};
  unsigned sum = 0;
  char* out = line;
  *out++ = ':';
  for (std::uint8_t byte : head) {
    sum += byte;
    out = PutHexByte(out, byte);
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    sum += bytes[k];
    out = PutHexByte(out, bytes[k]);
  }
  out = PutHexByte(out, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  *out++ = '\n';
  // Writes 1 + 2 * (5 + count) + 1 characters, 12 for a record with no data, and adds no
  // terminating null.
  return static_cast<std::size_t>(out - line);
}

}  // namespace brenvale
