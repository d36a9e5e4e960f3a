// Feeds the window's power and end-of-session answers to the Linux session, while the window
// is open:
// - systemd-logind: a block inhibitor for what the window refuses ("sleep" when it denies a
//   suspend query, "shutdown" when it refuses to let the session end), held as a file
//   descriptor for the guard's lifetime;
// - the X session manager: a commit-data request is cancelled when OnQueryEndSession says no.
// Without logind or a session manager (a container, CI) the guard does nothing and says nothing.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class QSessionManager;

namespace brenvale {

class CBrenvaleDlg;

// The inhibitor's "what" for the dialog's answers: "sleep", "shutdown", both joined by ':', or
// empty when the dialog refuses nothing.
QString InhibitWhat(CBrenvaleDlg& dialog);

// Answers the session manager's commit-data request: true when it must be cancelled.
bool ShouldCancelEndOfSession(CBrenvaleDlg& dialog);

class CSessionGuard : public QObject {
  Q_OBJECT

 public:
  explicit CSessionGuard(CBrenvaleDlg& dialog);

  bool HoldsInhibitor() const { return m_inhibitor.isValid(); }

 private:
  void TakeInhibitor(const QString& what);

  CBrenvaleDlg& m_dialog;
  QDBusUnixFileDescriptor m_inhibitor;  // closed when the guard goes
};

}  // namespace brenvale
