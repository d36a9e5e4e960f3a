// Ctrl-C (SIGINT), SIGTERM and SIGHUP during an update.
//
// Until the box is opened, nothing has been sent to it: a signal ends the program at once,
// also in the middle of reading a program file. Once the box is in use, and outside the erase
// and the write, the first signal asks the update to stop at its next step.
// While the box is erased or written, stopping leaves it without firmware, so the first signal
// only warns, and the second asks for the stop. The update then ends its link cleanly (the
// device closed) and the program exits with kExitInterrupted.
#pragma once

namespace brenvale {

class InterruptGuard {
 public:
  // Installs the handlers for the guard's lifetime (one guard at a time).
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The box is about to be opened: from now on a signal asks for a stop instead of ending the
  // program.
  static void SetBoxInUse();
  // The box is being erased or written: the first signal only warns.
  static void SetCritical(bool critical);
  // True once the user has asked to stop (and the update should stop now).
  static bool StopRequested();
  // How many stop signals have arrived.
  static int SignalCount();
};

// What a signal prints before the box is in use, as the program ends.
inline constexpr char kStoppedUntouched[] =
    "\nbrenvale-cli: stopped; the box was not touched\n";

// The warning the first signal prints while the box is being erased or written.
inline constexpr char kStopWarning[] =
    "\nStopping now leaves the box without firmware; the update goes on.\n"
    "Press Ctrl-C again to stop anyway.\n";

}  // namespace brenvale
