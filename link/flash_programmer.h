// One rewrite of the box's flash: connect, download the loader, erase the named blocks, write a
// chunk list in 128-byte pages, seal the write with a checksum and check the box's version.
//
// A command the box refuses raises CStepError (the step, the byte the box sent, and the page
// address or block number where it names one); every other failure is a CError. Nothing is
// retried and nothing is sent after a failure.
#pragma once

#include <cstdint>

#include "image/chunk_list.h"
#include "link/i_progress_monitor.h"

namespace brenvale {

// Blocks 0 and 2 to 11; block 1 holds the box's own data and is never erased.
inline constexpr std::uint8_t kEraseBlockList[] = {0x00, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                   0x07, 0x08, 0x09, 0x0A, 0x0B};
inline constexpr std::uint32_t kEraseBlockCount = sizeof kEraseBlockList;

inline constexpr std::uint32_t kPageSize = 128;

// Flash command bytes.
inline constexpr std::uint8_t kCmdLoader = 0xE9;
inline constexpr std::uint8_t kCmdEraseStart = 'R';
inline constexpr std::uint8_t kCmdEraseBlock = 'B';
inline constexpr std::uint8_t kCmdEraseEnd = 'X';
inline constexpr std::uint8_t kCmdWriteStart = 'W';
inline constexpr std::uint8_t kCmdPageAddress = 'A';
inline constexpr std::uint8_t kCmdPageData = 'D';
inline constexpr std::uint8_t kCmdChecksum = 'S';
inline constexpr std::uint8_t kCmdWriteEnd = 'E';

// Acknowledgement time limits in milliseconds.
inline constexpr std::uint32_t kEraseBracketTimeoutMs = 100;  // 'R' and 'X'
inline constexpr std::uint32_t kFlashTimeoutMs = 3000;        // every other flash command

// What the box has acknowledged of the erase and the write. After a failure it tells what the
// flash holds: untouched before the first block erase is acknowledged, without firmware after it,
// and the whole image once the write end is acknowledged.
struct FlashMilestones {
  bool eraseStarted = false;       // 'R' acknowledged
  std::uint32_t blocksErased = 0;  // 'B' commands acknowledged
  bool writeSealed = false;        // 'S' and 'E' acknowledged: every page is written
};

class CFlashProgrammer {
 public:
  // Stores both; touches no link. A null monitor stands for one that does nothing.
  CFlashProgrammer(bool swap, IProgressMonitor* monitor);
  ~CFlashProgrammer();  // ends the link
  CFlashProgrammer(const CFlashProgrammer&) = delete;
  CFlashProgrammer& operator=(const CFlashProgrammer&) = delete;

  // Where the acknowledgements are noted from now on (null: nowhere); the caller keeps it.
  void RecordMilestones(FlashMilestones* milestones);

  std::uint32_t Connect();  // starts the link; returns the box's version word
  void DownloadLoader(const std::uint8_t* loader, std::uint16_t length);
  void EraseBlocks(IProgressMonitor* monitor, const std::uint8_t* blocks, std::uint32_t count);
  void ProgramChunks(CMemoryChunk& chunks);

 private:
  void BeginWrite();
  void StartPage(std::uint32_t address);
  void MovePageTo(std::uint32_t address);  // a new page buffer for address, announced with 'A'
  void PadPage(std::uint32_t k);
  void SetPageAddress(std::uint32_t address);
  void AddData(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t n);
  void CompletePage();
  void FlushPage();
  void SwapWords(std::uint32_t m);
  void SendPage(const std::uint8_t* page, std::uint32_t m);
  void EndWrite();

  std::uint32_t m_runningSum = 0;
  IProgressMonitor* m_monitor;
  bool m_swap;
  std::uint8_t m_page[kPageSize] = {};
  std::uint32_t m_fillCount = 0;
  std::uint32_t m_pageAddress = 0;
  FlashMilestones m_unrecorded;
  FlashMilestones* m_milestones = &m_unrecorded;
};

}  // namespace brenvale
