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

// A character's digit value as the low half of a byte and as the high half, or kNotADigit: the OR
// of the two halves of a byte is above 0xFF exactly when either character is not a digit.
inline constexpr std::uint16_t kNotADigit = 0x100;

constexpr std::array<std::uint16_t, 256> MakeHalves(int shift) {
  std::array<std::uint16_t, 256> halves{};
  for (auto& half : halves) half = kNotADigit;
  for (int i = 0; i < 10; ++i) halves['0' + i] = static_cast<std::uint16_t>(i << shift);
  for (int i = 0; i < 6; ++i) {
    halves['A' + i] = static_cast<std::uint16_t>((10 + i) << shift);
    halves['a' + i] = static_cast<std::uint16_t>((10 + i) << shift);
  }
  return halves;
}

// Every byte's two upper-case digits.
constexpr std::array<std::array<char, 2>, 256> MakeBytePairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (int byte = 0; byte < 256; ++byte) pairs[byte] = {kDigits[byte >> 4], kDigits[byte & 0x0F]};
  return pairs;
}

inline constexpr std::array<std::uint16_t, 256> kLowHalf = MakeHalves(0);
inline constexpr std::array<std::uint16_t, 256> kHighHalf = MakeHalves(4);
inline constexpr std::array<std::array<char, 2>, 256> kBytePairs = MakeBytePairs();

// The byte two digits give, or a value above 0xFF when either is not a digit.
inline unsigned PairValue(const char* digits) {
  return kHighHalf[static_cast<unsigned char>(digits[0])] |
         kLowHalf[static_cast<unsigned char>(digits[1])];
}

}  // namespace hex_tables

// The value of a hexadecimal digit, or -1 for any other character.
inline int HexDigitValue(char c) {
  const unsigned value = hex_tables::kLowHalf[static_cast<unsigned char>(c)];
  return value == hex_tables::kNotADigit ? -1 : static_cast<int>(value);
}

// The byte whose two digits begin at digits; false when either is not a hexadecimal digit.
inline bool ReadHexByte(const char* digits, std::uint8_t& byte) {
  const unsigned value = hex_tables::PairValue(digits);
  if (value > 0xFF) return false;
  byte = static_cast<std::uint8_t>(value);
  return true;
}

// The count bytes whose 2 * count digits begin at digits, and their sum for the checksum; false
// when any of them is not a hexadecimal digit (bytes and sum then mean nothing). The loop tests
// nothing until it ends: a non-digit leaves its mark in the OR of all values.
inline bool ReadHexBytes(const char* digits, std::size_t count, std::uint8_t* bytes,
                         unsigned& sum) {
  unsigned all = 0;
  unsigned total = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const unsigned value = hex_tables::PairValue(digits + 2 * k);
    all |= value;
    total += value;
    bytes[k] = static_cast<std::uint8_t>(value);
  }
  sum = total;
  return all <= 0xFF;
}

// Writes a byte as two upper-case digits; returns the position after them.
inline char* PutHexByte(char* out, std::uint8_t byte) {
  std::memcpy(out, hex_tables::kBytePairs[byte].data(), 2);
  return out + 2;
}

// "'G' at column 9 is not a hexadecimal digit", for the first bad one of two digits at column.
std::string NotHexProblem(const char* digits, std::size_t column);

// NotHexProblem for the first bad pair among count pairs of digits (ones that ReadHexBytes
// refused) whose first digit stands at column.
std::string FirstNotHexProblem(const char* digits, std::size_t count, std::size_t column);

}  // namespace brenvale
