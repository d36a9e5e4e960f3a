#include "sim/box_model/flash_memory.h"

#include <algorithm>
#include <cstring>

#include "platform/big_endian.h"
#include "sim/box_model/box_model.h"

using namespace brenvale;

namespace brenvale::sim {
namespace {

constexpr std::uint32_t kSmallBlockSize = 0x1000;  // blocks 0 and 1
constexpr std::uint32_t kLargeBlockSize = 0x2000;  // blocks 2 to 11
constexpr char kBoxDataText[] = "Corvintaler SH box data";

// Old firmware: a pattern with zeros and mixed bits and never 0xFF, so that a write over it
// without an erase shows as a fault.
std::uint8_t OldFirmwareByte(std::uint32_t address) {
  return static_cast<std::uint8_t>((address * 13u + 0x21u) % 0xF0u);
}

}  // namespace

std::uint32_t BlockStart(int block) {
  if (block <= 1) return static_cast<std::uint32_t>(block) * kSmallBlockSize;
  return 2 * kSmallBlockSize + static_cast<std::uint32_t>(block - 2) * kLargeBlockSize;
}

std::uint32_t BlockSize(int block) { return block <= 1 ? kSmallBlockSize : kLargeBlockSize; }

FlashMemory::FlashMemory(std::uint16_t oldFirmwareVersion) : m_bytes(kFlashSize) {
  for (std::uint32_t a = 0; a < kFlashSize; ++a) m_bytes[a] = OldFirmwareByte(a);
  WriteBigEndian32(&m_bytes[kImageVersionAddress],
                          std::uint32_t{kVersionTag} << 16 | oldFirmwareVersion);
  std::memcpy(&m_bytes[BlockStart(1)], kBoxDataText, sizeof kBoxDataText);
}

bool FlashMemory::EraseBlock(int block) {
  if (block < 0 || block >= kBlockCount) return false;
  const auto begin = m_bytes.begin() + BlockStart(block);
  std::fill(begin, begin + BlockSize(block), std::uint8_t{0xFF});
  return true;
}

bool FlashMemory::Contains(std::uint32_t address, std::uint32_t length) {
  return address <= kFlashSize && length <= kFlashSize - address;
}

std::uint32_t FlashMemory::Program(std::uint32_t address, const std::uint8_t* data,
                                   std::uint32_t length, std::uint32_t& firstBad) {
  std::uint32_t bad = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint8_t& cell = m_bytes[address + i];
    const auto programmed = static_cast<std::uint8_t>(cell & data[i]);
    if (programmed != data[i] && bad++ == 0) firstBad = address + i;
    cell = programmed;
  }
  return bad;
}

}  // namespace brenvale::sim
