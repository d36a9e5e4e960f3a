// Where the console's texts go: results and status lines to standard output, errors and
// diagnostics to standard error. One lock orders the lines of the job, the progress bar's
// ticker and the log of the transport calls.
//
// A stream that can no longer be written (a closed pipe, a hung-up terminal) loses its text and
// nothing else: the update goes on, the loss is remembered, and a result that standard output
// lost is said once more on standard error.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

#include "platform/deadline.h"

namespace brenvale {

class ConsoleOutput {
 public:
  ConsoleOutput(std::ostream& out, std::ostream& err, int verbosity, bool quiet)
      : m_out(out), m_err(err), m_verbosity(verbosity), m_quiet(quiet) {}

  // A status line (a phase of the job); left out with --quiet.
  void Status(const std::string& text);
  // A result line; always shown.
  void Result(const std::string& text);
  // Several result lines (a report); left out with --quiet.
  void Report(const std::string& text);
  // An error: its first line, then the lines beneath it (each already indented or not).
  void Error(const std::string& text);
  // A warning on standard error, also under --quiet.
  void Warning(const std::string& text);
  // A diagnostic shown from verbosity level on (1: -v, 2: -vv), with the time since start.
  void Log(int level, const std::string& text);
  bool Logs(int level) const { return m_verbosity >= level; }
  // Whether a write to standard output or standard error failed.
  bool OutputLost() const { return m_outLost || m_errLost; }
  bool Quiet() const { return m_quiet; }

  // Ends an open progress line before any other text; the progress bar registers it.
  using LineBreaker = void (*)(void* context);
  void SetLineBreaker(LineBreaker breaker, void* context);

  // The progress bar draws under the same lock (recursive: the line breaker runs under it).
  std::recursive_mutex& Lock() { return m_lock; }
  std::ostream& Out() { return m_out; }

 private:
  void BreakLine();
  // Notes a failed write and clears the stream, so that the next text is tried again.
  static bool Check(std::ostream& stream, bool& lost);

  std::ostream& m_out;
  std::ostream& m_err;
  int m_verbosity;
  bool m_quiet;
  std::recursive_mutex m_lock;
  Stopwatch m_clock;
  bool m_outLost = false;
  bool m_errLost = false;
  LineBreaker m_breaker = nullptr;
  void* m_breakerContext = nullptr;
};

}  // namespace brenvale
