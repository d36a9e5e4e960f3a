// Intel HEX lines: parsing one line, and formatting data, extended-address and end records.
//
// A line is ':', a count byte, a 16-bit offset, a type byte, count data bytes and a checksum that
// brings the sum of all the bytes to 0 modulo 256, each byte as two hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvale {

enum class IntelHexType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegmentAddress = 0x02,  // data: a segment; addresses are segment * 16 + offset
  kStartSegmentAddress = 0x03,     // data: CS:IP of the entry point (not used here)
  kExtendedLinearAddress = 0x04,   // data: the upper 16 bits of the addresses that follow
  kStartLinearAddress = 0x05,      // data: the 32-bit entry point (not used here)
};

struct IntelHexRecord {
  IntelHexType type = IntelHexType::kData;
  std::uint16_t offset = 0;
  std::uint8_t length = 0;
  std::uint8_t data[255] = {};
};

// Data bytes the writer puts on one line.
inline constexpr std::uint32_t kIntelHexBytesPerLine = 32;
// The longest line the writer makes, line feed included.
inline constexpr std::size_t kIntelHexMaxLine = 1 + 2 * (4 + 255 + 1) + 1;
inline constexpr char kIntelHexEndLine[] = ":00000001FF\n";

// Parses one line (without its line end; white space after the checksum is ignored). False with
// the problem ("checksum 0x5A, expected 0xA5", "record type 06 is not supported").
bool ParseIntelHexLine(std::string_view line, IntelHexRecord& record, std::string& problem);

// Formats one record of count bytes (at most 255) with its line end into line (which must hold
// kIntelHexMaxLine characters); returns the characters written.
std::size_t FormatIntelHexLine(IntelHexType type, std::uint16_t offset, const std::uint8_t* bytes,
                               std::uint32_t count, char* line);

}  // namespace brenvale
