#include "image/mt19937.h"

namespace brenvale {

namespace {

constexpr std::uint32_t kMiddle = 397;
constexpr std::uint32_t kMatrix = 0x9908B0DFu;
constexpr std::uint32_t kUpperBit = 0x80000000u;
constexpr std::uint32_t kLowerBits = 0x7FFFFFFFu;

std::uint32_t Temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

std::uint32_t Twist(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
  const std::uint32_t y = (upper & kUpperBit) | (lower & kLowerBits);
  return far ^ (y >> 1) ^ ((y & 1u) != 0 ? kMatrix : 0u);
}

}  // namespace

CMt19937::CMt19937(std::uint32_t seed) { SeedSingle(seed); }

CMt19937::CMt19937(std::span<const std::uint32_t> key)
    : CMt19937(static_cast<std::uint32_t>(key.size()),
               [key](std::uint32_t j) { return key[j]; }) {}

void CMt19937::SeedSingle(std::uint32_t seed) {
  m_state[0] = seed;
  for (std::uint32_t i = 1; i < kStateWords; ++i) {
    m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + i;
  }
  m_index = kStateWords;
}

// One step of the array seeding's first loop; i runs 1..623 and wraps to 1, copying the last
// word into word 0.
void CMt19937::MixKeyWord(std::uint32_t& i, std::uint32_t word) {
  m_state[i] = (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1664525u)) + word;
  if (++i >= kStateWords) {
    m_state[0] = m_state[kStateWords - 1];
    i = 1;
  }
}

void CMt19937::FinishArraySeed(std::uint32_t i) {
  for (std::uint32_t k = kStateWords - 1; k != 0; --k) {
    m_state[i] = (m_state[i] ^ ((m_state[i - 1] ^ (m_state[i - 1] >> 30)) * 1566083941u)) - i;
    if (++i >= kStateWords) {
      m_state[0] = m_state[kStateWords - 1];
      i = 1;
    }
  }
  m_state[0] = kUpperBit;
  m_index = kStateWords;
}

// Word k twists with words k + 1 and k + 397, both modulo 624. Three runs keep the modulo out of
// the loops.
void CMt19937::Regenerate() {
  std::uint32_t k = 0;
  for (; k < kStateWords - kMiddle; ++k) {
    m_state[k] = Twist(m_state[k], m_state[k + 1], m_state[k + kMiddle]);
  }
  for (; k < kStateWords - 1; ++k) {
    m_state[k] = Twist(m_state[k], m_state[k + 1], m_state[k + kMiddle - kStateWords]);
  }
  m_state[k] = Twist(m_state[k], m_state[0], m_state[kMiddle - 1]);
}

// A whole block at once: the tempering loop has no branch and no dependence from word to word,
// so the compiler can do several words per step.
void CMt19937::Refill() {
  Regenerate();
  for (std::uint32_t k = 0; k < kStateWords; ++k) m_outputs[k] = Temper(m_state[k]);
  m_index = 0;
}

}  // namespace brenvale
