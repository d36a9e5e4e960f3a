// IProgressMonitor: how long operations report their progress and learn whether to stop.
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

}  // namespace brenvale
