/*
 * Prints the Update job's status texts and final result as lines, each after the terminal progress
 * line is finished.
 */
#include "app/cli/console_host.h"

#include "app/messages.h"

namespace brenvale {

void CConsoleHost::SetStatusText(const std::string& text) {
  m_progress.FinishLine();
  m_out << text << '\n' << std::flush;
}

int CConsoleHost::ReportResult() {
  m_progress.FinishLine();
  // When the job posted no result, the unexpected-failure result is printed and the status is 1.
  const UpdateResult result = m_result.value_or(UpdateResult::FailedUnexpectedly());
  m_out << LoadStringById(result.stringId) << '\n' << std::flush;
  return result.succeeded ? 0 : 1;
}

int RunConsoleUpdate(std::ostream& out, bool interactive) {
  CConsoleHost host(out, interactive);
  RunUpdateJob(host);
  return host.ReportResult();
}

}  // namespace brenvale
