// _CMonitorStub: the progress monitor for work that runs without a window.
#pragma once

#include <cstdint>

#include "link/i_progress_monitor.h"

namespace brenvale {

// Does nothing and never cancels.
class _CMonitorStub : public IProgressMonitor {
 public:
  void Start(std::uint32_t) override {}
  void SetPosition(std::uint32_t) override {}
  void BeginBlock(std::uint32_t) override {}
  void SetBlockOffset(std::uint32_t) override {}
  void EndBlock() override {}
  bool IsCancelled() override { return false; }
};

}  // namespace brenvale
