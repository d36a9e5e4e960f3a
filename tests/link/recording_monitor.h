// A progress monitor that records every call as text ("Start(11)", "SetPosition(3)", ...), and
// answers IsCancelled true from a chosen call on.
#pragma once

#include <string>
#include <vector>

#include "link/i_progress_monitor.h"

namespace brenvale::test {

class RecordingMonitor : public IProgressMonitor {
 public:
  void Start(std::uint32_t total) override { Log("Start", total); }
  void SetPosition(std::uint32_t position) override { Log("SetPosition", position); }
  void BeginBlock(std::uint32_t length) override { Log("BeginBlock", length); }
  void SetBlockOffset(std::uint32_t offset) override { Log("SetBlockOffset", offset); }
  void EndBlock() override { calls.emplace_back("EndBlock"); }
  bool IsCancelled() override {
    calls.emplace_back("IsCancelled");
    return ++cancelQueries >= cancelFromQuery;
  }

  std::vector<std::string> calls;
  int cancelQueries = 0;
  int cancelFromQuery = 1 << 30;  // the IsCancelled call (1 = first) from which it answers true

 private:
  void Log(const char* name, std::uint32_t value) {
    calls.push_back(std::string(name) + "(" + std::to_string(value) + ")");
  }
};

}  // namespace brenvale::test
