// CBrenvaleDlg: the tool's one window. It shows the status line and the progress bar, starts
// the Update job on a worker thread, and shows the job's one result before the tool ends.
//
// Beside that flow: the box line above the status names the box Update writes and lets the user
// pick one of several (box_line.h); a failure's message offers Retry, which runs the same update
// again while the window stays; a program file, chosen or dropped onto the window, is written
// only once the user has confirmed what it is and where it goes.
//
// The handlers keep their Windows names; Qt events reach them through the overrides at the
// bottom. The worker reaches the window only through the CUpdateHost calls: the status text and
// the progress bar are synchronous sends, the result is posted (WM_UPDATE_DONE, queued).
#pragma once

#include <QDialog>
#include <QIcon>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/box_choice.h"
#include "app/box_line.h"
#include "app/messages.h"
#include "app/program_file_dialog.h"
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
// The menu's command that names a box on the network (kNetworkBoxText).
inline constexpr unsigned IDM_NETWORK_BOX = 0x0030;
// The two commands' keys, which work with the menu closed.
inline constexpr char kUpdateFromFileKey[] = "Ctrl+O";
inline constexpr char kNetworkBoxKey[] = "Ctrl+N";
// The question icon of the confirmation before a program file is written.
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;

// The worker thread's exit codes.
inline constexpr std::uint32_t kUpdateSucceeded = 0;
inline constexpr std::uint32_t kUpdateFailed = 0xFFFFFFFF;

// The worker thread's procedure: runs the job of the dialog given as the argument and returns
// its exit code (kUpdateSucceeded, or kUpdateFailed after a reported failure).
std::uint32_t UpdateJobProc(void* dialog);

// Appends the separator and the About item with command IDM_ABOUTBOX to a system menu, unless the
// item's text is empty.
void AppendAboutItem(QMenu& systemMenu, const QString& text);

// The buttons of a message box, and which one the user pressed.
enum class MessageButtons {
  kOk,              // a result, a refusal
  kRetryOrOk,       // a failed update: Retry runs it again, OK ends the tool
  kUpdateOrCancel,  // the confirmation before a program file is written
};
enum class MessageAnswer { kOk, kRetry, kUpdate, kCancel };

// What a message box of the window shows.
struct MessageBoxContent {
  QString caption;  // the window's title
  QString text;     // the string-table text
  QString reason;   // shown beneath the text, when there is one
  QString details;  // the box's details section (cause, next step), when there is one
  std::uint32_t style = MB_ICONERROR;
  MessageButtons buttons = MessageButtons::kOk;
};

// The confirmation before a program file is written: the file (name, format, version word from
// the pre-flight check) and the box it goes to, with the version the box reported when the
// window connected to it, or why it could not be read then.
MessageBoxContent ConfirmationOf(UpdateImage& file, const QString& boxText,
                                 const BoxReading& reading);

class CBrenvaleDlg : public QDialog, public CUpdateHost {
  Q_OBJECT

 public:
  using UpdateJobFunction = UpdateResult (*)(CUpdateHost& host);
  // Shows a message box owned by the window and returns the user's answer once it is closed.
  using MessageBoxFunction =
      std::function<MessageAnswer(QWidget* owner, const MessageBoxContent& content)>;
  // Reads the box's version before a program file is confirmed (on the worker thread).
  using BoxReaderFunction = BoxReading (*)(const BoxTarget& target);

  explicit CBrenvaleDlg(QWidget* parent = nullptr, UpdateJobFunction job = &brenvale::RunUpdateJob);
  ~CBrenvaleDlg() override;

  // The one way to the window's message boxes; tests answer it. An empty function restores the
  // real message box.
  static void SetMessageBox(MessageBoxFunction messageBox);
  // The chooser of "Update from file…": QFileDialog unless a test gives another.
  void SetProgramFileUi(std::unique_ptr<IWindowProgramFileUi> ui) { m_programFileUi = std::move(ui); }
  IWindowProgramFileUi& GetProgramFileUi() { return *m_programFileUi; }
  // How the box's version is read before a file is confirmed: ReadBoxVersion unless a test
  // gives another.
  void SetBoxReader(BoxReaderFunction reader) { m_boxReader = reader; }
  // The box line: null until the window has been shown.
  CBoxLine* GetBoxLine() const { return m_boxLine; }

  // Handlers (user-interface thread).
  bool OnInitDialog();
  void OnSysCommand(unsigned id, std::intptr_t lParam);
  void OnPaint(QPaintEvent* event);
  QIcon OnQueryDragIcon() const { return m_hIcon; }
  void OnUpdateButton();
  // Lets the user choose a program file, reads and checks it, and updates the box from it once
  // the user has confirmed it.
  void OnUpdateFromFile();
  // The same for a file dropped onto the window.
  void OnProgramFileDropped(const std::string& path);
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
  BoxTarget GetBoxTarget() const override { return m_target; }
  // The window's words, or the console's once a quit sends the result to standard error.
  FrontEnd GetFrontEnd() const override {
    return m_quitRequested ? FrontEnd::kConsole : FrontEnd::kWindow;
  }
  // Posts WM_UPDATE_DONE with the result's message, and the information icon after success or
  // the error icon after a failure.
  void PostResult(const UpdateResult& result) override;
  // Posts WM_UPDATE_DONE (any thread).
  void PostUpdateDone(unsigned stringId, std::uint32_t style);
  // Reads the box's version for the confirmation of a program file and posts BoxVersionRead
  // (the worker's procedure while a confirmation waits).
  void ReadBoxForConfirmation();
  void PostBoxVersionRead();

  QMenu* GetSystemMenu() const { return m_systemMenu; }
  // The process's exit status: 1 when the last update reported a failure, else 0 (also after a
  // quit at rest; a quit during an update gives the update's status).
  int ExitStatus() const { return m_failureReported ? 1 : 0; }
  // The guard that holds the sleep and shutdown inhibitor: null before the first show, then kept
  // until the window goes.
  const CSessionGuard* GetSessionGuard() const { return m_sessionGuard.get(); }

 signals:
  // The private message WM_APP + 1: wParam a string number, lParam a message style. Posted.
  void WM_UPDATE_DONE(unsigned wParam, quint32 lParam);
  // Emitted on the user-interface thread each time the status line changes.
  void StatusTextShown(const QString& text);
  // The worker has read the box's version for a confirmation (m_reading). Posted.
  void BoxVersionRead();

 protected:
  // Starts the worker after Update; a seam for the rare failure to start it.
  virtual bool ResumeWorker() { return m_worker.Resume(); }

  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void reject() override;

 private:
  void DoDataExchange();
  void EndModalRun();
  // Ends the modal run now, closing the menu and any box or chooser open over the window first.
  void EndForQuit();
  // Starts the worker on the job; false when no thread could be created (nothing has changed).
  bool StartUpdate();
  // Something runs or waits for the user's answer: no new update, no listing.
  bool Busy() const;
  // No update or look at a box runs: the box line may list the boxes (also while a failure
  // waits for Retry or OK).
  bool MayList() const;
  // Enables what starts an update or changes its box (at rest), or disables it.
  void EnableStarting(bool enabled);
  void UpdateFromProgramFile(const ProgramFileRequest& request);
  // Reads the picked box's version on the worker, then asks the user (OnBoxVersionRead).
  void ConfirmThenUpdate();
  void OnBoxVersionRead();
  void BackToRest();
  // After a failure: the same update again, on the box picked now (a file asks again when that
  // is another box than the one confirmed).
  void Retry();
  MessageAnswer ShowMessage(const QString& text, const QString& reason, const QString& details,
                            std::uint32_t style, MessageButtons buttons = MessageButtons::kOk);
  MessageAnswer ShowMessage(const MessageBoxContent& content);

  QIcon m_hIcon;
  QLabel* m_statusText = nullptr;
  CProgressMonitor* m_progress;  // created with the dialog, owned by it as a child
  QPushButton* m_updateButton = nullptr;
  QPushButton* m_exitButton = nullptr;
  std::string m_programFileName;
  std::unique_ptr<UpdateImage> m_programFile;  // null: the built-in image
  std::unique_ptr<UpdateImage> m_pendingFile;  // read and checked, awaiting the confirmation
  std::unique_ptr<IWindowProgramFileUi> m_programFileUi;
  CThread m_worker;
  CBoxLine* m_boxLine = nullptr;
  BoxTarget m_target;           // the box of the running or last update; read by the worker
  BoxTarget m_confirmedTarget;  // the box the user confirmed m_programFile for
  QString m_targetText;         // m_target as the box line named it
  BoxReaderFunction m_boxReader = &ReadBoxVersion;
  BoxReading m_reading;  // written by the worker before it posts BoxVersionRead

  UpdateJobFunction m_job;
  QMenu* m_systemMenu;
  std::unique_ptr<CSessionGuard> m_sessionGuard;
  QAction* m_updateFromFile = nullptr;
  QAction* m_networkBox = nullptr;
  std::string m_resultDetails;  // written by the worker before it posts WM_UPDATE_DONE
  bool m_failureReported = false;
  bool m_updateRunning = false;  // from Update until its result arrives
  bool m_probing = false;        // the worker reads the box's version for a confirmation
  bool m_reporting = false;      // a failure's message waits for Retry or OK
  // A quit signal came during the update: no message box. Read by the worker when it explains
  // a failure.
  std::atomic<bool> m_quitRequested{false};
  bool m_initialised = false;
  bool m_ending = false;  // the modal run is over: no further result is shown
};

}  // namespace brenvale
