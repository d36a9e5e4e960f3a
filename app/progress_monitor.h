// CProgressMonitor: the window's progress bar as the flash programmer's progress monitor, and
// the point at which a user who quits may still stop the update.
//
// ProgressBarMonitor turns the monitor's reports into bar positions and ranges; this class hands
// each one to the user-interface thread and waits until the bar shows it.
#pragma once

#include <QProgressBar>
#include <atomic>
#include <cstdint>

#include "link/progress_bar_monitor.h"

namespace brenvale {

// Whether a running update may still be stopped. Until the box's flash begins to change, the
// update can stop at its next step and leave the box as it was; from then on a stop would leave
// the box without firmware, so a request is held and the update runs to its end. The
// user-interface thread asks, the job's thread looks; one atomic decides which came first.
class UpdateStopGate {
 public:
  enum class Answer {
    kStops,  // the update stops before the flash changes
    kHeld,   // the flash is changing: the update runs to its end
  };

  // User-interface thread.
  Answer RequestStop();
  // Job's thread: true while a stop has been asked and the flash has not begun to change.
  bool StopRequested() const { return m_state.load() == State::kStopAsked; }
  // Job's thread, before the first command that changes the flash: false when a stop was asked
  // first (the job then stops); otherwise later requests are held.
  bool EnterFlashChange();
  // A new update: nothing asked, the flash not changing.
  void Reset() { m_state = State::kOpen; }

 private:
  enum class State { kOpen, kStopAsked, kFlashChanging };
  std::atomic<State> m_state{State::kOpen};
};

class CProgressMonitor : public QProgressBar, public ProgressBarMonitor {
  Q_OBJECT

 public:
  explicit CProgressMonitor(QWidget* parent = nullptr);

  UpdateStopGate& StopGate() { return m_stopGate; }

  // The programmer reports the erase's work, and then the write's, before the first command of
  // each: the first Start of an update is the last point at which it can stop harmlessly. A stop
  // asked before it raises eCancelled here.
  void Start(std::uint32_t total) override;
  bool IsCancelled() override { return m_stopGate.StopRequested(); }

 protected:
  void SendSetPos(std::uint32_t position) override;
  void SendSetRange(std::uint32_t low, std::uint32_t high) override;

 private:
  UpdateStopGate m_stopGate;
};

}  // namespace brenvale
