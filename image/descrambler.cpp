// The descrambler: an MT19937 keystream seeded from the key text, folded into one byte per
// output and XORed over the chunk list's bytes.
#include "image/descrambler.h"

#include <cstring>
#include <span>

#include "image/chunk_list.h"
#include "platform/config.h"

namespace brenvale {
namespace {

constexpr std::uint32_t kPadBytes = sizeof(config::kPadTable);
static_assert(kPadBytes == 12, "the key buffer is completed from a 12-byte pad table");

std::uint32_t KeyTextLength(const char* keyText) {
  return keyText != nullptr ? static_cast<std::uint32_t>(std::strlen(keyText)) : 0;
}

std::uint8_t KeyBufferByte(const char* keyText, std::uint32_t length, std::uint32_t i) {
  if (i >= length) return config::kPadTable[i - length];
  const auto byte = static_cast<std::uint8_t>(keyText[i]);
  return byte >= 'a' && byte <= 'z' ? static_cast<std::uint8_t>(byte - 0x20) : byte;
}

std::uint32_t WordCountFor(std::uint32_t length) { return (length / 4 * 4 + kPadBytes) / 4; }

std::uint32_t WordAt(const char* keyText, std::uint32_t length, std::uint32_t j) {
  std::uint32_t word = 0;
  for (std::uint32_t b = 0; b < 4; ++b) {
    word |= std::uint32_t{KeyBufferByte(keyText, length, 4 * j + b)} << (8 * b);
  }
  return word;
}

}  // namespace

std::uint32_t KeyBufferWordCount(const char* keyText) {
  return WordCountFor(KeyTextLength(keyText));
}

std::uint32_t KeyBufferWord(const char* keyText, std::uint32_t j) {
  return WordAt(keyText, KeyTextLength(keyText), j);
}

// The key buffer's words are computed as the seeding asks for them, so a key text of any length
// needs no buffer at all and nothing is allocated. The length is taken once: the seeding asks
// for at least 624 words.
CMt19937 SeedKeystream(const char* keyText) {
  const std::uint32_t length = KeyTextLength(keyText);
  return CMt19937(WordCountFor(length),
                  [keyText, length](std::uint32_t j) { return WordAt(keyText, length, j); });
}

void CProgramChunk::Descramble(const char* keyText) {
  CMt19937 keystream = SeedKeystream(keyText);
  keystream.Next();  // the first output is discarded
  for (ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr; chunk = GetNextChunk(chunk)) {
    std::uint8_t* byte = chunk->GetData();
    for (std::uint32_t left = chunk->GetLength(); left != 0;) {
      const std::span<const std::uint32_t> outputs = keystream.NextOutputs(left);
      for (const std::uint32_t output : outputs) *byte++ ^= FoldOutput(output);
      left -= static_cast<std::uint32_t>(outputs.size());
    }
  }
}

}  // namespace brenvale
