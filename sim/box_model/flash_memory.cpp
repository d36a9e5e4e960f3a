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
  // Programming only clears bits. The cells are programmed eight at a time and compared after
  // it, so that the usual case (every cell erased) costs no branch per byte.
  std::uint8_t* cells = m_bytes.data() + address;
  std::uint32_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t cell = 0;
    std::uint64_t wanted = 0;
    std::memcpy(&cell, cells + i, 8);
    std::memcpy(&wanted, data + i, 8);
    cell &= wanted;
    std::memcpy(cells + i, &cell, 8);
  }
  for (; i < length; ++i) cells[i] &= data[i];
  if (std::memcmp(cells, data, length) == 0) return 0;
  std::uint32_t bad = 0;
  for (i = 0; i < length; ++i) {
    if (cells[i] != data[i] && bad++ == 0) firstBad = address + i;
  }
  return bad;
}

}  // namespace brenvale::sim
