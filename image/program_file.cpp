// Program files in the record format: big-endian address and length, then the plain bytes.
#include <cstring>
#include <new>
#include <vector>

#include "platform/big_endian.h"
#include "image/chunk_list.h"
#include "image/file_handle.h"

namespace brenvale {

namespace {

// The file's size, with the position left at its start; -1 when it cannot be had.
off_t FileSize(std::FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t size = ftello(file);
  if (fseeko(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

bool ReadExactly(std::FILE* file, void* bytes, std::size_t count) {
  return std::fread(bytes, 1, count, file) == count;
}

bool WriteExactly(std::FILE* file, const void* bytes, std::size_t count) {
  return std::fwrite(bytes, 1, count, file) == count;
}

}  // namespace

// A record's bytes are read in full before the list is touched, so a record cut short (or a
// length beyond the file's end) fails without leaving half-filled bytes in the list.
bool CProgramChunk::ReadProgramFile(const char* path) {
  FileHandle file = OpenFile(path, "rb");
  if (!file) return false;
  const off_t size = FileSize(file.get());
  if (size < 0) return false;
  try {
    std::vector<std::uint8_t> record;
    off_t position = 0;
    while (position < size) {
      std::uint8_t head[8];
      if (!ReadExactly(file.get(), head, sizeof head)) return false;
      position += static_cast<off_t>(sizeof head);
      const std::uint32_t address = ReadBigEndian32(head);
      const std::uint32_t length = ReadBigEndian32(head + 4);
      if (length > size - position) return false;
      record.resize(length);
      if (!ReadExactly(file.get(), record.data(), length)) return false;
      position += length;
      std::uint8_t* target = ReservePadded(address, length, true);
      if (target == nullptr) return false;
      if (length != 0) std::memcpy(target, record.data(), length);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return CloseFile(file);
}

bool CProgramChunk::WriteProgramFile(const char* path) {
  FileHandle file = OpenFile(path, "wb");
  if (!file) return false;
  for (const ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr; chunk = GetNextChunk(chunk)) {
    std::uint8_t head[8];
    WriteBigEndian32(head, chunk->GetAddress());
    WriteBigEndian32(head + 4, chunk->GetLength());
    if (!WriteExactly(file.get(), head, sizeof head) ||
        !WriteExactly(file.get(), chunk->GetData(), chunk->GetLength())) {
      return false;
    }
  }
  return CloseFile(file);
}

}  // namespace brenvale
