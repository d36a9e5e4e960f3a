#include "app/quit_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace brenvale {

namespace {

sigset_t QuitSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

void HoldQuitSignals() {
  const sigset_t set = QuitSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

CQuitSignals::CQuitSignals(QObject* parent) : QObject(parent) {
  const sigset_t set = QuitSignalSet();
  m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (m_fd < 0) {
    // Nobody would read them: let them end the program as they did before. Every other thread
    // still blocks them, so the kernel hands them to this one, which now takes their default.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &CQuitSignals::ReadPending);
}

CQuitSignals::~CQuitSignals() {
  delete m_notifier;  // before its descriptor goes
  if (m_fd >= 0) close(m_fd);
}

void CQuitSignals::ReadPending() {
  signalfd_siginfo info{};
  while (read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    emit Received(static_cast<int>(info.ssi_signo));
  }
}

}  // namespace brenvale
