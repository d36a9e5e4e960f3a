#include "app/cli/console_host.h"

#include "app/messages.h"

namespace brenvale {

void CConsoleHost::SetStatusText(const std::string& text) {
  m_progress.FinishLine();
  m_out << text << '\n' << std::flush;
}

void CConsoleHost::PostUpdateDone(unsigned stringId, std::uint32_t style) {
  m_resultId = stringId;
  m_resultStyle = style;
}

int CConsoleHost::ReportResult() {
  m_progress.FinishLine();
  const unsigned id = m_resultId != 0 ? m_resultId : static_cast<unsigned>(IDS_ERROR);
  m_out << LoadStringById(id) << '\n' << std::flush;
  const bool succeeded = m_resultId == IDS_COMPLETED && (m_resultStyle & MB_ICONINFORMATION);
  return succeeded ? 0 : 1;
}

int RunConsoleUpdate(std::ostream& out, bool interactive) {
  CConsoleHost host(out, interactive);
  RunUpdateJob(host);
  return host.ReportResult();
}

}  // namespace brenvale
