// MT19937, the 32-bit Mersenne Twister of Matsumoto and Nishimura, with its two published
// seedings (init_genrand and init_by_array) and its output (genrand_int32).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace brenvale {

class CMt19937 {
 public:
  static constexpr std::uint32_t kStateWords = 624;

  // init_genrand(seed).
  explicit CMt19937(std::uint32_t seed);
  // init_by_array over the words.
  explicit CMt19937(std::span<const std::uint32_t> key);
  // init_by_array over count words that wordAt(j) yields, for keys built on the fly.
  template <typename WordAt>
  CMt19937(std::uint32_t count, WordAt wordAt);

  // genrand_int32: the next tempered output. The outputs are made in blocks of 624, each time the
  // whole state regenerates, so that between blocks an output costs a load; inline, as the
  // descrambler takes one for every image byte.
  std::uint32_t Next() {
    if (m_index >= kStateWords) Refill();
    return m_outputs[m_index++];
  }

  // The next outputs, at most `most` of them and at least one (for a `most` above 0): as many as
  // the current block still holds, so that a loop over them needs no test per output.
  std::span<const std::uint32_t> NextOutputs(std::uint32_t most) {
    if (m_index >= kStateWords) Refill();
    const std::uint32_t count = std::min(most, kStateWords - m_index);
    const std::span<const std::uint32_t> outputs(m_outputs + m_index, count);
    m_index += count;
    return outputs;
  }

 private:
  void SeedSingle(std::uint32_t seed);
  void MixKeyWord(std::uint32_t& i, std::uint32_t word);
  void FinishArraySeed(std::uint32_t i);
  void Regenerate();
  void Refill();

  std::uint32_t m_state[kStateWords] = {};
  std::uint32_t m_outputs[kStateWords] = {};  // the tempered block; Next hands out m_index on
  std::uint32_t m_index = kStateWords + 1;
};

// The array seeding, step by step as published: the base seed, max(624, count) steps that mix in
// word j and j, then 623 further steps, then word 0 set to 0x80000000. An empty key mixes in 0.
template <typename WordAt>
CMt19937::CMt19937(std::uint32_t count, WordAt wordAt) {
  SeedSingle(19650218u);
  std::uint32_t i = 1;
  std::uint32_t j = 0;
  for (std::uint32_t k = count > kStateWords ? count : kStateWords; k != 0; --k) {
    MixKeyWord(i, (count != 0 ? wordAt(j) : 0u) + j);
    if (++j >= count) j = 0;
  }
  FinishArraySeed(i);
}

}  // namespace brenvale
