/*
 * Draws the console's progress bar. The link's monitor calls SendSetRange and SendSetPos; each
 * stores its value under m_lock and redraws a single carriage-return line built by
 * ComposeProgressLine, but only when that line differs from the last one drawn. SetPhase picks the
 * units and the wait text, and FinishLine closes an open line before other output. On a terminal a
 * ticker thread wakes every kTickMs and, once a drawn bar has been still for kSilenceMs, redraws
 * it with DescribeWait's text. The destructor stops and joins that thread, so the ticker does not
 * outlive the object.
 */
#include "app/cli/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "link/flash_programmer.h"
#include "platform/wait.h"

namespace brenvale {

namespace {

constexpr int kMinimumBarWidth = 10;
constexpr std::uint32_t kTickMs = 250;

// Clamps position to high, so a position past the end shows 100. The product is taken in 64 bits,
// so position * 100 cannot overflow. Example: 3 of 11 gives 300 / 11 = 27.
int Percent(std::uint32_t position, std::uint32_t high) {
  if (high == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(position, high) * 100 / high);
}

// "  3/11 blocks": the count is as wide as the total, so that the bar keeps its width.
std::string CountText(std::uint32_t position, std::uint32_t high, ProgressPhase phase) {
  const char* unit = phase == ProgressPhase::kErase ? "blocks" : "bytes";
  // kNone has no units, so it gets no count; the empty text leaves the count out of the tail.
  if (phase == ProgressPhase::kNone) return {};
  const std::string total = std::to_string(high);
  std::string done = std::to_string(std::min(position, high));
  // Left-pads done with spaces to the total's width, so 3 of 11 becomes " 3/11 blocks"; a position
  // past high shows as high.
  done.insert(0, total.size() - std::min(total.size(), done.size()), ' ');
  return done + "/" + total + " " + unit;
}

}  // namespace

std::string RenderProgressBar(std::uint32_t position, std::uint32_t low, std::uint32_t high,
                              int width) {
  // A range whose high is at or below low has no span and draws an empty bar at 0%. The position
  // is clamped into the range first, so done never exceeds span and filled never exceeds width.
  // Example: low 0, high 200, position 50 and width 20 give filled 5 and 25%.
  const std::uint64_t span = high > low ? high - low : 0;
  const std::uint64_t done = std::clamp<std::uint64_t>(position, low, std::max(low, high)) - low;
  const auto filled = span == 0 ? 0 : static_cast<int>(done * static_cast<std::uint64_t>(width) / span);
  const auto percent = span == 0 ? 0 : static_cast<int>(done * 100 / span);
  char tail[8];
  // Since done is at most span the percent is at most 100, so "] 100%" and its terminator (seven
  // bytes) fit.
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  // Appended rather than chained with '+', on which GCC 12 reports a false -Wrestrict.
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '-');
  bar += tail;
  return bar;
}

std::string ComposeProgressLine(std::uint32_t position, std::uint32_t high, ProgressPhase phase,
                                const std::string& waitText, int columns) {
  std::string tail;
  if (const std::string count = CountText(position, high, phase); !count.empty()) {
    tail += "  " + count;
  }
  if (!waitText.empty()) tail += "  " + waitText;
  // One column is kept free so the line never reaches the terminal's edge and wraps. The bar gets
  // what the tail and the seven fixed characters leave: 80 columns with the tail "  3/11 blocks"
  // (13 bytes) leave 79 - 7 - 13 = 59, capped at 50.
  const int usable = std::max(columns - 1, 1);
  constexpr int kBracketsAndPercent = 7;  // "[" and "] 100%"
  const int barWidth = usable - kBracketsAndPercent - static_cast<int>(tail.size());
  std::string line;
  if (barWidth >= kMinimumBarWidth) {
    line = RenderProgressBar(position, 0, high, std::min(barWidth, 50)) + tail;
  } else {
    // Too narrow for a bar of kMinimumBarWidth: only the percent and the tail are kept, and the
    // loop below cuts them to fit.
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", Percent(position, high));
    line = percent + tail;
  }
  // Cut at a character boundary of UTF-8 text (the ellipsis is three bytes wide, one column).
  std::size_t kept = 0;
  int shown = 0;
  // Counts one column per character, meaning a byte plus the continuation bytes (10xxxxxx) after
  // it, so the ellipsis of a wait text is never split.
  while (kept < line.size() && shown < usable) {
    std::size_t next = kept + 1;
    while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
    kept = next;
    ++shown;
  }
  return line.substr(0, kept);
}

std::string DescribeWait(ProgressPhase phase, std::uint32_t position) {
  switch (phase) {
    case ProgressPhase::kErase:
      // Position counts the erase blocks done, so it indexes the block now being erased; past the
      // list's end no block is named.
      if (position < kEraseBlockCount) {
        return "waiting for the box to erase block " + std::to_string(kEraseBlockList[position]) +
               "\u2026";
      }
      return "waiting for the box to end the erase\u2026";
    case ProgressPhase::kWrite:
      return "waiting for the box to write\u2026";
    case ProgressPhase::kNone:
      break;
  }
  return "waiting for the box\u2026";
}

int TerminalColumns(int fd) {
  winsize size{};
  // Falls back to 80 when the ioctl fails, as on a pipe or a file, or when the terminal reports
  // zero columns.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

CTerminalProgress::CTerminalProgress(std::ostream& out, bool interactive, int columns,
                                     std::recursive_mutex* lock)
    : m_out(out),
      m_interactive(interactive),
      m_columns(columns),
      m_lock(lock != nullptr ? *lock : m_ownLock) {
  // The ticker starts only on a terminal; elsewhere Draw returns at once, so there would be
  // nothing to redraw.
  if (m_interactive) m_ticker = std::thread([this] { Tick(); });
}

CTerminalProgress::~CTerminalProgress() {
  if (m_ticker.joinable()) {
    {
      // The flag is set under m_tickLock, so the ticker cannot miss it between its check and its
      // wait; the notify cuts the current wait short.
      std::lock_guard guard(m_tickLock);
      m_stopTicker = true;
    }
    m_tickWake.notify_all();
    m_ticker.join();
  }
}

void CTerminalProgress::FinishLine() {
  std::lock_guard guard(m_lock);
  // With no line open there is nothing to end, so no empty line is printed.
  if (m_lastDrawn.empty()) return;
  m_out << '\n' << std::flush;
  m_lastDrawn.clear();
}

void CTerminalProgress::SetPhase(ProgressPhase phase) {
  std::lock_guard guard(m_lock);
  m_phase = phase;
  m_rangeKnown = false;  // the next Start moves the bar to 0 before it sets the new range
}

void CTerminalProgress::SendSetPos(std::uint32_t position) {
  std::lock_guard guard(m_lock);
  m_position = position;
  // Restarting the stopwatch on each position and range marks the box as heard from, and the
  // undrawn-wait redraw below drops the wait text.
  m_sinceChange = Stopwatch();
  Draw(false);
}

void CTerminalProgress::SendSetRange(std::uint32_t low, std::uint32_t high) {
  std::lock_guard guard(m_lock);
  m_low = low;
  m_high = high;
  m_rangeKnown = true;
  m_sinceChange = Stopwatch();
  Draw(false);
}

// Called with m_lock held.
void CTerminalProgress::Draw(bool waiting) {
  // Between SetPhase and the next range nothing is drawn, so a new phase's units are never shown
  // against the old range.
  if (!m_interactive || !m_rangeKnown) return;
  const std::uint32_t span = m_high > m_low ? m_high - m_low : 0;
  // Position and span are made relative to low; a position below low counts as zero done.
  const std::uint32_t done = m_position > m_low ? m_position - m_low : 0;
  const std::string wait = waiting ? DescribeWait(m_phase, done) : std::string();
  const std::string line = ComposeProgressLine(done, span, m_phase, wait, m_columns);
  if (line == m_lastDrawn) return;
  // Clear to the end of the line: the new line may be shorter than the one it replaces.
  m_out << '\r' << line << "\x1b[K" << std::flush;
  m_lastDrawn = line;
}

// Every tick: once a drawn bar has not moved for kSilenceMs, name what is awaited.
void CTerminalProgress::Tick() {
  std::unique_lock tickGuard(m_tickLock);
  while (!m_stopTicker) {
    const Deadline tick(kTickMs);
    WaitUntil(tick, [this] { return m_stopTicker; },
              [&](std::uint32_t remainingMs) {
                m_tickWake.wait_for(tickGuard, std::chrono::milliseconds(remainingMs));
              });
    if (m_stopTicker) break;
    std::lock_guard guard(m_lock);
    // Only a bar already on the screen is redrawn, so an ended line is not reopened; m_lock keeps
    // this draw from interleaving with the update thread's.
    if (!m_lastDrawn.empty() && m_sinceChange.Elapsed() >= kSilenceMs) Draw(true);
  }
}

}  // namespace brenvale
