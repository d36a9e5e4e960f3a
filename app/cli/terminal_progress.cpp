#include "app/cli/terminal_progress.h"

#include <algorithm>
#include <cstdio>

namespace brenvale {

std::string RenderProgressBar(std::uint32_t position, std::uint32_t low, std::uint32_t high,
                              int width) {
  const std::uint64_t span = high > low ? high - low : 0;
  const std::uint64_t done = std::clamp<std::uint64_t>(position, low, std::max(low, high)) - low;
  const auto filled = span == 0 ? 0 : static_cast<int>(done * static_cast<std::uint64_t>(width) / span);
  const auto percent = span == 0 ? 0 : static_cast<int>(done * 100 / span);
  char tail[8];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '-') + tail;
}

void CTerminalProgress::FinishLine() {
  if (m_lastDrawn.empty()) return;
  m_out << '\n' << std::flush;
  m_lastDrawn.clear();
}

void CTerminalProgress::SendSetPos(std::uint32_t position) {
  m_position = position;
  Draw();
}

void CTerminalProgress::SendSetRange(std::uint32_t low, std::uint32_t high) {
  m_low = low;
  m_high = high;
  Draw();
}

void CTerminalProgress::Draw() {
  if (!m_interactive) return;
  const std::string line = RenderProgressBar(m_position, m_low, m_high, kWidth);
  if (line == m_lastDrawn) return;
  m_out << '\r' << line << std::flush;
  m_lastDrawn = line;
}

}  // namespace brenvale
