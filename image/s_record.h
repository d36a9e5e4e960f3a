// Motorola S-record lines: parsing one line into a record holder, and formatting a data record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brenvale {

// Lines are read into a buffer of this size, so at most 127 characters (line end included) each.
inline constexpr std::size_t kSRecordLineBuffer = 128;
// The longest data field a line that fits the buffer can carry: count <= (127 - 4) / 2, minus the
// narrowest address (2 bytes) and the checksum. The holder takes all of it, so every line that fits
// the buffer is accepted and nothing is ever written past the holder.
inline constexpr std::size_t kSRecordMaxData = (kSRecordLineBuffer - 1 - 4) / 2 - 2 - 1;
// Data bytes per record that the writer puts on one line.
inline constexpr std::uint32_t kSRecordBytesPerLine = 16;
// The end record the writer closes every file with.
inline constexpr char kSRecordEndLine[] = "S70500000000FA\n";

// The parse result of one line. It persists from line to line: a line without data (types 0, 7,
// 8, 9) sets the length to 0 and leaves the address as the last data line set it.
struct SRecordHolder {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::uint8_t data[kSRecordMaxData] = {};
};

// Parses the n characters of one line (characters after the checksum are ignored). False for a
// line that is not an S-record of type 0, 1, 2, 3, 7, 8 or 9, is too short for its count, carries
// a wrong checksum, or does not fit the holder.
bool ParseSRecordLine(const char* line, std::size_t n, SRecordHolder& holder);

// Formats an S3 record of 1 to 16 bytes at address, with its line end; returns the characters
// written into line (which must hold kSRecordLineBuffer characters).
std::size_t FormatS3Line(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count,
                         char* line);

}  // namespace brenvale
