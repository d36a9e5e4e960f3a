// How long operations report progress, and the position arithmetic of a progress bar.
#pragma once

#include <cstdint>

namespace brenvale {

// Six operations, in this order. Monitors are never deleted through this interface.
class IProgressMonitor {
 public:
  virtual void Start(std::uint32_t total) = 0;              // new work of total units
  virtual void SetPosition(std::uint32_t position) = 0;     // position units done
  virtual void BeginBlock(std::uint32_t length) = 0;        // a block of length units follows
  virtual void SetBlockOffset(std::uint32_t offset) = 0;    // offset units of the block done
  virtual void EndBlock() = 0;                              // the block is finished
  virtual bool IsCancelled() = 0;                           // true asks the caller to stop

 protected:
  IProgressMonitor() = default;
  IProgressMonitor(const IProgressMonitor&) = default;
  IProgressMonitor& operator=(const IProgressMonitor&) = default;
  ~IProgressMonitor() = default;
};

// The monitor for work that runs without a window: does nothing, never cancels.
class _CMonitorStub : public IProgressMonitor {
 public:
  void Start(std::uint32_t) override {}
  void SetPosition(std::uint32_t) override {}
  void BeginBlock(std::uint32_t) override {}
  void SetBlockOffset(std::uint32_t) override {}
  void EndBlock() override {}
  bool IsCancelled() override { return false; }
};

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
