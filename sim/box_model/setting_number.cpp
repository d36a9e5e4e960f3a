/*
 * Parses setting texts with one digit loop for both bases: a 0x prefix picks base 16 and strips
 * two characters, anything else goes to base 10, and the limit is applied only after a full parse.
 */
#include "sim/box_model/setting_number.h"

#include <limits>

namespace brenvale::sim {
namespace {

bool HasHexPrefix(std::string_view text) {
  // Size above two, so "0x" alone is no prefix and fails as decimal on its 'x'.
  return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 is above either base, so a non-digit always fails the base check in ParseDigits.
  return 99;
}

// The digits in base, all of them, without overflow.
std::optional<std::uint64_t> ParseDigits(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int digit = DigitValue(c);
    if (digit >= static_cast<int>(base)) return std::nullopt;
    // Refuses before multiplying: in base 10, value 1844674407370955161 takes digits up to 5
    // (giving the maximum, 18446744073709551615) and refuses 6 to 9.
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> ParseSettingNumber(std::string_view text, std::uint64_t limit) {
  const std::optional<std::uint64_t> value =
      HasHexPrefix(text) ? ParseDigits(text.substr(2), 16) : ParseDigits(text, 10);
  if (!value || *value > limit) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> ParseSettingVersion(std::string_view text) {
  // Checked here because ParseSettingNumber also takes bare decimal; the 0xFFFF limit keeps the
  // narrowing cast lossless.
  if (!HasHexPrefix(text)) return std::nullopt;
  const std::optional<std::uint64_t> value = ParseSettingNumber(text, 0xFFFF);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::string VersionFormText() {
  return "a version in hexadecimal with 0x, from 0x0000 to 0xFFFF (0x2001 is version 2.0.0.1)";
}

}  // namespace brenvale::sim
