// MT19937, the 32-bit Mersenne Twister of Matsumoto and Nishimura, with its two published
// seedings (init_genrand and init_by_array) and its output (genrand_int32).
#pragma once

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

  // genrand_int32: the next tempered output; the whole state regenerates every 624 outputs.
  std::uint32_t Next();

 private:
  void SeedSingle(std::uint32_t seed);
  void MixKeyWord(std::uint32_t& i, std::uint32_t word);
  void FinishArraySeed(std::uint32_t i);
  void Regenerate();

  std::uint32_t m_state[kStateWords] = {};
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
