#include "link/link_primitives.h"

#include <cstdlib>

#include "platform/big_endian.h"
#include "platform/error.h"
#include "transport/driver_table.h"

namespace brenvale {

namespace {

// The transmit buffer: begin <= cursor <= capacity end; all null together or non-null together.
struct TxBuffer {
  std::uint8_t* begin = nullptr;
  std::uint8_t* cursor = nullptr;
  std::uint8_t* capacityEnd = nullptr;

  std::size_t Pending() const { return static_cast<std::size_t>(cursor - begin); }
  std::size_t Capacity() const { return static_cast<std::size_t>(capacityEnd - begin); }
};

TxBuffer g_tx;
TxReallocFunction g_realloc = &std::realloc;

constexpr std::size_t kReceiveAreaSize = 4;

// Resizes the block to exactly newSize bytes, keeping its contents and the cursor's distance.
// On failure nothing changes and eNoMemory is raised.
void ResizeBlock(std::size_t newSize) {
  const std::size_t pending = g_tx.Pending();
  void* block = g_realloc(g_tx.begin, newSize);
  if (block == nullptr) throw CError(eNoMemory);
  g_tx.begin = static_cast<std::uint8_t*>(block);
  g_tx.cursor = g_tx.begin + pending;
  g_tx.capacityEnd = g_tx.begin + newSize;
}

// The exit steps run once at process exit, however often they are registered.
bool g_exitStepsRun = false;
void RunExitStepsOnce() {
  if (g_exitStepsRun) return;
  g_exitStepsRun = true;
  RunLinkExitSteps();
}

// Registered during static initialisation, so that they run at exit even when no link started.
[[maybe_unused]] const bool g_exitStepsRegistered = [] {
  return std::atexit(&RunExitStepsOnce) == 0;
}();

}  // namespace

void TxReserve(std::uint32_t n) {
  const std::size_t needed = g_tx.Pending() + n;
  if (needed <= g_tx.Capacity()) return;
  ResizeBlock(needed);  // exactly what is needed: no doubling, no rounding
}

void TxPutByte(std::uint8_t b) {
  TxReserve(1);
  *g_tx.cursor++ = b;
}

void TxPutWord(std::uint16_t w) {
  TxReserve(2);
  g_tx.cursor[0] = static_cast<std::uint8_t>(w >> 8);
  g_tx.cursor[1] = static_cast<std::uint8_t>(w);
  g_tx.cursor += 2;
}

void TxPutLong(std::uint32_t v) {
  TxReserve(4);
  SetLongBE(g_tx.cursor, v);
  g_tx.cursor += 4;
}

void TxFlush() {
  const auto length = static_cast<std::uint32_t>(g_tx.Pending());
  if (length == 0) return;
  if (DrvWrite(g_tx.begin, length) != length) throw CError(eWriteFailed);  // bytes stay pending
  g_tx.cursor = g_tx.begin;
}

void TxReset() { g_tx.cursor = g_tx.begin; }

void TxRelease() {
  std::free(g_tx.begin);
  g_tx = TxBuffer{};
}

std::uint8_t* ReceiveArea() {
  // The link start reserves far more; this only guards a reply read before any reservation.
  if (g_tx.Capacity() < kReceiveAreaSize) ResizeBlock(kReceiveAreaSize);
  return g_tx.begin;
}

void SendByte(std::uint8_t b) {
  std::uint8_t* area = ReceiveArea();
  area[0] = b;
  if (DrvWrite(area, 1) != 1) throw CError(eWriteFailed);
}

std::uint32_t WriteRaw(const std::uint8_t* bytes, std::uint32_t n) { return DrvWrite(bytes, n); }

void ReadRaw(std::uint8_t* bytes, std::uint32_t n, std::uint32_t timeoutMs) {
  DrvReadTimeout(bytes, n, timeoutMs);
}

void ReadRawDefault(std::uint8_t* bytes, std::uint32_t n) {
  ReadRaw(bytes, n, kDefaultReadTimeoutMs);
}

std::uint8_t ReceiveByte(std::uint32_t timeoutMs) {
  std::uint8_t* area = ReceiveArea();
  ReadRaw(area, 1, timeoutMs);
  return area[0];
}

std::uint32_t ReceiveLong() {
  std::uint8_t* area = ReceiveArea();
  ReadRaw(area, 4, kDefaultReadTimeoutMs);
  return GetLongBE(area);
}

std::uint32_t GetLongBE(const std::uint8_t* p) { return ReadBigEndian32(p); }

void SetLongBE(std::uint8_t* p, std::uint32_t v) { WriteBigEndian32(p, v); }

const char* TransportSerial() { return DrvGetSerial(); }

void KeepExitStepsAheadOfStaticDestructors() {
  // Handlers run in reverse order of registration, static destructors included. The drivers'
  // library holders may have registered their destructors after the start-up registration; one
  // more registration after start-up puts the exit steps ahead of every static destructor.
  [[maybe_unused]] static const bool registered = std::atexit(&RunExitStepsOnce) == 0;
}

void RunLinkExitSteps() {
  TxRelease();
  RunTransportExitSteps();
}

TxBufferView TxInspect() { return {g_tx.begin, g_tx.Pending(), g_tx.Capacity()}; }

void SetTxReallocForTest(TxReallocFunction function) {
  g_realloc = function != nullptr ? function : &std::realloc;
}

}  // namespace brenvale
