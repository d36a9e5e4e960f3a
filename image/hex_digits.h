// Hexadecimal digits as the text formats carry them: either case on reading, upper case on writing.
//
// Reading and writing go through these once for every byte of a text file, so they are table
// look-ups defined here, where the codecs' loops can inline them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace brenvale {
namespace hex_tables {

inline constexpr std::uint8_t kNotADigit = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDigitValues() {
  std::array<std::uint8_t, 256> values{};
  for (auto& value : values) value = kNotADigit;
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['A' + i] = static_cast<std::uint8_t>(10 + i);
    values['a' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return values;
}

// Every byte's two upper-case digits.
constexpr std::array<std::array<char, 2>, 256> MakeBytePairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (int byte = 0; byte < 256; ++byte) pairs[byte] = {kDigits[byte >> 4], kDigits[byte & 0x0F]};
  return pairs;
}

inline constexpr std::array<std::uint8_t, 256> kDigitValue = MakeDigitValues();
inline constexpr std::array<std::array<char, 2>, 256> kBytePairs = MakeBytePairs();

inline std::uint8_t ValueOf(char c) { return kDigitValue[static_cast<unsigned char>(c)]; }

}  // namespace hex_tables

// The value of a hexadecimal digit, or -1 for any other character.
inline int HexDigitValue(char c) {
  const std::uint8_t value = hex_tables::ValueOf(c);
  return value == hex_tables::kNotADigit ? -1 : value;
}

// The byte whose two digits begin at digits; false when either is not a hexadecimal digit.
inline bool ReadHexByte(const char* digits, std::uint8_t& byte) {
  const unsigned high = hex_tables::ValueOf(digits[0]);
  const unsigned low = hex_tables::ValueOf(digits[1]);
  if ((high | low) > 0x0F) return false;
  byte = static_cast<std::uint8_t>(high << 4 | low);
  return true;
}

// The count bytes whose 2 * count digits begin at digits; false when any of them is not a
// hexadecimal digit (bytes then holds no meaningful values). The loop tests nothing until it
// ends: a non-digit's value (0xFF) leaves its mark in the OR of all values.
inline bool ReadHexBytes(const char* digits, std::size_t count, std::uint8_t* bytes) {
  unsigned all = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned high = hex_tables::ValueOf(digits[2 * k]);
    const unsigned low = hex_tables::ValueOf(digits[2 * k + 1]);
    all |= high | low;
    bytes[k] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return all <= 0x0F;
}

// Writes a byte as two upper-case digits; returns the position after them.
inline char* PutHexByte(char* out, std::uint8_t byte) {
  std::memcpy(out, hex_tables::kBytePairs[byte].data(), 2);
  return out + 2;
}

// "'G' at column 9 is not a hexadecimal digit", for the first bad one of two digits at column.
std::string NotHexProblem(const char* digits, std::size_t column);

// NotHexProblem for the first bad pair among count pairs of digits whose first digit stands at
// column; a pair ends up here only when ReadHexBytes has refused them.
std::string FirstNotHexProblem(const char* digits, std::size_t count, std::size_t column);

}  // namespace brenvale
