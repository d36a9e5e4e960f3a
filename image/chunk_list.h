// A sparse image of the box's 32-bit address space: address-ordered, merged chunks packed back to
// back in one growable buffer, each a header followed by its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brenvale {
namespace test {
class ChunkListAccess;
}
class RecordCollector;
struct ReadResult;
struct WriteResult;

// The header in front of each chunk's bytes. A chunk position is a pointer to one of these inside
// the list's storage; it stays valid only until the list is next changed. Chunks are packed with no
// alignment gap, so a header may lie at any byte address: the record is packed (alignment 1).
struct __attribute__((packed)) ChunkHeader {
  std::uint32_t start;  // address of the first byte
  std::uint32_t end;    // address one past the last byte; 0 stands for 2^32

  std::uint32_t GetAddress() const { return start; }
  std::uint32_t GetEndAddress() const { return end; }
  std::uint32_t GetLength() const { return end - start; }
  std::uint8_t* GetData() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* GetData() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
  // True when n bytes from address lie inside this chunk.
  bool Contains(std::uint32_t address, std::uint32_t n) const;
  // The byte for address when n bytes from it lie inside this chunk, else null.
  std::uint8_t* PointerTo(std::uint32_t address, std::uint32_t n);
};
static_assert(sizeof(ChunkHeader) == 8);
static_assert(alignof(ChunkHeader) == 1);

class CMemoryChunk {
 public:
  // How the list grows its buffer: realloc's contract, and memory that std::free releases.
  // Tests pass one that can fail, to check that a failed reservation changes nothing.
  using ReallocFunction = void* (*)(void* block, std::size_t size);
  static void* SystemRealloc(void* block, std::size_t size);

  CMemoryChunk() = default;
  explicit CMemoryChunk(ReallocFunction reallocate) : m_realloc(reallocate) {}
  // A list over the caller's buffer; it owns nothing and never grows past the buffer.
  CMemoryChunk(void* buffer, std::size_t size);
  virtual ~CMemoryChunk();
  CMemoryChunk(const CMemoryChunk&) = delete;
  CMemoryChunk& operator=(const CMemoryChunk&) = delete;

  void RemoveAll();

  std::uint8_t* Reserve(std::uint32_t address, std::uint32_t length);
  bool Write(std::uint32_t address, std::uint32_t length, const std::uint8_t* bytes);
  std::uint8_t* ReserveAligned(std::uint32_t address, std::uint32_t length);
  bool WriteAligned(std::uint32_t address, std::uint32_t length, const std::uint8_t* bytes);

  ChunkHeader* GetFirstChunk();
  const ChunkHeader* GetFirstChunk() const;
  ChunkHeader* GetNextChunk(const ChunkHeader* chunk);
  const ChunkHeader* GetNextChunk(const ChunkHeader* chunk) const;
  std::uint32_t GetTotalLength() const;

  bool IsInside(std::uint32_t address, std::uint32_t n) const;
  ChunkHeader* FindChunk(std::uint32_t address, std::uint32_t n);
  bool Overlaps(std::uint32_t address, std::uint32_t n) const;
  std::uint8_t* GetPointer(std::uint32_t address, std::uint32_t n);
  bool FillGaps();

 private:
  // Implementation details belong to the image library.
  std::uint8_t* m_storage = nullptr;
  std::uint8_t* m_areaBegin = nullptr;
  std::uint8_t* m_usedEnd = nullptr;
  std::uint8_t* m_capacityEnd = nullptr;

  bool m_fixedBuffer = false;  // the caller's buffer: never reallocated
  ReallocFunction m_realloc = SystemRealloc;

  friend class test::ChunkListAccess;
  friend class RecordCollector;  // builds a whole file's chunks in one pass
  bool Grow(std::size_t needed);
  // Adds a chunk at used end, for a caller that has made the room and knows that start lies
  // above the last chunk's end without touching it.
  std::uint8_t* AppendWithinRoom(std::uint32_t start, std::uint32_t length);
  void SwapWith(CMemoryChunk& other);

 protected:
  // ReserveAligned's widening; with keepHeldPads, pad bytes the list already held keep their
  // values and only new pad bytes become 0xFF.
  std::uint8_t* ReservePadded(std::uint32_t address, std::uint32_t length, bool keepHeldPads);
};

class CProgramChunk : public CMemoryChunk {
 public:
  CProgramChunk() = default;
  explicit CProgramChunk(ReallocFunction reallocate) : CMemoryChunk(reallocate) {}
  ~CProgramChunk() override = default;

  bool LoadContainer(const std::uint8_t* data, std::uint32_t size);
  void Descramble(const char* keyText);

  // Program files. Each read adds the file's records to the list as it stands, and after a
  // failure the list keeps what the records before the failing one added. A write replaces its
  // target only when the whole file is written (see OutputFile). The forms with a result also
  // say why a read or write failed and where (image/file_result.h).
  bool ReadProgramFile(const char* path);
  bool ReadProgramFile(const char* path, ReadResult& result);
  bool WriteProgramFile(const char* path);
  bool WriteProgramFile(const char* path, WriteResult& result);
  bool ReadSFormatFile(const char* path);
  bool ReadSFormatFile(const char* path, ReadResult& result);
  bool WriteSFormatFile(const char* path);
  bool WriteSFormatFile(const char* path, WriteResult& result);
  bool ReadIntelHexFile(const char* path, ReadResult& result);
  bool WriteIntelHexFile(const char* path, WriteResult& result);
  // A file of plain bytes, the first at baseAddress.
  bool ReadRawBinaryFile(const char* path, std::uint32_t baseAddress, ReadResult& result);
};

}  // namespace brenvale
