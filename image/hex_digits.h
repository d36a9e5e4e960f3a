// Hexadecimal digits as the text formats carry them: either case on reading, upper case on writing.
#pragma once

#include <cstdint>
#include <string>

namespace brenvale {

// The value of a hexadecimal digit, or -1 for any other character.
int HexDigitValue(char c);

// The byte whose two digits begin at digits; false when either is not a hexadecimal digit.
bool ReadHexByte(const char* digits, std::uint8_t& byte);

// Writes a byte as two upper-case digits; returns the position after them.
char* PutHexByte(char* out, std::uint8_t byte);

// "'G' at column 9 is not a hexadecimal digit", for the first bad one of two digits at column.
std::string NotHexProblem(const char* digits, std::size_t column);

}  // namespace brenvale
