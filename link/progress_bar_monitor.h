// ProgressBarMonitor: the position arithmetic of a progress bar behind IProgressMonitor.
#pragma once

#include <cstdint>

#include "link/i_progress_monitor.h"

namespace brenvale {

// Turns the reports into progress bar positions. A window (or a console) derives from it and
// delivers the two sends; the arithmetic lives here.
class ProgressBarMonitor : public IProgressMonitor {
 public:
  virtual ~ProgressBarMonitor() = default;

  void Start(std::uint32_t total) override;
  void SetPosition(std::uint32_t position) override;
  void BeginBlock(std::uint32_t length) override;
  void SetBlockOffset(std::uint32_t offset) override;
  void EndBlock() override;
  bool IsCancelled() override;

  std::uint32_t BlockStart() const { return m_blockStart; }
  std::uint32_t BlockLength() const { return m_blockLength; }

 protected:
  ProgressBarMonitor() = default;

  // Move the bar to position / set its range; each returns once the bar has taken it.
  virtual void SendSetPos(std::uint32_t position) = 0;
  virtual void SendSetRange(std::uint32_t low, std::uint32_t high) = 0;

 private:
  std::uint32_t m_blockStart = 0;   // sum of the lengths of the finished blocks
  std::uint32_t m_blockLength = 0;  // length given by the latest BeginBlock
};

}  // namespace brenvale
