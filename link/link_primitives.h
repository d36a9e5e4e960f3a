// The lowest layer of the box protocol: the process-wide transmit buffer in which short commands
// are framed, and the reads and writes that reach the box through the driver table.
//
// Values on the link are big-endian. The first four bytes of the transmit buffer double as the
// receive area for short replies; they are used only while no bytes are pending.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The whole exit sequence: release the transmit buffer, then the transport's exit steps. Registered
// with std::atexit during static initialisation; callable directly.
void RunLinkExitSteps();
// Called by LinkStart (after start-up): makes the exit steps run before the static destructors,
// which may include the drivers' library holders that the clean-up steps still use.
void KeepExitStepsAheadOfStaticDestructors();

// What tests look at and replace.
struct TxBufferView {
  const std::uint8_t* begin;
  std::size_t pending;   // cursor - begin
  std::size_t capacity;  // capacity end - begin
};
TxBufferView TxInspect();
using TxReallocFunction = void* (*)(void* block, std::size_t size);
void SetTxReallocForTest(TxReallocFunction function);  // nullptr restores std::realloc

}  // namespace brenvale
