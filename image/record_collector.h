// Collects the data records of one program file and adds them to a chunk list in one pass.
//
// Adding records one by one costs a walk of the list each, which grows with the square of the
// record count when records arrive out of address order. The collector keeps the records in file
// order, sorts their ranges once and builds the merged chunks directly, for O(N log N) in all,
// with exactly the result of WriteAligned called for each record in turn: every record is widened
// to whole 32-bit words; a byte holds the data of the last record that covers it, else what the
// list held there, else 0xFF; ranges that meet or overlap become one chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "image/chunk_list.h"
#include "image/file_result.h"

namespace brenvale {

class RecordCollector {
 public:
  // How warnings name a record's place: "line" for text files, "offset" for the record format.
  explicit RecordCollector(const char* placeWord) : m_placeWord(placeWord) {}

  // False when the record, widened to words, would run past the top of the 32-bit address space
  // (which WriteAligned refuses too).
  static bool Fits(std::uint32_t address, std::uint32_t length);

  // Takes a record of length bytes at address, found at place in the file (a line number or byte
  // offset), and returns where its bytes go; the caller fills them before the next call. A record
  // of 0 bytes still adds its widened range. Throws std::bad_alloc when memory runs out.
  std::uint8_t* Add(std::uint32_t address, std::uint32_t length, std::uint64_t place);

  // Expected bytes in all, so that the data store grows once.
  void ExpectBytes(std::uint64_t bytes);

  // Adds every record taken to list; false when the list cannot grow, in which case the list is
  // unchanged.
  bool AddTo(CMemoryChunk& list) const;

  // Ends a read of path: adds what was taken (also after a failure, so that the list keeps what
  // the records before it added), notes the overlaps as warnings, and sets result.ok. An empty
  // result.reason means the file itself was read to its end. False when result.ok is.
  bool Finish(CMemoryChunk& list, const char* path, ReadResult& result) const;

  // Records that overlap with different data, each as one line naming both records; at most
  // `limit`, then one line with the number of the others.
  std::vector<std::string> Conflicts(std::size_t limit) const;

 private:
  struct Record {
    std::uint32_t address;
    std::uint32_t length;
    std::uint64_t dataOffset;  // where the bytes lie in m_data
    std::uint64_t place;
  };
  struct Range {
    std::uint64_t start;
    std::uint64_t end;  // up to 2^32
  };

  std::vector<std::size_t> AddressOrder() const;
  void Grow(std::size_t capacity);
  std::vector<Range> MergedRanges(const CMemoryChunk& list, const std::vector<std::size_t>& order) const;
  std::string Conflict(const Record& earlier, const Record& later, std::uint64_t at) const;

  struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
  };

  const char* m_placeWord;
  std::vector<Record> m_records;
  // The records' bytes back to back. Not a vector: that would zero every byte before the reader
  // fills it.
  std::unique_ptr<std::uint8_t, FreeBytes> m_data;
  std::size_t m_dataSize = 0;
  std::size_t m_dataCapacity = 0;
};

}  // namespace brenvale
