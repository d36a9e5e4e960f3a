// The console's host of the Update job: status texts as lines, the progress bar on the
// terminal, and the result kept for the caller to print last.
#pragma once

#include <cstdint>
#include <optional>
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
  void PostResult(const UpdateResult& result) override { m_result = result; }

  // Prints the result message as the last line; the process exit status for it (0 after
  // "Completed.", 1 after a failure or when no result came).
  int ReportResult();

  // The result posted by the job, with its cause for diagnostics; empty until one is posted.
  const std::optional<UpdateResult>& Result() const { return m_result; }

 private:
  std::ostream& m_out;
  CTerminalProgress m_progress;
  std::optional<UpdateResult> m_result;
};

// Runs one update on the console and returns the process exit status.
int RunConsoleUpdate(std::ostream& out, bool interactive);

}  // namespace brenvale
