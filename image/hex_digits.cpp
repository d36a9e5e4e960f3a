/*
 * Builds the message for hex digits that failed to read: FirstNotHexProblem finds the first bad
 * pair, and NotHexProblem picks that pair's bad digit and names it with its column.
 */
#include "image/hex_digits.h"

#include <cstdio>

namespace brenvale {

std::string NotHexProblem(const char* digits, std::size_t column) {
  const bool firstBad = HexDigitValue(digits[0]) < 0;
  const auto c = static_cast<unsigned char>(digits[firstBad ? 0 : 1]);
  char shown[16];
  if (c >= 0x21 && c < 0x7F) {
    std::snprintf(shown, sizeof shown, "'%c'", c);
  } else {
    std::snprintf(shown, sizeof shown, "byte 0x%02X", c);
  }
  return std::string(shown) + " at column " + std::to_string(column + (firstBad ? 0 : 1)) +
         " is not a hexadecimal digit";
}

std::string FirstNotHexProblem(const char* digits, std::size_t count, std::size_t column) {
  std::uint8_t ignored = 0;
  std::size_t k = 0;
  while (k + 1 < count && ReadHexByte(digits + 2 * k, ignored)) ++k;
  return NotHexProblem(digits + 2 * k, column + 2 * k);
}

}  // namespace brenvale
