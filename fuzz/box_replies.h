// What the fuzzed box answers, and what it must have been sent before an update may end
// "Completed.".
//
// Reply script (the fuzz input after the target's selector byte): a run of segments, each a
// header byte and a payload:
//   header bits 0-5   payload length, 0 to 63 bytes
//   header bit 6      the write that releases this segment reports one byte fewer than asked
//   header bit 7      the write that releases this segment reports 0 bytes written
// Each write of the host to a USB library releases the next segment: its flags decide the count
// the library reports, and its payload joins the receive queue behind what is already queued, as
// the box's answer to that write. Once the script is used up, writes are taken whole and answered
// by nothing. The TCP target queues all payloads at once (a socket cannot tell write calls
// apart); its short writes come from the kernel, not the script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "image/chunk_list.h"

namespace brenvale::fuzz {

struct Segment {
  bool shortWrite = false;
  bool zeroWrite = false;
  std::span<const std::uint8_t> payload;
};

class ReplyScript {
 public:
  void Reset(std::span<const std::uint8_t> input) { m_rest = input; }
  // The next segment; an empty one without flags once the script is used up.
  Segment Next();
  // Every payload in order, for a transport that cannot tell writes apart.
  std::vector<std::uint8_t> AllPayloads() const;

 private:
  std::span<const std::uint8_t> m_rest;
};

// The receive side of a fuzzed box: the script, the queue of released bytes and a record of
// every byte the host asked to write. The record holds the whole of a write that the script
// reports short: the link ignores the count of its bulk writes (loader, page data) by design and
// relies on the box to refuse or not answer what it did not fully get, which a scripted box need
// not do. What the record checks is the host's side: that it sent the right conversation.
struct FuzzBox {
  ReplyScript script;
  std::deque<std::uint8_t> queue;
  std::vector<std::uint8_t> written;

  void Reset(std::span<const std::uint8_t> input);
  // One host write of length bytes: releases a segment, records the bytes and returns the count
  // to report.
  std::uint32_t Write(const std::uint8_t* bytes, std::uint32_t length);
  // Moves up to max queued bytes into buffer; returns how many.
  std::uint32_t Take(std::uint8_t* buffer, std::uint32_t max);
};

// The fuzz targets' millisecond clock. Time moves only when something waits: a fake library that
// would block advances it by the time it was given, and every reading moves it on by 1 ms, so a
// wait loop that never blocks still reaches its deadline after at most that many readings.
std::uint32_t FakeClockMs();
void AdvanceFakeClock(std::uint32_t ms);

// The verdict on a host's byte stream after an update that ended "Completed.": empty when the
// stream is a well-formed conversation that downloaded the built-in loader, erased the block
// list and wrote exactly the pages of image (0xFF where image has no byte), sealed with the right
// checksum and 'E'; otherwise what is wrong. The stream is decoded command by command without
// regard to the replies, so a host that skipped, repeated or garbled a command is caught.
std::string CheckCompletedConversation(const std::vector<std::uint8_t>& stream,
                                       const CMemoryChunk& image);

}  // namespace brenvale::fuzz
