// A main window under test: shown without a modal loop, its result message box answered by the
// test, and what the window showed recorded on the way.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/brenvale_dlg.h"
#include "app/dialog_builder.h"

namespace brenvale::test {

// Serves the event loop until the condition holds. Unlike QTest::qWaitFor it does not sleep
// between passes, so each synchronous send of a worker is served at once.
template <class Condition>
bool WaitFor(Condition condition, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeoutMs) return false;
    QTimer::singleShot(10, [] {});  // wakes the wait below when nothing else arrives
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

struct ShownMessage {
  QString text;
  QString caption;
  std::uint32_t style;
  QString statusAtPost;
};

class DialogFixture {
 public:
  explicit DialogFixture(CBrenvaleDlg::UpdateJobFunction job = &brenvale::RunUpdateJob)
      : DialogFixture(std::make_unique<CBrenvaleDlg>(nullptr, job)) {}

  explicit DialogFixture(std::unique_ptr<CBrenvaleDlg> dialog) : m_dialog(std::move(dialog)) {
    CBrenvaleDlg::SetMessageBox([this](QWidget* owner, const QString& text, const QString& caption,
                                       std::uint32_t style) {
      ownerWasWindow = owner == m_dialog.get();
      if (onMessage) onMessage();
      messages.push_back({text, caption, style, Status()->text()});
    });
    QObject::connect(m_dialog.get(), &CBrenvaleDlg::StatusTextShown,
                     [this](const QString& text) { statuses.push_back(text); });
    QObject::connect(Progress(), &QProgressBar::valueChanged, [this](int value) {
      progress.emplace_back(value, Progress()->maximum());
    });
    m_finished = std::make_unique<QSignalSpy>(m_dialog.get(), &QDialog::finished);
    m_dialog->show();
  }

  ~DialogFixture() { CBrenvaleDlg::SetMessageBox(nullptr); }

  CBrenvaleDlg& Dialog() { return *m_dialog; }
  QLabel* Status() { return qobject_cast<QLabel*>(GetDlgItem(*m_dialog, IDC_STATUS)); }
  QProgressBar* Progress() { return qobject_cast<QProgressBar*>(GetDlgItem(*m_dialog, IDC_PROGRESS)); }
  QPushButton* Button(int id) { return qobject_cast<QPushButton*>(GetDlgItem(*m_dialog, id)); }

  // Waits for the result message and for the window to end after it.
  bool WaitForEnd(int timeoutMs = 20000) {
    return WaitFor([this] { return !messages.empty() && m_finished->count() > 0; }, timeoutMs);
  }
  bool Finished() const { return m_finished->count() > 0; }

  std::vector<QString> statuses;
  std::vector<std::pair<int, int>> progress;  // value, maximum at each change
  std::vector<ShownMessage> messages;
  bool ownerWasWindow = false;
  std::function<void()> onMessage;  // runs when the message box is reached, before recording

 private:
  std::unique_ptr<CBrenvaleDlg> m_dialog;
  std::unique_ptr<QSignalSpy> m_finished;
};

}  // namespace brenvale::test
