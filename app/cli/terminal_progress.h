// The console's progress monitor: a one-line bar on a terminal, redrawn in place, as wide as the
// terminal. On anything but a terminal it draws nothing, so piped output stays plain lines.
//
// While the box is silent for a while (a block erase takes seconds on a real box) a ticker
// thread redraws the line with what is awaited ("waiting for the box to erase block 5…").
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "link/progress_bar_monitor.h"
#include "platform/deadline.h"

namespace brenvale {

// One bar line (without the carriage return): "[#####-----]  50%".
std::string RenderProgressBar(std::uint32_t position, std::uint32_t low, std::uint32_t high,
                              int width);

// What the units of the bar are, so that the line can count them and name the wait.
enum class ProgressPhase { kNone, kErase, kWrite };

// The whole line for a terminal of columns columns: bar, percent, the count of units done and,
// when waitText is not empty, the wait. Never longer than columns - 1 (no wrap); the bar
// shrinks first, then the tail is cut.
std::string ComposeProgressLine(std::uint32_t position, std::uint32_t high, ProgressPhase phase,
                                const std::string& waitText, int columns);

// The wait's text for a position of a phase ("waiting for the box to erase block 5…").
std::string DescribeWait(ProgressPhase phase, std::uint32_t position);

// The terminal's width in columns for fd, or 80 when it is not a terminal or does not say.
int TerminalColumns(int fd);

class CTerminalProgress : public ProgressBarMonitor {
 public:
  // lock, when given, is held while drawing (the one the console's other lines use).
  CTerminalProgress(std::ostream& out, bool interactive, int columns = 80,
                    std::recursive_mutex* lock = nullptr);
  ~CTerminalProgress() override;
  CTerminalProgress(const CTerminalProgress&) = delete;
  CTerminalProgress& operator=(const CTerminalProgress&) = delete;

  // Ends an open bar line, so that the next text starts on a line of its own.
  void FinishLine();
  // Names the units of the following Start (and the wait after a silence).
  void SetPhase(ProgressPhase phase);

  // How long the box may be silent before the wait is named.
  static constexpr std::uint32_t kSilenceMs = 1500;

 protected:
  void SendSetPos(std::uint32_t position) override;
  void SendSetRange(std::uint32_t low, std::uint32_t high) override;

 private:
  void Draw(bool waiting);
  void Tick();

  std::ostream& m_out;
  bool m_interactive;
  int m_columns;
  std::recursive_mutex m_ownLock;
  std::recursive_mutex& m_lock;
  ProgressPhase m_phase = ProgressPhase::kNone;
  std::uint32_t m_low = 0;
  std::uint32_t m_high = 0;
  std::uint32_t m_position = 0;
  bool m_rangeKnown = true;
  Stopwatch m_sinceChange;
  // The bar line on the screen, empty when no line is open; redrawn only when it changes.
  std::string m_lastDrawn;
  // The ticker that names a long wait (terminals only).
  std::mutex m_tickLock;
  std::condition_variable m_tickWake;
  bool m_stopTicker = false;
  std::thread m_ticker;
};

}  // namespace brenvale
