/*
 * Scripts a fake box for fuzzing and checks what the host sent it. ReplyScript cuts the fuzz input
 * into segments. Each FuzzBox::Write consumes one segment, records every byte written, and queues
 * that segment's payload for Take to hand back as the reply. FakeClockMs gives time that advances
 * without waiting. CheckCompletedConversation then parses the recorded bytes and tests them
 * against the image.
 */
#include "fuzz/box_replies.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "firmware/builtin.h"
#include "link/flash_programmer.h"

namespace brenvale::fuzz {

// The header's low six bits give the payload length, clamped to what is left, and bits 0x40 and
// 0x80 set the write flags. For example, header 0x45 with 3 bytes left gives a 3-byte payload and
// shortWrite. Empty input gives a default Segment.
Segment ReplyScript::Next() {
  Segment segment;
  if (m_rest.empty()) return segment;
  const std::uint8_t header = m_rest[0];
  m_rest = m_rest.subspan(1);
  const std::size_t length = std::min<std::size_t>(header & 0x3F, m_rest.size());
  segment.shortWrite = (header & 0x40) != 0;
  segment.zeroWrite = (header & 0x80) != 0;
  segment.payload = m_rest.first(length);
  m_rest = m_rest.subspan(length);
  return segment;
}

// Walks a copy, so the script's own position stays where it was.
std::vector<std::uint8_t> ReplyScript::AllPayloads() const {
  ReplyScript copy = *this;
  std::vector<std::uint8_t> all;
  while (!copy.m_rest.empty()) {
    const Segment segment = copy.Next();
    all.insert(all.end(), segment.payload.begin(), segment.payload.end());
  }
  return all;
}

void FuzzBox::Reset(std::span<const std::uint8_t> input) {
  script.Reset(input);
  queue.clear();
  written.clear();
}

// Every call consumes one segment, even for zero bytes. zeroWrite takes precedence over
// shortWrite. All `length` bytes are recorded whatever count is reported. For example, length 10
// with header 0xC2 reports 0 and queues 2 reply bytes.
std::uint32_t FuzzBox::Write(const std::uint8_t* bytes, std::uint32_t length) {
  const Segment segment = script.Next();
  std::uint32_t count = length;
  if (segment.zeroWrite) {
    count = 0;
  } else if (segment.shortWrite && count > 0) {
    --count;
  }
  written.insert(written.end(), bytes, bytes + length);
  queue.insert(queue.end(), segment.payload.begin(), segment.payload.end());
  return count;
}

// Hands out the oldest queued bytes first and returns 0 once the queue is empty.
std::uint32_t FuzzBox::Take(std::uint8_t* buffer, std::uint32_t max) {
  const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(max, queue.size()));
  std::copy_n(queue.begin(), count, buffer);
  queue.erase(queue.begin(), queue.begin() + count);
  return count;
}

namespace {

std::uint32_t g_now = 0;

constexpr std::uint8_t kFill[] = {0x55, 0x55, 0x55, 0xAA, 0xAA, 0xAA, 0xAA};
constexpr std::uint8_t kConnect[] = {0xE1, 0xE2, 0x00, 0x00, 0x00, 0x00, 0x15, 0xCF, 0x25, 0xC0};
constexpr std::uint32_t kPage = 128;

bool StartsWith(const std::vector<std::uint8_t>& stream, std::size_t at,
                std::span<const std::uint8_t> pattern) {
  return stream.size() - at >= pattern.size() &&
         std::equal(pattern.begin(), pattern.end(), stream.begin() + static_cast<long>(at));
}

std::uint32_t Long(const std::vector<std::uint8_t>& stream, std::size_t at) {
  return (std::uint32_t{stream[at]} << 24) | (std::uint32_t{stream[at + 1]} << 16) |
         (std::uint32_t{stream[at + 2]} << 8) | stream[at + 3];
}

}  // namespace

// Each reading moves the clock on 1 ms, so loops that poll the time still reach their timeouts.
std::uint32_t FakeClockMs() { return g_now++; }
void AdvanceFakeClock(std::uint32_t ms) { g_now += ms; }

// Returns an empty string for a valid conversation, otherwise the first problem found.
std::string CheckCompletedConversation(const std::vector<std::uint8_t>& stream,
                                       const CMemoryChunk& image) {
  // The pages the box must end up with.
  std::map<std::uint32_t, std::vector<std::uint8_t>> expected;
  // Places each image byte in its 128-byte page, and page bytes the image leaves out stay 0xFF.
  // For example, address 0x1085 lands at offset 5 of page 0x1080.
  for (const ChunkHeader* c = image.GetFirstChunk(); c != nullptr; c = image.GetNextChunk(c)) {
    for (std::uint32_t i = 0; i < c->GetLength(); ++i) {
      const std::uint32_t address = c->GetAddress() + i;
      auto [page, fresh] = expected.try_emplace(address & ~(kPage - 1));
      if (fresh) page->second.assign(kPage, 0xFF);
      page->second[address % kPage] = c->GetData()[i];
    }
  }

  std::map<std::uint32_t, std::vector<std::uint8_t>> written;
  std::vector<std::uint8_t> erased;
  std::vector<std::uint8_t> loader;
  bool loaderRuns = false, writing = false, sealed = false, ended = false;
  std::uint32_t pageAddress = 0;
  bool addressed = false;
  std::uint32_t sum = 0;
  std::size_t at = 0;
  // `at` never passes the stream's size, so the subtraction cannot wrap.
  const auto need = [&](std::size_t n) { return stream.size() - at >= n; };
  while (at < stream.size()) {
    const std::uint8_t command = stream[at];
    // These sequences and single bytes are skipped only between commands, because operands and
    // pages are consumed whole.
    if (StartsWith(stream, at, kFill)) { at += sizeof kFill; continue; }
    if (StartsWith(stream, at, kConnect)) { at += sizeof kConnect; continue; }
    if (command == 0xCC || command == 0xFE || command == 0xFF || command == 0xC0) { ++at; continue; }
    // The loader comes first: 0xE9, a big-endian 16-bit length, then that many bytes. For example,
    // 0x07 0x80 gives 1920.
    if (!loaderRuns) {
      if (command != 0xE9 || !need(3)) return "unexpected byte before the loader";
      const std::size_t length = (std::size_t{stream[at + 1]} << 8) | stream[at + 2];
      at += 3;
      if (!need(length)) return "loader cut short";
      loader.assign(stream.begin() + static_cast<long>(at),
                    stream.begin() + static_cast<long>(at + length));
      at += length;
      loaderRuns = true;
      continue;
    }
    if (ended) return "a flash command after 'E'";
    // Consumes the command byte, so each case reads its operands from `at`.
    ++at;
    switch (command) {
      case 'R': case 'X': break;
      case 'B':
        if (!need(1)) return "'B' without a block";
        erased.push_back(stream[at++]);
        break;
      case 'W':
        if (writing) return "a second 'W'";
        writing = true;
        break;
      case 'A':
        if (!writing || !need(4)) return "'A' outside a write";
        // A big-endian address, which may be set again between pages.
        pageAddress = Long(stream, at);
        addressed = true;
        at += 4;
        break;
      case 'D': {
        if (!writing || !addressed || sealed || !need(kPage)) return "'D' outside a write";
        if (pageAddress % kPage != 0) return "page address not aligned";
        if (!written.try_emplace(pageAddress, stream.begin() + static_cast<long>(at),
                                 stream.begin() + static_cast<long>(at + kPage)).second) {
          return "a page written twice";
        }
        // The sum runs over every page of the write. The address advance lets consecutive 'D's
        // fill consecutive pages without a new 'A'.
        for (std::uint32_t i = 0; i < kPage; ++i) sum += stream[at + i];
        at += kPage;
        pageAddress += kPage;
        break;
      }
      case 'S':
        if (!writing || sealed || !need(1)) return "'S' outside a write";
        // Compares against the low byte of the sum's complement. For example, sum 0x1234 expects
        // 0xCB.
        if (stream[at] != static_cast<std::uint8_t>(~sum & 0xFF)) return "wrong checksum";
        ++at;
        sealed = true;
        break;
      case 'E':
        if (!sealed) return "'E' before 'S'";
        ended = true;
        break;
      default:
        return "unknown command byte";
    }
  }
  const auto builtInLoader = firmware::Loader();
  // The lengths must match too, so a shorter loader fails.
  if (!std::equal(loader.begin(), loader.end(), builtInLoader.begin(), builtInLoader.end())) {
    return "the loader differs from the built-in one";
  }
  // The order of erased blocks matters as well as the blocks themselves.
  if (!std::equal(erased.begin(), erased.end(), std::begin(kEraseBlockList),
                  std::end(kEraseBlockList))) {
    return "the erased blocks differ from the block list";
  }
  if (!ended) return "no 'E'";
  // Map equality compares addresses and contents, so a missing or extra page fails.
  if (written != expected) return "the written pages differ from the image";
  return {};
}

}  // namespace brenvale::fuzz
