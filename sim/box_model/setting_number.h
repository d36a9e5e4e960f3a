// How every number in the simulated box's settings is written: the D2XX library's configuration
// file, the bulk-USB library's BRENVALE_WINUSB_SIM and brenvale-boxsim's options all read them
// here, so that one text means one value everywhere.
//
//   decimal digits          decimal ("010" is ten; no octal)
//   0x or 0X, hex digits    hexadecimal
//   anything else           refused: a sign, blanks, a suffix, an empty text, a value that
//                           does not fit
//
// A version is always written in hexadecimal with 0x (0x2001 is version 2.0.0.1): its digits
// are the version's, so bare digits would read as decimal and name another version. Bare
// digits are refused for a version rather than read either way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvale::sim {

// A number at most limit, written as above.
std::optional<std::uint64_t> ParseSettingNumber(std::string_view text, std::uint64_t limit);

// A 16-bit version word, written with 0x.
std::optional<std::uint16_t> ParseSettingVersion(std::string_view text);

// What a version must look like, for messages: "a version in hexadecimal with 0x, from 0x0000
// to 0xFFFF (0x2001 is version 2.0.0.1)".
std::string VersionFormText();

}  // namespace brenvale::sim
