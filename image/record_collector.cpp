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

}  // namespace

bool RecordCollector::Fits(std::uint32_t address, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{address} + length;
  return end <= kAddressSpace &&
         WordEnd(end) - WordStart(address) <= std::numeric_limits<std::uint32_t>::max();
}

void RecordCollector::Grow(std::size_t capacity) {
  if (capacity <= m_dataCapacity) return;
  void* grown = std::realloc(m_data.get(), capacity);
  if (grown == nullptr) throw std::bad_alloc();
  m_data.release();
  m_data.reset(static_cast<std::uint8_t*>(grown));
  m_dataCapacity = capacity;
}

void RecordCollector::ExpectBytes(std::uint64_t bytes) {
  if (bytes <= std::numeric_limits<std::size_t>::max() / 2) Grow(static_cast<std::size_t>(bytes));
}

std::uint8_t* RecordCollector::Add(std::uint32_t address, std::uint32_t length,
                                   std::uint64_t place) {
  // A record of 0 bytes at 0 adds nothing; repeats of one at the same address add no more.
  if (length == 0 && (address == 0 || (!m_records.empty() && m_records.back().length == 0 &&
                                       m_records.back().address == address))) {
    return m_data.get();
  }
  const std::size_t offset = m_dataSize;
  if (m_dataCapacity - offset < length) {
    Grow(std::max<std::size_t>(m_dataCapacity * 2, offset + std::size_t{length}));
  }
  m_dataSize += length;
  // A record that continues the previous one's bytes joins it: an ordered file becomes one run.
  if (!m_records.empty() && length != 0) {
    Record& last = m_records.back();
    if (last.length != 0 && std::uint64_t{last.address} + last.length == address &&
        Fits(last.address, last.length + length) &&
        std::uint64_t{last.length} + length <= std::numeric_limits<std::uint32_t>::max()) {
      last.length += length;
      return m_data.get() + offset;
    }
  }
  m_records.push_back({address, length, offset, place});
  return m_data.get() + offset;
}

// Record indexes by address; records at the same address stay in file order.
std::vector<std::size_t> RecordCollector::AddressOrder() const {
  std::vector<std::size_t> order(m_records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return m_records[a].address < m_records[b].address;
  });
  return order;
}

// The chunks the list will hold: its own chunks and the records' word ranges, merged where they
// meet or overlap. An empty range at address 0 adds nothing, as in Reserve.
std::vector<RecordCollector::Range> RecordCollector::MergedRanges(
    const CMemoryChunk& list, const std::vector<std::size_t>& order) const {
  std::vector<Range> ranges;
  const ChunkHeader* chunk = list.GetFirstChunk();
  std::size_t next = 0;
  auto add = [&ranges](Range range) {
    if (!ranges.empty() && range.start <= ranges.back().end) {
      ranges.back().end = std::max(ranges.back().end, range.end);
    } else {
      ranges.push_back(range);
    }
  };
  while (chunk != nullptr || next < order.size()) {
    Range fromRecord{kAddressSpace + 1, 0};
    if (next < order.size()) {
      const Record& record = m_records[order[next]];
      fromRecord = {WordStart(record.address), WordEnd(std::uint64_t{record.address} + record.length)};
    }
    if (chunk != nullptr && chunk->GetAddress() <= fromRecord.start) {
      add({chunk->GetAddress(), std::uint64_t{chunk->GetAddress()} + chunk->GetLength()});
      chunk = list.GetNextChunk(chunk);
      continue;
    }
    ++next;
    if (fromRecord.end != 0) add(fromRecord);
  }
  return ranges;
}

bool RecordCollector::AddTo(CMemoryChunk& list) const {
  if (m_records.empty()) return true;
  const std::vector<std::size_t> order = AddressOrder();
  const std::vector<Range> ranges = MergedRanges(list, order);

  std::size_t room = 0;
  for (const Range& range : ranges) room += sizeof(ChunkHeader) + (range.end - range.start);
  CMemoryChunk built(list.m_realloc);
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
  // What the list held, then every record's data in file order: the last one wins.
  for (const ChunkHeader* chunk = list.GetFirstChunk(); chunk != nullptr;
       chunk = list.GetNextChunk(chunk)) {
    if (chunk->GetLength() != 0) {
      std::memcpy(byteFor(chunk->GetAddress()), chunk->GetData(), chunk->GetLength());
    }
  }
  for (const Record& record : m_records) {
    if (record.length != 0) {
      std::memcpy(byteFor(record.address), m_data.get() + record.dataOffset, record.length);
    }
  }
  list.SwapWith(built);
  return true;
}

bool RecordCollector::Finish(CMemoryChunk& list, const char* path, ReadResult& result) const {
  constexpr std::size_t kWarningLimit = 10;
  if (!AddTo(list) && result.reason.empty()) result.reason = FileReason(path, "out of memory");
  result.warnings = Conflicts(kWarningLimit);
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

// A sweep in address order against the record reaching furthest so far.
std::vector<std::string> RecordCollector::Conflicts(std::size_t limit) const {
  std::vector<std::string> conflicts;
  std::size_t others = 0;
  const std::vector<std::size_t> order = AddressOrder();
  std::size_t reach = order.size();
  std::uint64_t reachEnd = 0;
  for (std::size_t index : order) {
    const Record& record = m_records[index];
    if (record.length == 0) continue;
    const std::uint64_t end = std::uint64_t{record.address} + record.length;
    if (reach != order.size() && record.address < reachEnd) {
      const Record& other = m_records[reach];
      const std::uint64_t overlapEnd = std::min(end, reachEnd);
      const std::uint8_t* mine = m_data.get() + record.dataOffset;
      const std::uint8_t* theirs = m_data.get() + other.dataOffset + (record.address - other.address);
      const auto count = static_cast<std::size_t>(overlapEnd - record.address);
      const auto [differs, ignored] = std::mismatch(mine, mine + count, theirs);
      if (differs != mine + count) {
        const std::uint64_t at = record.address + static_cast<std::uint64_t>(differs - mine);
        const bool recordIsLater = index > reach;
        if (conflicts.size() < limit) {
          conflicts.push_back(recordIsLater ? Conflict(other, record, at) : Conflict(record, other, at));
        } else {
          ++others;
        }
      }
    }
    if (reach == order.size() || end > reachEnd) {
      reach = index;
      reachEnd = end;
    }
  }
  if (others != 0) {
    conflicts.push_back("and " + GroupedNumber(others) + " more overlaps with different data");
  }
  return conflicts;
}

}  // namespace brenvale
