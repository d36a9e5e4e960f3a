// The box's flash memory: twelve erase blocks of uneven size, erased bytes read 0xFF, and
// programming can only clear bits.
#pragma once

#include <cstdint>
#include <vector>

namespace brenvale::sim {

class FlashMemory {
 public:
  // Filled with the content a box leaves the factory with: an old firmware everywhere and the
  // box's own data in block 1 (none of it erased).
  explicit FlashMemory(std::uint16_t oldFirmwareVersion);

  // Sets every byte of the block to 0xFF. False for a block number outside the layout.
  bool EraseBlock(int block);

  // Whether [address, address + length) lies inside the flash.
  static bool Contains(std::uint32_t address, std::uint32_t length);

  // Programs bytes at address (which must be inside the flash): each byte becomes old AND data.
  // Returns how many bytes could not take the data because a bit would have to go from 0 to 1;
  // firstBad receives the address of the first of them.
  std::uint32_t Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length,
                        std::uint32_t& firstBad);

  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
  std::vector<std::uint8_t>& MutableBytes() { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

}  // namespace brenvale::sim
