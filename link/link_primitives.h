// The lowest layer of the box protocol: the transmit buffer in which short commands are framed
// (held in g_link, the process's one link), and the reads and writes that reach the box through
// the driver table.
//
// Values on the link are big-endian. The first four bytes of the transmit buffer double as the
// receive area for short replies; they are used only while no bytes are pending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace brenvale {

inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint32_t kLinkReservation = 512;       // made by LinkStart
inline constexpr std::uint32_t kDefaultReadTimeoutMs = 1000;  // ReadRawDefault, ReceiveLong

// Transmit buffer.
void TxReserve(std::uint32_t n);  // room for n more bytes at the cursor; eNoMemory on failure
void TxPutByte(std::uint8_t b);
void TxPutWord(std::uint16_t w);
void TxPutLong(std::uint32_t v);
void TxFlush();    // all pending bytes in one DrvWrite; eWriteFailed on a short count
void TxReset();    // drop pending bytes
void TxRelease();  // free the block; all pointers become null

// Immediate writes and timed reads.
void SendByte(std::uint8_t b);  // one byte from the receive area; eWriteFailed unless 1 is written
std::uint32_t WriteRaw(const std::uint8_t* bytes, std::uint32_t n);
void ReadRaw(std::uint8_t* bytes, std::uint32_t n, std::uint32_t timeoutMs);
void ReadRawDefault(std::uint8_t* bytes, std::uint32_t n);
std::uint8_t ReceiveByte(std::uint32_t timeoutMs);
std::uint32_t ReceiveLong();

std::uint32_t GetLongBE(const std::uint8_t* p);
void SetLongBE(std::uint8_t* p, std::uint32_t v);

const char* TransportSerial();

// The first four bytes of the transmit buffer, where short replies are read.
std::uint8_t* ReceiveArea();

// Grows a block with std::realloc's contract (contents kept, nullptr on failure with the old block
// untouched). Its blocks come from the malloc family: the buffer frees them with std::free.
using TxAllocator = void* (*)(void* block, std::size_t size);

// The transmit buffer: begin <= cursor <= capacity end; all null together or non-null together.
struct TxBuffer {
  std::uint8_t* begin = nullptr;
  std::uint8_t* cursor = nullptr;
  std::uint8_t* capacityEnd = nullptr;

  std::size_t Pending() const { return static_cast<std::size_t>(cursor - begin); }
  std::size_t Capacity() const { return static_cast<std::size_t>(capacityEnd - begin); }
};

// Everything the link primitives keep between calls. One link exists at a time, used by one
// thread: the worker that runs the update.
struct LinkState {
  TxBuffer tx;
  TxAllocator allocate = &std::realloc;  // what the buffer grows with; tests give their own
};

// The process's one link.
extern LinkState g_link;

}  // namespace brenvale
