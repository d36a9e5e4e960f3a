#include "app/cli/interrupt_guard.h"

#include <unistd.h>

#include "app/cli/exit_status.h"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace brenvale {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free atomics: the only shared state a signal handler may touch.
std::atomic<int> g_signals{0};
std::atomic<bool> g_boxInUse{false};
std::atomic<bool> g_critical{false};
std::atomic<bool> g_stop{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction g_previous[std::size(kSignals)];

void OnStopSignal(int) {
  // The warning's write may fail (a closed terminal): the interrupted code must find errno as
  // it left it.
  const int savedErrno = errno;
  if (!g_boxInUse.load()) {
    // Nothing has been sent to the box: end now. write(2) and _exit(2) are safe in a handler.
    (void)!write(STDERR_FILENO, kStoppedUntouched, sizeof kStoppedUntouched - 1);
    _exit(kExitInterrupted);
  }
  const int count = g_signals.fetch_add(1) + 1;
  if (g_critical.load() && count == 1) {
    // write(2) is safe in a handler; the text is a constant.
    (void)!write(STDERR_FILENO, kStopWarning, sizeof kStopWarning - 1);
  } else {
    g_stop.store(true);
  }
  errno = savedErrno;
}

}  // namespace

InterruptGuard::InterruptGuard() {
  g_signals = 0;
  g_boxInUse = false;
  g_critical = false;
  g_stop = false;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume: the stop is seen at the update's next step or page.
  action.sa_flags = SA_RESTART;
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &g_previous[i]);
    sigaddset(&stopSignals, kSignals[i]);
  }
  // update --all and watch start their children with these signals blocked, so that a Ctrl-C
  // to the whole group cannot kill a child before it has its handlers: they come now.
  sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

void InterruptGuard::SetBoxInUse() { g_boxInUse = true; }

void InterruptGuard::SetCritical(bool critical) {
  g_critical = critical;
  // A request that arrived while the box was written, and was only warned about, does not
  // carry over; a second signal did set the stop already.
}

bool InterruptGuard::StopRequested() { return g_stop.load(); }

int InterruptGuard::SignalCount() { return g_signals.load(); }

}  // namespace brenvale
