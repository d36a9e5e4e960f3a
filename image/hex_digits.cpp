#include "image/hex_digits.h"

#include <array>
#include <cstdio>

namespace brenvale {
namespace {

constexpr std::array<std::int8_t, 256> MakeDigitTable() {
  std::array<std::int8_t, 256> table{};
  for (auto& value : table) value = -1;
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    table['A' + i] = static_cast<std::int8_t>(10 + i);
    table['a' + i] = static_cast<std::int8_t>(10 + i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDigitValue = MakeDigitTable();
constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

int HexDigitValue(char c) { return kDigitValue[static_cast<unsigned char>(c)]; }

bool ReadHexByte(const char* digits, std::uint8_t& byte) {
  const int high = HexDigitValue(digits[0]);
  const int low = HexDigitValue(digits[1]);
  if ((high | low) < 0) return false;
  byte = static_cast<std::uint8_t>(high << 4 | low);
  return true;
}

char* PutHexByte(char* out, std::uint8_t byte) {
  out[0] = kDigits[byte >> 4];
  out[1] = kDigits[byte & 0x0F];
  return out + 2;
}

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

}  // namespace brenvale
