// Text that came from outside the program (file names, serial numbers, descriptions, library
// messages) made safe to print: a name holding "\n\x1b[31m" must not reach a terminal as
// control codes, nor split one message into two.
#pragma once

#include <string>
#include <string_view>

namespace brenvale {

// The text with every control character (C0, DEL and C1, the latter as UTF-8 encodes it) and
// every byte that is not part of valid UTF-8 written as \xNN; everything else unchanged.
std::string PrintableText(std::string_view text);

// A JSON string literal of text, quotes included. Text from devices and libraries comes in no
// known encoding: valid UTF-8 stays as it is, any other byte is taken as Latin-1, so the result
// is always valid UTF-8 JSON.
std::string JsonString(std::string_view text);

// The length of the valid UTF-8 sequence of two to four bytes that starts at text[at] (overlong
// forms, surrogates and code points above U+10FFFF are not valid), or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace brenvale
