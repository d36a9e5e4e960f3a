// CProgressMonitor: the window's progress bar as the flash programmer's progress monitor.
//
// ProgressBarMonitor turns the monitor's reports into bar positions and ranges; this class hands
// each one to the user-interface thread and waits until the bar shows it.
#pragma once

#include <QProgressBar>
#include <cstdint>

#include "link/progress_bar_monitor.h"

namespace brenvale {

class CProgressMonitor : public QProgressBar, public ProgressBarMonitor {
  Q_OBJECT

 public:
  explicit CProgressMonitor(QWidget* parent = nullptr);

 protected:
  void SendSetPos(std::uint32_t position) override;
  void SendSetRange(std::uint32_t low, std::uint32_t high) override;
};

}  // namespace brenvale
