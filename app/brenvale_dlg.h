// CBrenvaleDlg: the tool's one window. It shows the status line and the progress bar, starts
// the Update job on a worker thread, and shows the job's one result before the tool ends.
//
// The handlers keep their Windows names; Qt events reach them through the overrides at the
// bottom. The worker reaches the window only through the CUpdateHost calls: the status text and
// the progress bar are synchronous sends, the result is posted (WM_UPDATE_DONE, queued).
#pragma once

#include <QDialog>
#include <QIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/messages.h"
#include "app/progress_monitor.h"
#include "app/thread.h"
#include "app/update_image.h"
#include "app/update_job.h"
#include "image/choose_program_file.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;

namespace brenvale {

class CSessionGuard;

// Power broadcast events and the refusal answer.
inline constexpr std::uintptr_t PBT_APMQUERYSUSPEND = 0;
inline constexpr std::uintptr_t PBT_APMQUERYSTANDBY = 1;
inline constexpr std::uintptr_t BROADCAST_QUERY_DENY = 0x424D5144;
// The About command of the system menu (here: the window's context menu).
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
// The menu's command that updates the box from a program file the user chooses.
inline constexpr unsigned IDM_UPDATE_FROM_FILE = 0x0020;
inline constexpr char kUpdateFromFileText[] = "Update from file\u2026";

// The worker thread's exit codes.
inline constexpr std::uint32_t kUpdateSucceeded = 0;
inline constexpr std::uint32_t kUpdateFailed = 0xFFFFFFFF;

// The worker thread's procedure: runs the job of the dialog given as the argument and returns
// its exit code (kUpdateSucceeded, or kUpdateFailed after a reported failure).
std::uint32_t UpdateJobProc(void* dialog);

// Appends the separator and the About item with command IDM_ABOUTBOX to a system menu, unless the
// item's text is empty.
void AppendAboutItem(QMenu& systemMenu, const QString& text);

// What a message box of the window shows.
struct MessageBoxContent {
  QString caption;  // the window's title
  QString text;     // the string-table text
  QString reason;   // shown beneath the text, when there is one
  QString details;  // the box's details section (cause, next step), when there is one
  std::uint32_t style = MB_ICONERROR;
};

class CBrenvaleDlg : public QDialog, public CUpdateHost {
  Q_OBJECT

 public:
  using UpdateJobFunction = UpdateResult (*)(CUpdateHost& host);
  // Shows a message box owned by the window and returns once the user has closed it.
  using MessageBoxFunction =
      std::function<void(QWidget* owner, const MessageBoxContent& content)>;

  explicit CBrenvaleDlg(QWidget* parent = nullptr, UpdateJobFunction job = &brenvale::RunUpdateJob);
  ~CBrenvaleDlg() override;

  // The one way to the window's message boxes; tests answer it. An empty function restores the
  // real message box.
  static void SetMessageBox(MessageBoxFunction messageBox);
  // The chooser of "Update from file…": QFileDialog unless a test gives another.
  void SetProgramFileUi(std::unique_ptr<IProgramFileUi> ui) { m_programFileUi = std::move(ui); }
  IProgramFileUi& GetProgramFileUi() { return *m_programFileUi; }

  // Handlers (user-interface thread).
  bool OnInitDialog();
  void OnSysCommand(unsigned id, std::intptr_t lParam);
  void OnPaint(QPaintEvent* event);
  QIcon OnQueryDragIcon() const { return m_hIcon; }
  void OnUpdateButton();
  // Lets the user choose a program file, reads and checks it, and updates the box from it.
  void OnUpdateFromFile();
  void OnExitButton();
  std::intptr_t OnUpdateDone(unsigned wParam, std::uint32_t lParam);
  std::uintptr_t OnPowerBroadcast(std::uintptr_t wParam, std::intptr_t lParam);
  bool OnQueryEndSession();
  // SIGTERM, SIGHUP or SIGINT: the user asks the program to end. At rest the window ends at
  // once. During an update it ends once the result is in, which then goes to standard error in
  // place of a message box nobody would close; until the box's flash begins to change the update
  // stops at its next step, after that it runs to its end.
  void OnQuitSignal(int signalNumber);

  // The job, on the worker thread; returns the thread's exit code.
  std::uint32_t RunUpdateJob();
  void SetStatusText(const std::string& text) override;
  IProgressMonitor& GetProgressMonitor() override;
  std::string GetProgramFileName() const override { return m_programFileName; }
  CProgramChunk* GetProgramImage() override;
  // Posts WM_UPDATE_DONE with the result's message, and the information icon after success or
  // the error icon after a failure.
  void PostResult(const UpdateResult& result) override;
  // Posts WM_UPDATE_DONE (any thread).
  void PostUpdateDone(unsigned stringId, std::uint32_t style);

  QMenu* GetSystemMenu() const { return m_systemMenu; }
  // The process's exit status: 1 once a failure has been reported, else 0 (also after a quit at
  // rest; a quit during an update gives the update's status).
  int ExitStatus() const { return m_failureReported ? 1 : 0; }
  // The guard that holds the sleep and shutdown inhibitor: null before the first show, then kept
  // until the window goes.
  const CSessionGuard* GetSessionGuard() const { return m_sessionGuard.get(); }

 signals:
  // The private message WM_APP + 1: wParam a string number, lParam a message style. Posted.
  void WM_UPDATE_DONE(unsigned wParam, quint32 lParam);
  // Emitted on the user-interface thread each time the status line changes.
  void StatusTextShown(const QString& text);

 protected:
  // Starts the worker after Update; a seam for the rare failure to start it.
  virtual bool ResumeWorker() { return m_worker.Resume(); }

  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void reject() override;

 private:
  void DoDataExchange();
  void EndModalRun();
  // Ends the modal run now, closing the menu and any box or chooser open over the window first.
  void EndForQuit();
  void StartUpdate();
  void ShowMessage(const QString& text, const QString& reason, const QString& details,
                   std::uint32_t style);

  QIcon m_hIcon;
  QLabel* m_statusText = nullptr;
  CProgressMonitor* m_progress;  // created with the dialog, owned by it as a child
  QPushButton* m_updateButton = nullptr;
  QPushButton* m_exitButton = nullptr;
  std::string m_programFileName;
  std::unique_ptr<UpdateImage> m_programFile;  // null: the built-in image
  std::unique_ptr<IProgramFileUi> m_programFileUi;
  CThread m_worker;

  UpdateJobFunction m_job;
  QMenu* m_systemMenu;
  std::unique_ptr<CSessionGuard> m_sessionGuard;
  QAction* m_updateFromFile = nullptr;
  std::string m_resultDetails;  // written by the worker before it posts WM_UPDATE_DONE
  bool m_failureReported = false;
  bool m_updateRunning = false;  // from Update until its result arrives
  bool m_quitRequested = false;  // a quit signal came during the update: no message box
  bool m_initialised = false;
  bool m_ending = false;  // the modal run is over: no further result is shown
};

}  // namespace brenvale
