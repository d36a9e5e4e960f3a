// brenvale-boxsim's command line, and the program's promises to its clients: one at a time, none
// can hold it, and the signals end it whatever the clients do.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/chunk_list.h"
#include "platform/config.h"
#include "sim/box_model/box_model.h"
#include "sim/box_server/box_server.h"
#include "sim/box_server/server_options.h"
#include "tests/support/file_bytes.h"
#include "tests/support/update_run.h"
#include "tests/tcp/box_server_process.h"
#include "tests/tcp/loopback.h"
#include "transport/driver_table.h"
#include "transport/tcp_driver.h"

using namespace brenvale;

namespace {

using brenvale::sim::CommandFault;
using brenvale::sim::OptionError;
using brenvale::sim::ParseServerOptions;
using brenvale::test::BoxServerProcess;
using brenvale::test::Peer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kStatus = 0xFE;
constexpr std::uint8_t kReady = 0x80;
constexpr std::uint8_t kIdentityRead = 0xF0;
// Safety limits for waits that end much sooner when the server behaves.
constexpr int kSafetyMs = 5000;
constexpr std::uint32_t kStopSafetyMs = 5000;

TEST(ServerOptionsTest, DefaultsServeLoopbackOnTheBoxPort) {
  const auto options = ParseServerOptions({});
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 50000);
  EXPECT_EQ(options.latencyMs, 0u);
  EXPECT_EQ(options.idleLimitMs, brenvale::sim::kDefaultIdleLimitMs);
  EXPECT_FALSE(options.flashIn.has_value());
  EXPECT_FALSE(options.flashOut.has_value());
  EXPECT_FALSE(options.box.recordReceived) << "a long-lived server must not record its traffic";
  EXPECT_TRUE(options.box.faults.command.empty());
}

TEST(ServerOptionsTest, EveryOptionReachesTheConfiguration) {
  const auto options = ParseServerOptions(
      {"--host", "::1", "--port=0", "--firmware-version", "0x1f00", "--refuse", "D,5,0x00",
       "--silent=B,2", "--refuse", "R", "--status", "0x83", "--no-status", "--no-fill-reply",
       "--bad-tag", "--version-after-write", "0x2000", "--cut-after", "600", "--latency", "7",
       "--flash-out", "flash.bin", "--flash-in=start.bin", "--idle-limit", "250"});
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.port, 0);
  const auto& box = options.box;
  EXPECT_EQ(box.firmwareVersion, 0x1F00);
  const auto& d = box.faults.command.at('D');
  EXPECT_EQ(d.kind, CommandFault::Kind::Refuse);
  EXPECT_EQ(d.occurrence, 5);
  EXPECT_EQ(d.reply, 0x00);
  const auto& b = box.faults.command.at('B');
  EXPECT_EQ(b.kind, CommandFault::Kind::Silent);
  EXPECT_EQ(b.occurrence, 2);
  const auto& r = box.faults.command.at('R');
  EXPECT_EQ(r.occurrence, 1);
  EXPECT_EQ(r.reply, 0x15);
  EXPECT_EQ(box.faults.status, 0x83);
  EXPECT_TRUE(box.faults.noStatus);
  EXPECT_TRUE(box.faults.noFillReply);
  EXPECT_TRUE(box.faults.badTag);
  EXPECT_EQ(box.faults.versionAfterWrite, 0x2000);
  EXPECT_EQ(box.faults.cutAfterBytes, 600u);
  EXPECT_EQ(options.latencyMs, 7u);
  EXPECT_EQ(options.flashOut, "flash.bin");
  EXPECT_EQ(options.flashIn, "start.bin");
  EXPECT_EQ(options.idleLimitMs, 250u);
  EXPECT_FALSE(options.help || options.version);

  EXPECT_EQ(ParseServerOptions({"--port", "1", "--port", "2"}).port, 2) << "the last one counts";
  EXPECT_TRUE(ParseServerOptions({"--help"}).help);
  EXPECT_TRUE(ParseServerOptions({"-h", "--whatever"}).help);
  EXPECT_TRUE(ParseServerOptions({"--version"}).version);
}

struct BadOptions {
  std::vector<std::string> args;
  std::string named;  // what the message must name
};

TEST(ServerOptionsTest, BadOptionsAreRefusedWithTheirName) {
  const std::vector<BadOptions> cases = {
      {{"--port", "65536"}, "--port"},
      {{"--port", "-1"}, "--port"},
      {{"--port"}, "--port"},
      {{"--refuse", "Q"}, "'Q'"},
      {{"--refuse", "D,0"}, "--refuse"},
      {{"--refuse", "D,1,256"}, "--refuse"},
      {{"--silent", "D,1,0x15"}, "--silent"},
      {{"--refuse", "W", "--silent", "W"}, "--silent"},
      {{"--status", "x"}, "--status"},
      {{"--firmware-version", "12345"}, "--firmware-version"},
      {{"--bad-tag=yes"}, "bad-tag"},
      {{"--refuse", "R", "B"}, "B"},
      {{"--idle-limit", "0"}, "--idle-limit"},
      {{"--idle-limit", "3600001"}, "--idle-limit"},
      {{"--flash-in="}, "--flash-in"},
      {{"--host="}, "--host"},
      {{"--latency", "1e3"}, "--latency"},
      {{"--flash-out="}, "--flash-out"},
      {{"--whatever"}, "--whatever"},
      {{"stray"}, "stray"}};
  for (const auto& bad : cases) {
    try {
      ParseServerOptions(bad.args);
      ADD_FAILURE() << "accepted: " << bad.args[0];
    } catch (const OptionError& error) {
      EXPECT_NE(std::string(error.what()).find(bad.named), std::string::npos) << error.what();
    }
  }
}

// ---- The server's listener

// The listening socket of this process that is bound to port on IPv4, or -1.
int ListenerOnPort(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) {
      continue;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// The kernel drops a SYN that finds the listener's accept queue full, and that client's connect
// then waits for its retry, a second later: with a queue of five, a burst of 25 clients had some
// wait a second. The queue must hold a burst many times that. (For a listening socket TCP_INFO
// reports the queue's limit in tcpi_sacked.)
TEST(BoxServerTest, TheAcceptQueueHoldsABurstOfClients) {
  sim::BoxModel model;
  sim::BoxServer server(model, 0);
  server.Listen(brenvale::test::kLoopback, 0);
  const int listener = ListenerOnPort(server.Port());
  ASSERT_GE(listener, 0) << "no listening socket on port " << server.Port();
  tcp_info info{};
  socklen_t size = sizeof info;
  ASSERT_EQ(::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
  EXPECT_GE(info.tcpi_sacked, 128u) << "the accept queue's limit";
}

// ---- The program

// The Update job's sequence, over the TCP driver to 127.0.0.1:port.
brenvale::test::UpdateOutcome RunUpdate(std::uint16_t port) {
  CProgramChunk image;
  if (!brenvale::test::LoadBuiltInImage(image)) return {};
  SetTcpEndpoint(MakeTcpEndpoint(brenvale::test::kLoopback, port));
  SelectTcp();
  brenvale::test::UpdateOutcome outcome = brenvale::test::ProgramBox(image);
  DrvClose();
  UseAutoDetect();
  return outcome;
}

// Up to count bytes, or what came before the connection ended or the safety limit passed.
// An empty result for a connection that was reset or closed.
Bytes ReceiveSome(const Peer& peer, std::size_t count) {
  Bytes bytes(count);
  std::size_t got = 0;
  pollfd entry{peer.Fd(), POLLIN, 0};
  while (got < count && ::poll(&entry, 1, kSafetyMs) > 0) {
    const ssize_t n = ::recv(peer.Fd(), bytes.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Whether the server has ended the connection: a read finds its end or a reset.
bool EndedByServer(const Peer& peer) {
  pollfd entry{peer.Fd(), POLLIN, 0};
  if (::poll(&entry, 1, kSafetyMs) <= 0) return false;
  std::uint8_t byte = 0;
  return ::recv(peer.Fd(), &byte, 1, 0) <= 0;
}

// A client asks for the status and gets "ready": the server serves it.
bool IsServed(Peer& peer) {
  peer.Send({kStatus});
  return ReceiveSome(peer, 1) == Bytes{kReady};
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path TempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("brenvale-boxsim-" + name + "-" + std::to_string(::getpid()));
}

TEST(BoxServerProgramTest, ASecondClientIsRefusedWhileOneIsServedAndTheNextOneIsServed) {
  BoxServerProcess server({});
  ASSERT_NE(server.Port(), 0) << server.ErrorText();
  {
    Peer first = brenvale::test::ConnectLoopback(server.Port());
    ASSERT_TRUE(IsServed(first));

    Peer second = brenvale::test::ConnectLoopback(server.Port());
    ASSERT_TRUE(second.IsValid());
    EXPECT_TRUE(EndedByServer(second)) << "the second client was not turned away";
    EXPECT_TRUE(IsServed(first)) << "the first client lost its connection";

    // A burst of newcomers is turned away as a whole, the first client still served.
    std::vector<Peer> burst;
    for (int i = 0; i < 30; ++i) burst.push_back(brenvale::test::ConnectLoopback(server.Port()));
    for (const Peer& newcomer : burst) {
      ASSERT_TRUE(newcomer.IsValid());
      EXPECT_TRUE(EndedByServer(newcomer)) << "a newcomer of the burst was not turned away";
    }
    EXPECT_TRUE(IsServed(first)) << "the first client lost its connection to the burst";
  }
  // Once the first one has gone, the next one is served.
  Peer next = brenvale::test::ConnectLoopback(server.Port());
  EXPECT_TRUE(IsServed(next));
  next.Close();

  EXPECT_EQ(server.StopWithin(SIGTERM, kStopSafetyMs), 0);
  EXPECT_NE(server.ErrorText().find("refused a client"), std::string::npos);
}

TEST(BoxServerProgramTest, AnIdleClientIsDroppedAndAnUpdateThenSucceeds) {
  BoxServerProcess server({"--idle-limit", "1000"});
  ASSERT_NE(server.Port(), 0) << server.ErrorText();
  Peer idle = brenvale::test::ConnectLoopback(server.Port());
  ASSERT_TRUE(IsServed(idle));
  ASSERT_TRUE(EndedByServer(idle)) << "the idle client was not dropped";

  const brenvale::test::UpdateOutcome outcome = RunUpdate(server.Port());
  EXPECT_FALSE(outcome.error.has_value()) << "CError " << outcome.error.value_or(EError{});
  EXPECT_FALSE(outcome.step.has_value()) << "step " << outcome.step.value_or(EStep{});
  EXPECT_EQ(outcome.connectWord, 0x4C4B1000u);

  EXPECT_EQ(server.StopWithin(SIGTERM, kStopSafetyMs), 0);
  EXPECT_NE(server.ErrorText().find("idle"), std::string::npos);
}

// Sends identity reads (16 reply bytes each) without reading a reply, until the server has
// stopped taking them: every buffer on the way is full and its sends would block.
void FloodUntilStalled(const Peer& peer) {
  const Bytes reads(4096, kIdentityRead);
  for (;;) {
    pollfd entry{peer.Fd(), POLLOUT, 0};
    if (::poll(&entry, 1, 500) <= 0) return;  // nothing moved for a while: stalled
    if (::send(peer.Fd(), reads.data(), reads.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN) {
      return;
    }
  }
}

TEST(BoxServerProgramTest, EitherSignalEndsItWhileAClientFloodsAndNeverReads) {
  for (int signal : {SIGTERM, SIGINT}) {
    const auto file = TempPath("stop");
    // An idle limit far away, so that only the signal can end the connection.
    BoxServerProcess server({"--idle-limit", "3600000", "--flash-out", file.string()});
    ASSERT_NE(server.Port(), 0) << server.ErrorText();
    Peer hog = brenvale::test::ConnectLoopback(server.Port());
    ASSERT_TRUE(hog.IsValid());
    FloodUntilStalled(hog);

    EXPECT_EQ(server.StopWithin(signal, kStopSafetyMs), 0) << "signal " << signal;
    EXPECT_EQ(brenvale::test::ReadFileBytes(file).size(), brenvale::sim::kFlashSize);
    std::filesystem::remove(file);
  }
}

TEST(BoxServerProgramTest, FlashInStartsTheBoxFromASavedFlash) {
  const sim::BoxModel factory;
  Bytes whole(brenvale::sim::kFlashSize);
  for (std::size_t a = 0; a < whole.size(); ++a) whole[a] = static_cast<std::uint8_t>(a * 7 ^ 0x5A);
  Bytes shortStart = {1, 2, 3};
  Bytes shortResult = factory.Flash();
  std::copy(shortStart.begin(), shortStart.end(), shortResult.begin());

  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  for (const Case& c : {Case{"whole", whole, whole}, Case{"short", shortStart, shortResult}}) {
    SCOPED_TRACE(c.name);
    const auto in = TempPath("in");
    const auto out = TempPath("out");
    WriteFile(in, c.in);
    BoxServerProcess server({"--flash-in", in.string(), "--flash-out", out.string()});
    ASSERT_NE(server.Port(), 0) << server.ErrorText();
    EXPECT_EQ(server.StopWithin(SIGTERM, kStopSafetyMs), 0);
    EXPECT_EQ(brenvale::test::ReadFileBytes(out), c.out);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
  }
}

// A flash file the server cannot use ends it at once with status 1 and the reason: before a
// byte is read for --flash-in (a FIFO without a writer would hold it, /dev/zero never ends)
// and before any client is served for --flash-out (whose flash would be lost at the end).
TEST(BoxServerProgramTest, AFlashFileThatCannotBeUsedIsRefusedAtTheStart) {
  const auto fifo = TempPath("fifo");
  const auto overlong = TempPath("overlong");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(overlong, Bytes(brenvale::sim::kFlashSize + 1, 0xEE));
  const auto missing = TempPath("missing");
  const std::string folder = std::filesystem::temp_directory_path().string();
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--flash-in", "/dev/zero"}, "--flash-in: '/dev/zero' is not a regular file"},
      {{"--flash-in", fifo.string()}, "--flash-in: '" + fifo.string() + "' is not a regular file"},
      {{"--flash-in", overlong.string()},
       "--flash-in: '" + overlong.string() + "' is larger than the flash (90112 bytes)"},
      {{"--flash-in", missing.string()},
       "--flash-in: cannot open '" + missing.string() + "': No such file or directory"},
      {{"--flash-out", fifo.string()},
       "--flash-out: '" + fifo.string() + "' is not a regular file"},
      {{"--flash-out", folder}, "--flash-out: '" + folder + "' is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    BoxServerProcess server(c.options);
    EXPECT_EQ(server.Port(), 0);
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_EQ(server.ErrorText(), "brenvale-boxsim: " + c.message + "\n");
  }
  std::filesystem::remove(fifo);
  std::filesystem::remove(overlong);
}

TEST(BoxServerProgramTest, VersionAndHelpEndWithStatusZero) {
  BoxServerProcess version({"--version"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.FirstLine(), std::string("brenvale-boxsim ") + config::kVersionText);

  BoxServerProcess help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  const std::string text = help.FirstLine() + help.OutputText();
  for (const char* option : {"--host", "--port", "--idle-limit", "--refuse", "--silent",
                             "--flash-in", "--flash-out", "--version", "refused at once"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

TEST(BoxServerProgramTest, AWrongCommandLineEndsWithStatusTwo) {
  for (const char* bad : {"stray", "--port", "--no-status=1", "--idle-limit=0", "--flash-in="}) {
    BoxServerProcess server({bad});
    EXPECT_EQ(server.Port(), 0) << bad;
    EXPECT_EQ(server.Wait(), 2) << bad;
    EXPECT_NE(server.ErrorText().find("brenvale-boxsim: "), std::string::npos) << bad;
  }
}

}  // namespace
