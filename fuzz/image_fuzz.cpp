// libFuzzer target for the image readers and the chunk list. The first input byte picks the
// target; the rest is its input:
//   0  LoadContainer, then Descramble
//   1  ReadSFormatFile
//   2  ReadProgramFile
//   3  a run of chunk list operations, with the list's invariants checked after each one
//   4  ReadIntelHexFile
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/chunk_list.h"
#include "image/file_result.h"

using namespace brenvale;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Chunks ascend, never touch, and the total is the sum of their lengths.
void CheckInvariants(const CMemoryChunk& list) {
  std::uint64_t previousEnd = 0;
  bool first = true;
  std::uint32_t total = 0;
  for (const ChunkHeader* c = list.GetFirstChunk(); c != nullptr; c = list.GetNextChunk(c)) {
    const std::uint64_t end = std::uint64_t{c->GetAddress()} + c->GetLength();
    Check(first || c->GetAddress() > previousEnd);
    Check(end <= (std::uint64_t{1} << 32));
    previousEnd = end;
    first = false;
    total += c->GetLength();
  }
  Check(total == list.GetTotalLength());
}

// Runs a reader on the bytes through an in-memory file.
template <typename Reader>
void ReadThroughFile(const std::uint8_t* data, std::size_t size, Reader read) {
  const int fd = memfd_create("image-fuzz", 0);
  if (fd < 0) return;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    CProgramChunk image;
    read(image, path);
    CheckInvariants(image);
  }
  close(fd);
}

std::uint32_t Take32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) value = (value << 8) | *data;
  return value;
}

// From the lowest start to the highest end: what FillGaps would allocate.
std::uint64_t Span(const CMemoryChunk& list) {
  const ChunkHeader* first = list.GetFirstChunk();
  if (first == nullptr) return 0;
  const ChunkHeader* last = first;
  for (const ChunkHeader* c = first; c != nullptr; c = list.GetNextChunk(c)) last = c;
  return std::uint64_t{last->GetAddress()} + last->GetLength() - first->GetAddress();
}

void RunOperations(const std::uint8_t* data, std::size_t size) {
  CMemoryChunk list;
  static std::uint8_t source[1 << 12];
  while (size >= 5) {
    const std::uint8_t op = *data++;
    --size;
    const std::uint32_t address = Take32(data, size);
    const std::uint32_t length = size > 0 ? (std::uint32_t{*data++} << 4) | (op >> 4) : 0;
    if (size > 0) --size;
    switch (op % 6) {
      case 0: if (std::uint8_t* p = list.Reserve(address, length)) std::memset(p, op, length); break;
      case 1: list.Write(address, length, source); break;
      case 2: if (std::uint8_t* p = list.ReserveAligned(address, length)) std::memset(p, op, length); break;
      case 3: list.WriteAligned(address, length, source); break;
      case 4: if (Span(list) < (1u << 20)) list.FillGaps(); break;
      case 5: list.RemoveAll(); break;
    }
    CheckInvariants(list);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t target = data[0] % 5;
  ++data;
  --size;
  switch (target) {
    case 0: {
      CProgramChunk image;
      if (image.LoadContainer(data, static_cast<std::uint32_t>(size))) image.Descramble("fuzz");
      CheckInvariants(image);
      break;
    }
    case 1:
      ReadThroughFile(data, size, [](CProgramChunk& image, const char* path) { image.ReadSFormatFile(path); });
      break;
    case 2:
      ReadThroughFile(data, size, [](CProgramChunk& image, const char* path) { image.ReadProgramFile(path); });
      break;
    case 4:
      ReadThroughFile(data, size, [](CProgramChunk& image, const char* path) {
        ReadResult result;
        image.ReadIntelHexFile(path, result);
      });
      break;
    default:
      RunOperations(data, size);
      break;
  }
  return 0;
}
