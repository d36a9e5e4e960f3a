// brenvale-cli against brenvale-boxsim on loopback: the update over TCP, the list, an endpoint
// that nobody serves, and Ctrl-C during the write.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/cli/interrupt_guard.h"
#include "tests/support/cli_process.h"
#include "tests/support/file_bytes.h"
#include "tests/tcp/box_server_process.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

std::string HostOf(const BoxServerProcess& server) {
  return "127.0.0.1:" + std::to_string(server.Port());
}

// A loopback port that nothing listens on: bound, then closed again.
std::uint16_t UnusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

TEST(CliOverTcp, UpdatesTheSimulatedBoxAndListsIt) {
  const auto flash = std::filesystem::temp_directory_path() /
                     ("brenvale_cli_tcp_" + std::to_string(getpid()) + ".bin");
  BoxServerProcess server({"--flash-out", flash.string()});
  ASSERT_NE(server.Port(), 0);
  const CliResult update = RunCli(BRENVALE_CLI_PATH, {"--host", HostOf(server)});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_TRUE(update.out.ends_with("\nCompleted.\n")) << update.out;
  EXPECT_NE(update.out.find("box:      -\n"), std::string::npos) << "TCP has no serial number";

  const CliResult list = RunCli(BRENVALE_CLI_PATH, {"list", "--host", HostOf(server)});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "tcp\t-\t" + HostOf(server) + "\treachable\n");
  server.Stop(SIGTERM);
  const std::vector<std::uint8_t> bytes = brenvale::test::ReadFileBytes(flash);
  ASSERT_GE(bytes.size(), 0x2008u);
  EXPECT_EQ(std::string(bytes.begin() + 0x2004, bytes.begin() + 0x2008), "LK \x01");
  std::filesystem::remove(flash);
}

TEST(CliOverTcp, AnEndpointNobodyServesIsNoBox) {
  const std::string host = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  const CliResult run = RunCli(BRENVALE_CLI_PATH, {"update", "--host", host});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "Error") << "string 108 for eNetConnect";
  EXPECT_NE(run.err.find("the box at " + host + " does not take a connection"), std::string::npos)
      << run.err;
}

// A box server serves one client at a time and turns a second one away at once: the second is
// told the box is busy, and the list says so, instead of "is the box running there?".
TEST(CliOverTcp, ABoxServingAnotherClientIsReportedBusy) {
  BoxServerProcess server({});
  ASSERT_NE(server.Port(), 0);
  const int first = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const CliResult run = RunCli(BRENVALE_CLI_PATH, {"update", "--host", HostOf(server)});
  EXPECT_EQ(run.status, 3) << "a busy box is held by another program\n" << run.err;
  EXPECT_NE(run.err.find("the box at " + HostOf(server) + " took the connection and closed it at "
                         "once: it is serving another client"),
            std::string::npos)
      << run.err;
  const CliResult busy = RunCli(BRENVALE_CLI_PATH, {"list", "--host", HostOf(server)});
  EXPECT_EQ(busy.out, "tcp\t-\t" + HostOf(server) + "\tbusy\n") << busy.err;

  // Several endpoints are probed side by side; each keeps its own state, in the order named,
  // one that nobody serves is left out, and one named twice is one box (not a second client of
  // itself, turned away).
  BoxServerProcess free({});
  ASSERT_NE(free.Port(), 0);
  const std::string nobody = "127.0.0.1:" + std::to_string(UnusedLoopbackPort());
  const CliResult several =
      RunCli(BRENVALE_CLI_PATH, {"list", "--host", nobody, "--host", HostOf(free), "--host",
                                 HostOf(server), "--host", HostOf(free)});
  EXPECT_EQ(several.status, 0) << several.err;
  EXPECT_EQ(several.out, "tcp\t-\t" + HostOf(free) + "\treachable\ntcp\t-\t" + HostOf(server) +
                             "\tbusy\n")
      << several.err;
  close(first);
}

bool HoldsTheNewVersion(const std::filesystem::path& flash) {
  const std::vector<std::uint8_t> bytes = brenvale::test::ReadFileBytes(flash);
  return bytes.size() >= 0x2008 && std::string(bytes.begin() + 0x2004, bytes.begin() + 0x2008) ==
                                       std::string("LK \x01");
}

// update --all across every transport at once: two boxes on the simulated D2XX library (one
// refuses the erase), one on the simulated bulk-USB library and two box servers. Each box gets
// a process of its own; the failing one is reported under its name and in the summary.
TEST(CliOverTcp, UpdateAllCoversEveryTransportAndReportsEachBox) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("brenvale_cli_all_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  BoxServerProcess first({"--flash-out", (folder / "tcp1.bin").string()});
  BoxServerProcess second({"--flash-out", (folder / "tcp2.bin").string()});
  ASSERT_NE(first.Port(), 0);
  ASSERT_NE(second.Port(), 0);
  std::ofstream(folder / "d2xx.conf")
      << "device serial=KS1 flash-out=" << (folder / "ks1.bin").string() << "\n"
      << "device serial=KS2 refuse=B flash-out=" << (folder / "ks2.bin").string() << "\n";
  const CliResult run = RunCli(
      BRENVALE_CLI_PATH, {"update", "--all", "--host", HostOf(first), "--host", HostOf(second)},
      {std::string("LD_LIBRARY_PATH=") + BRENVALE_SIM_LIBRARY_DIR,
       "BRENVALE_SIM_D2XX=" + (folder / "d2xx.conf").string(),
       "BRENVALE_WINUSB_SIM=devices=1;flash-out=" + (folder / "bulk.bin").string()});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  for (const std::string& line :
       std::vector<std::string>{"d2xx KS1: Completed.\n", "d2xx KS2: Flash ROM erase error.\n",
        "winusb sim-winusb:0: Completed.\n", "tcp " + HostOf(first) + ": Completed.\n",
        "tcp " + HostOf(second) + ": Completed.\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "in\n" << run.out;
  }
  EXPECT_TRUE(run.out.ends_with("4 of 5 boxes updated; d2xx KS2 failed: Flash ROM erase error.\n"))
      << run.out;
  EXPECT_NE(run.err.find("d2xx KS2:\n  Flash ROM erase error.\n"), std::string::npos) << run.err;
  first.Stop(SIGTERM);
  second.Stop(SIGTERM);
  for (const char* box : {"ks1.bin", "bulk.bin", "tcp1.bin", "tcp2.bin"}) {
    EXPECT_TRUE(HoldsTheNewVersion(folder / box)) << box;
  }
  EXPECT_FALSE(HoldsTheNewVersion(folder / "ks2.bin"));
  std::filesystem::remove_all(folder);
}

// The write takes a few seconds against a box that answers after 2 ms: time enough for the
// signals, which are sent once the write has begun.
TEST(CliOverTcp, OneCtrlCDuringTheWriteOnlyWarns) {
  BoxServerProcess server({"--latency", "2"});
  ASSERT_NE(server.Port(), 0);
  CliProcess cli(BRENVALE_CLI_PATH, {"update", "--host", HostOf(server)});
  ASSERT_TRUE(cli.WaitForOut("Writing to Flash.\n"));
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.WaitForErr("Press Ctrl-C again to stop anyway."));
  const CliResult run = cli.Finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("\nCompleted.\n")) << run.out;
  EXPECT_EQ(run.err, kStopWarning);
}

TEST(CliOverTcp, TwoCtrlCsEndTheLinkAndExitWithStatusFour) {
  BoxServerProcess server({"--latency", "2"});
  ASSERT_NE(server.Port(), 0);
  CliProcess cli(BRENVALE_CLI_PATH, {"update", "-vv", "--host", HostOf(server)});
  ASSERT_TRUE(cli.WaitForOut("Writing to Flash.\n"));
  cli.Signal(SIGINT);
  ASSERT_TRUE(cli.WaitForErr("Press Ctrl-C again to stop anyway."));
  cli.Signal(SIGINT);
  const CliResult run = cli.Finish();
  EXPECT_EQ(run.status, 4) << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);
  EXPECT_EQ(run.out.find("Completed"), std::string::npos);
  const std::string tail = run.err.substr(run.err.rfind("DrvClose") == std::string::npos
                                              ? 0
                                              : run.err.rfind("DrvClose"));
  EXPECT_NE(run.err.rfind("] DrvClose\n"), std::string::npos) << "the link was not ended";
  EXPECT_NE(tail.find("Error\n  stopped by the user\n  the box holds no firmware now"),
            std::string::npos)
      << "the device is closed before the result is reported:\n" << tail;
}

}  // namespace
