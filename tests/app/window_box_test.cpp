// The window's box line, Retry, program files (chosen, dropped, confirmed) and the keyboard, with
// whole updates through the simulated D2XX library (loaded by its file name), the simulated
// bulk-USB library (linked in) and the box server on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>

#include "app/box_line.h"
#include "dialog_fixture.h"
#include "image/image_file.h"
#include "sim/winusb/winusb_sim_control.h"
#include "sim_box.h"
#include "tests/support/cli_process.h"
#include "tests/image/chunk_snapshot.h"
#include "tests/support/file_bytes.h"
#include "tests/tcp/box_server_process.h"
#include "transport/driver_table.h"

using namespace brenvale;
using namespace brenvale::test;
namespace simusb = brenvale::sim::winusb;

namespace {

constexpr std::uint32_t kBoxVersionAddress = 0x2004;
const std::vector<std::uint8_t> kWrittenVersionWord = {0x4C, 0x4B, 0x20, 0x01};

std::vector<std::uint8_t> WinUsbFlash(int device) {
  std::vector<std::uint8_t> flash;
  simusb::WithBox([&](sim::BoxModel& box) { flash = box.Flash(); }, device);
  return flash;
}

// The built-in image with one byte changed, as a program file: the box shows which image it got.
constexpr std::uint32_t kMarkAddress = 0x3000;
std::uint8_t WriteMarkedImage(const std::string& path, ProgramFormat format) {
  CProgramChunk image;
  EXPECT_TRUE(brenvale::test::LoadBuiltInImage(image));
  std::uint8_t* marked = image.GetPointer(kMarkAddress, 1);
  EXPECT_NE(marked, nullptr);
  *marked = static_cast<std::uint8_t>(*marked ^ 0xA5);
  EXPECT_TRUE(WriteImageFile(image, path.c_str(), format).ok);
  return *marked;
}

class WindowBoxTest : public SimBoxTest {
 protected:
  void SetUp() override {
    SimBoxTest::SetUp();
    RememberNetworkHost({});
    ASSERT_TRUE(simusb::Configure(""));
  }
  void TearDown() override {
    simusb::Configure("");
    RememberNetworkHost({});
    SimBoxTest::TearDown();
  }

  static CBoxLine& Line(DialogFixture& window) { return *window.Dialog().GetBoxLine(); }
  // The drop-down's entries as shown, "Network box…" included.
  static QStringList Entries(DialogFixture& window) {
    QStringList entries;
    QComboBox* choices = Line(window).Choices();
    for (int i = 0; i < choices->count(); ++i) {
      if (!choices->itemText(i).isEmpty()) entries << choices->itemText(i);
    }
    return entries;
  }
  // Picks the entry shown with this text, as the user does in the drop-down.
  static void PickInList(DialogFixture& window, const QString& text) {
    QComboBox* choices = Line(window).Choices();
    const int row = choices->findText(text);
    ASSERT_GE(row, 0) << text.toStdString();
    choices->setCurrentIndex(row);
    emit choices->activated(row);
  }

  TempFolder m_folder;
};

// Zero, one and several boxes, on one transport and on two: the line names the one box, offers
// several in a drop-down in detection order, and says what to check without one, with Update
// enabled in every case.
TEST_F(WindowBoxTest, TheBoxLineNamesOneBoxOffersSeveralAndSaysWhatToCheckWithoutOne) {
  struct Case {
    const char* d2xx;
    const char* winUsb;
    QStringList shown;  // the name alone, or the drop-down's entries
    bool dropDown;
  };
  const Case cases[] = {
      {"", "", {kNoBoxText}, false},
      {"device serial=KS000001", "", {"KS000001 (USB, D2XX)"}, false},
      {"", "devices=1", {"sim-winusb:0 (USB, bulk USB)"}, false},
      {"device serial=KS1\ndevice serial=KS2", "",
       {"KS1 (USB, D2XX)", "KS2 (USB, D2XX)", kNetworkBoxText}, true},
      {"device serial=KS1", "devices=2",
       {"sim-winusb:0 (USB, bulk USB)", "sim-winusb:1 (USB, bulk USB)", "KS1 (USB, D2XX)",
        kNetworkBoxText},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.d2xx) + " / " + c.winUsb);
    Attach(c.d2xx);
    ASSERT_TRUE(simusb::Configure(c.winUsb));
    DialogFixture window;
    CBoxLine& line = Line(window);
    EXPECT_EQ(line.Choices()->isVisible(), c.dropDown);
    EXPECT_EQ(line.Name()->isVisible(), !c.dropDown);
    if (c.dropDown) {
      EXPECT_EQ(Entries(window), c.shown);
      EXPECT_EQ(line.Choices()->currentIndex(), 0);
      EXPECT_EQ(line.Caption()->buddy(), line.Choices()) << "Alt+B opens the list";
    } else {
      EXPECT_EQ(QStringList{line.Name()->text()}, c.shown);
    }
    EXPECT_TRUE(window.Button(IDC_UPDATE)->isEnabled());
    // The same boxes as brenvale-cli list shows on the USB transports.
    const std::string config = m_folder.File("boxes.conf");
    std::ofstream(config) << c.d2xx << '\n';
    std::vector<std::string> environment = {"BRENVALE_SIM_D2XX=" + config};
    if (*c.winUsb != '\0') environment.push_back(std::string("BRENVALE_WINUSB_SIM=") + c.winUsb);
    const CliResult listed = RunCli(BRENVALE_CLI_PATH, {"list"}, environment);
    std::istringstream lines(listed.out);
    std::vector<std::string> cliBoxes;
    for (std::string row; std::getline(lines, row);) {
      if (row.rfind("tcp\t", 0) != 0) cliBoxes.push_back(row.substr(0, row.rfind('\t')));
    }
    std::vector<std::string> lineBoxes;
    for (const BoxListEntry& box : line.Boxes().boxes) {
      lineBoxes.push_back(box.transport + '\t' + (box.serial.empty() ? "-" : box.serial) + '\t' +
                          box.description);
    }
    EXPECT_EQ(lineBoxes, cliBoxes) << listed.out;
  }
}

// The one box alone on D2XX keeps the window's own update: the single box the driver finds.
// Every other box is named for its transport, so that the box written is the one shown.
TEST_F(WindowBoxTest, OneBoxOnD2xxIsTheDriversSingleBoxAndEveryOtherIsNamed) {
  Attach("device serial=KS1");
  {
    DialogFixture window;
    EXPECT_EQ(Line(window).Target(), BoxTarget{});
  }
  Attach("device serial=KS1\ndevice serial=KS2");
  ASSERT_TRUE(simusb::Configure("devices=1"));
  DialogFixture window;
  PickInList(window, "KS2 (USB, D2XX)");
  EXPECT_EQ(Line(window).Target(), (BoxTarget{FindTransport("d2xx"), "KS2"}));
  PickInList(window, "sim-winusb:0 (USB, bulk USB)");
  EXPECT_EQ(Line(window).Target(), (BoxTarget{FindTransport("winusb"), "sim-winusb:0"}));
}

// A box plugged in or out shows at the next listing; the pick stays on its box while that box is
// listed, wherever it moves in the list, and comes back with it.
TEST_F(WindowBoxTest, TheListFollowsPluggingAndKeepsThePickWhileItsBoxStays) {
  Attach("device serial=KS1\ndevice serial=KS2");
  DialogFixture window;
  CBoxLine& line = Line(window);
  PickInList(window, "KS2 (USB, D2XX)");

  Attach("device serial=KS0\ndevice serial=KS1\ndevice serial=KS2");  // one more, listed first
  line.Refresh();
  EXPECT_EQ(line.Choices()->currentText(), "KS2 (USB, D2XX)");
  EXPECT_EQ(line.Target().box, "KS2");

  Attach("device serial=KS1");  // the picked box unplugged
  line.Refresh();
  EXPECT_FALSE(line.Choices()->isVisible());
  EXPECT_EQ(line.Name()->text(), "KS1 (USB, D2XX)");

  Attach("device serial=KS1\ndevice serial=KS2");  // and back
  line.Refresh();
  EXPECT_EQ(line.Choices()->currentText(), "KS2 (USB, D2XX)");

  // The window lists again by itself, at its poll.
  Attach("");
  EXPECT_TRUE(WaitFor([&] { return line.Name()->isVisible() && line.Name()->text() == kNoBoxText; }));
}

// A stand-in job that holds the update open until released.
std::atomic<bool> g_release{false};
UpdateResult HeldJob(CUpdateHost& host) {
  host.SetStatusText("held");
  while (!g_release) QThread::msleep(1);
  host.PostResult(UpdateResult::Succeeded());
  return UpdateResult::Succeeded();
}

// While an update runs the line neither lists (the worker alone uses the drivers) nor changes.
TEST_F(WindowBoxTest, NothingIsListedWhileAnUpdateRuns) {
  Attach("device serial=KS1");
  g_release = false;
  DialogFixture window(&HeldJob);
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(WaitFor([&] { return !window.statuses.empty() && window.statuses.back() == "held"; }));
  Sim().ClearCalls();
  Attach("device serial=KS1\ndevice serial=KS2");
  QTest::qWait(kPollIntervalMs * 3 / 2);  // one and a half poll intervals
  std::size_t listings = 0;
  for (std::size_t i = 0; i < Sim().CallCount(); ++i) {
    listings += std::string(Sim().Call(i)).rfind("FT_ListDevices", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(listings, 0u);
  EXPECT_EQ(Line(window).Name()->text(), "KS1 (USB, D2XX)");
  EXPECT_FALSE(Line(window).Choices()->isEnabled());
  g_release = true;
  ASSERT_TRUE(window.WaitForEnd());
}

// The second of two boxes picked and updated: its flash changes, the other's does not; on two
// transports alike.
TEST_F(WindowBoxTest, TheBoxPickedIsTheBoxWritten) {
  {
    Attach("device serial=KS1\ndevice serial=KS2");
    const std::vector<std::uint8_t> factory = Sim().Model(0)->Flash();
    DialogFixture window;
    PickInList(window, "KS2 (USB, D2XX)");
    window.Button(IDC_UPDATE)->click();
    ASSERT_TRUE(window.WaitForEnd());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].text, "Completed.");
    EXPECT_EQ(Sim().Model(0)->Flash(), factory) << "KS1 untouched";
    ExpectHoldsTheBuiltInImage(Sim().Model(1)->Flash());
  }
  Attach("device serial=KS1");
  ASSERT_TRUE(simusb::Configure("devices=2"));
  const std::vector<std::uint8_t> d2xxFactory = Sim().Model(0)->Flash();
  const std::vector<std::uint8_t> bulkFactory = WinUsbFlash(0);
  DialogFixture window;
  PickInList(window, "sim-winusb:1 (USB, bulk USB)");
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "Completed.");
  ExpectHoldsTheBuiltInImage(WinUsbFlash(1));
  EXPECT_EQ(WinUsbFlash(0), bulkFactory);
  EXPECT_EQ(Sim().Model(0)->Flash(), d2xxFactory);
}

// "Network box…" names a box server's endpoint: it is remembered for the next window, picked,
// and updated over TCP. A name that does not resolve is refused with the reason.
TEST_F(WindowBoxTest, ANetworkBoxIsNamedRememberedPickedAndUpdated) {
  const std::string flashOut = m_folder.File("network.bin");
  BoxServerProcess server({"--flash-out", flashOut});
  ASSERT_NE(server.Port(), 0);
  const QString endpoint = QStringLiteral("127.0.0.1:%1").arg(server.Port());
  Attach("device serial=KS1");
  {
    DialogFixture window;
    Line(window).SetHostPrompt([](QWidget*, const QString&) -> std::optional<QString> {
      return QStringLiteral("127.0.0.1:70000");
    });
    window.MenuItem(IDM_NETWORK_BOX)->trigger();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_TRUE(window.messages[0].reason.contains("70000")) << window.messages[0].reason.toStdString();
    EXPECT_TRUE(RememberedNetworkHost().isEmpty());
    EXPECT_FALSE(Line(window).Choices()->isVisible());

    QString offered;
    Line(window).SetHostPrompt([&](QWidget*, const QString& current) -> std::optional<QString> {
      offered = current;
      return endpoint;
    });
    window.MenuItem(IDM_NETWORK_BOX)->trigger();
    EXPECT_TRUE(offered.isEmpty()) << "nothing remembered yet";
    EXPECT_EQ(RememberedNetworkHost(), endpoint);
  }
  DialogFixture window;  // a new window remembers it, and keeps the USB box picked first
  const QString networkEntry = endpoint + " (network, TCP)";
  EXPECT_EQ(Entries(window), (QStringList{"KS1 (USB, D2XX)", networkEntry, kNetworkBoxText}));
  PickInList(window, networkEntry);
  EXPECT_EQ(Line(window).Target(), (BoxTarget{FindTransport("tcp"), endpoint.toStdString()}));
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "Completed.") << window.messages[0].details.toStdString();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  const std::vector<std::uint8_t> flash = ReadFileBytes(flashOut);
  ASSERT_GE(flash.size(), kBoxVersionAddress + 4);
  EXPECT_EQ(std::vector<std::uint8_t>(flash.begin() + kBoxVersionAddress,
                                      flash.begin() + kBoxVersionAddress + 4),
            kWrittenVersionWord);
}

// Retry after the cause is fixed: a held box let go, or another box picked while the failure is
// shown. Each failure offers Retry; the last result ends the tool with its own exit status.
TEST_F(WindowBoxTest, RetryRunsTheUpdateAgainOnceTheCauseIsFixed) {
  {
    Attach("device serial=KS1 held");
    DialogFixture window;
    window.retries = 1;
    window.onMessage = [&] {
      if (window.messages.empty()) Attach("device serial=KS1");  // the other program lets go
    };
    window.Button(IDC_UPDATE)->click();
    ASSERT_TRUE(window.WaitForEnd());
    ASSERT_EQ(window.messages.size(), 2u);
    EXPECT_EQ(window.messages[0].text, "USB Driver can not open.");
    EXPECT_TRUE(window.messages[0].details.contains("is held by another program"));
    EXPECT_EQ(window.retryOffered, (std::vector<bool>{true, false}));
    EXPECT_EQ(window.messages[1].text, "Completed.");
    EXPECT_EQ(window.Dialog().ExitStatus(), 0);
    ExpectFlashHoldsTheBuiltInImage();
  }
  Attach("device serial=KS1 held\ndevice serial=KS2");
  const std::vector<std::uint8_t> factory = Sim().Model(0)->Flash();
  DialogFixture window;
  window.retries = 1;
  window.onMessage = [&] {
    if (window.messages.empty()) PickInList(window, "KS2 (USB, D2XX)");
  };
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  ASSERT_EQ(window.messages.size(), 2u);
  EXPECT_EQ(window.messages[1].text, "Completed.");
  EXPECT_EQ(Sim().Model(0)->Flash(), factory);
  ExpectHoldsTheBuiltInImage(Sim().Model(1)->Flash());
}

TEST_F(WindowBoxTest, OkAfterAFailureEndsTheWindowAndAFailedRetryIsReportedAgain) {
  Attach("device version-after=0x2000");  // every write ends in a version the box refuses
  DialogFixture window;
  window.retries = 1;
  window.Button(IDC_UPDATE)->click();
  ASSERT_TRUE(window.WaitForEnd());
  ASSERT_EQ(window.messages.size(), 2u);
  EXPECT_EQ(window.messages[0].text, "Version error.");
  EXPECT_EQ(window.messages[1].text, "Version error.");
  EXPECT_EQ(window.retryOffered, (std::vector<bool>{true, true}));
  EXPECT_EQ(window.Dialog().ExitStatus(), 1);
  EXPECT_FALSE(window.Button(IDC_UPDATE)->isEnabled()) << "the buttons stay off after Update";
}

// A program file dropped onto the window is read, confirmed with what it is and where it goes,
// and written; cancelled, nothing is written and the window is as before.
TEST_F(WindowBoxTest, ADroppedFileIsConfirmedWithItsFormatVersionAndBoxThenWritten) {
  const std::string file = m_folder.File("fw.mot");
  const std::uint8_t markedValue = WriteMarkedImage(file, ProgramFormat::kSRecords);
  for (const bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    Attach("device serial=KS000001 firmware=0x1000");
    const std::vector<std::uint8_t> factory = Sim().Model(0)->Flash();
    DialogFixture window;
    window.confirm = confirm;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window.Dialog(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window.Dialog(), &drop);
    ASSERT_TRUE(WaitFor([&] { return !window.confirmations.empty(); }));
    const MessageBoxContent& asked = window.confirmations[0];
    EXPECT_EQ(asked.text, "Update the box from fw.mot?");
    EXPECT_EQ(asked.reason.toStdString(),
              "File: fw.mot (S-records), version word 4C 4B 20 01 (2.0.0.1)\n"
              "Box: KS000001 (USB, D2XX), version 1.0.0.0 now");
    EXPECT_EQ(asked.caption, window.Dialog().windowTitle());
    if (!confirm) {
      QCoreApplication::processEvents();
      EXPECT_TRUE(window.messages.empty());
      EXPECT_FALSE(window.Finished());
      EXPECT_TRUE(window.Button(IDC_UPDATE)->isEnabled());
      EXPECT_EQ(window.Status()->text(), "Please click 'Update' button to start updating.");
      EXPECT_EQ(Sim().Model(0)->Flash(), factory);
      continue;
    }
    ASSERT_TRUE(window.WaitForEnd());
    EXPECT_EQ(window.statuses.back(), "Completed fw.mot.");
    EXPECT_EQ(Sim().Model(0)->Flash()[kMarkAddress], markedValue);
  }
}

TEST_F(WindowBoxTest, OnlyOneLocalFileIsTakenByADrop) {
  Attach("device");
  DialogFixture window;
  const std::string file = m_folder.File("fw.mot");
  WriteMarkedImage(file, ProgramFormat::kSRecords);
  const QList<QList<QUrl>> refused = {
      {QUrl::fromLocalFile(QString::fromStdString(file)),
       QUrl::fromLocalFile(QString::fromStdString(file))},
      {QUrl::fromLocalFile(QString::fromStdString(m_folder.Path().string()))},  // a folder
      {QUrl(QStringLiteral("https://example.org/fw.mot"))},
  };
  for (const QList<QUrl>& urls : refused) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window.Dialog(), &enter);
    EXPECT_FALSE(enter.isAccepted()) << urls.front().toString().toStdString();
  }
}

// Without a box to connect to, the confirmation still says what goes where, and that the box's
// version is read when the update connects; a file refused by the pre-flight check asks nothing.
TEST_F(WindowBoxTest, TheConfirmationSaysWhenTheVersionCannotBeReadAndARefusedFileAsksNothing) {
  const std::string file = m_folder.File("fw.hex");
  WriteMarkedImage(file, ProgramFormat::kIntelHex);
  Attach("");
  {
    DialogFixture window;
    window.confirm = false;
    window.UpdateFromFile(file);
    ASSERT_TRUE(WaitFor([&] { return !window.confirmations.empty(); }));
    EXPECT_EQ(window.confirmations[0].reason.toStdString(),
              "File: fw.hex (Intel HEX), version word 4C 4B 20 01 (2.0.0.1)\n"
              "Box: the one box on D2XX; its version is read when the update connects (USB Driver "
              "can not open.)");
  }
  const std::string refused = m_folder.File("old.mot");
  std::ofstream(refused) << "S10720044C4B10012C\nS9030000FC\n";  // version 1.0.0.1
  Attach("device");
  DialogFixture window;
  window.UpdateFromFile(refused);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.confirmations.empty());
  ASSERT_EQ(window.messages.size(), 1u);
  EXPECT_EQ(window.messages[0].text, "Version error.");
}

// A raw binary comes from the chooser with its load address, and is confirmed as one.
TEST_F(WindowBoxTest, ARawBinaryIsReadAtTheChoosersAddress) {
  const std::string file = m_folder.File("fw.img");
  std::ofstream(file, std::ios::binary) << std::string("\0\0\0\0\x4C\x4B\x20\x01", 8);
  Attach("device");
  DialogFixture window;
  window.confirm = false;
  auto ui = std::make_unique<ScriptedProgramFileUi>(
      file, ProgramFileReading{ProgramFormat::kRawBinary, 0x2000});
  window.Dialog().SetProgramFileUi(std::move(ui));
  window.MenuItem(IDM_UPDATE_FROM_FILE)->trigger();
  ASSERT_TRUE(WaitFor([&] { return !window.confirmations.empty(); }));
  EXPECT_TRUE(window.confirmations[0].reason.startsWith(
      "File: fw.img (raw binary), version word 4C 4B 20 01 (2.0.0.1)\n"))
      << window.confirmations[0].reason.toStdString();
}

// The chooser offers every format the readers know, and holds a raw binary's load address: a
// raw binary without one is not taken.
TEST(ProgramFileChooser, OffersEveryFormatAndAsksARawBinarysAddress) {
  TempFolder folder;
  for (const char* name : {"a.bin", "a.prg", "a.mot", "a.s", "a.srec", "a.s19", "a.s28",
                           "a.s37", "a.hex", "a.ihex"}) {
    const auto format = FormatFromExtension(name);
    ASSERT_TRUE(format.has_value()) << name;
    const QString pattern = QStringLiteral("*") + QString(name).mid(1);
    EXPECT_TRUE(WindowProgramFileFilters().front().contains(pattern + ' ') ||
                WindowProgramFileFilters().front().contains(pattern + ')'))
        << name;
  }
  const std::string file = folder.File("fw.img");
  std::ofstream(file) << "raw";
  CProgramFileDialog dialog(nullptr, folder.Path().string() + "/");
  QLineEdit* address = dialog.AddressField();
  ASSERT_NE(address, nullptr);
  EXPECT_TRUE(address->isVisibleTo(&dialog)) << "laid out in the dialog";
  EXPECT_FALSE(address->isEnabled());
  dialog.selectNameFilter(RawBinaryFilter());
  emit dialog.filterSelected(RawBinaryFilter());
  EXPECT_TRUE(address->isEnabled());
  dialog.selectFile(QString::fromStdString(file));
  QSignalSpy accepted(&dialog, &QDialog::accepted);
  dialog.accept();
  EXPECT_EQ(accepted.count(), 0) << "no address";
  address->setText("0x2000");
  dialog.accept();
  EXPECT_EQ(accepted.count(), 1);
  EXPECT_EQ(dialog.Reading().format, ProgramFormat::kRawBinary);
  EXPECT_EQ(dialog.Reading().address, 0x2000u);

  EXPECT_EQ(ParseLoadAddress("0x15FFF"), 0x15FFFu);
  EXPECT_EQ(ParseLoadAddress("8192"), 8192u);
  for (const char* wrong : {"", "0x", "-1", "0x100000000", "2k", "0x2000 1"}) {
    EXPECT_FALSE(ParseLoadAddress(wrong).has_value()) << wrong;
  }
}

}  // namespace
