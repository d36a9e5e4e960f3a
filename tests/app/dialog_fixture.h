// A main window under test: shown without a modal loop, its message boxes answered by the test,
// and what the window showed recorded on the way.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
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

// The window's program-file chooser, answered by the test.
class ScriptedProgramFileUi : public IWindowProgramFileUi {
 public:
  explicit ScriptedProgramFileUi(std::string pick, ProgramFileReading reading = {})
      : m_pick(std::move(pick)), m_reading(reading) {}

  bool ChooseFile(const std::string& folder, const char* /*filter*/, std::string& chosen) override {
    shownFolder = folder;
    if (m_pick.empty()) return false;  // the user cancels
    chosen = m_pick;
    return true;
  }
  void ShowError(const char* text) override { errors.emplace_back(text); }
  ProgramFileReading LastReading() const override { return m_reading; }

  std::string shownFolder;
  std::vector<std::string> errors;

 private:
  std::string m_pick;
  ProgramFileReading m_reading;
};

struct ShownMessage {
  QString text;
  QString caption;
  std::uint32_t style;
  QString statusAtPost;
  QString reason;
  QString details;
};

class DialogFixture {
 public:
  explicit DialogFixture(CBrenvaleDlg::UpdateJobFunction job = &brenvale::RunUpdateJob)
      : DialogFixture(std::make_unique<CBrenvaleDlg>(nullptr, job)) {}

  explicit DialogFixture(std::unique_ptr<CBrenvaleDlg> dialog) : m_dialog(std::move(dialog)) {
    CBrenvaleDlg::SetMessageBox([this](QWidget* owner, const MessageBoxContent& content) {
      ownerWasWindow = owner == m_dialog.get();
      if (content.buttons == MessageButtons::kUpdateOrCancel) {
        confirmations.push_back(content);
        return confirm ? MessageAnswer::kUpdate : MessageAnswer::kCancel;
      }
      if (onMessage) onMessage();
      messages.push_back({content.text, content.caption, content.style, Status()->text(),
                          content.reason, content.details});
      retryOffered.push_back(content.buttons == MessageButtons::kRetryOrOk);
      if (content.buttons == MessageButtons::kRetryOrOk && retries > 0) {
        --retries;
        return MessageAnswer::kRetry;
      }
      return MessageAnswer::kOk;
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

  // Chooses "Update from file…" with the chooser answering pick (empty: cancelled).
  ScriptedProgramFileUi& UpdateFromFile(const std::string& pick) {
    auto ui = std::make_unique<ScriptedProgramFileUi>(pick);
    ScriptedProgramFileUi& shown = *ui;
    m_dialog->SetProgramFileUi(std::move(ui));
    QAction* item = MenuItem(IDM_UPDATE_FROM_FILE);
    EXPECT_NE(item, nullptr);
    if (item != nullptr) item->trigger();
    return shown;
  }

  // The context menu's item with the command id, or null.
  QAction* MenuItem(unsigned command) {
    for (QAction* action : m_dialog->GetSystemMenu()->actions()) {
      if (!action->isSeparator() && action->data().toUInt() == command) return action;
    }
    return nullptr;
  }

  std::vector<QString> statuses;
  std::vector<std::pair<int, int>> progress;  // value, maximum at each change
  std::vector<ShownMessage> messages;
  std::vector<bool> retryOffered;  // for each message, whether it offered Retry beside OK
  std::vector<MessageBoxContent> confirmations;  // asked before a program file is written
  bool ownerWasWindow = false;
  std::function<void()> onMessage;  // runs when the message box is reached, before recording
  int retries = 0;      // how many failures to answer with Retry (then OK)
  bool confirm = true;  // the answer to a confirmation: Update, or Cancel

 private:
  std::unique_ptr<CBrenvaleDlg> m_dialog;
  std::unique_ptr<QSignalSpy> m_finished;
};

}  // namespace brenvale::test
