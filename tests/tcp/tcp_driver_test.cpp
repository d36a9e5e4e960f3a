// The TCP driver against loopback peers made by each test.
#include <fcntl.h>
#include <linux/tcp.h>  // the segment counts of struct tcp_info (glibc's lacks them)
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/error.h"
#include "tests/support/same_table.h"
#include "tests/tcp/loopback.h"
#include "transport/drivers.h"
#include "transport/tcp_driver.h"

using namespace brenvale;

namespace {

using brenvale::test::ConnectLoopback;
using brenvale::test::kLoopback;
using brenvale::test::LoopbackListener;
using brenvale::test::Peer;
using brenvale::test::SameTable;

// Taken before any test can change it: the endpoint as static initialisation left it.
const TcpEndpoint kStartEndpoint = *GetTcpEndpoint();

// A clock that moves on by 1 ms each time it is read: the number of reads tells how long a
// caller was prepared to wait (only for waits that end without blocking).
std::atomic<std::uint32_t> g_clockReads{0};
std::uint32_t SteppingClock() { return ++g_clockReads; }

void UseSteppingClock() {
  g_clockReads = 0;
  g_tcpDriver.clock = &SteppingClock;
}

// The real clock, with the first and the last reading the driver took kept.
std::atomic<bool> g_clockRead{false};
std::atomic<std::uint32_t> g_firstReading{0};
std::atomic<std::uint32_t> g_lastReading{0};
std::uint32_t RecordingClock() {
  const std::uint32_t now = ClockMs();
  if (!g_clockRead.exchange(true)) g_firstReading = now;
  g_lastReading = now;
  return now;
}

void UseRecordingClock() {
  g_clockRead = false;
  g_tcpDriver.clock = &RecordingClock;
}

template <typename Call>
std::optional<CError> CErrorOf(Call call) {
  try {
    call();
  } catch (const CError& error) {
    return error;
  }
  ADD_FAILURE() << "no CError was thrown";
  return std::nullopt;
}

template <typename Call>
EError CErrorCodeOf(Call call) {
  const std::optional<CError> error = CErrorOf(call);
  return error ? error->GetCode() : EError{};
}

// A client whose connect is still under way; true once connected within waitMs.
bool ConnectsWithin(int fd, std::uint16_t port, int waitMs) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  pollfd entry{fd, POLLOUT, 0};
  return ::poll(&entry, 1, waitMs) > 0 && (entry.revents & POLLOUT) != 0;
}

// Connects clients that the listener never accepts until its queue is full, so that the next
// connect to it stays under way.
std::vector<Peer> FillAcceptQueue(std::uint16_t port) {
  std::vector<Peer> queued;
  for (int attempt = 0; attempt < 16; ++attempt) {
    Peer client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!ConnectsWithin(client.Fd(), port, 200)) return queued;
    queued.push_back(std::move(client));
  }
  ADD_FAILURE() << "the listener's queue never filled";
  return queued;
}

// The segments with data that a socket has received so far, by the kernel's count.
std::uint32_t DataSegmentsIn(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_data_segs_in;
}

class TcpDriverTest : public ::testing::Test {
 protected:
  void TearDown() override {
    kTcpDriver.DrvClose();
    g_tcpDriver.clock = &ClockMs;
  }

  static void UseEndpoint(std::uint16_t port) { SetTcpEndpoint(MakeTcpEndpoint(kLoopback, port)); }

  // Opens the driver to a fresh listener and returns the accepted peer.
  Peer OpenToPeer() {
    UseEndpoint(m_listener.Port());
    kTcpDriver.DrvOpen();
    return Peer(m_listener.Accept());
  }

  LoopbackListener m_listener;
};

TEST(TcpEndpointTest, DefaultIsTheBuildSettingAndSetCopiesTheRecord) {
  const TcpEndpoint setting =
      MakeTcpEndpoint(brenvale::config::kTcpDefaultHost, brenvale::config::kTcpDefaultPort);
  EXPECT_EQ(kStartEndpoint.address, setting.address);
  EXPECT_EQ(kStartEndpoint.port, setting.port);
  EXPECT_EQ(setting.port, 50000);

  TcpEndpoint endpoint = MakeTcpEndpoint(kLoopback, 4321);
  EXPECT_EQ(endpoint.address, htonl(INADDR_LOOPBACK));
  SetTcpEndpoint(endpoint);
  endpoint.port = 1;  // the driver holds its own copy
  EXPECT_EQ(GetTcpEndpoint()->address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(GetTcpEndpoint()->port, 4321);
}

TEST(TcpSelectTest, SelectTcpInstallsTheTcpDriver) {
  SelectTcp();
  EXPECT_TRUE(SameTable(g_driverTable, kTcpDriver));
  // Both read entries are the one timed read.
  EXPECT_EQ(kTcpDriver.DrvRead, kTcpDriver.DrvReadTimeout);
  UseAutoDetect();
}

TEST_F(TcpDriverTest, OpenTwiceKeepsTheConnectionAndCloseTwiceStaysIdle) {
  LoopbackListener later;
  Peer peer = OpenToPeer();
  ASSERT_TRUE(peer.IsValid());
  EXPECT_TRUE(kTcpDriver.DrvIsOpen());
  EXPECT_TRUE(IsTcpNetworkStarted());

  // A new endpoint takes effect at the next open; an open while connected returns at once.
  UseEndpoint(later.Port());
  kTcpDriver.DrvOpen();
  EXPECT_EQ(later.Accept(100), -1);
  EXPECT_EQ(m_listener.Accept(100), -1);
  const std::uint8_t byte = 0x5A;
  ASSERT_EQ(kTcpDriver.DrvWrite(&byte, 1), 1u);

  kTcpDriver.DrvClose();
  EXPECT_FALSE(kTcpDriver.DrvIsOpen());
  EXPECT_FALSE(IsTcpNetworkStarted());
  // A write the driver still held goes out at the close; then the peer sees the end.
  EXPECT_EQ(peer.Receive(2), std::vector<std::uint8_t>{0x5A});
  EXPECT_EQ(kTcpDriver.DrvWrite(&byte, 1), 0u) << "nothing is open to take it";
  kTcpDriver.DrvClose();
  EXPECT_FALSE(kTcpDriver.DrvIsOpen());
  EXPECT_FALSE(IsTcpNetworkStarted());

  kTcpDriver.DrvOpen();
  EXPECT_TRUE(Peer(later.Accept()).IsValid());
}

TEST_F(TcpDriverTest, RefusedConnectionFailsAtOnceAndLeavesTheNetworkStarted) {
  LoopbackListener boundButDeaf(0, /*listen=*/false);
  UseEndpoint(boundButDeaf.Port());
  UseSteppingClock();
  const std::optional<CError> error = CErrorOf([] { kTcpDriver.DrvOpen(); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetCode(), eNetConnect);
  EXPECT_EQ(error->GetCause(), ECause::eErrno);
  EXPECT_EQ(error->GetDetail(), static_cast<std::uint32_t>(ECONNREFUSED));
  ASSERT_NE(error->GetCall(), nullptr);
  EXPECT_STREQ(error->GetCall(), "connect");
  EXPECT_LT(g_clockReads.load(), 10u) << "a refusal must not wait for the connect deadline";
  EXPECT_FALSE(kTcpDriver.DrvIsOpen());
  EXPECT_TRUE(IsTcpNetworkStarted());
  kTcpDriver.DrvClose();
  EXPECT_FALSE(IsTcpNetworkStarted());
}

// The connect is under way when the listener goes; the retried SYN is then refused, which
// Linux reports as a writable socket with a pending error: that is no connection.
TEST_F(TcpDriverTest, RefusalAfterTheConnectIsUnderWayIsNoConnection) {
  auto full = std::make_unique<LoopbackListener>(0);
  std::vector<Peer> queued = FillAcceptQueue(full->Port());
  ASSERT_FALSE(queued.empty());
  UseEndpoint(full->Port());
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    full->Close();
  });
  EXPECT_EQ(CErrorCodeOf([] { kTcpDriver.DrvOpen(); }), eNetConnect);
  closer.join();
  EXPECT_FALSE(kTcpDriver.DrvIsOpen());
}

TEST_F(TcpDriverTest, ConnectThatNeverCompletesFailsAtTheDeadline) {
  LoopbackListener full(0);
  std::vector<Peer> queued = FillAcceptQueue(full.Port());
  ASSERT_FALSE(queued.empty());
  UseEndpoint(full.Port());
  UseRecordingClock();
  EXPECT_EQ(CErrorCodeOf([] { kTcpDriver.DrvOpen(); }), eNetConnect);
  EXPECT_GT(g_lastReading - g_firstReading, 5000u) << "gave up before the 5000 ms deadline";
  EXPECT_FALSE(kTcpDriver.DrvIsOpen());
  EXPECT_TRUE(IsTcpNetworkStarted());
}

TEST_F(TcpDriverTest, WriteThatTheStackTakesInPiecesLandsWhole) {
  Peer peer = OpenToPeer();
  ASSERT_TRUE(peer.IsValid());
  // Far more than the socket buffers hold while the peer is not yet reading.
  std::vector<std::uint8_t> payload(16 << 20);
  std::iota(payload.begin(), payload.end(), std::uint8_t{0});
  payload[payload.size() / 2] = 0xEE;
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    received = peer.Receive(payload.size());
  });
  const std::uint32_t written =
      kTcpDriver.DrvWrite(payload.data(), static_cast<std::uint32_t>(payload.size()));
  reader.join();
  EXPECT_EQ(written, payload.size());
  EXPECT_TRUE(received == payload) << "bytes lost or out of order";
  EXPECT_EQ(kTcpDriver.DrvWrite(payload.data(), 0), 0u);
}

// The link's commands as it writes them, each followed by the look for its reply: a command byte
// and then its data (a page, the loader) with two writes, a buffered command with one, a status
// query whose answer is looked for without waiting. Each reaches the box byte for byte as one
// segment, sent when the reply is looked for.
TEST_F(TcpDriverTest, EachCommandWithItsDataReachesThePeerUnchangedInOneSegment) {
  std::vector<std::uint8_t> page(128);
  std::iota(page.begin(), page.end(), std::uint8_t{0x80});
  std::vector<std::uint8_t> loader(600);
  std::iota(loader.begin(), loader.end(), std::uint8_t{0});
  struct Command {
    const char* name;
    std::vector<std::vector<std::uint8_t>> writes;
    bool waitForReply;  // the timed read; else one look at what has arrived
  };
  const Command commands[] = {
      {"page", {{'D'}, page}, true},
      {"loader", {{0xE9, 0x02, 0x58}, loader}, true},
      {"block erase", {{'B', 0x03}}, true},
      {"status query", {{0xFE}}, false},
  };
  Peer peer = OpenToPeer();
  ASSERT_TRUE(peer.IsValid());
  for (const Command& command : commands) {
    SCOPED_TRACE(command.name);
    peer.Send({0x06});  // the reply is there before the driver looks
    const std::uint32_t segmentsBefore = DataSegmentsIn(peer.Fd());
    std::vector<std::uint8_t> expected;
    for (const std::vector<std::uint8_t>& write : command.writes) {
      const auto length = static_cast<std::uint32_t>(write.size());
      EXPECT_EQ(kTcpDriver.DrvWrite(write.data(), length), length);
      expected.insert(expected.end(), write.begin(), write.end());
    }
    std::uint8_t reply = 0;
    if (command.waitForReply) {
      kTcpDriver.DrvReadTimeout(&reply, 1, 2000);
    } else {
      EXPECT_EQ(kTcpDriver.DrvReadAvailable(&reply, 1), 1u);
    }
    EXPECT_EQ(reply, 0x06);
    EXPECT_EQ(peer.Receive(expected.size()), expected);
    EXPECT_EQ(DataSegmentsIn(peer.Fd()) - segmentsBefore, 1u);
  }
}

TEST_F(TcpDriverTest, TimedReadAssemblesAReplyFromTwoPieces) {
  Peer peer = OpenToPeer();
  ASSERT_TRUE(peer.IsValid());
  peer.Send({0x01, 0x02});
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer.Send({0x03, 0x04, 0x05, 0x06});
  });
  std::uint8_t reply[4] = {};
  kTcpDriver.DrvReadTimeout(reply, 4, 2000);
  sender.join();
  EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));

  // What went beyond the request waits for the next read, one byte at a time if asked so.
  std::uint8_t rest[8] = {};
  EXPECT_EQ(kTcpDriver.DrvReadAvailable(rest, 1), 1u);
  EXPECT_EQ(kTcpDriver.DrvReadAvailable(rest + 1, 8), 1u);
  EXPECT_EQ(rest[0], 0x05);
  EXPECT_EQ(rest[1], 0x06);
  EXPECT_EQ(kTcpDriver.DrvReadAvailable(rest, 8), 0u) << "nothing more has arrived";
}

// A box that closes or resets the connection can send nothing more: the timed read fails at
// once with the code of its deadline, keeping what came before, and names the cause.
TEST_F(TcpDriverTest, ClosedOrResetPeerFailsTheReadAtOnce) {
  struct Case {
    const char* name;
    bool reset;
    ECause cause;
    std::uint32_t detail;
  };
  const Case cases[] = {{"closed", false, ECause::eNone, 0},
                        {"reset", true, ECause::eErrno, ECONNRESET}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer = OpenToPeer();
    ASSERT_TRUE(peer.IsValid());
    peer.Send({0x07});
    std::uint8_t reply[2] = {};
    kTcpDriver.DrvReadTimeout(reply, 1, 2000);  // the byte is in before the end
    if (c.reset) {
      peer.Reset();
    } else {
      peer.Close();
    }
    UseSteppingClock();
    // The end may take a moment to reach this side; the read waits for it, not for its limit.
    const std::optional<CError> error =
        CErrorOf([&] { kTcpDriver.DrvReadTimeout(reply + 1, 1, 60000); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->GetCode(), eNetReceive);
    EXPECT_EQ(error->GetCause(), c.cause);
    EXPECT_EQ(error->GetDetail(), c.detail);
    ASSERT_NE(error->GetCall(), nullptr);
    EXPECT_STREQ(error->GetCall(), "recv");
    EXPECT_LT(g_clockReads.load(), 60000u) << "the read waited out its limit";
    EXPECT_EQ(reply[0], 0x07);
    EXPECT_EQ(kTcpDriver.DrvReadAvailable(reply, 2), 0u);
    kTcpDriver.DrvClose();
    g_tcpDriver.clock = &ClockMs;
  }
}

// A silent box: the read blocks until its deadline and keeps what came before.
TEST_F(TcpDriverTest, SilentPeerFailsTheReadAtTheDeadline) {
  Peer peer = OpenToPeer();
  ASSERT_TRUE(peer.IsValid());
  peer.Send({0x07});
  UseRecordingClock();
  std::uint8_t reply[2] = {};
  EXPECT_EQ(CErrorCodeOf([&] { kTcpDriver.DrvReadTimeout(reply, 2, 50); }), eNetReceive);
  EXPECT_GT(g_lastReading - g_firstReading, 50u) << "gave up before the deadline";
  EXPECT_EQ(reply[0], 0x07) << "bytes that came before the time-out stay in the buffer";
  EXPECT_TRUE(kTcpDriver.DrvIsOpen());
}

TEST_F(TcpDriverTest, WriteToAPeerThatHasGoneReportsAShortCount) {
  Peer peer = OpenToPeer();
  ASSERT_TRUE(peer.IsValid());
  peer.Reset();
  UseSteppingClock();
  // The first write may still leave before the reset is seen; a later one meets the broken
  // connection, which must neither raise SIGPIPE nor report success.
  const std::uint8_t bytes[3] = {1, 2, 3};
  std::uint32_t written = 3;
  for (int attempt = 0; attempt < 3 && written == 3; ++attempt) {
    written = kTcpDriver.DrvWrite(bytes, 3);
  }
  EXPECT_EQ(written, 0u);
}

// A write that the driver holds to a connection that has gone: the read that sends it fails at
// once with the failed call as its cause, and once that is known a write is a short count at
// once, without a wait. A peer that has only closed its sending side still takes bytes.
TEST_F(TcpDriverTest, AHeldWriteToAPeerThatHasGoneFailsItsReadAtOnce) {
  Peer peer = OpenToPeer();
  ASSERT_TRUE(peer.IsValid());
  peer.Reset();
  UseSteppingClock();
  const std::uint8_t command = 'R';
  EXPECT_EQ(kTcpDriver.DrvWrite(&command, 1), 1u) << "a held write counts as accepted";
  std::uint8_t reply = 0;
  const std::optional<CError> error =
      CErrorOf([&] { kTcpDriver.DrvReadTimeout(&reply, 1, 60000); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->GetCode(), eNetReceive);
  EXPECT_EQ(error->GetCause(), ECause::eErrno);
  EXPECT_LT(g_clockReads.load(), 60000u) << "the read waited out its limit";
  EXPECT_TRUE(TcpConnectionClosedByPeer());

  const std::uint32_t readsBefore = g_clockReads;
  EXPECT_EQ(kTcpDriver.DrvWrite(&command, 1), 0u);
  EXPECT_EQ(kTcpDriver.DrvReadAvailable(&reply, 1), 0u);
  EXPECT_EQ(g_clockReads.load(), readsBefore) << "a write to a connection known gone waited";
  kTcpDriver.DrvClose();

  Peer halfClosed = OpenToPeer();
  ASSERT_TRUE(halfClosed.IsValid());
  ::shutdown(halfClosed.Fd(), SHUT_WR);
  EXPECT_EQ(CErrorCodeOf([&] { kTcpDriver.DrvReadTimeout(&reply, 1, 60000); }), eNetReceive);
  EXPECT_TRUE(TcpConnectionClosedByPeer());
  EXPECT_EQ(kTcpDriver.DrvWrite(&command, 1), 1u);
  kTcpDriver.DrvClose();
  EXPECT_EQ(halfClosed.Receive(2), std::vector<std::uint8_t>{'R'});
}

TEST_F(TcpDriverTest, PurgeKeepsPendingBytesAndUnsupportedCallsThrow) {
  Peer peer = OpenToPeer();
  ASSERT_TRUE(peer.IsValid());
  peer.Send({0x42});
  kTcpDriver.DrvPurge();
  std::uint8_t byte = 0;
  kTcpDriver.DrvReadTimeout(&byte, 1, 1000);
  EXPECT_EQ(byte, 0x42);
  EXPECT_EQ(CErrorCodeOf([] { kTcpDriver.DrvGetSerial(); }), eNotSupported);
  EXPECT_EQ(CErrorCodeOf([] { kTcpDriver.DrvProgramIdentity("CVSH0001"); }), eNotSupported);
  EXPECT_TRUE(kTcpDriver.DrvIsOpen());
}

}  // namespace
