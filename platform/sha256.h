// SHA-256 (FIPS 180-4), for the update records' image digest. Written here rather than taken from
// a crypto library: the console program would otherwise load one at every start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brenvale {

class Sha256 {
 public:
  Sha256();
  void Add(const std::uint8_t* bytes, std::size_t count);
  // The digest of everything added; the object is spent afterwards.
  std::array<std::uint8_t, 32> Finish();
  // The digest as 64 lower-case hexadecimal digits.
  std::string FinishHex();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> m_state;
  std::array<std::uint8_t, 64> m_block{};
  std::size_t m_blockFill = 0;
  std::uint64_t m_length = 0;  // bytes added
};

}  // namespace brenvale
