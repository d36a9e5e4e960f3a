/*
 * Sends console text to standard output or standard error under one recursive lock. Each writer
 * first calls the registered line breaker to end a pending progress line. After each write, Check
 * records the loss and clears the stream.
 */
#include "app/cli/console_output.h"

#include <cstdio>

namespace brenvale {

void ConsoleOutput::BreakLine() {
  if (m_breaker != nullptr) m_breaker(m_breakerContext);
}

// Clearing the stream lets a later write try again instead of failing for good on the stuck state.
bool ConsoleOutput::Check(std::ostream& stream, bool& lost) {
  if (stream.good()) return true;
  lost = true;
  stream.clear();
  return false;
}

void ConsoleOutput::SetLineBreaker(LineBreaker breaker, void* context) {
  std::lock_guard guard(m_lock);
  m_breaker = breaker;
  m_breakerContext = context;
}

void ConsoleOutput::Status(const std::string& text) {
  // The quiet test comes before the lock, so a quiet status costs no locking.
  if (m_quiet) return;
  std::lock_guard guard(m_lock);
  BreakLine();
  m_out << text << '\n' << std::flush;
  Check(m_out, m_outLost);
}

void ConsoleOutput::Result(const std::string& text) {
  std::lock_guard guard(m_lock);
  BreakLine();
  m_out << text << '\n' << std::flush;
  // A lost result is repeated on standard error so that it is not lost entirely.
  if (!Check(m_out, m_outLost)) {
    m_err << "brenvale-cli: standard output is closed; the result: " << text << '\n' << std::flush;
    Check(m_err, m_errLost);
  }
}

void ConsoleOutput::Report(const std::string& text) {
  if (m_quiet) return;
  std::lock_guard guard(m_lock);
  BreakLine();
  m_out << text << std::flush;
  Check(m_out, m_outLost);
}

void ConsoleOutput::Error(const std::string& text) {
  std::lock_guard guard(m_lock);
  BreakLine();
  m_out << std::flush;  // what came before stays before, when both go to one place
  Check(m_out, m_outLost);
  m_err << text << (text.ends_with('\n') ? "" : "\n") << std::flush;
  Check(m_err, m_errLost);
}

void ConsoleOutput::Warning(const std::string& text) { Error("warning: " + text); }

void ConsoleOutput::Log(int level, const std::string& text) {
  // Levels above the verbosity return before any time is read or the lock is taken.
  if (m_verbosity < level) return;
  const std::uint32_t ms = m_clock.Elapsed();
  char stamp[24];
  // Milliseconds become seconds with three decimals, e.g. 12345 ms gives "[   12.345] ".
  std::snprintf(stamp, sizeof stamp, "[%5u.%03u] ", ms / 1000, ms % 1000);
  std::lock_guard guard(m_lock);
  BreakLine();
  m_out << std::flush;
  Check(m_out, m_outLost);
  m_err << stamp << text << '\n' << std::flush;
  Check(m_err, m_errLost);
}

}  // namespace brenvale
