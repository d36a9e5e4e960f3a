#include "app/display_start.h"

#include <cstdio>
#include <cstdlib>

namespace brenvale {

namespace {

struct HeldMessage {
  QtMsgType type;
  int line;
  const char* file;  // Qt's own static texts
  const char* function;
  const char* category;
  QString text;
};

std::vector<HeldMessage>& HeldMessages() {
  static std::vector<HeldMessage> held;
  return held;
}

bool IsSet(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

void HoldOrGiveUp(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    HeldMessages().push_back({type, context.line, context.file, context.function, context.category, text});
    return;
  }
  // Qt's first complaint names the cause ("could not connect to display :5"); its fatal text
  // only says that no platform plugin could be started.
  const QString complaint = HeldMessages().empty() ? text : HeldMessages().front().text;
  std::fputs(DisplayFailureLine(complaint).c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);  // nothing has started yet that would need to be ended
}

}  // namespace

std::optional<std::string> MissingDisplayLine() {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return std::nullopt;
  return DisplayFailureLine(QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set"));
}

std::string DisplayFailureLine(const QString& complaint) {
  QString reason = complaint.section('\n', 0, 0).trimmed();
  if (reason.endsWith('.')) reason.chop(1);
  return "brenvale: the window cannot open: " + reason.toStdString() +
         " (brenvale-cli updates the box without a display)\n";
}

CDisplayStartGuard::CDisplayStartGuard()
    : m_previous(qInstallMessageHandler(&HoldOrGiveUp)), m_installed(true) {}

void CDisplayStartGuard::Connected() {
  if (!m_installed) return;
  m_installed = false;
  qInstallMessageHandler(m_previous);
  std::vector<HeldMessage> held;
  held.swap(HeldMessages());
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(message.file, message.line, message.function, message.category);
    qt_message_output(message.type, context, message.text);
  }
}

}  // namespace brenvale
