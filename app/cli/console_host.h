// The console's host of the Update job: status texts as lines, the progress bar on the
// terminal, and the result kept for the caller to print last.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "app/cli/terminal_progress.h"
#include "app/update_job.h"

namespace brenvale {

class CConsoleHost : public CUpdateHost {
 public:
  CConsoleHost(std::ostream& out, bool interactive) : m_out(out), m_progress(out, interactive) {}

  void SetStatusText(const std::string& text) override;
  IProgressMonitor& GetProgressMonitor() override { return m_progress; }
  std::string GetProgramFileName() const override { return {}; }
  void PostUpdateDone(unsigned stringId, std::uint32_t style) override;

  // Prints the result message as the last line; the process exit status for it (0 after
  // "Completed.", 1 after a failure or when no result came).
  int ReportResult();

 private:
  std::ostream& m_out;
  CTerminalProgress m_progress;
  unsigned m_resultId = 0;
  std::uint32_t m_resultStyle = 0;
};

// Runs one update on the console and returns the process exit status.
int RunConsoleUpdate(std::ostream& out, bool interactive);

}  // namespace brenvale
