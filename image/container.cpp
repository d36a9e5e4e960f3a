// The built-in image container: address-tagged records, read into the chunk list.
#include <cstring>

#include "image/chunk_list.h"
#include "platform/big_endian.h"

namespace brenvale {

// Every record is bounds-checked before the list is touched, so a record that runs past the end
// fails without reading beyond the container and without changing the list.
bool CProgramChunk::LoadContainer(const std::uint8_t* data, std::uint32_t size) {
  if (data == nullptr) return size == 0;
  std::uint32_t offset = 0;
  while (offset < size) {
    if (size - offset < 8) return false;
    const std::uint32_t address = ReadBigEndian32(data + offset);
    const std::uint32_t length = ReadBigEndian32(data + offset + 4);
    offset += 8;
    if (size - offset < length) return false;
    std::uint8_t* target = ReservePadded(address, length, true);
    if (target == nullptr) return false;
    std::memcpy(target, data + offset, length);
    offset += length;
  }
  return true;
}

}  // namespace brenvale
