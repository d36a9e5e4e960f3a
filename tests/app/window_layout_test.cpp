// The window from the keyboard alone, every text within its control at the scale the run has
// (CTest runs the text check again with QT_SCALE_FACTOR 1.5 and 2), and, when
// BRENVALE_SCREENSHOT_DIR names a folder, pictures of the box line, the drop-down, the
// confirmation and a failure with Retry.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <atomic>
#include <functional>

#include "app/about_dlg.h"
#include "app/box_line.h"
#include "app/update_job.h"
#include "dialog_fixture.h"
#include "sim_box.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

std::atomic<int> g_jobRuns{0};
UpdateResult CountingJob(CUpdateHost& host) {
  ++g_jobRuns;
  host.PostResult(UpdateResult::Succeeded());
  return UpdateResult::Succeeded();
}

class WindowLayoutTest : public SimBoxTest {
 protected:
  void SetUp() override {
    SimBoxTest::SetUp();
    RememberNetworkHost({});
    g_jobRuns = 0;
  }
  void TearDown() override {
    CBrenvaleDlg::SetMessageBox({});  // a test below uses the real boxes
    SimBoxTest::TearDown();
  }
};

bool Activate(QWidget& window) {
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  return QTest::qWaitForWindowActive(&window);
}

TEST_F(WindowLayoutTest, TheWindowWorksFromTheKeyboardAlone) {
  Attach("device serial=KS1\ndevice serial=KS2");
  DialogFixture window(&CountingJob);
  CBrenvaleDlg& dialog = window.Dialog();
  ASSERT_TRUE(Activate(dialog));
  QComboBox* boxes = dialog.GetBoxLine()->Choices();
  QPushButton* update = window.Button(IDC_UPDATE);
  QPushButton* exit = window.Button(IDC_EXIT);
  EXPECT_EQ(QApplication::focusWidget(), update) << "Enter presses Update from the start";

  // Tab goes round the three controls a user acts on, the box list first.
  const std::vector<QWidget*> order = {exit, boxes, update};
  for (QWidget* expected : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected) << expected->metaObject()->className();
  }
  // Mnemonics: Alt+B to the box list (Down then picks the next box), Alt+X is Exit's.
  QTest::keyClick(&dialog, Qt::Key_B, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), boxes);
  QTest::keyClick(boxes, Qt::Key_Down);
  EXPECT_EQ(dialog.GetBoxLine()->Target().box, "KS2");
  EXPECT_TRUE(exit->text().contains("&x"));
  EXPECT_TRUE(update->text().contains("&U"));

  // Shift+F10 opens the context menu; its two commands have keys of their own.
  bool menuShown = false;
  QTimer::singleShot(0, [&] {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      menuShown = popup == dialog.GetSystemMenu();
      popup->close();
    }
  });
  QTest::keyClick(boxes, Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_TRUE(menuShown);
  QString asked;
  dialog.GetBoxLine()->SetHostPrompt([&](QWidget*, const QString&) -> std::optional<QString> {
    asked = QStringLiteral("asked");
    return std::nullopt;  // cancelled
  });
  QTest::keyClick(boxes, Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(asked, "asked") << "Ctrl+N: Network box\u2026";
  EXPECT_EQ(window.MenuItem(IDM_UPDATE_FROM_FILE)->shortcut(), QKeySequence(kUpdateFromFileKey));

  // Enter from the box list presses Update, the default button.
  QTest::keyClick(boxes, Qt::Key_Return);
  ASSERT_TRUE(window.WaitForEnd());
  EXPECT_EQ(g_jobRuns, 1);
}

// How far a text reaches beyond the room a label gives it (none: 0 or less), across and down.
QSize Overflow(const QLabel& label) {
  const QFontMetrics metrics(label.font());
  QString shown = label.text();
  if (label.buddy() != nullptr) shown.remove('&');  // the mnemonic's mark is not drawn
  const int indent = label.indent() >= 0
                         ? label.indent()
                         : (label.frameWidth() > 0 ? metrics.horizontalAdvance('x') / 2 : 0);
  const QRect room = label.contentsRect().adjusted(label.margin() + indent, label.margin(),
                                                   -label.margin(), -label.margin());
  return {metrics.horizontalAdvance(shown) - room.width(), metrics.height() - room.height()};
}

QSize Overflow(const QPushButton& button) {
  const QFontMetrics metrics(button.font());
  const int margin = button.style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button);
  const int frame = button.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
  QString shown = button.text();
  shown.remove('&');
  return {metrics.horizontalAdvance(shown) + margin + 2 * frame - button.width(),
          metrics.height() + 2 * frame - button.height()};
}

QSize Overflow(const QComboBox& combo, const QString& text) {
  QStyleOptionComboBox option;
  option.initFrom(&combo);
  option.editable = false;
  option.frame = true;
  option.subControls = QStyle::SC_All;
  const QRect field = combo.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, &combo);
  const QFontMetrics metrics(combo.font());
  return {metrics.horizontalAdvance(text) - field.width(), metrics.height() - field.height()};
}

void ExpectFits(const QSize& overflow, const QString& text) {
  EXPECT_LE(overflow.width(), 0) << "cut across by " << overflow.width() << " px: "
                                 << text.toStdString();
  EXPECT_LE(overflow.height(), 0) << "cut down by " << overflow.height() << " px: "
                                  << text.toStdString();
}

// Every text the window's labels, buttons and box list show is drawn whole: its width within the
// control's room, at the font the control has, at the scale of this run.
TEST_F(WindowLayoutTest, EveryTextFitsItsControlAtThisScale) {
  const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
  SCOPED_TRACE("QT_SCALE_FACTOR=" + (scale.isEmpty() ? std::string("1") : scale.toStdString()));
  Attach("device serial=KS000001\ndevice serial=KS000002");
  DialogFixture window(&CountingJob);
  CBrenvaleDlg& dialog = window.Dialog();
  CBoxLine& line = *dialog.GetBoxLine();

  QLabel* status = window.Status();
  const std::vector<QString> statuses = {
      LoadStringById(IDS_CLICK_UPDATE), LoadStringById(IDS_INITIALIZING),
      LoadStringById(IDS_ERASING), LoadStringById(IDS_WRITING),
      QString::fromStdString(FormatCompletedStatus("TethraMonitor.bin")),
      QStringLiteral("Reading the box's version\u2026")};
  for (const QString& text : statuses) {
    status->setText(text);
    ExpectFits(Overflow(*status), text);
  }
  // The measure itself: the same line twice over does not fit.
  status->setText(statuses.front() + ' ' + statuses.front());
  EXPECT_GT(Overflow(*status).width(), 0);

  ExpectFits(Overflow(*line.Caption()), line.Caption()->text());
  for (int i = 0; i < line.Choices()->count(); ++i) {
    ExpectFits(Overflow(*line.Choices(), line.Choices()->itemText(i)), line.Choices()->itemText(i));
  }
  const std::vector<QString> names = {kNoBoxText, kNoPermissionText, "KS000001 (USB, D2XX)",
                                      "port 1-1.2.3 (USB, bulk USB)",
                                      "192.168.100.200:50000 (network, TCP)"};
  for (const QString& text : names) {
    line.Name()->setText(text);
    ExpectFits(Overflow(*line.Name()), text);
    ExpectFits(Overflow(*line.Choices(), text), text);
  }
  for (const int id : {IDC_UPDATE, IDC_EXIT}) {
    ExpectFits(Overflow(*window.Button(id)), window.Button(id)->text());
  }

  CAboutDlg about;
  for (QLabel* label : about.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) ExpectFits(Overflow(*label), label->text());
  }
  for (QPushButton* button : about.findChildren<QPushButton*>()) {
    ExpectFits(Overflow(*button), button->text());
  }
}

// Pictures for the documentation, when asked for: BRENVALE_SCREENSHOT_DIR=docs/screenshots.
class WindowScreenshots : public WindowLayoutTest {
 protected:
  void SetUp() override {
    WindowLayoutTest::SetUp();
    m_folder = qEnvironmentVariable("BRENVALE_SCREENSHOT_DIR");
    if (m_folder.isEmpty()) GTEST_SKIP() << "BRENVALE_SCREENSHOT_DIR names no folder";
    ASSERT_TRUE(QDir().mkpath(m_folder));
  }

  void Save(const QPixmap& picture, const char* name) {
    ASSERT_FALSE(picture.isNull()) << name;
    EXPECT_TRUE(picture.save(m_folder + '/' + name, "PNG")) << name;
  }

  // Answers the window's next real message box: saves its picture (details open when asked),
  // then presses the answer.
  void AnswerNextBox(CBrenvaleDlg& dialog, const char* name, QMessageBox::StandardButton answer,
                     bool openDetails) {
    auto* look = new QTimer(&dialog);
    QObject::connect(look, &QTimer::timeout, [&dialog, look, name, answer, openDetails, this] {
      for (QMessageBox* box : dialog.findChildren<QMessageBox*>()) {
        if (!box->isVisible()) continue;
        look->stop();
        for (QAbstractButton* button : box->buttons()) {
          if (openDetails && box->buttonRole(button) == QMessageBox::ActionRole) button->click();
        }
        QCoreApplication::processEvents();
        Save(box->grab(), name);
        m_answered = true;
        box->button(answer)->click();
        return;
      }
    });
    look->start(10);
  }

  QString m_folder;
  bool m_answered = false;
};

TEST_F(WindowScreenshots, BoxLineDropDownConfirmationAndRetry) {
  Attach("device serial=KS000001 firmware=0x1000");
  {
    DialogFixture window;
    Save(window.Dialog().grab(), "box-line.png");
  }
  Attach("device serial=KS000001\ndevice serial=KS000002");
  {
    DialogFixture window;
    QComboBox* boxes = window.Dialog().GetBoxLine()->Choices();
    boxes->showPopup();
    QCoreApplication::processEvents();
    QWidget* popup = boxes->view()->window();
    const QPixmap dialog = window.Dialog().grab();
    const QPixmap list = popup->grab();
    const QPoint at = popup->mapToGlobal(QPoint()) - window.Dialog().mapToGlobal(QPoint());
    QPixmap both(std::max(dialog.width(), at.x() + list.width()),
                 std::max(dialog.height(), at.y() + list.height()));
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, dialog);
    painter.drawPixmap(at, list);
    painter.end();
    boxes->hidePopup();
    Save(both, "drop-down.png");
  }
  TempFolder folder;
  const std::string file = folder.File("fw.mot");
  std::ofstream(file) << "S10720044C4B20011C\nS9030000FC\n";
  Attach("device serial=KS000001 firmware=0x1000");
  {
    DialogFixture window;
    CBrenvaleDlg::SetMessageBox({});
    AnswerNextBox(window.Dialog(), "confirmation.png", QMessageBox::Cancel, false);
    window.UpdateFromFile(file);
    ASSERT_TRUE(WaitFor([&] { return m_answered && window.Button(IDC_UPDATE)->isEnabled(); }));
  }
  Attach("device serial=KS000001 held");
  DialogFixture window;
  CBrenvaleDlg::SetMessageBox({});
  AnswerNextBox(window.Dialog(), "failure-retry.png", QMessageBox::Ok, true);
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(WaitFor([&] { return window.Finished(); }));
}

}  // namespace
