// A Qt generic plugin that lets a test drive the real window program, which has no test hook of
// its own. Loaded into `brenvale` through QT_PLUGIN_PATH and
// QT_QPA_GENERIC_PLUGINS=brenvalewindowdriver[:update], it writes on standard output, one line
// each as they appear, "shown" when the window is shown, "status: TEXT" for each status text and
// "message: TEXT" for each message box; with ":update" it presses Update once the window is shown.
#include <QApplication>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cstdio>

namespace {

void Say(const QString& line) {
  std::fputs((line + '\n').toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

class WindowDriver : public QObject {
  Q_OBJECT

 public:
  explicit WindowDriver(bool pressUpdate) : m_pressUpdate(pressUpdate) {
    qApp->installEventFilter(this);
  }

  // Filters see the Show event before the window's own handler sets its first status text.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) Shown(static_cast<QWidget*>(watched));
    return false;
  }

 public slots:
  void OnStatus(const QString& text) { Say("status: " + text); }

 private:
  void Shown(QWidget* widget) {
    if (const auto* box = qobject_cast<QMessageBox*>(widget)) {
      Say("message: " + box->text());
      return;
    }
    if (m_window != nullptr || !widget->inherits("brenvale::CBrenvaleDlg")) return;
    m_window = widget;
    connect(widget, SIGNAL(StatusTextShown(QString)), this, SLOT(OnStatus(QString)));
    Say("shown");
    if (m_pressUpdate) QMetaObject::invokeMethod(this, [this] { PressUpdate(); }, Qt::QueuedConnection);
  }

  void PressUpdate() {
    if (m_window == nullptr) return;
    for (QPushButton* button : m_window->findChildren<QPushButton*>()) {
      // The button's text carries its mnemonic ("&Update").
      if (button->text().remove('&') == QStringLiteral("Update")) button->click();
    }
  }

  bool m_pressUpdate;
  QPointer<QWidget> m_window;
};

class WindowDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_driver_plugin.json")

 public:
  QObject* create(const QString& /*key*/, const QString& specification) override {
    return new WindowDriver(specification == QStringLiteral("update"));
  }
};

}  // namespace

#include "window_driver_plugin.moc"
