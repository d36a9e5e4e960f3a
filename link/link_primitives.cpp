#include "link/link_primitives.h"

#include <cstdlib>

#include "platform/big_endian.h"
#include "platform/error.h"
#include "transport/driver_table.h"

namespace brenvale {

constinit LinkState g_link;

namespace {

constexpr std::size_t kReceiveAreaSize = 4;

// Resizes the block to exactly newSize bytes, keeping its contents and the cursor's distance.
// On failure nothing changes and eNoMemory is raised.
void ResizeBlock(TxBuffer& tx, std::size_t newSize) {
  const std::size_t pending = tx.Pending();
  void* block = g_link.allocate(tx.begin, newSize);
  if (block == nullptr) throw CError(eNoMemory);
  tx.begin = static_cast<std::uint8_t*>(block);
  tx.cursor = tx.begin + pending;
  tx.capacityEnd = tx.begin + newSize;
}

}  // namespace

void TxReserve(std::uint32_t n) {
  TxBuffer& tx = g_link.tx;
  const std::size_t needed = tx.Pending() + n;
  if (needed <= tx.Capacity()) return;
  ResizeBlock(tx, needed);  // exactly what is needed: no doubling, no rounding
}

void TxPutByte(std::uint8_t b) {
  TxBuffer& tx = g_link.tx;
  TxReserve(1);
  *tx.cursor++ = b;
}

void TxPutWord(std::uint16_t w) {
  TxBuffer& tx = g_link.tx;
  TxReserve(2);
  tx.cursor[0] = static_cast<std::uint8_t>(w >> 8);
  tx.cursor[1] = static_cast<std::uint8_t>(w);
  tx.cursor += 2;
}

void TxPutLong(std::uint32_t v) {
  TxBuffer& tx = g_link.tx;
  TxReserve(4);
  SetLongBE(tx.cursor, v);
  tx.cursor += 4;
}

void TxFlush() {
  TxBuffer& tx = g_link.tx;
  const auto length = static_cast<std::uint32_t>(tx.Pending());
  if (length == 0) return;
  if (DrvWrite(tx.begin, length) != length) throw CError(eWriteFailed);  // bytes stay pending
  tx.cursor = tx.begin;
}

void TxReset() { g_link.tx.cursor = g_link.tx.begin; }

void TxRelease() {
  TxBuffer& tx = g_link.tx;
  std::free(tx.begin);  // allocated by the malloc family (TxAllocator)
  tx = TxBuffer{};
}

std::uint8_t* ReceiveArea() {
  TxBuffer& tx = g_link.tx;
  // The link start reserves far more; this only guards a reply read before any reservation.
  if (tx.Capacity() < kReceiveAreaSize) ResizeBlock(tx, kReceiveAreaSize);
  return tx.begin;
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

}  // namespace brenvale
