// Pieces of the texts the readers and writers give as their reasons.
#pragma once

#include <cstdint>
#include <string>

namespace brenvale {

// 1048584 as "1,048,584".
std::string GroupedNumber(std::uint64_t value);

// 0x5A as "0x5A", 0x1000 as "0x00001000".
std::string HexByteText(std::uint32_t value);
std::string HexAddressText(std::uint32_t value);

// The text for an errno of a failed open, read or write: "no such file", "is a directory",
// "permission denied", else the system's own text.
std::string ErrnoText(int error);

// "fw.srec: line 34: checksum 0x5A, expected 0xA5": the file, the place (a line or an offset)
// and the problem.
std::string PlaceReason(const char* path, const char* placeWord, std::uint64_t place,
                        const std::string& problem);
// "fw.srec: no such file"; the file name's control characters are escaped.
std::string FileReason(const char* path, const std::string& problem);

}  // namespace brenvale
