#include "app/brenvale_dlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/about_dlg.h"
#include "app/app_icon.h"
#include "app/dialog_builder.h"
#include "app/program_file_dialog.h"
#include "app/session_guard.h"
#include "app/ui_send.h"

namespace brenvale {

namespace {

constexpr int kSystemIconSize = 32;  // SM_CXICON, SM_CYICON

void ShowRealMessageBox(QWidget* owner, const MessageBoxContent& content) {
  const QMessageBox::Icon icon =
      (content.style & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::Information;
  QMessageBox box(icon, content.caption, content.text, QMessageBox::Ok, owner);
  box.setInformativeText(content.reason);
  box.setDetailedText(content.details);  // an empty text shows no details button
  box.exec();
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

}  // namespace

std::uint32_t UpdateJobProc(void* dialog) {
  return static_cast<CBrenvaleDlg*>(dialog)->RunUpdateJob();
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
  BuildDialog(*this, MainDialogTemplate(), {{IDC_PROGRESS, m_progress}});
  connect(this, &CBrenvaleDlg::WM_UPDATE_DONE, this,
          [this](unsigned wParam, quint32 lParam) { OnUpdateDone(wParam, lParam); },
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
    AppendAboutItem(*systemMenu, LoadQString(IDS_ABOUTBOX));
  }
  setWindowIcon(m_hIcon);
  SetStatusText(LoadStringById(IDS_CLICK_UPDATE));
  return true;
}

void CBrenvaleDlg::OnSysCommand(unsigned id, std::intptr_t /*lParam*/) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.exec();
  } else if ((id & 0xFFF0) == IDM_UPDATE_FROM_FILE) {
    OnUpdateFromFile();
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

void CBrenvaleDlg::OnUpdateButton() {
  if (m_worker.IsAlive()) return;  // the job may be using the program file: leave it be
  m_programFile.reset();
  m_programFileName.clear();
  StartUpdate();
}

void CBrenvaleDlg::OnUpdateFromFile() {
  if (m_worker.IsAlive()) return;
  const ProgramFileMessages messages{LoadStringById(IDS_ERROR), LoadStringById(IDS_PROGRAM_FILE_READ)};
  std::string path;
  if (!ChooseProgramFile(*m_programFileUi, messages, path)) return;
  // Read and checked here, before the box is touched: a refused file starts no update.
  auto file = std::make_unique<UpdateImage>();
  if (const auto refusal = LoadProgramFileImage(ProgramFileRequest{path, {}, {}, false}, *file)) {
    ShowMessage(LoadQString(refusal->stringId), QString::fromStdString(refusal->reason), {},
                MB_ICONERROR);
    return;
  }
  m_programFileName = file->fileName;
  m_programFile = std::move(file);
  StartUpdate();
}

void CBrenvaleDlg::StartUpdate() {
  if (m_ending) return;  // a quit ended the window while a chooser or a box was open
  if (!m_worker.Create(&UpdateJobProc, this)) return;
  m_progress->StopGate().Reset();
  m_updateRunning = true;
  m_updateButton->setEnabled(false);
  m_exitButton->setEnabled(false);
  if (m_updateFromFile != nullptr) m_updateFromFile->setEnabled(false);
  m_worker.SetPriority(CThread::kPriorityNormal);
  // A worker that cannot start would leave dead buttons: report it and end like any failure.
  if (!ResumeWorker()) {
    m_worker.Close();
    PostUpdateDone(IDS_ERROR, MB_ICONERROR);
  }
}

void CBrenvaleDlg::OnExitButton() { accept(); }

std::intptr_t CBrenvaleDlg::OnUpdateDone(unsigned wParam, std::uint32_t lParam) {
  if (m_ending) return 0;
  m_updateRunning = false;
  // The style tells how the job ended: the error icon after a failure.
  m_failureReported = m_failureReported || (lParam & MB_ICONERROR) != 0;
  if (m_quitRequested) {
    // The user asked to quit and is not there to close a message box: the result goes to
    // standard error, and the window ends with the update's exit status.
    WriteToStandardError("brenvale: " + std::string(LoadStringById(wParam)) + "\n" + m_resultDetails);
    EndModalRun();
    return 0;
  }
  ShowMessage(LoadQString(wParam), {}, QString::fromStdString(m_resultDetails), lParam);
  // The counterpart of posting WM_QUIT: the modal run ends once this handler has returned.
  QMetaObject::invokeMethod(this, &CBrenvaleDlg::EndModalRun, Qt::QueuedConnection);
  return 0;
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

void CBrenvaleDlg::ShowMessage(const QString& text, const QString& reason, const QString& details,
                               std::uint32_t style) {
  MessageBoxSeam()(this, {windowTitle(), text, reason, details, style});
}

void CBrenvaleDlg::PostUpdateDone(unsigned stringId, std::uint32_t style) {
  emit WM_UPDATE_DONE(stringId, style);
}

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

void CBrenvaleDlg::reject() {
  // Escape (and the window manager's close) ends the window at rest; during a job the window
  // must stay: the job still reports to it.
  if (m_worker.IsAlive()) return;
  QDialog::reject();
}

}  // namespace brenvale
