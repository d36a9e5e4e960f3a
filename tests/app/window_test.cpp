// The main window with stand-in jobs: what it shows, how Update, the result, Escape, the About
// command and the power and session queries are handled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QFontMetrics>
#include <QMenu>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <fstream>

#include "app/about_dlg.h"
#include "app/brenvale_dlg.h"
#include "app/dialog_builder.h"
#include "app/program_file_dialog.h"
#include "app/session_guard.h"
#include "dialog_fixture.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// Stand-in jobs. A job is a plain function, so what it shares with a test is global.
std::atomic<bool> g_releaseJob{false};
// Set by ReportingJob, WaitingJob and NotingJob as they start, so a false value after a test
// proves the window never reached the job, as after Exit, Escape at rest or a worker that could
// not start.
std::atomic<bool> g_jobRan{false};

// Uses each host channel once: a status, a bar of maximum 4 set to 3, and a failed result whose
// step error is a refused erase, which later shows as 'Flash ROM erase error.' with the bar still
// at 3 of 4.
UpdateResult ReportingJob(CUpdateHost& host) {
  g_jobRan = true;
  host.SetStatusText("stand-in job running");
  host.GetProgressMonitor().Start(4);
  host.GetProgressMonitor().SetPosition(3);
  const UpdateResult result = UpdateResult::Failed(CStepError(stepEraseRefused, 0x15, 4));
  host.PostResult(result);
  return result;
}

// Holds the worker, polling every millisecond, until a test sets g_releaseJob, so the window can
// be probed mid-update. Any test that clicks Update with this job must set the flag before
// WaitForEnd, or the job never returns.
UpdateResult WaitingJob(CUpdateHost& host) {
  g_jobRan = true;
  host.SetStatusText("waiting");
  while (!g_releaseJob) QThread::msleep(1);
  host.PostResult(UpdateResult::Succeeded());
  return UpdateResult::Succeeded();
}

class WindowTest : public ::testing::Test {
 protected:
  // The flags are globals that outlive each test, so they are cleared here; a release or run left
  // over from an earlier test would let WaitingJob end at once or fake a run.
  void SetUp() override {
    g_releaseJob = false;
    g_jobRan = false;
  }
};

// A refused-erase failure carrying the text the real message box must show behind its details
// button.
UpdateResult WithDetails(const char* details) {
  UpdateResult result = UpdateResult::Failed(CStepError(stepEraseRefused, 0x15, 5));
  result.details = details;
  return result;
}

UpdateResult SilentSuccess(CUpdateHost&) { return UpdateResult::Succeeded(); }
UpdateResult SilentFailure(CUpdateHost&) { return UpdateResult::Failed(CError(eTimeout)); }

TEST_F(WindowTest, TheWorkersExitCodeIsZeroAfterSuccessAndAllOnesAfterAFailure) {
  CBrenvaleDlg succeeding(nullptr, &SilentSuccess);
  CBrenvaleDlg failing(nullptr, &SilentFailure);
  // UpdateJobProc turns the job's result into the worker's exit code; these two jobs touch no host
  // channel, so the windows need never be shown.
  EXPECT_EQ(UpdateJobProc(&succeeding), 0u);
  EXPECT_EQ(UpdateJobProc(&failing), 0xFFFFFFFFu);
}

TEST_F(WindowTest, OpensWithTheInvitationAndBothButtonsEnabled) {
  CBrenvaleDlg unshown(nullptr, &ReportingJob);
  EXPECT_EQ(qobject_cast<QLabel*>(GetDlgItem(unshown, IDC_STATUS))->text(), "")
      << "the status is set by the initialisation, not by the template";

  DialogFixture window(&ReportingJob);
  EXPECT_EQ(window.Status()->text(), "Please click 'Update' button to start updating.");
  EXPECT_TRUE(window.Button(IDC_UPDATE)->isEnabled());
  EXPECT_TRUE(window.Button(IDC_EXIT)->isEnabled());
  EXPECT_TRUE(window.Button(IDC_UPDATE)->isDefault());
  EXPECT_FALSE(window.Button(IDC_EXIT)->isDefault());
  EXPECT_EQ(window.Dialog().windowTitle(), "Brenvale for Corvintaler SH : Version 2.0.0.1");
  // Opening the window, which the fixture does, must not start the job; only Update does.
  EXPECT_FALSE(g_jobRan);
}

TEST_F(WindowTest, TheFrameHasNoCloseOrMinimizeBoxAndKeepsItsSize) {
  DialogFixture window(&ReportingJob);
  // Only the title bar hint is kept, and an equal minimum and maximum size means the frame cannot
  // be resized; the About box keeps its close button.
  const Qt::WindowFlags flags = window.Dialog().windowFlags();
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window.Dialog().minimumSize(), window.Dialog().maximumSize());

  CAboutDlg about;
  EXPECT_TRUE(about.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(about.windowTitle(), "About Brenvale");
}

// The template's controls keep their places beneath the box line, which takes the band above.
TEST_F(WindowTest, ControlsSitWhereTheTemplatePutsThemBeneathTheBoxLineInTabOrder) {
  DialogFixture window(&ReportingJob);
  // Dialog units come from the window's font, as MapDialogRect needs; the guards stop the run
  // before units of zero make every comparison meaningless.
  const DialogBaseUnits units = BaseUnitsOf(window.Dialog().font());
  ASSERT_GT(units.x, 0);
  ASSERT_GT(units.y, 0);
  // The box line band sits above the template, so each template control is expected lower by the
  // band's height in dialog units, while the band's own controls keep their given places.
  const int band = BoxLineBand().cy;
  for (const DialogControl& control : MainDialogTemplate().controls) {
    QWidget* widget = GetDlgItem(window.Dialog(), control.id);
    ASSERT_NE(widget, nullptr) << control.id;
    EXPECT_EQ(widget->geometry(),
              MapDialogRect(units, control.x, control.y + band, control.cx, control.cy))
        << control.id;
  }
  for (const DialogControl& control : BoxLineBand().controls) {
    QWidget* widget = GetDlgItem(window.Dialog(), control.id);
    ASSERT_NE(widget, nullptr) << control.id;
    EXPECT_EQ(widget->geometry(), MapDialogRect(units, control.x, control.y, control.cx, control.cy))
        << control.id;
    // A band control's bottom edge must not pass the shifted top of the template's first control,
    // so the two never overlap.
    EXPECT_LE(control.y + control.cy, band + MainDialogTemplate().controls[0].y) << control.id;
  }
  EXPECT_EQ(window.Dialog().size(), MapDialogRect(units, 0, 0, 307, 47 + band).size());
  EXPECT_EQ(window.Button(IDC_UPDATE)->nextInFocusChain(), window.Button(IDC_EXIT));
  EXPECT_FALSE(window.Progress()->isTextVisible());
}

TEST(DialogUnits, AreRoundedToTheNearestPixel) {
  const DialogBaseUnits units{6, 13};
  // Worked: x is 7*6/4 = 10.5 and rounds to 11, y is 7*13/8 = 11.375 and rounds to 11, width
  // 240*6/4 = 360, height 16*13/8 = 26.
  EXPECT_EQ(MapDialogRect(units, 7, 7, 240, 16), QRect(11, 11, 360, 26));
  // Here y is 25*13/8 = 40.625, which rounds to 41, and x is 250*6/4 = 375 exactly.
  EXPECT_EQ(MapDialogRect(units, 250, 25, 50, 16), QRect(375, 41, 75, 26));
  EXPECT_EQ(MapDialogRect(units, 0, 0, 1, 1), QRect(0, 0, 2, 2));  // 1.5 and 1.625 round up
}

TEST_F(WindowTest, UpdateDisablesBothButtonsBeforeTheJobRuns) {
  DialogFixture window(&ReportingJob);
  // One entry is recorded each time a status is shown; ReportingJob sets exactly one, so a single
  // pair of false values proves both buttons were disabled before the job ran.
  std::vector<std::pair<bool, bool>> buttonsAtStatus;
  QObject::connect(&window.Dialog(), &CBrenvaleDlg::StatusTextShown, [&] {
    buttonsAtStatus.emplace_back(window.Button(IDC_UPDATE)->isEnabled(),
                                 window.Button(IDC_EXIT)->isEnabled());
  });
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  ASSERT_EQ(buttonsAtStatus.size(), 1u);
  EXPECT_EQ(buttonsAtStatus[0], std::make_pair(false, false));
  EXPECT_FALSE(window.Button(IDC_UPDATE)->isEnabled());
  EXPECT_FALSE(window.Button(IDC_EXIT)->isEnabled());
}

TEST_F(WindowTest, TheJobsResultIsShownThenTheWindowEnds) {
  DialogFixture window(&ReportingJob);
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  // Exactly one message, its text from the refused-erase step error and its caption the full
  // window title; exit status 1 marks the failure, and the bar keeps the job's last report.
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "Flash ROM erase error.");
  EXPECT_EQ(window.messages[0].style, MB_ICONERROR);
  EXPECT_EQ(window.messages[0].caption, "Brenvale for Corvintaler SH : Version 2.0.0.1")
      << "the window's title, which the window manager need not cut short";
  EXPECT_TRUE(window.ownerWasWindow);
  EXPECT_EQ(window.Dialog().ExitStatus(), 1);
  EXPECT_EQ(window.statuses.back(), "stand-in job running");
  EXPECT_EQ(window.Progress()->maximum(), 4);
  EXPECT_EQ(window.Progress()->value(), 3);
}

TEST_F(WindowTest, TheWindowEndsOnlyAfterTheMessageIsClosed) {
  DialogFixture window(&ReportingJob);
  bool finishedWhileShown = true;
  // onMessage runs while the message is up, so Finished must still be false then; the window ends
  // only once the box is dismissed.
  window.onMessage = [&] { finishedWhileShown = window.Finished(); };
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  EXPECT_FALSE(finishedWhileShown);
}

TEST_F(WindowTest, EscapeDuringAJobKeepsTheWindowAndAtRestEndsIt) {
  {
    DialogFixture window(&WaitingJob);
    window.Button(IDC_UPDATE)->click();
    ASSERT_TRUE(WaitFor([&] { return !window.statuses.empty() &&
                                             window.statuses.back() == "waiting"; }));
    // Escape and a close request during the job are both ignored: the window stays visible and
    // unfinished until the job is released and succeeds with exit status 0.
    QTest::keyClick(&window.Dialog(), Qt::Key_Escape);
    window.Dialog().close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.Dialog().isVisible());
    EXPECT_FALSE(window.Finished());
    g_releaseJob = true;
    ASSERT_TRUE(window.WaitForEnd());
    EXPECT_EQ(window.messages[0].text, "Completed.");
    EXPECT_EQ(window.messages[0].style, MB_ICONINFORMATION);
    EXPECT_EQ(window.Dialog().ExitStatus(), 0);
  }
  // WaitingJob in the block above set this, so it is cleared to show that Escape at rest ends the
  // window as Rejected without starting anything.
  g_jobRan = false;
  DialogFixture idle(&WaitingJob);
  QTest::keyClick(&idle.Dialog(), Qt::Key_Escape);
  EXPECT_TRUE(idle.Finished());
  EXPECT_EQ(idle.Dialog().result(), QDialog::Rejected);
  EXPECT_FALSE(g_jobRan);
}

TEST_F(WindowTest, ExitEndsTheWindowWithOk) {
  DialogFixture window(&ReportingJob);
  window.Button(IDC_EXIT)->click();
  EXPECT_TRUE(window.Finished());
  EXPECT_EQ(window.Dialog().result(), QDialog::Accepted);
  EXPECT_EQ(window.Dialog().ExitStatus(), 0);
  EXPECT_FALSE(g_jobRan);
}

// A window whose worker cannot be started.
class UnresumableDlg : public CBrenvaleDlg {
 public:
  // The override makes Update take the path where the worker never starts, so the job is never
  // called and the window shows the plain 'Error' with exit status 1.
  UnresumableDlg() : CBrenvaleDlg(nullptr, &ReportingJob) {}

 protected:
  bool ResumeWorker() override { return false; }
};

TEST_F(WindowTest, AWorkerThatCannotStartEndsInTheErrorMessage) {
  DialogFixture window(std::make_unique<UnresumableDlg>());
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "Error");
  EXPECT_EQ(window.messages[0].style, MB_ICONERROR);
  EXPECT_EQ(window.Dialog().ExitStatus(), 1);
  EXPECT_FALSE(g_jobRan);
}

TEST_F(WindowTest, SuspendAndStandbyQueriesAreRefusedIdleAndDuringAJob) {
  struct Case {
    std::uintptr_t event;
    std::uintptr_t answer;
  };
  // Only the suspend and standby queries are denied; every other event here is answered 0.
  const Case cases[] = {{PBT_APMQUERYSUSPEND, BROADCAST_QUERY_DENY},
                        {PBT_APMQUERYSTANDBY, BROADCAST_QUERY_DENY},
                        {4, 0},   // suspend notice
                        {7, 0},   // resume notice
                        {10, 0},  // power status change
                        {0x12, 0}};
  DialogFixture window(&WaitingJob);
  // The same window is probed first at rest, then with WaitingJob held mid-update, and must answer
  // alike both times. The session end is refused and sleep and shutdown are inhibited, and the job
  // is released afterwards so the worker ends before the fixture goes.
  for (const bool running : {false, true}) {
    if (running) {
      window.Button(IDC_UPDATE)->click();
      ASSERT_TRUE(WaitFor([&] { return !window.statuses.empty() &&
                                               window.statuses.back() == "waiting"; }));
    }
    for (const Case& c : cases) {
      EXPECT_EQ(window.Dialog().OnPowerBroadcast(c.event, 0), c.answer) << c.event << running;
    }
    EXPECT_FALSE(window.Dialog().OnQueryEndSession()) << running;
    EXPECT_EQ(InhibitWhat(window.Dialog()), "sleep:shutdown");
    EXPECT_TRUE(ShouldCancelEndOfSession(window.Dialog()));
  }
  g_releaseJob = true;
  ASSERT_TRUE(window.WaitForEnd());
}

TEST_F(WindowTest, TheAboutCommandOpensTheAboutBox) {
  DialogFixture window(&ReportingJob);
  QMenu* menu = window.Dialog().GetSystemMenu();
  QAction* about = nullptr;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) about = action;
  }
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), "&About Brenvale...");
  EXPECT_EQ(about->data().toUInt(), IDM_ABOUTBOX);

  for (const unsigned command : {IDM_ABOUTBOX, 0x0013u, 0x0040u}) {
    QString opened;
    // The About box runs its own modal loop and OnSysCommand returns only after it closes, so the
    // answer is queued first and fires inside that loop. When a command opens nothing, it fires in
    // processEvents, finds no modal widget and leaves opened empty.
    QTimer::singleShot(0, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        opened = modal->windowTitle();
        qobject_cast<QDialog*>(modal)->accept();
      }
    });
    window.Dialog().OnSysCommand(command, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, command == 0x0040u ? "" : "About Brenvale") << command;
  }
  EXPECT_FALSE(window.Finished());
}

// SIGTERM, SIGHUP or SIGINT at rest (read by the program and handed to OnQuitSignal) ends the
// window at once, also when a box of its own event loop is open over it.
TEST_F(WindowTest, AQuitAtRestEndsTheWindowAtOnceAlsoUnderTheAboutBox) {
  {
    DialogFixture idle(&ReportingJob);
    idle.Dialog().OnQuitSignal(SIGTERM);
    EXPECT_TRUE(idle.Finished());
    EXPECT_EQ(idle.Dialog().ExitStatus(), 0);
  }
  DialogFixture window(&ReportingJob);
  bool aboutClosedByQuit = false;
  // Runs inside the About box's modal loop, so the quit arrives while the box is open; ASSERT_NE
  // here only returns from the lambda.
  QTimer::singleShot(0, [&] {
    QWidget* about = QApplication::activeModalWidget();
    ASSERT_NE(about, nullptr);
    window.Dialog().OnQuitSignal(SIGHUP);
    aboutClosedByQuit = !about->isVisible();
    if (about->isVisible()) qobject_cast<QDialog*>(about)->reject();  // never hang the run
  });
  window.Dialog().OnSysCommand(IDM_ABOUTBOX, 0);  // returns when the About box has closed
  EXPECT_TRUE(aboutClosedByQuit);
  EXPECT_TRUE(window.Finished());
  EXPECT_EQ(window.Dialog().ExitStatus(), 0);
  EXPECT_FALSE(g_jobRan);
}

TEST(SystemMenu, AnEmptyAboutTextAddsNothing) {
  QMenu menu;
  // A null text adds neither the item nor its separator; a real text adds the separator first,
  // then the item.
  AppendAboutItem(menu, QString());
  EXPECT_TRUE(menu.actions().isEmpty());
  AppendAboutItem(menu, "&About Brenvale...");
  ASSERT_EQ(menu.actions().size(), 2);
  EXPECT_TRUE(menu.actions()[0]->isSeparator());
}

// Stand-in job that notes which image and name the window hands it.
std::atomic<bool> g_sawProgramImage{false};
// SetUp does not reset these two, so a test reads them only after NotingJob has run and
// overwritten them.
std::string g_sawProgramFileName;  // written by the job before its result is posted

// Records what the host offers. A chosen file gives a program image and its bare file name, while
// Update gives a null image and an empty name, as the tests below check.
UpdateResult NotingJob(CUpdateHost& host) {
  g_sawProgramImage = host.GetProgramImage() != nullptr;
  g_sawProgramFileName = host.GetProgramFileName();
  g_jobRan = true;
  host.PostResult(UpdateResult::Succeeded());
  return UpdateResult::Succeeded();
}

class UpdateFromFileTest : public WindowTest {
 protected:
  // The ofstream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete when the path is returned.
  std::string WriteFile(const char* name, const std::string& text) {
    const std::string path = folder.File(name);
    std::ofstream(path) << text;
    return path;
  }
  TempFolder folder;
};

TEST_F(UpdateFromFileTest, TheContextMenuOffersItAndTheNetworkBoxBesideAbout) {
  DialogFixture window(&NotingJob);
  const QList<QAction*> items = window.Dialog().GetSystemMenu()->actions();
  // Four items in order: update from file, network box, a separator, then About; each ellipsis is
  // the single character U+2026, not three dots.
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), "Update from file\u2026");
  EXPECT_EQ(items[0]->data().toUInt(), IDM_UPDATE_FROM_FILE);
  EXPECT_EQ(items[1]->text(), "Network box\u2026");
  EXPECT_EQ(items[1]->data().toUInt(), IDM_NETWORK_BOX);
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3]->data().toUInt(), IDM_ABOUTBOX);
}

TEST_F(UpdateFromFileTest, AChosenFileIsWrittenUnderItsNameAndUpdateKeepsTheBuiltInImage) {
  // Four bytes: the version word a box accepts, at its place.
  const std::string file = WriteFile("fw.mot", "S10720044C4B20011C\nS9030000FC\n");
  {
    DialogFixture window(&NotingJob);
    // The fixture answers the chooser with this path and returns the chooser, so the folder it was
    // opened on can be checked; a second window started with Update below must then get no image
    // and no name.
    const ScriptedProgramFileUi& chooser = window.UpdateFromFile(file);
    ASSERT_TRUE(window.WaitForEnd());
    EXPECT_TRUE(g_sawProgramImage);
    EXPECT_EQ(g_sawProgramFileName, "fw.mot");
    EXPECT_EQ(chooser.shownFolder.back(), '/') << "the executable's folder: " << chooser.shownFolder;
    EXPECT_FALSE(window.MenuItem(IDM_UPDATE_FROM_FILE)->isEnabled()) << "no second update";
  }
  DialogFixture window(&NotingJob);
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  EXPECT_FALSE(g_sawProgramImage);
  EXPECT_EQ(g_sawProgramFileName, "");
}

TEST_F(UpdateFromFileTest, CancellingTheChooserDoesNothing) {
  DialogFixture window(&NotingJob);
  // An empty name answers the chooser as a cancel: no message, no job, and Update stays available.
  window.UpdateFromFile("");
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.messages.empty());
  EXPECT_FALSE(g_jobRan);
  EXPECT_TRUE(window.Button(IDC_UPDATE)->isEnabled());
  EXPECT_FALSE(window.Finished());
}

TEST_F(UpdateFromFileTest, AFileThatCannotBeReadIsReportedWithItsReasonAndStartsNoUpdate) {
  struct Case {
    const char* name;
    const char* content;
    const char* reason;  // a part of the reader's reason
  };
  const Case cases[] = {
      {"bad-sum.mot", "S107010001020304EE\n", "line 1"},
      {"empty.mot", "S9030000FC\n", "no data"},
      {"block1.mot", "S107100001020304DE\nS9030000FC\n", "outside the erased blocks"},
      {"no-end.mot", "S107010001020304ED\n", "may be truncated"},
      {"missing.mot", nullptr, "missing.mot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null content writes nothing, so the reader meets a path that does not exist, and its
    // reason names the file.
    const std::string path = c.content != nullptr ? WriteFile(c.name, c.content) : folder.File(c.name);
    DialogFixture window(&NotingJob);
    window.UpdateFromFile(path);
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text, "Program File can not read.");
    // Every case shares one message text and differs only in the reader's reason, matched here as
    // a substring.
    EXPECT_TRUE(window.messages[0].reason.contains(c.reason)) << window.messages[0].reason.toStdString();
    EXPECT_FALSE(window.messages[0].reason.contains("--")) << "no console option in the window";
    EXPECT_EQ(window.messages[0].style, MB_ICONERROR);
    EXPECT_EQ(window.messages[0].caption, window.Dialog().windowTitle());
    EXPECT_FALSE(g_jobRan);
    EXPECT_TRUE(window.Button(IDC_UPDATE)->isEnabled());
    EXPECT_FALSE(window.Finished()) << "the window stays for another try";
    EXPECT_EQ(window.Dialog().ExitStatus(), 0);
  }
}

TEST(ProgramFileFilters, BecomeQtNameFilters) {
  struct Case {
    const char* filter;
    QStringList expected;
  };
  // Fields split on '|' pair a description with a pattern list. Pairs with no patterns are
  // dropped, a description already showing its patterns is kept as it is, and a bare one such as
  // 'Text' gains its patterns in parentheses.
  const Case cases[] = {
      {kProgramFileFilter,
       {"Program Files (*.bin *.prg)", "S Format Files (*.mot *.s)", "All Files (*)"}},
      {"Text|*.txt", {"Text (*.txt)"}},          // no closing '|', no pattern list in the text
      {"Nothing (*.x)||Hex (*.hex)|*.hex|", {"Hex (*.hex)"}},  // an entry without patterns
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToQtNameFilters(c.filter), c.expected) << c.filter;
}

// Answers the next modal QFileDialog: notes how it is set up, then picks file (empty: cancels).
struct FileDialogAnswer {
  QString directory;
  QStringList nameFilters;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  QWidget* parent = nullptr;
};
// Queues a zero-delay timer that fires inside the file dialog's modal loop, so it must be called
// before the call that opens the dialog. answer is captured by reference and must outlive that
// call, and ASSERT_NE only returns from the lambda.
void AnswerFileDialog(FileDialogAnswer& answer, const QString& file) {
  QTimer::singleShot(0, [&answer, file] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    answer = {dialog->directory().absolutePath(), dialog->nameFilters(), dialog->fileMode(),
              dialog->parentWidget()};
    if (file.isEmpty()) {
      dialog->reject();
      return;
    }
    dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept();  // public in QDialog, the file dialog's own runs
  });
}

TEST_F(UpdateFromFileTest, TheWindowsChooserIsAFileDialogOverTheWindow) {
  const std::string file = WriteFile("fw.mot", "S9030000FC\n");
  DialogFixture window(&NotingJob);
  IProgramFileUi& chooser = window.Dialog().GetProgramFileUi();

  FileDialogAnswer answer;
  AnswerFileDialog(answer, QString::fromStdString(file));
  std::string chosen;
  // The folder is passed with a trailing '/', and the dialog's absolutePath reports it without
  // one, as the comparison below expects. The check that follows a cancel sets chosen beforehand
  // to show that a cancel leaves it untouched.
  ASSERT_TRUE(chooser.ChooseFile(folder.Path().string() + "/", kProgramFileFilter, chosen));
  EXPECT_EQ(chosen, file);
  EXPECT_EQ(answer.directory.toStdString(), folder.Path().string());
  EXPECT_EQ(answer.nameFilters, WindowProgramFileFilters());
  EXPECT_EQ(answer.mode, QFileDialog::ExistingFile) << "the file must exist";
  EXPECT_EQ(answer.parent, &window.Dialog());

  AnswerFileDialog(answer, QString());
  chosen = "unchanged";
  EXPECT_FALSE(chooser.ChooseFile(folder.Path().string() + "/", kProgramFileFilter, chosen));
  EXPECT_EQ(chosen, "unchanged");
  EXPECT_TRUE(window.messages.empty()) << "cancelling is silent";

  // ShowError goes through the window's message path, with the window title as caption and the
  // error icon.
  chooser.ShowError("Program File can not read.");
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "Program File can not read.");
  EXPECT_EQ(window.messages[0].caption, window.Dialog().windowTitle());
  EXPECT_EQ(window.messages[0].style, MB_ICONERROR);
  EXPECT_FALSE(g_jobRan);
}

// The real message box of a failure: the window's title, the text, the details behind their
// button, Retry beside OK (the default), and the window beneath left usable, so that another
// box can be picked before Retry.
TEST(ResultMessageBox, AFailureShowsTheDetailsAndRetryBesideOkWithoutBlockingTheWindow) {
  // The message box setting is emptied here and again at the end, so this test sees the window's
  // own QMessageBox and leaves no setting behind for later tests.
  CBrenvaleDlg::SetMessageBox(nullptr);
  CBrenvaleDlg window(nullptr, &NotingJob);
  QMessageBox* shown = nullptr;
  QString title, text, details;
  QStringList buttons;
  // okIsDefault and modality start at the opposite of what is expected, so a box that was never
  // read fails both checks.
  bool okIsDefault = false;
  Qt::WindowModality modality = Qt::ApplicationModal;
  QTimer answer;  // looks until the box is up, then notes and closes it with OK
  // Polls every 10 ms over the window's QMessageBox children. Once a visible one is found, the
  // timer stops before anything else, so the box is read and answered with OK exactly once.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
      if (box->isVisible()) shown = box;
    }
    if (shown == nullptr) return;
    answer.stop();
    title = shown->windowTitle();
    text = shown->text();
    details = shown->detailedText();
    for (QAbstractButton* button : shown->buttons()) buttons << button->text();
    okIsDefault = shown->defaultButton() == shown->button(QMessageBox::Ok);
    modality = shown->windowModality();
    shown->button(QMessageBox::Ok)->click();
  });
  answer.start(10);
  // PostResult is called straight from the test on a window that is never shown; WaitFor allows up
  // to 5000 ms for the timer to find the box.
  window.PostResult(WithDetails("cause: 'B' refused with 0x15 for block 5\n"));
  ASSERT_TRUE(WaitFor([&] { return shown != nullptr; }, 5000));
  EXPECT_EQ(title, window.windowTitle());
  EXPECT_EQ(text, "Flash ROM erase error.");
  EXPECT_EQ(details, "cause: 'B' refused with 0x15 for block 5\n");
  EXPECT_TRUE(buttons.contains("&Retry")) << buttons.join(',').toStdString();
  EXPECT_TRUE(okIsDefault) << "Enter keeps the one-try answer: OK ends the tool";
  EXPECT_EQ(modality, Qt::NonModal);
  CBrenvaleDlg::SetMessageBox({});
}

}  // namespace
