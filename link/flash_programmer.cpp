#include "link/flash_programmer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "link/box_control.h"
#include "link/link_primitives.h"
#include "link/monitor_stub.h"
#include "platform/error.h"

namespace brenvale {

namespace {

constexpr std::uint32_t kOffsetMask = kPageSize - 1;  // 0x7F

_CMonitorStub g_silentMonitor;

IProgressMonitor* OrSilent(IProgressMonitor* monitor) {
  return monitor != nullptr ? monitor : &g_silentMonitor;
}

// Reads the acknowledgement of a flash command that names no place; anything but ACK raises
// the step.
void ExpectAck(std::uint32_t timeoutMs, EStep step) {
  const std::uint8_t reply = ReceiveByte(timeoutMs);
  if (reply != kAck) throw CStepError(step, reply);
}

// The same for a command about a place: a page address, or a block number.
void ExpectAckAt(std::uint32_t timeoutMs, EStep step, std::uint32_t place) {
  const std::uint8_t reply = ReceiveByte(timeoutMs);
  if (reply != kAck) throw CStepError(step, reply, place);
}

// A command byte and its one-byte operand, flushed as one write.
void SendCommandWithByte(std::uint8_t command, std::uint8_t operand) {
  TxPutByte(command);
  TxPutByte(operand);
  TxFlush();
}

}  // namespace

CFlashProgrammer::CFlashProgrammer(bool swap, IProgressMonitor* monitor)
    : m_monitor(OrSilent(monitor)), m_swap(swap) {}

CFlashProgrammer::~CFlashProgrammer() { LinkEnd(); }

void CFlashProgrammer::RecordMilestones(FlashMilestones* milestones) {
  m_milestones = milestones != nullptr ? milestones : &m_unrecorded;
}

std::uint32_t CFlashProgrammer::Connect() { return brenvale::Connect(); }

void CFlashProgrammer::DownloadLoader(const std::uint8_t* loader, std::uint16_t length) {
  TxPutByte(kCmdLoader);
  TxPutWord(length);
  TxFlush();
  (void)WriteRaw(loader, length);  // no acknowledgement: the next reply awaited is that of 'R'
}

void CFlashProgrammer::EraseBlocks(IProgressMonitor* monitor, const std::uint8_t* blocks,
                                   std::uint32_t count) {
  monitor = OrSilent(monitor);
  monitor->Start(count);
  SendByte(kCmdEraseStart);
  ExpectAck(kEraseBracketTimeoutMs, stepStartRefused);
  m_milestones->eraseStarted = true;
  for (std::uint32_t i = 0; i < count; ++i) {
    SendCommandWithByte(kCmdEraseBlock, blocks[i]);
    ExpectAckAt(kFlashTimeoutMs, stepEraseRefused, blocks[i]);
    m_milestones->blocksErased = i + 1;
    monitor->SetPosition(i + 1);
  }
  SendByte(kCmdEraseEnd);
  ExpectAck(kEraseBracketTimeoutMs, stepEndRefused);
}

void CFlashProgrammer::ProgramChunks(CMemoryChunk& chunks) {
  m_monitor->Start(chunks.GetTotalLength());
  const ChunkHeader* chunk = chunks.GetFirstChunk();
  if (chunk == nullptr) throw CError(eNoChunks);
  StartPage(chunk->GetAddress());
  for (; chunk != nullptr; chunk = chunks.GetNextChunk(chunk)) {
    if (m_monitor->IsCancelled()) throw CError(eCancelled);
    const std::uint32_t n = chunk->GetLength();
    m_monitor->BeginBlock(n);
    AddData(chunk->GetAddress(), chunk->GetData(), n);
    m_monitor->EndBlock();
  }
  FlushPage();
  EndWrite();
}

void CFlashProgrammer::BeginWrite() {
  SendByte(kCmdWriteStart);
  ExpectAck(kFlashTimeoutMs, stepStartRefused);
  m_runningSum = 0;
}

void CFlashProgrammer::StartPage(std::uint32_t address) {
  BeginWrite();
  MovePageTo(address);
}

void CFlashProgrammer::MovePageTo(std::uint32_t address) {
  m_pageAddress = address & ~kOffsetMask;
  m_fillCount = 0;
  PadPage(address & kOffsetMask);
  SetPageAddress(m_pageAddress);
}

void CFlashProgrammer::PadPage(std::uint32_t k) {
  for (std::uint32_t i = m_fillCount; i < k; ++i) m_page[i] = 0xFF;
  m_fillCount = k;
}

void CFlashProgrammer::SetPageAddress(std::uint32_t address) {
  TxPutByte(kCmdPageAddress);
  TxPutLong(address);
  TxFlush();
  ExpectAckAt(kFlashTimeoutMs, stepAddressRefused, address);
}

void CFlashProgrammer::AddData(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t n) {
  if (address != m_pageAddress + m_fillCount) {
    const std::uint32_t gap = address - m_pageAddress;  // unsigned: below the page is huge
    if (gap < kPageSize) {
      PadPage(gap);  // later in the same page
    } else if (gap < 2 * kPageSize && m_fillCount > 0) {
      // The next page: the page just sent moves the box's write address on, so no 'A'.
      CompletePage();
      m_pageAddress += kPageSize;
      m_fillCount = 0;
      PadPage(gap - kPageSize);
    } else {
      FlushPage();
      MovePageTo(address);
    }
  }
  // The bytes go into the page in runs; a page is sent as soon as it is full.
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint32_t take = std::min(n - i, kPageSize - m_fillCount);
    std::memcpy(m_page + m_fillCount, bytes + i, take);
    m_fillCount += take;
    i += take;
    if (m_fillCount < kPageSize) return;
    if (m_monitor->IsCancelled()) throw CError(eCancelled);
    SwapWords(kPageSize);
    SendPage(m_page, kPageSize);
    m_fillCount = 0;
    m_pageAddress += kPageSize;
    m_monitor->SetBlockOffset(i - 1);  // the offset of the page's last byte in the block
  }
}

void CFlashProgrammer::CompletePage() {
  if (m_fillCount == 0) return;
  PadPage(kPageSize);
  SwapWords(kPageSize);
  SendPage(m_page, kPageSize);
}

void CFlashProgrammer::FlushPage() {
  if (m_fillCount == 0) return;
  const std::uint32_t m = (m_fillCount + kPageSize - 1) & ~kOffsetMask;
  PadPage(m);
  SwapWords(m);
  SendPage(m_page, m);
}

void CFlashProgrammer::SwapWords(std::uint32_t m) {
  if (!m_swap) return;
  for (std::uint32_t k = 0; k + 3 < m; k += 4) {
    std::swap(m_page[k], m_page[k + 3]);
    std::swap(m_page[k + 1], m_page[k + 2]);
  }
}

void CFlashProgrammer::SendPage(const std::uint8_t* page, std::uint32_t m) {
  SendByte(kCmdPageData);
  (void)WriteRaw(page, m);
  ExpectAckAt(kFlashTimeoutMs, stepDataRefused, m_pageAddress);
  std::uint32_t sum = 0;  // a local, so that the loop does not store the member at every byte
  for (std::uint32_t i = 0; i < m; ++i) sum += page[i];  // fill bytes count too
  m_runningSum += sum;
}

void CFlashProgrammer::EndWrite() {
  SendCommandWithByte(kCmdChecksum, static_cast<std::uint8_t>(~m_runningSum));
  ExpectAck(kFlashTimeoutMs, stepSumRefused);
  SendByte(kCmdWriteEnd);
  ExpectAck(kFlashTimeoutMs, stepEndRefused);
  m_milestones->writeSealed = true;
  if (!Resync()) throw CError(eBadReply);
  QueryVersion();
}

}  // namespace brenvale
