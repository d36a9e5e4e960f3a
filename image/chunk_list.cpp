#include "image/chunk_list.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "image/huge_pages.h"

namespace brenvale {

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
constexpr std::size_t kGrowthStep = 256;

// The end of a chunk as a 64-bit address, so that an end of 0 reads as 2^32.
std::uint64_t EndOf(const ChunkHeader* chunk) {
  return std::uint64_t{chunk->GetAddress()} + chunk->GetLength();
}

ChunkHeader* HeaderAt(std::uint8_t* position) { return reinterpret_cast<ChunkHeader*>(position); }

std::uint8_t* BytesAfter(ChunkHeader* chunk) { return chunk->GetData() + chunk->GetLength(); }

// Where a zero-length reservation at address 0 points when no chunk holds address 0: it adds
// nothing (an end of 0 would read as the top of the address space) and hands out no bytes.
std::uint8_t g_noBytes = 0;

}  // namespace

bool ChunkHeader::Contains(std::uint32_t address, std::uint32_t n) const {
  const std::uint64_t chunkEnd = EndOf(this);
  return start <= address && address < chunkEnd && chunkEnd - address >= n;
}

std::uint8_t* ChunkHeader::PointerTo(std::uint32_t address, std::uint32_t n) {
  if (address < start || std::uint64_t{address} + n > EndOf(this)) return nullptr;
  return GetData() + (address - start);
}

CMemoryChunk::CMemoryChunk(void* buffer, std::size_t size)
    : m_areaBegin(static_cast<std::uint8_t*>(buffer)),
      m_usedEnd(static_cast<std::uint8_t*>(buffer)),
      m_capacityEnd(static_cast<std::uint8_t*>(buffer) + (buffer != nullptr ? size : 0)),
      m_fixedBuffer(true) {}

CMemoryChunk::~CMemoryChunk() { std::free(m_storage); }

// An image's bytes are written as soon as the list has grown for them (see AdviseHugePages).
void* CMemoryChunk::SystemRealloc(void* block, std::size_t size) {
  void* grown = std::realloc(block, size);
  AdviseHugePages(grown, size);
  return grown;
}

void CMemoryChunk::RemoveAll() { m_usedEnd = m_areaBegin; }

// Makes room for `needed` more bytes behind used end: old capacity plus `needed` rounded up to a
// multiple of 256. On failure nothing changes.
bool CMemoryChunk::Grow(std::size_t needed) {
  if (static_cast<std::size_t>(m_capacityEnd - m_usedEnd) >= needed) return true;
  if (m_fixedBuffer) return false;
  const std::size_t capacity = static_cast<std::size_t>(m_capacityEnd - m_storage);
  const std::size_t step = (needed + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  if (needed > std::numeric_limits<std::ptrdiff_t>::max() - kGrowthStep ||
      step > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) - capacity) {
    return false;
  }
  auto* grown = static_cast<std::uint8_t*>(m_realloc(m_storage, capacity + step));
  if (grown == nullptr) return false;
  const std::size_t used = static_cast<std::size_t>(m_usedEnd - m_areaBegin);
  m_storage = grown;
  m_areaBegin = grown;
  m_usedEnd = grown + used;
  m_capacityEnd = grown + capacity + step;
  return true;
}

std::uint8_t* CMemoryChunk::AppendWithinRoom(std::uint32_t start, std::uint32_t length) {
  ChunkHeader* chunk = HeaderAt(m_usedEnd);
  chunk->start = start;
  chunk->end = start + length;
  m_usedEnd = chunk->GetData() + length;
  return chunk->GetData();
}

void CMemoryChunk::SwapWith(CMemoryChunk& other) {
  std::swap(m_storage, other.m_storage);
  std::swap(m_areaBegin, other.m_areaBegin);
  std::swap(m_usedEnd, other.m_usedEnd);
  std::swap(m_capacityEnd, other.m_capacityEnd);
  std::swap(m_fixedBuffer, other.m_fixedBuffer);
  std::swap(m_realloc, other.m_realloc);
}

std::uint8_t* CMemoryChunk::Reserve(std::uint32_t address, std::uint32_t length) {
  const std::uint64_t rangeEnd = std::uint64_t{address} + length;
  if (rangeEnd > kAddressSpace) return nullptr;  // ranges that wrap past 2^32 are not supported

  // Host search: the first chunk with start <= address <= end, else the insertion point in front
  // of the first chunk that starts above address.
  ChunkHeader* host = nullptr;
  std::uint8_t* position = m_areaBegin;
  for (; position != m_usedEnd; position = BytesAfter(HeaderAt(position))) {
    ChunkHeader* chunk = HeaderAt(position);
    if (chunk->GetAddress() > address) break;
    if (address <= EndOf(chunk)) {
      host = chunk;
      break;
    }
  }
  if (length == 0 && address == 0 && host == nullptr) return &g_noBytes;

  // Tail search: chunks wholly inside the range are absorbed; the first one that holds or touches
  // the range's end is the tail; a chunk that starts above the end stops the walk untouched.
  ChunkHeader* tail = nullptr;
  std::uint8_t* walk = position;
  for (; walk != m_usedEnd; walk = BytesAfter(HeaderAt(walk))) {
    ChunkHeader* chunk = HeaderAt(walk);
    if (chunk->GetAddress() > rangeEnd) break;
    if (rangeEnd <= EndOf(chunk)) {
      tail = chunk;
      break;
    }
  }

  const std::uint32_t mergedStart = host != nullptr ? host->GetAddress() : address;
  const std::uint32_t mergedEnd =
      static_cast<std::uint32_t>(tail != nullptr ? EndOf(tail) : rangeEnd);  // 2^32 becomes 0

  // The old span runs from the reservation point to the first byte that stays; the new span is
  // the reserved bytes plus a header when the range starts a chunk of its own.
  std::uint8_t* reservation = host != nullptr ? host->PointerTo(address, 0) : position;
  std::uint8_t* firstKept =
      tail != nullptr ? tail->GetData() + (static_cast<std::uint32_t>(rangeEnd) - tail->GetAddress())
                      : walk;
  const std::size_t oldSpan = static_cast<std::size_t>(firstKept - reservation);
  const std::size_t newSpan = std::size_t{length} + (host != nullptr ? 0 : sizeof(ChunkHeader));

  if (newSpan > oldSpan) {
    const std::size_t reservationOffset = static_cast<std::size_t>(reservation - m_areaBegin);
    const std::size_t keptOffset = static_cast<std::size_t>(firstKept - m_areaBegin);
    if (!Grow(newSpan - oldSpan)) return nullptr;
    reservation = m_areaBegin + reservationOffset;
    firstKept = m_areaBegin + keptOffset;
  }
  const std::size_t keptBytes = static_cast<std::size_t>(m_usedEnd - firstKept);
  if (newSpan != oldSpan) std::memmove(reservation + newSpan, firstKept, keptBytes);
  m_usedEnd = reservation + newSpan + keptBytes;

  if (host != nullptr) {
    // The host's header lies in front of the reservation point and never moves relative to it.
    ChunkHeader* merged = HeaderAt(reservation - (address - mergedStart) - sizeof(ChunkHeader));
    merged->end = mergedEnd;
    return reservation;
  }
  ChunkHeader* merged = HeaderAt(reservation);
  merged->start = mergedStart;
  merged->end = mergedEnd;
  return merged->GetData();
}

bool CMemoryChunk::Write(std::uint32_t address, std::uint32_t length, const std::uint8_t* bytes) {
  if (length == 0) return true;
  std::uint8_t* target = Reserve(address, length);
  if (target == nullptr) return false;
  std::memcpy(target, bytes, length);
  return true;
}

std::uint8_t* CMemoryChunk::ReservePadded(std::uint32_t address, std::uint32_t length,
                                          bool keepHeldPads) {
  const std::uint64_t end = std::uint64_t{address} + length;
  if (end > kAddressSpace) return nullptr;
  const std::uint32_t lead = address % 4;
  const std::uint32_t trail = static_cast<std::uint32_t>((4 - end % 4) % 4);
  const std::uint64_t widened = std::uint64_t{lead} + length + trail;
  if (widened > std::numeric_limits<std::uint32_t>::max()) return nullptr;

  // Pad bytes: up to 3 in front of the range and 3 behind it. 0xFF unless kept.
  std::uint8_t pads[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (keepHeldPads) {
    for (std::uint32_t i = 0; i < lead; ++i) {
      if (const std::uint8_t* held = GetPointer(address - lead + i, 1)) pads[i] = *held;
    }
    for (std::uint32_t i = 0; i < trail; ++i) {
      if (const std::uint8_t* held = GetPointer(static_cast<std::uint32_t>(end) + i, 1)) {
        pads[3 + i] = *held;
      }
    }
  }
  std::uint8_t* widenedBytes = Reserve(address - lead, static_cast<std::uint32_t>(widened));
  if (widenedBytes == nullptr) return nullptr;
  std::memcpy(widenedBytes, pads, lead);
  std::memcpy(widenedBytes + lead + length, pads + 3, trail);
  return widenedBytes + lead;
}

std::uint8_t* CMemoryChunk::ReserveAligned(std::uint32_t address, std::uint32_t length) {
  return ReservePadded(address, length, false);
}

// Unlike ReserveAligned, pad bytes the list already held keep their values, so that records which
// share a 32-bit word (common in S-record files) do not wipe each other's bytes.
bool CMemoryChunk::WriteAligned(std::uint32_t address, std::uint32_t length,
                                const std::uint8_t* bytes) {
  if (length == 0) return true;
  std::uint8_t* target = ReservePadded(address, length, true);
  if (target == nullptr) return false;
  std::memcpy(target, bytes, length);
  return true;
}

ChunkHeader* CMemoryChunk::GetFirstChunk() {
  return m_usedEnd != m_areaBegin ? HeaderAt(m_areaBegin) : nullptr;
}

const ChunkHeader* CMemoryChunk::GetFirstChunk() const {
  return const_cast<CMemoryChunk*>(this)->GetFirstChunk();
}

ChunkHeader* CMemoryChunk::GetNextChunk(const ChunkHeader* chunk) {
  const std::uint8_t* next = chunk->GetData() + chunk->GetLength();
  return next < m_usedEnd ? HeaderAt(const_cast<std::uint8_t*>(next)) : nullptr;
}

const ChunkHeader* CMemoryChunk::GetNextChunk(const ChunkHeader* chunk) const {
  return const_cast<CMemoryChunk*>(this)->GetNextChunk(chunk);
}

std::uint32_t CMemoryChunk::GetTotalLength() const {
  std::uint32_t total = 0;
  for (const ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr; chunk = GetNextChunk(chunk)) {
    total += chunk->GetLength();
  }
  return total;
}

bool CMemoryChunk::IsInside(std::uint32_t address, std::uint32_t n) const {
  return const_cast<CMemoryChunk*>(this)->FindChunk(address, n) != nullptr;
}

ChunkHeader* CMemoryChunk::FindChunk(std::uint32_t address, std::uint32_t n) {
  for (ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr; chunk = GetNextChunk(chunk)) {
    if (chunk->Contains(address, n)) return chunk;
  }
  return nullptr;
}

bool CMemoryChunk::Overlaps(std::uint32_t address, std::uint32_t n) const {
  for (const ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr; chunk = GetNextChunk(chunk)) {
    if (chunk->GetAddress() <= address) {
      if (address < EndOf(chunk)) return true;
    } else if (chunk->GetAddress() - address < n) {
      return true;
    }
  }
  return false;
}

std::uint8_t* CMemoryChunk::GetPointer(std::uint32_t address, std::uint32_t n) {
  for (ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr; chunk = GetNextChunk(chunk)) {
    if (std::uint8_t* byte = chunk->PointerTo(address, n)) return byte;
  }
  return nullptr;
}

bool CMemoryChunk::FillGaps() {
  for (;;) {
    ChunkHeader* first = GetFirstChunk();
    if (first == nullptr) return true;
    const ChunkHeader* second = GetNextChunk(first);
    if (second == nullptr) return true;
    const std::uint32_t gapStart = first->GetEndAddress();
    const std::uint32_t gapLength = second->GetAddress() - gapStart;
    std::uint8_t* gap = Reserve(gapStart, gapLength);
    if (gap == nullptr) return false;
    std::memset(gap, 0xFF, gapLength);
  }
}

}  // namespace brenvale
