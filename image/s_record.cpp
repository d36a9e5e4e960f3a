// Motorola S-record lines: parsing one line into the record holder, formatting an S3 record.
#include "image/s_record.h"

#include <cstring>

#include "image/hex_digits.h"
#include "image/reason_text.h"

namespace brenvale {
namespace {

// For S5 and S6 the width is the size of the count field, which BigEndian reads into recordCount
// instead of an address.
struct TypeInfo {
  SRecordKind kind;
  std::uint32_t width;  // address bytes that must be there; 0 where the reader takes none
};

// False for S4 and for any character other than the nine listed types; S7, S8 and S9 get width 0,
// so their address bytes are neither checked against the count nor read.
bool LookUpType(char type, TypeInfo& info) {
  switch (type) {
    case '0': info = {SRecordKind::kHeader, 0}; return true;
    case '1': info = {SRecordKind::kData, 2}; return true;
    case '2': info = {SRecordKind::kData, 3}; return true;
    case '3': info = {SRecordKind::kData, 4}; return true;
    case '5': info = {SRecordKind::kCount, 2}; return true;
    case '6': info = {SRecordKind::kCount, 3}; return true;
    case '7': case '8': case '9': info = {SRecordKind::kEnd, 0}; return true;
    default: return false;
  }
}

// Printable characters appear as they are; a space, control byte, DEL or any byte above 0x7E is
// shown in hex instead.
std::string TypeText(char type) {
  const auto c = static_cast<unsigned char>(type);
  if (c >= 0x21 && c < 0x7F) return std::string("S") + type;
  return "S followed by byte " + HexByteText(c);
}

// The first byte is the most significant: bytes 0x12 0x34 with width 2 give 0x1234. A width of at
// most 4 fits in 32 bits.
std::uint32_t BigEndian(const std::uint8_t* bytes, std::uint32_t width) {
  std::uint32_t value = 0;
  for (std::uint32_t k = 0; k < width; ++k) value = value << 8 | bytes[k];
  return value;
}

}  // namespace

bool ParseSRecordLine(std::string_view line, SRecordHolder& holder, std::string& problem) {
  if (line.empty()) {
    problem = "blank line";
    return false;
  }
  if (line[0] != 'S') {
    problem = "does not begin with 'S'";
    return false;
  }
  TypeInfo type{};
  // The type is checked before the length, so a two-character line such as "S4" reports its
  // unsupported type; a lone "S" keeps the default type and fails as too short.
  if (line.size() >= 2 && !LookUpType(line[1], type)) {
    problem = "record type " + TypeText(line[1]) + " is not supported";
    return false;
  }
  if (line.size() < 4) {
    problem = "too short for a record";
    return false;
  }
  std::uint8_t count = 0;
  if (!ReadHexByte(line.data() + 2, count)) {
    problem = NotHexProblem(line.data() + 2, 3);
    return false;
  }
  if (count == 0) {
    problem = "count 0x00 leaves no room for a checksum";
    return false;
  }
  // The count covers every byte after the count field, two hex digits each, after the 4 characters
  // of 'S', type and count: count 0x13 needs 4 + 38 = 42 characters.
  const std::size_t needed = 4 + 2 * std::size_t{count};
  if (line.size() < needed) {
    problem = "count " + HexByteText(count) + " needs " + std::to_string(needed) +
              " characters, the line has " + std::to_string(line.size());
    return false;
  }
  // The count must hold the address and the checksum: an S1 line needs at least 3, an S3 line at
  // least 5.
  if (count < type.width + 1) {
    problem = "count " + HexByteText(count) + " is too small for an S" + line[1] + " record";
    return false;
  }
  // Bytes after the count field: address, data, checksum; byte k's digits start at 4 + 2k.
  std::uint8_t bytes[255];
  unsigned sum = 0;
  if (!ReadHexBytes(line.data() + 4, count, bytes, sum)) {
    problem = FirstNotHexProblem(line.data() + 4, count, 5);
    return false;
  }
  // The expected checksum is the one's complement of the low byte of the count plus the address
  // and data bytes; the checksum byte itself is subtracted from sum.
  const auto expected = static_cast<std::uint8_t>(~(count + sum - bytes[count - 1]));
  if (bytes[count - 1] != expected) {
    problem = "checksum " + HexByteText(bytes[count - 1]) + ", expected " + HexByteText(expected);
    return false;
  }

  holder.kind = type.kind;
  holder.length = 0;
  if (type.kind == SRecordKind::kCount) holder.recordCount = BigEndian(bytes, type.width);
  if (type.kind != SRecordKind::kData) return true;
  // An S1 line with count 0x13 carries 19 - 2 - 1 = 16 data bytes.
  const std::uint32_t length = count - type.width - 1;
  if (length > sizeof holder.data) {
    problem = "record of " + std::to_string(length) + " data bytes does not fit a line";
    return false;
  }
  holder.address = BigEndian(bytes, type.width);
  holder.length = length;
  std::memcpy(holder.data, bytes + type.width, length);
  return true;
}

std::size_t FormatS3Line(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count,
                         char* line) {
  // Four address bytes and the checksum join the data: 16 bytes give a count of 0x15.
  const auto recordCount = static_cast<std::uint8_t>(count + 5);
  unsigned sum = recordCount;
  char* out = line;
  *out++ = 'S';
  *out++ = '3';
  out = PutHexByte(out, recordCount);
  // The address goes out most significant byte first, as BigEndian reads it back.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(address >> shift);
    sum += byte;
    out = PutHexByte(out, byte);
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    sum += bytes[k];
    out = PutHexByte(out, bytes[k]);
  }
  out = PutHexByte(out, static_cast<std::uint8_t>(~sum));
  *out++ = '\n';
  // Sixteen data bytes take 2 + 2 + 8 + 32 + 2 + 1 = 47 characters, line feed included.
  return static_cast<std::size_t>(out - line);
}

}  // namespace brenvale
