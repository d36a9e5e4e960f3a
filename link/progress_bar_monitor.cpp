/*
 * Lays blocks end to end on the bar: a block's offset is shown past the summed lengths of finished
 * blocks.
 */
#include "link/progress_bar_monitor.h"

namespace brenvale {

void ProgressBarMonitor::Start(std::uint32_t total) {
  SendSetPos(0);  // the bar goes to 0 before the new range is set
  m_blockStart = 0;
  m_blockLength = 0;
  SendSetRange(0, total);
}

void ProgressBarMonitor::SetPosition(std::uint32_t position) { SendSetPos(position); }

void ProgressBarMonitor::BeginBlock(std::uint32_t length) { m_blockLength = length; }

void ProgressBarMonitor::SetBlockOffset(std::uint32_t offset) {
  SendSetPos(m_blockStart + offset);
}

// After blocks of 300 and 200, the bar sits at 500.
void ProgressBarMonitor::EndBlock() {
  m_blockStart += m_blockLength;
  SendSetPos(m_blockStart);
}

bool ProgressBarMonitor::IsCancelled() { return false; }

}  // namespace brenvale
