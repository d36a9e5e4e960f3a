// The console's progress monitor: a one-line bar on a terminal, redrawn in place. On anything
// but a terminal it draws nothing, so piped output stays plain lines.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "link/progress_bar_monitor.h"

namespace brenvale {

// One bar line (without the carriage return): "[#####-----]  50%".
std::string RenderProgressBar(std::uint32_t position, std::uint32_t low, std::uint32_t high,
                              int width);

class CTerminalProgress : public ProgressBarMonitor {
 public:
  CTerminalProgress(std::ostream& out, bool interactive) : m_out(out), m_interactive(interactive) {}

  // Ends an open bar line, so that the next text starts on a line of its own.
  void FinishLine();

 protected:
  void SendSetPos(std::uint32_t position) override;
  void SendSetRange(std::uint32_t low, std::uint32_t high) override;

 private:
  void Draw();

  static constexpr int kWidth = 40;
  std::ostream& m_out;
  bool m_interactive;
  std::uint32_t m_low = 0;
  std::uint32_t m_high = 0;
  std::uint32_t m_position = 0;
  // The bar line on the screen, empty when no line is open; redrawn only when it changes.
  std::string m_lastDrawn;
};

}  // namespace brenvale
