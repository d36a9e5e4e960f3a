#include "platform/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace brenvale {

namespace {

// Five bytes hold the four characters of \xNN plus the terminating NUL.
void PutEscaped(std::string& out, unsigned char byte) {
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
  out += escaped;
}

}  // namespace

// text[at] is read unchecked, so at must be below text.size(); both callers loop only while it is.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // Leads C0 and C1 could only start overlong two-byte forms, and F5 to FF would exceed U+10FFFF,
  // so these ranges exclude them; ASCII and stray continuation bytes also return 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of text counts as invalid instead of being read past the end.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Two-byte overlongs were already excluded by the lead range. E0 80 80 decodes to 0 and is
  // overlong, ED A0 80 gives U+D800, a surrogate, and F4 90 80 80 gives U+110000, which is too
  // high.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  // The output is never shorter than the input, since each byte is either copied or widened to
  // four.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) PutEscaped(out, byte);
      else out += static_cast<char>(byte);
      ++at;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, at);
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    const bool c1Control = length == 2 && byte == 0xC2 &&
                           static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (length == 0 || c1Control) {
      // An invalid lead is escaped alone and scanning resumes at the next byte, so "\xC3(" yields
      // \xC3 followed by an intact "(".
      for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i) {
        PutEscaped(out, static_cast<unsigned char>(text[at + i]));
      }
      at += length == 0 ? 1 : length;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace brenvale

namespace brenvale {

namespace {

// Only byte values reach here, so six characters and the NUL fit in eight bytes.
void PutUnicodeEscape(std::string& out, unsigned code) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  out += escaped;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      PutUnicodeEscape(quoted, c);
      ++at;
    } else if (c < 0x80) {
      quoted += static_cast<char>(c);
      ++at;
    } else if (const std::size_t length = Utf8SequenceLength(text, at); length != 0) {
      quoted.append(text.substr(at, length));
      at += length;
    } else {
      PutUnicodeEscape(quoted, c);
      ++at;
    }
  }
  return quoted + "\"";
}

}  // namespace brenvale
