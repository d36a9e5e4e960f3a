// The keystream behind CProgramChunk::Descramble, exposed for the tests.
#pragma once

#include <cstdint>

#include "image/mt19937.h"

namespace brenvale {

// Word j of the key buffer: the key text with a..z made upper case, completed from the pad table
// to (length rounded down to a multiple of 4) + 12 bytes, read as little-endian 32-bit words.
std::uint32_t KeyBufferWordCount(const char* keyText);
std::uint32_t KeyBufferWord(const char* keyText, std::uint32_t j);

// A generator seeded from the key buffer by init_by_array, before its first (discarded) output.
CMt19937 SeedKeystream(const char* keyText);

// The byte that one output contributes: the XOR of its four bytes, folded as halves and then as
// bytes (two shifts instead of three).
inline std::uint8_t FoldOutput(std::uint32_t r) {
  const std::uint32_t halves = r ^ (r >> 16);
  return static_cast<std::uint8_t>(halves ^ (halves >> 8));
}

}  // namespace brenvale
