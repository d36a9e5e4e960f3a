#include "app/session_guard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QSessionManager>
#include <QStringList>

#include "app/brenvale_dlg.h"
#include "platform/system_bus.h"

namespace brenvale {

namespace {
constexpr int kLogindCallTimeoutMs = 2000;
}  // namespace

QString InhibitWhat(CBrenvaleDlg& dialog) {
  QStringList what;
  if (dialog.OnPowerBroadcast(PBT_APMQUERYSUSPEND, 0) == BROADCAST_QUERY_DENY) what << "sleep";
  if (!dialog.OnQueryEndSession()) what << "shutdown";
  return what.join(':');
}

bool ShouldCancelEndOfSession(CBrenvaleDlg& dialog) { return !dialog.OnQueryEndSession(); }

CSessionGuard::CSessionGuard(CBrenvaleDlg& dialog) : m_dialog(dialog) {
  const QString what = InhibitWhat(dialog);
  if (!what.isEmpty()) TakeInhibitor(what);
  if (qGuiApp != nullptr) {
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager& manager) {
              if (ShouldCancelEndOfSession(m_dialog)) manager.cancel();
            },
            Qt::DirectConnection);
  }
}

void CSessionGuard::TakeInhibitor(const QString& what) {
  // Without a system bus, Qt's D-Bus machinery (a thread of its own, which Qt does not always
  // free when the program ends) is not started for nothing.
  if (!SystemBusMayExist()) return;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  call << what << QStringLiteral("Brenvale") << QStringLiteral("The box's firmware update window is open")
       << QStringLiteral("block");
  const QDBusMessage reply = bus.call(call, QDBus::Block, kLogindCallTimeoutMs);
  // No logind, or not allowed to inhibit: the window works the same without the inhibitor.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return;
  m_inhibitor = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().at(0));
}

}  // namespace brenvale
