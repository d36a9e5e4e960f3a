// Collects the data records of one program file into a chunk list, with exactly the result of
// WriteAligned called for each record in turn: every record is widened to whole 32-bit words; a
// byte holds the data of the last record that covers it, else what the list held there, else
// 0xFF; ranges that meet or overlap become one chunk.
//
// Records that arrive in address order, each above the data of the ones before and at or above
// the list's last chunk, go straight into the list: the last chunk grows or a new one follows it,
// nothing in front of it moves, and the image is held once. From the first record that does not
// (a file out of address order), the collector keeps that record and every later one in its own
// store instead: adding them one by one would cost a walk of the list each, which grows with the
// square of the record count. At the end it sorts their ranges once and builds the merged chunks
// directly, for O(N log N) in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/chunk_list.h"
#include "image/file_result.h"
#include "image/realloc_array.h"

namespace brenvale {

class RecordCollector {
 public:
  // Adds to list. placeWord is how warnings name a record's place: "line" for text files,
  // "offset" for the record format.
  RecordCollector(CMemoryChunk& list, const char* placeWord);

  // False when the record, widened to words, would run past the top of the 32-bit address space
  // (which WriteAligned refuses too). Inline: the readers ask once a record.
  static bool Fits(std::uint32_t address, std::uint32_t length) {
    const std::uint64_t end = std::uint64_t{address} + length;
    const std::uint64_t widenedLength = (end + 3) / 4 * 4 - address / 4 * 4;
    return end <= std::uint64_t{1} << 32 && widenedLength <= 0xFFFFFFFFu;
  }

  // Takes a record of length bytes at address, found at place in the file (a line number or byte
  // offset), and returns where its bytes go; the caller fills them before the next call. A record
  // of 0 bytes still adds its widened range. Throws std::bad_alloc when memory runs out; the
  // list then holds the records before it that went straight into it.
  std::uint8_t* Add(std::uint32_t address, std::uint32_t length, std::uint64_t place);

  // Takes back the record the last Add took, as if it had never come: for a reader whose read of
  // the record's bytes failed after Add.
  void Withdraw();

  // Expected bytes in all, so that the list grows once.
  void ExpectBytes(std::uint64_t bytes);

  // Ends a read of path: adds the records kept apart (also after a failure, so that the list
  // keeps what the records before it added), notes the overlaps as warnings, and sets result.ok.
  // An empty result.reason means the file itself was read to its end. False when result.ok is.
  // When the kept records cannot be added for want of memory, the list keeps only the records
  // that went straight into it.
  bool Finish(const char* path, ReadResult& result);

 private:
  // Where a record's bytes lie is not kept (a long file out of order holds many records): a
  // streamed record's are in the list at its address, a kept record's in m_data after those of
  // the kept records before it.
  struct Record {
    std::uint32_t address;
    std::uint32_t length;
    std::uint64_t place;
  };
  struct Range {
    std::uint64_t start;
    std::uint64_t end;  // up to 2^32
  };
  // A record's index in its low 32 bits, its address above them.
  using OrderKey = std::uint64_t;

  // What the last Add changed, for Withdraw. The last chunk always ends at the list's used end,
  // so the used end before it also gives that chunk's end before it.
  struct LastAdd {
    std::size_t records = 0;         // records noted before it
    std::uint32_t joinedLength = 0;  // the length of the record it joined, before it did
    std::size_t dataSize = 0;
    std::size_t usedEnd = 0;  // the list's used end, from its area
    std::size_t lastChunk = 0;
    std::uint64_t streamedEnd = 0;
    // Bytes the list held that its data covers (at most 3: see Stream), from the list's area.
    std::size_t heldAt = 0;
    std::uint32_t heldCount = 0;
    std::uint8_t held[3] = {};
  };

  ChunkHeader* LastChunk() const {
    if (m_lastChunk == kNoChunk) return nullptr;
    return reinterpret_cast<ChunkHeader*>(m_list.m_areaBegin + m_lastChunk);
  }
  void RememberState();
  std::uint8_t* Stream(std::uint32_t address, std::uint32_t length);
  void MakeListRoom(std::size_t needed);
  void Note(std::uint32_t address, std::uint32_t length, std::uint64_t place, bool streamed);
  std::vector<const std::uint8_t*> RecordBytes() const;

  std::vector<OrderKey> AddressOrder() const;
  template <typename Visit>
  void VisitInAddressOrder(const std::vector<OrderKey>& order, Visit visit) const;
  std::vector<Range> MergedRanges(const std::vector<OrderKey>& order) const;
  bool AddKeptRecords(const std::vector<OrderKey>& order);
  // Records that overlap with different data, each as one line naming both records; at most
  // `limit`, then one line with the number of the others.
  std::vector<std::string> Conflicts(const std::vector<OrderKey>& order, std::size_t limit) const;
  std::string Conflict(const Record& earlier, const Record& later, std::uint64_t at) const;

  CMemoryChunk& m_list;
  const char* m_placeWord;
  // In file order; a record that continues the previous one's bytes joins it.
  ReallocArray<Record> m_records;
  // True while every record starts below the one before it, as in a file written from the top
  // down: address order is then the reverse of file order, with nothing to sort.
  bool m_descending = true;

  // Records [0, m_streamed) went straight into the list. m_streaming ends at the first record
  // that cannot; m_streamedEnd is the end of the data streamed so far and m_lastChunk where the
  // list's last chunk lies in its area (kNoChunk while it has none).
  static constexpr std::size_t kNoChunk = static_cast<std::size_t>(-1);
  bool m_streaming;
  std::size_t m_streamed = 0;
  std::uint64_t m_streamedEnd = 0;
  std::size_t m_lastChunk = kNoChunk;
  LastAdd m_lastAdd;

  ReallocArray<std::uint8_t> m_data;  // the bytes of the records kept apart, back to back
};

}  // namespace brenvale
