// SIGTERM, SIGHUP and SIGINT as events of the window's thread, and SIGPIPE ignored.
//
// The three signals are blocked in every thread and read from a signalfd that a QSocketNotifier
// watches, so no signal handler ever runs: no thread's system call is cut short (a worker waiting
// in poll for the box's reply would otherwise see EINTR in the middle of the write), and the
// window decides on its own thread what a signal means at that moment.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace brenvale {

// Blocks SIGTERM, SIGHUP and SIGINT in the calling thread, and so in every thread it starts
// later, and ignores SIGPIPE (a closed terminal or pipe on standard error then fails the write
// instead of ending the program). Called first in main, before anything starts a thread: Qt
// starts its own in the application object's constructor, and a thread that does not block the
// signals would take their default action and end the program.
void HoldQuitSignals();

// Reads the held signals while it exists and reports each as Received on its thread.
class CQuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit CQuitSignals(QObject* parent = nullptr);
  ~CQuitSignals() override;
  CQuitSignals(const CQuitSignals&) = delete;
  CQuitSignals& operator=(const CQuitSignals&) = delete;

  // False when the system gave no signalfd; the signals then end the program as by default.
  bool IsWatching() const { return m_fd >= 0; }

 signals:
  void Received(int signalNumber);

 private:
  void ReadPending();

  int m_fd = -1;
  QSocketNotifier* m_notifier = nullptr;  // a child: goes with this object
};

}  // namespace brenvale
