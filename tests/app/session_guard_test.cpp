// The window's sleep and shutdown inhibitor, observed at a stand-in logind on a private bus: the
// program's system bus is a dbus-daemon of the test's own, where a stand-in login manager hands
// out one end of a pipe for each inhibitor. The inhibitor is held while that end is open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/session_guard.h"
#include "dialog_fixture.h"
#include "tests/support/cli_process.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

std::string g_busAddress;  // the private bus, empty when dbus-daemon could not be started

// What a call of Inhibit asked for, and the pipe end that stays open while it is held.
struct Inhibitor {
  QString what;
  QString who;
  QString mode;
  int readEnd;
};

class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogind() override {
    for (const Inhibitor& inhibitor : m_inhibitors) close(inhibitor.readEnd);
  }

  std::vector<Inhibitor> Inhibitors() {
    QMutexLocker lock(&m_lock);
    return m_inhibitors;
  }

  // Held while a holder keeps the pipe's write end open; its last close hangs up the read end.
  static bool IsHeld(const Inhibitor& inhibitor) {
    pollfd poll_fd{inhibitor.readEnd, POLLIN, 0};
    return poll(&poll_fd, 1, 0) == 0;
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who,
                                  const QString& /*why*/, const QString& mode) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return {};
    {
      QMutexLocker lock(&m_lock);
      m_inhibitors.push_back({what, who, mode, ends[0]});
    }
    QDBusUnixFileDescriptor handed(ends[1]);  // a duplicate travels to the caller
    close(ends[1]);
    return handed;
  }

 private:
  QMutex m_lock;
  std::vector<Inhibitor> m_inhibitors;
};

// Serves the stand-in on a thread of its own, so the window's blocking call gets its answer.
class FakeLogindService {
 public:
  FakeLogindService() {
    m_thread.start();
    m_logind.moveToThread(&m_thread);
    m_bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(g_busAddress), "fake-logind"));
    registered = m_bus->isConnected() && m_bus->registerService("org.freedesktop.login1") &&
                 m_bus->registerObject("/org/freedesktop/login1", &m_logind,
                                       QDBusConnection::ExportAllSlots);
  }
  ~FakeLogindService() {
    m_bus->unregisterObject("/org/freedesktop/login1");
    m_thread.quit();
    m_thread.wait();
  }
  FakeLogind& Logind() { return m_logind; }
  bool registered = false;

 private:
  QThread m_thread;
  FakeLogind m_logind;
  std::unique_ptr<QDBusConnection> m_bus;
};

std::atomic<bool> g_releaseJob{false};

UpdateResult WaitingJob(CUpdateHost& host) {
  host.SetStatusText("waiting");
  while (!g_releaseJob) QThread::msleep(1);
  host.PostResult(UpdateResult::Succeeded());
  return UpdateResult::Succeeded();
}

// Serves the event loop for a while, so that a release on the way would arrive.
void Settle() {
  for (int pass = 0; pass < 20; ++pass) {
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
}

TEST(SessionInhibitor, HeldFromTheFirstShowWhileMinimizedOrHiddenUntilTheWindowGoes) {
  ASSERT_FALSE(g_busAddress.empty()) << "dbus-daemon could not be started";
  FakeLogindService service;
  ASSERT_TRUE(service.registered);
  FakeLogind& logind = service.Logind();
  {
    DialogFixture window(&WaitingJob);
    ASSERT_EQ(logind.Inhibitors().size(), 1u);
    EXPECT_EQ(logind.Inhibitors()[0].what, "sleep:shutdown");
    EXPECT_EQ(logind.Inhibitors()[0].mode, "block");
    ASSERT_NE(window.Dialog().GetSessionGuard(), nullptr);
    EXPECT_TRUE(window.Dialog().GetSessionGuard()->HoldsInhibitor());

    window.Button(IDC_UPDATE)->click();
    ASSERT_TRUE(WaitFor([&] { return !window.statuses.empty() && window.statuses.back() == "waiting"; }));
    window.Dialog().showMinimized();
    Settle();
    EXPECT_TRUE(FakeLogind::IsHeld(logind.Inhibitors()[0])) << "minimized during the update";
    window.Dialog().hide();  // what the window manager does for another workspace
    Settle();
    EXPECT_TRUE(FakeLogind::IsHeld(logind.Inhibitors()[0])) << "hidden during the update";
    window.Dialog().showNormal();
    Settle();
    EXPECT_EQ(logind.Inhibitors().size(), 1u) << "one inhibitor for the window's whole life";

    g_releaseJob = true;
    ASSERT_TRUE(window.WaitForEnd());
    EXPECT_TRUE(FakeLogind::IsHeld(logind.Inhibitors()[0]));
  }
  EXPECT_TRUE(WaitFor([&] { return !FakeLogind::IsHeld(logind.Inhibitors()[0]); }, 5000))
      << "closing the window releases the inhibitor";
}

// The console program takes its inhibitor (libsystemd, loaded when the write begins) for the
// erase and the write only, and gives it back at its end; a run that writes nothing takes none.
TEST(SessionInhibitor, TheConsoleHoldsOneForTheWriteOnly) {
  ASSERT_FALSE(g_busAddress.empty()) << "dbus-daemon could not be started";
  FakeLogindService service;
  ASSERT_TRUE(service.registered);
  FakeLogind& logind = service.Logind();
  const CliResult info = RunCli(BRENVALE_CLI_PATH, {"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(logind.Inhibitors().empty()) << "info writes nothing";

  const CliResult update = RunCli(BRENVALE_CLI_PATH, {});
  EXPECT_EQ(update.status, 0) << update.err;
  ASSERT_EQ(logind.Inhibitors().size(), 1u);
  EXPECT_EQ(logind.Inhibitors()[0].who, "brenvale-cli");
  EXPECT_EQ(logind.Inhibitors()[0].what, "sleep:shutdown");
  EXPECT_EQ(logind.Inhibitors()[0].mode, "block");
  EXPECT_FALSE(FakeLogind::IsHeld(logind.Inhibitors()[0])) << "released when the program ended";
}

// Starts a dbus-daemon with the session policy and names it the system bus; returns its pid.
pid_t StartPrivateBus() {
  FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (daemon == nullptr) return -1;
  char address[512] = {};
  char pid[32] = {};
  const bool read = std::fgets(address, sizeof address, daemon) != nullptr &&
                    std::fgets(pid, sizeof pid, daemon) != nullptr;
  pclose(daemon);
  if (!read) return -1;
  g_busAddress = address;
  while (!g_busAddress.empty() && g_busAddress.back() == '\n') g_busAddress.pop_back();
  setenv("DBUS_SYSTEM_BUS_ADDRESS", g_busAddress.c_str(), 1);
  return static_cast<pid_t>(std::atol(pid));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  bool listing = false;  // test discovery runs no test and needs no bus
  for (int i = 1; i < argc; ++i) listing = listing || std::string(argv[i]) == "--gtest_list_tests";
  const pid_t bus = listing ? -1 : StartPrivateBus();  // before Qt first reaches the system bus
  int status = 1;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  if (bus > 0) kill(bus, SIGTERM);
  return status;
}

#include "session_guard_test.moc"
