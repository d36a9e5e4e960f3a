/*
 * Hands the flash programmer's progress reports to the window's bar and decides, through one
 * atomic state, whether a user's stop still takes effect. Reports from the job's thread reach the
 * bar through SendToUiThread; Start is where the job commits to changing the flash.
 */
#include "app/progress_monitor.h"

#include <algorithm>
#include <climits>

#include "app/ui_send.h"
#include "platform/error.h"

namespace brenvale {

namespace {
// The bar counts in int; the update's ranges (11 blocks, the image's bytes) are far below this.
int ToBarValue(std::uint32_t value) {
  // Clamping before the cast keeps a value above INT_MAX a full bar rather than a negative one.
  return static_cast<int>(std::min<std::uint32_t>(value, INT_MAX));
}
}  // namespace

UpdateStopGate::Answer UpdateStopGate::RequestStop() {
  State expected = State::kOpen;
  if (m_state.compare_exchange_strong(expected, State::kStopAsked)) return Answer::kStops;
  // A repeated request after kStopAsked still answers kStops; only kFlashChanging holds it.
  return expected == State::kStopAsked ? Answer::kStops : Answer::kHeld;
}

bool UpdateStopGate::EnterFlashChange() {
  State expected = State::kOpen;
  if (m_state.compare_exchange_strong(expected, State::kFlashChanging)) return true;
  // The write's Start after the erase's finds kFlashChanging and passes; only kStopAsked gives
  // false.
  return expected == State::kFlashChanging;
}

CProgressMonitor::CProgressMonitor(QWidget* parent) : QProgressBar(parent) {}

void CProgressMonitor::Start(std::uint32_t total) {
  if (!m_stopGate.EnterFlashChange()) throw CError(eCancelled);
  ProgressBarMonitor::Start(total);
}

void CProgressMonitor::SendSetPos(std::uint32_t position) {
  SendToUiThread(this, [this, position] { setValue(ToBarValue(position)); });
}

void CProgressMonitor::SendSetRange(std::uint32_t low, std::uint32_t high) {
  SendToUiThread(this, [this, low, high] { setRange(ToBarValue(low), ToBarValue(high)); });
}

}  // namespace brenvale
