#include "app/brenvale_dlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/dialog_builder.h"
#include "app/failure_explanation.h"
#include "app/session_guard.h"
#include "app/ui_send.h"
#include "platform/printable_text.h"

namespace brenvale {

namespace {

constexpr int kSystemIconSize = 32;  // SM_CXICON, SM_CYICON

QMessageBox::Icon IconOf(std::uint32_t style) {
  if (style & MB_ICONERROR) return QMessageBox::Critical;
  if (style & MB_ICONQUESTION) return QMessageBox::Question;
  return QMessageBox::Information;
}

// Runs a failure's box without blocking the window beneath it, so that the user can pick
// another box there before pressing Retry; returns once the box is closed.
void RunBesideWindow(QMessageBox& box) {
  box.setWindowModality(Qt::NonModal);
  QEventLoop loop;
  QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
  box.show();
  loop.exec();
}

MessageAnswer ShowRealMessageBox(QWidget* owner, const MessageBoxContent& content) {
  QMessageBox box(IconOf(content.style), content.caption, content.text, QMessageBox::NoButton,
                  owner);
  box.setInformativeText(content.reason);
  box.setDetailedText(content.details);  // an empty text shows no details button
  switch (content.buttons) {
    case MessageButtons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      box.exec();
      return MessageAnswer::kOk;
    case MessageButtons::kRetryOrOk: {
      QPushButton* retry = box.addButton(QStringLiteral("&Retry"), QMessageBox::AcceptRole);
      QPushButton* ok = box.addButton(QMessageBox::Ok);
      box.setDefaultButton(ok);
      box.setEscapeButton(ok);
      RunBesideWindow(box);
      return box.clickedButton() == retry ? MessageAnswer::kRetry : MessageAnswer::kOk;
    }
    case MessageButtons::kUpdateOrCancel: {
      QPushButton* update = box.addButton(QStringLiteral("&Update"), QMessageBox::AcceptRole);
      box.addButton(QMessageBox::Cancel);
      box.setDefaultButton(update);
      box.exec();
      return box.clickedButton() == update ? MessageAnswer::kUpdate : MessageAnswer::kCancel;
    }
  }
  return MessageAnswer::kOk;
}

CBrenvaleDlg::MessageBoxFunction& MessageBoxSeam() {
  static CBrenvaleDlg::MessageBoxFunction messageBox = &ShowRealMessageBox;
  return messageBox;
}

QString LoadQString(unsigned id) {
  const char* text = LoadStringById(id);
  return text != nullptr ? QString::fromUtf8(text) : QString();
}

std::string SignalName(int signalNumber) {
  const char* abbreviation = sigabbrev_np(signalNumber);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                 : "signal " + std::to_string(signalNumber);
}

// For a user who has gone (a closed terminal, a kill): a write that fails is of no concern.
void WriteToStandardError(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// What the window shows of a file dropped onto it: one local regular file, as the system names
// it.
std::optional<std::string> DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return std::nullopt;
  const QUrl url = data->urls().front();
  if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) return std::nullopt;
  return QFile::encodeName(url.toLocalFile()).toStdString();
}

// The worker's procedure while a confirmation waits for the box's version.
std::uint32_t BoxReaderProc(void* dialog) {
  static_cast<CBrenvaleDlg*>(dialog)->ReadBoxForConfirmation();
  return kUpdateSucceeded;
}

// The mnemonics of the template's buttons; their texts stay the string table's.
constexpr struct {
  int id;
  const char* text;
} kButtonMnemonics[] = {{IDC_UPDATE, "&Update"}, {IDC_EXIT, "E&xit"}};

}  // namespace

std::uint32_t UpdateJobProc(void* dialog) {
  return static_cast<CBrenvaleDlg*>(dialog)->RunUpdateJob();
}

MessageBoxContent ConfirmationOf(UpdateImage& file, const QString& boxText,
                                 const BoxReading& reading) {
  MessageBoxContent content;
  content.text = QStringLiteral("Update the box from %1?")
                     .arg(QString::fromStdString(PrintableText(file.fileName)));
  const QString box = boxText.isEmpty() ? QStringLiteral("the one box on D2XX") : boxText;
  QString boxLine;
  if (reading.read) {
    const auto now = static_cast<std::uint16_t>(reading.versionWord);
    boxLine = QStringLiteral("Box: %1, version %2 now")
                  .arg(box, QString::fromStdString(FormatVersionDigits(now)));
    if (file.versionWord != 0 && now == static_cast<std::uint16_t>(file.versionWord)) {
      boxLine += QStringLiteral(" (the file's version)");
    }
  } else {
    const char* why = LoadStringById(reading.stringId);
    boxLine = QStringLiteral("Box: %1; its version is read when the update connects (%2)")
                  .arg(box, QString::fromUtf8(why != nullptr ? why : "not reached now"));
  }
  content.reason = QStringLiteral("File: %1\n%2")
                       .arg(QString::fromStdString(DescribeImage(file)), boxLine);
  QString details;
  if (!reading.read && !reading.cause.empty()) {
    details += QStringLiteral("the box was not reached: %1\n")
                   .arg(QString::fromStdString(PrintableText(reading.cause)));
  }
  for (const std::string& warning : file.warnings) {
    details += QString::fromStdString(PrintableText(warning)) + '\n';
  }
  content.details = details;
  content.style = MB_ICONQUESTION;
  content.buttons = MessageButtons::kUpdateOrCancel;
  return content;
}

void AppendAboutItem(QMenu& systemMenu, const QString& text) {
  if (text.isEmpty()) return;
  systemMenu.addSeparator();
  QAction* about = systemMenu.addAction(text);
  about->setData(IDM_ABOUTBOX);
}

CBrenvaleDlg::CBrenvaleDlg(QWidget* parent, UpdateJobFunction job)
    : QDialog(parent),
      m_hIcon(LoadAppIcon()),
      m_progress(new CProgressMonitor(this)),
      m_job(job),
      m_systemMenu(new QMenu(this)) {
  BuildDialog(*this, MainDialogTemplate(), {{IDC_PROGRESS, m_progress}}, &BoxLineBand());
  setAcceptDrops(true);
  connect(this, &CBrenvaleDlg::WM_UPDATE_DONE, this,
          [this](unsigned wParam, quint32 lParam) { OnUpdateDone(wParam, lParam); },
          Qt::QueuedConnection);
  connect(this, &CBrenvaleDlg::BoxVersionRead, this, &CBrenvaleDlg::OnBoxVersionRead,
          Qt::QueuedConnection);
  connect(m_systemMenu, &QMenu::triggered, this, [this](QAction* action) {
    OnSysCommand(action->data().toUInt(), 0);
  });
  m_programFileUi = std::make_unique<CProgramFileDialogUi>(this, [this](const QString& text) {
    ShowMessage(text, {}, {}, MB_ICONERROR);
  });
}

CBrenvaleDlg::~CBrenvaleDlg() {
  // A job that is still running (after a success it may still be closing the transport) may
  // send to this window: keep serving it until it ends, then release the thread, so that
  // nothing later in the exit races the worker.
  m_ending = true;
  while (m_worker.IsAlive()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m_worker.Close();
}

void CBrenvaleDlg::SetMessageBox(MessageBoxFunction messageBox) {
  MessageBoxSeam() = messageBox ? std::move(messageBox) : MessageBoxFunction(&ShowRealMessageBox);
}

void CBrenvaleDlg::DoDataExchange() {
  m_statusText = qobject_cast<QLabel*>(GetDlgItem(*this, IDC_STATUS));
  m_progress = qobject_cast<CProgressMonitor*>(GetDlgItem(*this, IDC_PROGRESS));
  m_updateButton = qobject_cast<QPushButton*>(GetDlgItem(*this, IDC_UPDATE));
  m_exitButton = qobject_cast<QPushButton*>(GetDlgItem(*this, IDC_EXIT));
  connect(m_updateButton, &QPushButton::clicked, this, &CBrenvaleDlg::OnUpdateButton);
  connect(m_exitButton, &QPushButton::clicked, this, &CBrenvaleDlg::OnExitButton);
}

bool CBrenvaleDlg::OnInitDialog() {
  DoDataExchange();
  if (QMenu* systemMenu = GetSystemMenu()) {
    m_updateFromFile = systemMenu->addAction(QString::fromUtf8(kUpdateFromFileText));
    m_updateFromFile->setData(IDM_UPDATE_FROM_FILE);
    m_updateFromFile->setShortcut(QKeySequence(kUpdateFromFileKey));
    m_networkBox = systemMenu->addAction(QString::fromUtf8(kNetworkBoxText));
    m_networkBox->setData(IDM_NETWORK_BOX);
    m_networkBox->setShortcut(QKeySequence(kNetworkBoxKey));
    // The shortcuts work with the menu closed; the menu shows them.
    addAction(m_updateFromFile);
    addAction(m_networkBox);
    AppendAboutItem(*systemMenu, LoadQString(IDS_ABOUTBOX));
  }
  setWindowIcon(m_hIcon);
  SetStatusText(LoadStringById(IDS_CLICK_UPDATE));
  for (const auto& mnemonic : kButtonMnemonics) {
    if (auto* button = qobject_cast<QPushButton*>(GetDlgItem(*this, mnemonic.id))) {
      button->setText(QString::fromUtf8(mnemonic.text));
    }
  }
  m_boxLine = new CBoxLine(
      *this, [this] { return MayList(); },
      [this](const QString& text, const QString& reason) {
        ShowMessage(text, reason, {}, MB_ICONERROR);
      });
  m_boxLine->Refresh();
  m_boxLine->StartPolling();
  m_updateButton->setFocus();  // Enter presses Update, as the default button
  return true;
}

void CBrenvaleDlg::OnSysCommand(unsigned id, std::intptr_t /*lParam*/) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.exec();
  } else if ((id & 0xFFF0) == IDM_UPDATE_FROM_FILE) {
    OnUpdateFromFile();
  } else if ((id & 0xFFF0) == IDM_NETWORK_BOX) {
    if (m_boxLine != nullptr && MayList()) m_boxLine->AskForNetworkBox();
  }
  // Other system commands are the window manager's own here; nothing reaches this handler.
}

void CBrenvaleDlg::OnPaint(QPaintEvent* event) {
  if (!isMinimized()) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const int x = (width() - kSystemIconSize + 1) / 2;
  const int y = (height() - kSystemIconSize + 1) / 2;
  painter.drawPixmap(x, y, m_hIcon.pixmap(kSystemIconSize, kSystemIconSize));
}

bool CBrenvaleDlg::Busy() const {
  return m_updateRunning || m_probing || m_reporting || m_worker.IsAlive();
}

bool CBrenvaleDlg::MayList() const {
  // The listing uses the drivers' libraries, which the worker's thread alone uses while it runs.
  return !m_updateRunning && !m_probing && !m_worker.IsAlive() && !m_ending;
}

void CBrenvaleDlg::OnUpdateButton() {
  if (Busy()) return;  // the job may be using the program file: leave it be
  m_programFile.reset();
  m_programFileName.clear();
  if (m_boxLine != nullptr) m_target = m_boxLine->Target();
  StartUpdate();
}

void CBrenvaleDlg::OnUpdateFromFile() {
  if (Busy()) return;
  const ProgramFileMessages messages{LoadStringById(IDS_ERROR), LoadStringById(IDS_PROGRAM_FILE_READ)};
  std::string path;
  if (!ChooseProgramFile(*m_programFileUi, messages, path)) return;
  const ProgramFileReading reading = m_programFileUi->LastReading();
  UpdateFromProgramFile(ProgramFileRequest{path, reading.address, reading.format, false});
}

void CBrenvaleDlg::OnProgramFileDropped(const std::string& path) {
  if (Busy() || m_ending) return;
  UpdateFromProgramFile(ProgramFileRequest{path, {}, {}, false});
}

void CBrenvaleDlg::UpdateFromProgramFile(const ProgramFileRequest& request) {
  // Read and checked here, before the box is touched: a refused file starts no update.
  auto file = std::make_unique<UpdateImage>();
  if (const auto refusal = LoadProgramFileImage(request, *file)) {
    ShowMessage(LoadQString(refusal->stringId), QString::fromStdString(refusal->reason), {},
                MB_ICONERROR);
    return;
  }
  m_pendingFile = std::move(file);
  ConfirmThenUpdate();
}

void CBrenvaleDlg::ConfirmThenUpdate() {
  if (m_ending) return;
  m_target = m_boxLine != nullptr ? m_boxLine->Target() : BoxTarget{};
  m_targetText = m_boxLine != nullptr ? m_boxLine->PickedText() : QString();
  EnableStarting(false);
  m_probing = true;
  SetStatusText("Reading the box's version\u2026");
  if (!m_worker.Create(&BoxReaderProc, this) || !m_worker.Resume()) {
    m_worker.Close();
    m_reading = BoxReading{};  // not read: the confirmation says it is read at the connect
    PostBoxVersionRead();
  }
}

void CBrenvaleDlg::ReadBoxForConfirmation() {
  m_reading = m_boxReader(m_target);
  PostBoxVersionRead();
}

void CBrenvaleDlg::OnBoxVersionRead() {
  m_probing = false;
  if (m_ending || m_pendingFile == nullptr) return;
  m_worker.Close();  // it has posted its last word
  MessageBoxContent content = ConfirmationOf(*m_pendingFile, m_targetText, m_reading);
  content.caption = windowTitle();
  const MessageAnswer answer = ShowMessage(content);
  if (m_ending) return;
  if (answer != MessageAnswer::kUpdate) {
    m_pendingFile.reset();
    BackToRest();
    return;
  }
  m_programFile = std::move(m_pendingFile);
  m_programFileName = m_programFile->fileName;
  m_confirmedTarget = m_target;
  if (!StartUpdate()) BackToRest();
}

void CBrenvaleDlg::BackToRest() {
  SetStatusText(LoadStringById(IDS_CLICK_UPDATE));
  EnableStarting(true);
}

void CBrenvaleDlg::EnableStarting(bool enabled) {
  m_updateButton->setEnabled(enabled);
  m_exitButton->setEnabled(enabled);
  if (m_updateFromFile != nullptr) m_updateFromFile->setEnabled(enabled);
  if (m_networkBox != nullptr) m_networkBox->setEnabled(enabled);
  if (m_boxLine != nullptr) m_boxLine->SetEnabled(enabled);
}

bool CBrenvaleDlg::StartUpdate() {
  if (m_ending) return true;  // a quit ended the window while a chooser or a box was open
  if (!m_worker.Create(&UpdateJobProc, this)) return false;
  m_progress->StopGate().Reset();
  m_updateRunning = true;
  EnableStarting(false);
  m_worker.SetPriority(CThread::kPriorityNormal);
  // A worker that cannot start would leave dead buttons: report it and end like any failure.
  if (!ResumeWorker()) {
    m_worker.Close();
    PostUpdateDone(IDS_ERROR, MB_ICONERROR);
  }
  return true;
}

void CBrenvaleDlg::OnExitButton() { accept(); }

std::intptr_t CBrenvaleDlg::OnUpdateDone(unsigned wParam, std::uint32_t lParam) {
  if (m_ending) return 0;
  m_updateRunning = false;
  // The style tells how the job ended: the error icon after a failure.
  const bool failed = (lParam & MB_ICONERROR) != 0;
  m_failureReported = failed;
  if (m_quitRequested) {
    // The user asked to quit and is not there to close a message box: the result goes to
    // standard error, and the window ends with the update's exit status.
    WriteToStandardError("brenvale: " + std::string(LoadStringById(wParam)) + "\n" + m_resultDetails);
    EndModalRun();
    return 0;
  }
  const QString details = QString::fromStdString(m_resultDetails);
  if (!failed) {
    ShowMessage(LoadQString(wParam), {}, details, lParam);
    // The counterpart of posting WM_QUIT: the modal run ends once this handler has returned.
    QMetaObject::invokeMethod(this, &CBrenvaleDlg::EndModalRun, Qt::QueuedConnection);
    return 0;
  }
  // While the failure is shown the box line goes on listing, and the user may pick another box
  // or name a network box before Retry; OK ends the tool as after any result.
  m_reporting = true;
  if (m_boxLine != nullptr) m_boxLine->SetEnabled(true);
  if (m_networkBox != nullptr) m_networkBox->setEnabled(true);
  const MessageAnswer answer =
      ShowMessage(LoadQString(wParam), {}, details, lParam, MessageButtons::kRetryOrOk);
  m_reporting = false;
  if (m_ending) return 0;  // a quit closed the box
  if (answer == MessageAnswer::kRetry) {
    Retry();
    return 0;
  }
  QMetaObject::invokeMethod(this, &CBrenvaleDlg::EndModalRun, Qt::QueuedConnection);
  return 0;
}

void CBrenvaleDlg::Retry() {
  m_worker.Close();  // the failed job has posted its result and ends
  const BoxTarget picked = m_boxLine != nullptr ? m_boxLine->Target() : m_target;
  if (m_programFile != nullptr && !(picked == m_confirmedTarget)) {
    // The file was confirmed for another box: the user confirms it again for this one.
    m_pendingFile = std::move(m_programFile);
    m_programFileName.clear();
    ConfirmThenUpdate();
    return;
  }
  m_target = picked;
  // A worker that cannot be created leaves the window at rest rather than with dead buttons.
  if (!StartUpdate()) BackToRest();
}

std::uintptr_t CBrenvaleDlg::OnPowerBroadcast(std::uintptr_t wParam, std::intptr_t /*lParam*/) {
  if (wParam == PBT_APMQUERYSUSPEND || wParam == PBT_APMQUERYSTANDBY) return BROADCAST_QUERY_DENY;
  return 0;
}

bool CBrenvaleDlg::OnQueryEndSession() {
  // There is no default answer to run first here; the window refuses in every state.
  return false;
}

void CBrenvaleDlg::OnQuitSignal(int signalNumber) {
  if (m_ending) return;
  if (!m_updateRunning) {
    EndForQuit();
    return;
  }
  if (m_quitRequested) return;  // already answered; the update ends as decided then
  m_quitRequested = true;
  const bool stops = m_progress->StopGate().RequestStop() == UpdateStopGate::Answer::kStops;
  WriteToStandardError(
      "brenvale: " + SignalName(signalNumber) +
      (stops ? ": the update stops before the box's flash is changed\n"
             : ": the box's flash is being rewritten, so the update goes on; the window closes "
               "when it has ended\n"));
}

std::uint32_t CBrenvaleDlg::RunUpdateJob() {
  return m_job(*this).succeeded ? kUpdateSucceeded : kUpdateFailed;
}

void CBrenvaleDlg::SetStatusText(const std::string& text) {
  SendToUiThread(this, [this, &text] {
    const QString shown = QString::fromStdString(text);
    m_statusText->setText(shown);
    emit StatusTextShown(shown);
  });
}

IProgressMonitor& CBrenvaleDlg::GetProgressMonitor() { return *m_progress; }

CProgramChunk* CBrenvaleDlg::GetProgramImage() {
  return m_programFile != nullptr ? &m_programFile->chunks : nullptr;
}

void CBrenvaleDlg::PostResult(const UpdateResult& result) {
  // Read by the user-interface thread only once the posted message arrives.
  m_resultDetails = result.details;
  PostUpdateDone(result.stringId, result.succeeded ? MB_ICONINFORMATION : MB_ICONERROR);
}

MessageAnswer CBrenvaleDlg::ShowMessage(const QString& text, const QString& reason,
                                        const QString& details, std::uint32_t style,
                                        MessageButtons buttons) {
  return ShowMessage({windowTitle(), text, reason, details, style, buttons});
}

MessageAnswer CBrenvaleDlg::ShowMessage(const MessageBoxContent& content) {
  return MessageBoxSeam()(this, content);
}

void CBrenvaleDlg::PostUpdateDone(unsigned stringId, std::uint32_t style) {
  emit WM_UPDATE_DONE(stringId, style);
}

void CBrenvaleDlg::PostBoxVersionRead() { emit BoxVersionRead(); }

void CBrenvaleDlg::EndModalRun() {
  m_ending = true;
  QDialog::done(QDialog::Rejected);
}

void CBrenvaleDlg::EndForQuit() {
  // The menu, a message box, the About box or the file chooser runs an event loop of its own, in
  // which the quit arrived: end each, so that the window's own run can end.
  m_systemMenu->close();
  for (QDialog* box : findChildren<QDialog*>()) {
    if (box->isVisible()) box->reject();
  }
  EndModalRun();
}

void CBrenvaleDlg::showEvent(QShowEvent* event) {
  if (!m_initialised) {
    m_initialised = true;
    OnInitDialog();
  }
  // From the first show until the window goes, the system asks it before sleeping or ending the
  // session; minimized, hidden or on another workspace it is still open, and a write may run.
  if (!m_sessionGuard) m_sessionGuard = std::make_unique<CSessionGuard>(*this);
  QDialog::showEvent(event);
}

void CBrenvaleDlg::paintEvent(QPaintEvent* event) { OnPaint(event); }

void CBrenvaleDlg::contextMenuEvent(QContextMenuEvent* event) {
  if (m_systemMenu->actions().isEmpty()) return;
  m_systemMenu->exec(event->globalPos());
}

void CBrenvaleDlg::keyPressEvent(QKeyEvent* event) {
  // Shift+F10 opens the context menu beneath the focus, on every platform (the Menu key is the
  // platform's own).
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier &&
      !m_systemMenu->actions().isEmpty()) {
    QWidget* focus = focusWidget() != nullptr ? focusWidget() : this;
    m_systemMenu->exec(focus->mapToGlobal(QPoint(0, focus->height())));
    return;
  }
  QDialog::keyPressEvent(event);
}

void CBrenvaleDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (!Busy() && !m_ending && DroppedFile(event->mimeData())) event->acceptProposedAction();
}

void CBrenvaleDlg::dropEvent(QDropEvent* event) {
  const std::optional<std::string> path = DroppedFile(event->mimeData());
  if (!path || Busy() || m_ending) return;
  event->acceptProposedAction();
  // The drop returns to the program it came from before any box of this window opens.
  QMetaObject::invokeMethod(this, [this, file = *path] { OnProgramFileDropped(file); },
                            Qt::QueuedConnection);
}

void CBrenvaleDlg::reject() {
  // Escape (and the window manager's close) ends the window at rest; during a job the window
  // must stay: the job still reports to it. While a failure waits for Retry or OK, that box
  // decides.
  if (m_worker.IsAlive() || m_reporting || m_probing) return;
  QDialog::reject();
}

}  // namespace brenvale
