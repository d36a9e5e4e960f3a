// Motorola S-record lines: parsing one line into the record holder, and formatting an S3 record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvale {

// A line may take at most 127 characters, its line feed included (a carriage return before the
// line feed is not counted).
inline constexpr std::size_t kSRecordLineBuffer = 128;
inline constexpr std::size_t kSRecordMaxLine = kSRecordLineBuffer - 1;
// The longest data field a line within the limit can carry: count <= (127 - 4) / 2, minus the
// narrowest address (2 bytes) and the checksum. The holder takes all of it, so every line within
// the limit is accepted and nothing is ever written past the holder.
inline constexpr std::size_t kSRecordMaxData = (kSRecordLineBuffer - 1 - 4) / 2 - 2 - 1;
// Data bytes per record that the writer puts on one line.
inline constexpr std::uint32_t kSRecordBytesPerLine = 16;
// The end record the writer closes every file with.
inline constexpr char kSRecordEndLine[] = "S70500000000FA\n";

enum class SRecordKind {
  kHeader,  // S0
  kData,    // S1, S2, S3
  kCount,   // S5, S6: the number of data records before it
  kEnd,     // S7, S8, S9
};

// The parse result of one line. It persists from line to line: a line without data sets the
// length to 0 and leaves the address as the last data line set it.
struct SRecordHolder {
  SRecordKind kind = SRecordKind::kHeader;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::uint32_t recordCount = 0;  // what an S5 or S6 line says
  std::uint8_t data[kSRecordMaxData] = {};
};

// Parses one line (without its line end; characters after the checksum are ignored). False with
// the problem ("record type S4 is not supported", "checksum 0x5A, expected 0xA5") for a line that
// is not a well-formed S-record of type 0, 1, 2, 3, 5, 6, 7, 8 or 9.
bool ParseSRecordLine(std::string_view line, SRecordHolder& holder, std::string& problem);

// Formats an S3 record of 1 to 16 bytes at address, with its line end; returns the characters
// written into line (which must hold kSRecordLineBuffer characters).
std::size_t FormatS3Line(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count,
                         char* line);

}  // namespace brenvale
