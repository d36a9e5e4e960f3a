/*
 * Builds the pieces of reason texts: numbers with thousands commas, hexadecimal bytes and
 * addresses, errno texts, and reasons that begin with the file's name and an optional place.
 */
#include "image/reason_text.h"

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "platform/printable_text.h"

namespace brenvale {

std::string GroupedNumber(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Commas go in from the right every three digits: for 1048584, at 7 one goes at 4, at 4 one goes
  // at 1, giving "1,048,584".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string HexByteText(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string HexAddressText(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string PlaceReason(const char* path, const char* placeWord, std::uint64_t place,
                        const std::string& problem) {
  return FileReason(path, std::string(placeWord) + " " + GroupedNumber(place) + ": " + problem);
}

std::string FileReason(const char* path, const std::string& problem) {
  return (path != nullptr ? PrintableText(path) : std::string("(no file)")) + ": " + problem;
}

std::string ErrnoText(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case EISDIR: return "is a directory";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOSPC: return "no space left on device";
    case ENOMEM: return "out of memory";
    default: break;
  }
  std::string text = std::strerror(error);
  // Only the first letter is lowered, so the system's text reads on after a prefix such as "read
  // error: ".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace brenvale
