#include "image/record_collector.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "image/reason_text.h"

namespace brenvale {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

std::uint64_t WordStart(std::uint64_t address) { return address / 4 * 4; }
std::uint64_t WordEnd(std::uint64_t address) { return (address + 3) / 4 * 4; }

// The end of a chunk as a 64-bit address, so that an end of 0 reads as 2^32.
std::uint64_t EndOf(const ChunkHeader* chunk) {
  return std::uint64_t{chunk->GetAddress()} + chunk->GetLength();
}

// Sets the bytes for addresses from to to (exclusive) in chunk to 0xFF.
void FillPad(ChunkHeader* chunk, std::uint64_t from, std::uint64_t to) {
  if (from < to) {
    std::memset(chunk->GetData() + (from - chunk->GetAddress()), 0xFF,
                static_cast<std::size_t>(to - from));
  }
}

std::size_t IndexOf(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

}  // namespace

// A list over the caller's buffer cannot grow: its records are all kept apart, and the merge
// gives it storage of its own.
RecordCollector::RecordCollector(CMemoryChunk& list, const char* placeWord)
    : m_list(list), m_placeWord(placeWord), m_streaming(!list.m_fixedBuffer) {
  for (const ChunkHeader* chunk = list.GetFirstChunk(); chunk != nullptr;
       chunk = list.GetNextChunk(chunk)) {
    m_lastChunk = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(chunk) - list.m_areaBegin);
  }
}

void RecordCollector::ExpectBytes(std::uint64_t bytes) {
  // Only a hint: where it cannot be had, the list grows as the records come.
  if (m_streaming && bytes <= std::numeric_limits<std::size_t>::max() / 2) {
    m_list.Grow(static_cast<std::size_t>(bytes));
  }
}

std::uint8_t* RecordCollector::Add(std::uint32_t address, std::uint32_t length,
                                   std::uint64_t place) {
  RememberState();
  // A record of 0 bytes at 0 adds nothing; repeats of one at the same address add no more.
  if (length == 0 && (address == 0 || (!m_records.empty() && m_records.back().length == 0 &&
                                       m_records.back().address == address))) {
    return m_data.data();
  }
  m_records.MakeRoom(1);  // so that noting the record cannot fail once the list has changed
  if (m_streaming) {
    if (std::uint8_t* bytes = Stream(address, length)) {
      Note(address, length, place, true);
      return bytes;
    }
    m_streaming = false;
  }
  std::uint8_t* bytes = m_data.Extend(length);
  Note(address, length, place, false);
  return bytes;
}

void RecordCollector::RememberState() {
  m_lastAdd.records = m_records.size();
  m_lastAdd.joinedLength = m_records.empty() ? 0 : m_records.back().length;
  m_lastAdd.dataSize = m_data.size();
  m_lastAdd.usedEnd = static_cast<std::size_t>(m_list.m_usedEnd - m_list.m_areaBegin);
  m_lastAdd.lastChunk = m_lastChunk;
  m_lastAdd.streamedEnd = m_streamedEnd;
  m_lastAdd.heldCount = 0;
}

void RecordCollector::Withdraw() {
  const LastAdd& before = m_lastAdd;
  if (before.heldCount != 0) {
    std::memcpy(m_list.m_areaBegin + before.heldAt, before.held, before.heldCount);
  }
  m_list.m_usedEnd = m_list.m_areaBegin + before.usedEnd;
  m_lastChunk = before.lastChunk;
  if (ChunkHeader* chunk = LastChunk()) {
    const std::size_t bytes = before.usedEnd - (m_lastChunk + sizeof(ChunkHeader));
    chunk->end = static_cast<std::uint32_t>(chunk->GetAddress() + bytes);  // 2^32 becomes 0
  }
  m_streamedEnd = before.streamedEnd;
  m_data.Shrink(before.dataSize);
  m_records.Shrink(before.records);
  if (!m_records.empty()) m_records.back().length = before.joinedLength;
  m_streamed = std::min(m_streamed, m_records.size());
}

// Room behind the list's used end for needed more bytes. The list grows by at least what it
// holds, so that a file read record by record moves the list a logarithmic number of times.
void RecordCollector::MakeListRoom(std::size_t needed) {
  if (static_cast<std::size_t>(m_list.m_capacityEnd - m_list.m_usedEnd) >= needed) return;
  const auto used = static_cast<std::size_t>(m_list.m_usedEnd - m_list.m_areaBegin);
  if (!m_list.Grow(std::max(needed, used)) && !m_list.Grow(needed)) throw std::bad_alloc();
}

// WriteAligned's result for a record that lies above the data streamed so far and whose word
// range starts at or above the last chunk's start: that chunk grows to take it (where the range
// meets or overlaps it) or a new chunk follows it. Pad bytes the list held keep their values and
// new ones are 0xFF, as WriteAligned leaves them. Null for any other record, and for one whose
// data would cover more than the last 3 bytes the list holds (only a list that held bytes before
// the read has more to cover; Withdraw keeps what is covered).
std::uint8_t* RecordCollector::Stream(std::uint32_t address, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{address} + length;
  const std::uint64_t start = WordStart(address);
  const std::uint64_t widenedEnd = WordEnd(end);
  if (address < m_streamedEnd) return nullptr;

  ChunkHeader* chunk = LastChunk();
  std::uint64_t newFrom = 0;  // the first address the list did not hold
  if (chunk != nullptr && start >= chunk->GetAddress() && start <= EndOf(chunk)) {
    newFrom = EndOf(chunk);
    if (address + std::uint64_t{sizeof m_lastAdd.held} < newFrom) return nullptr;
    if (address < newFrom) {
      m_lastAdd.heldCount = static_cast<std::uint32_t>(std::min(end, newFrom) - address);
      m_lastAdd.heldAt = m_lastChunk + sizeof(ChunkHeader) + (address - chunk->GetAddress());
      std::memcpy(m_lastAdd.held, m_list.m_areaBegin + m_lastAdd.heldAt, m_lastAdd.heldCount);
    }
    if (widenedEnd > newFrom) {
      const auto added = static_cast<std::size_t>(widenedEnd - newFrom);
      MakeListRoom(added);
      chunk = LastChunk();
      chunk->end = static_cast<std::uint32_t>(widenedEnd);  // 2^32 becomes 0
      m_list.m_usedEnd += added;
    }
  } else if (chunk == nullptr || start > EndOf(chunk)) {
    MakeListRoom(sizeof(ChunkHeader) + static_cast<std::size_t>(widenedEnd - start));
    m_lastChunk = static_cast<std::size_t>(m_list.m_usedEnd - m_list.m_areaBegin);
    m_list.AppendWithinRoom(static_cast<std::uint32_t>(start),
                            static_cast<std::uint32_t>(widenedEnd - start));
    chunk = LastChunk();
    newFrom = start;
  } else {
    return nullptr;
  }
  FillPad(chunk, newFrom, address);
  FillPad(chunk, std::max(newFrom, end), widenedEnd);
  m_streamedEnd = end;
  return chunk->GetData() + (address - chunk->GetAddress());
}

// Notes the record; one that continues the previous one's bytes in the same store (streamed, or
// kept apart) joins it: an ordered file becomes one run.
void RecordCollector::Note(std::uint32_t address, std::uint32_t length, std::uint64_t place,
                           bool streamed) {
  if (!m_records.empty() && length != 0 && (streamed || m_records.size() > m_streamed)) {
    Record& last = m_records.back();
    if (last.length != 0 && std::uint64_t{last.address} + last.length == address &&
        Fits(last.address, last.length + length) &&
        std::uint64_t{last.length} + length <= std::numeric_limits<std::uint32_t>::max()) {
      last.length += length;
      return;
    }
  }
  if (!m_records.empty() && address >= m_records.back().address) m_descending = false;
  m_records.push_back({address, length, place});
  if (streamed) m_streamed = m_records.size();
}

// The first byte of every record. The streamed records lie in address order, as the list's
// chunks do, so one walk of both finds them all.
std::vector<const std::uint8_t*> RecordCollector::RecordBytes() const {
  std::vector<const std::uint8_t*> bytes(m_records.size());
  const ChunkHeader* chunk = m_list.GetFirstChunk();
  for (std::size_t i = 0; i < m_streamed; ++i) {
    const std::uint32_t address = m_records[i].address;
    while (EndOf(chunk) < std::uint64_t{address} + m_records[i].length) chunk = m_list.GetNextChunk(chunk);
    bytes[i] = chunk->GetData() + (address - chunk->GetAddress());
  }
  const std::uint8_t* kept = m_data.data();
  for (std::size_t i = m_streamed; i < m_records.size(); ++i) {
    bytes[i] = kept;
    kept += m_records[i].length;
  }
  return bytes;
}

// Record indexes by address; records at the same address stay in file order. Every key is
// unique, so a plain sort of integers gives that order. An index fits in 32 bits: each record
// takes at least 8 bytes of a file of at most 16 GiB. Records in descending order need no keys.
std::vector<RecordCollector::OrderKey> RecordCollector::AddressOrder() const {
  if (m_descending) return {};
  std::vector<OrderKey> order(m_records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = OrderKey{m_records[i].address} << 32 | i;
  std::sort(order.begin(), order.end());
  return order;
}

// Calls visit(index) for every record in the address order that AddressOrder gave.
template <typename Visit>
void RecordCollector::VisitInAddressOrder(const std::vector<OrderKey>& order, Visit visit) const {
  if (m_descending) {
    for (std::size_t i = m_records.size(); i-- > 0;) visit(i);
  } else {
    for (const OrderKey key : order) visit(IndexOf(key));
  }
}

// The chunks the list will hold: its own chunks and the word ranges of the records kept apart,
// merged where they meet or overlap. An empty range at address 0 adds nothing, as in Reserve.
std::vector<RecordCollector::Range> RecordCollector::MergedRanges(
    const std::vector<OrderKey>& order) const {
  std::vector<Range> ranges;
  auto add = [&ranges](Range range) {
    if (!ranges.empty() && range.start <= ranges.back().end) {
      ranges.back().end = std::max(ranges.back().end, range.end);
    } else {
      ranges.push_back(range);
    }
  };
  const ChunkHeader* chunk = m_list.GetFirstChunk();
  auto addChunksFrom = [&](std::uint64_t upTo) {
    for (; chunk != nullptr && chunk->GetAddress() <= upTo; chunk = m_list.GetNextChunk(chunk)) {
      add({chunk->GetAddress(), EndOf(chunk)});
    }
  };
  VisitInAddressOrder(order, [&](std::size_t index) {
    if (index < m_streamed) return;  // already in the list
    const Record& record = m_records[index];
    const Range range{WordStart(record.address), WordEnd(std::uint64_t{record.address} + record.length)};
    addChunksFrom(range.start);
    if (range.end != 0) add(range);
  });
  addChunksFrom(kAddressSpace);
  return ranges;
}

// Builds the list anew: what it held, then the kept records' data in file order (the last one
// wins); false, with the list unchanged, when the new list cannot be had.
bool RecordCollector::AddKeptRecords(const std::vector<OrderKey>& order) {
  const std::vector<Range> ranges = MergedRanges(order);
  std::size_t room = 0;
  for (const Range& range : ranges) room += sizeof(ChunkHeader) + (range.end - range.start);
  CMemoryChunk built(m_list.m_realloc);
  if (!built.Grow(room)) return false;
  std::vector<std::uint8_t*> bytes(ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto length = static_cast<std::uint32_t>(ranges[i].end - ranges[i].start);
    bytes[i] = built.AppendWithinRoom(static_cast<std::uint32_t>(ranges[i].start), length);
    std::memset(bytes[i], 0xFF, length);
  }
  // The byte for address inside the built chunk that holds it.
  auto byteFor = [&](std::uint64_t address) {
    const auto holder = std::upper_bound(ranges.begin(), ranges.end(), address,
                                         [](std::uint64_t a, const Range& r) { return a < r.start; }) - 1;
    return bytes[static_cast<std::size_t>(holder - ranges.begin())] + (address - holder->start);
  };
  for (const ChunkHeader* chunk = m_list.GetFirstChunk(); chunk != nullptr;
       chunk = m_list.GetNextChunk(chunk)) {
    if (chunk->GetLength() != 0) {
      std::memcpy(byteFor(chunk->GetAddress()), chunk->GetData(), chunk->GetLength());
    }
  }
  const std::uint8_t* kept = m_data.data();
  for (std::size_t i = m_streamed; i < m_records.size(); ++i) {
    const Record& record = m_records[i];
    if (record.length != 0) std::memcpy(byteFor(record.address), kept, record.length);
    kept += record.length;
  }
  m_list.SwapWith(built);
  m_lastChunk = kNoChunk;  // nothing streams after the merge
  return true;
}

// Records that went straight into the list never overlap one another, so only a file with
// records kept apart can hold overlaps, and only such records need the merge. The overlaps are
// found first, while the streamed records' bytes still stand in the list as they were read.
bool RecordCollector::Finish(const char* path, ReadResult& result) {
  constexpr std::size_t kWarningLimit = 10;
  if (m_streamed < m_records.size()) {
    const std::vector<OrderKey> order = AddressOrder();
    result.warnings = Conflicts(order, kWarningLimit);
    if (!AddKeptRecords(order) && result.reason.empty()) {
      result.reason = FileReason(path, "out of memory");
    }
  }
  result.ok = result.reason.empty();
  return result.ok;
}

std::string RecordCollector::Conflict(const Record& earlier, const Record& later,
                                      std::uint64_t at) const {
  auto place = [this](const Record& record) {
    return std::string(m_placeWord) + " " + GroupedNumber(record.place);
  };
  return "records at " + HexAddressText(earlier.address) + " (" + place(earlier) + ") and " +
         HexAddressText(later.address) + " (" + place(later) +
         ") overlap with different data, first at " +
         HexAddressText(static_cast<std::uint32_t>(at)) + "; the bytes of " + place(later) +
         " are kept";
}

// A sweep in address order against the record reaching furthest so far finds the records that
// overlap; only then are their bytes looked up and compared.
std::vector<std::string> RecordCollector::Conflicts(const std::vector<OrderKey>& order,
                                                    std::size_t limit) const {
  struct Overlap {
    std::size_t record;
    std::size_t reach;  // the record reaching furthest before it
    std::uint64_t end;  // where the overlap ends
  };
  std::vector<Overlap> overlaps;
  const std::size_t none = m_records.size();
  std::size_t reach = none;
  std::uint64_t reachEnd = 0;
  VisitInAddressOrder(order, [&](std::size_t index) {
    const Record& record = m_records[index];
    if (record.length == 0) return;
    const std::uint64_t end = std::uint64_t{record.address} + record.length;
    if (reach != none && record.address < reachEnd) overlaps.push_back({index, reach, std::min(end, reachEnd)});
    if (reach == none || end > reachEnd) {
      reach = index;
      reachEnd = end;
    }
  });
  std::vector<std::string> conflicts;
  if (overlaps.empty()) return conflicts;

  const std::vector<const std::uint8_t*> bytes = RecordBytes();
  std::size_t others = 0;
  for (const Overlap& overlap : overlaps) {
    const Record& record = m_records[overlap.record];
    const Record& other = m_records[overlap.reach];
    const std::uint8_t* mine = bytes[overlap.record];
    const std::uint8_t* theirs = bytes[overlap.reach] + (record.address - other.address);
    const auto count = static_cast<std::size_t>(overlap.end - record.address);
    const auto [differs, ignored] = std::mismatch(mine, mine + count, theirs);
    if (differs == mine + count) continue;
    const std::uint64_t at = record.address + static_cast<std::uint64_t>(differs - mine);
    if (conflicts.size() < limit) {
      conflicts.push_back(overlap.record > overlap.reach ? Conflict(other, record, at)
                                                         : Conflict(record, other, at));
    } else {
      ++others;
    }
  }
  if (others != 0) {
    conflicts.push_back("and " + GroupedNumber(others) + " more overlaps with different data");
  }
  return conflicts;
}

}  // namespace brenvale
