// The box server's latency: each reply goes out exactly the latency after the bytes that caused
// it arrived, neither sooner nor a clock tick later. Timed on a clock the test moves by hand.
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/box_model/box_model.h"
#include "sim/box_server/box_server.h"
#include "sim/box_server/reply_schedule.h"
#include "tests/tcp/loopback.h"

using namespace brenvale;
using namespace std::chrono_literals;

namespace {

using brenvale::sim::ReplyClock;
using brenvale::test::Peer;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::nanoseconds;

constexpr std::uint8_t kStatusQuery = 0xFE;
constexpr std::uint8_t kStatusReady = 0x80;
// Safety limit for waits that end much sooner when the server behaves.
constexpr int kReplySafetyMs = 5000;

const ReplyClock::time_point kClockStart{std::chrono::seconds(1000)};

TEST(ReplyScheduleTest, EachReplyFallsDueExactlyItsLatencyAfterItWasMade) {
  sim::ReplySchedule schedule(2ms);
  schedule.Hold({0x01}, kClockStart);
  schedule.Hold({0x02, 0x03}, kClockStart + 500us);
  EXPECT_EQ(schedule.HeldBytes(), 3u);

  struct Step {
    nanoseconds at;  // after kClockStart
    Bytes released;
    std::optional<nanoseconds> untilNextDue;
  };
  // The waits are to the nanosecond: a wait rounded up to the millisecond is a late reply.
  const Step steps[] = {
      {0ns, {}, 2ms},
      {2ms - 1ns, {}, 1ns},
      {2ms, {0x01}, 500us},
      {2ms + 500us - 1ns, {}, 1ns},
      {2ms + 500us, {0x02, 0x03}, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    Bytes out;
    schedule.ReleaseDue(kClockStart + step.at, out);
    EXPECT_EQ(out, step.released);
    EXPECT_EQ(schedule.UntilNextDue(kClockStart + step.at), step.untilNextDue);
  }
  EXPECT_TRUE(schedule.IsEmpty());
  EXPECT_EQ(schedule.HeldBytes(), 0u);

  // Without latency a reply is due the moment it is made.
  sim::ReplySchedule immediate(0ns);
  immediate.Hold({0x04}, kClockStart);
  EXPECT_EQ(immediate.UntilNextDue(kClockStart), nanoseconds::zero());
  Bytes out{0x09};
  immediate.ReleaseDue(kClockStart, out);
  EXPECT_EQ(out, (Bytes{0x09, 0x04})) << "appended behind what was there";
}

// ---- The server in a thread, on a clock that moves only when the test moves it.

std::atomic<std::int64_t> g_fakeNs{0};

ReplyClock::time_point FakeNow() { return ReplyClock::time_point(nanoseconds(g_fakeNs.load())); }

void SetFakeClock(ReplyClock::time_point when) {
  g_fakeNs = std::chrono::duration_cast<nanoseconds>(when.time_since_epoch()).count();
}

// The server's end of the client's connection, among this process's descriptors: the socket
// whose peer is the client's own address; -1 while the server has not accepted it.
int ServerEndOf(const Peer& client) {
  sockaddr_in own{};
  socklen_t size = sizeof own;
  ::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&own), &size);
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (fd != client.Fd() && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && peer.sin_port == own.sin_port &&
        peer.sin_addr.s_addr == own.sin_addr.s_addr) {
      return fd;
    }
  }
  return -1;
}

// Whether the server has read everything the client sent: the server's end has acknowledged
// it all (so it has arrived there) and none of it waits there unread.
bool ServerHasReadAll(const Peer& client, int serverEnd) {
  int unacknowledged = -1;
  int unread = -1;
  return ::ioctl(client.Fd(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0 &&
         ::ioctl(serverEnd, FIONREAD, &unread) == 0 && unread == 0;
}

template <typename Condition>
bool BecomesTrue(Condition condition) {
  for (int waited = 0; waited < kReplySafetyMs; ++waited) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// Whether a byte arrives within waitMs; the byte when it does.
std::optional<std::uint8_t> ByteWithin(const Peer& peer, int waitMs) {
  pollfd entry{peer.Fd(), POLLIN, 0};
  std::uint8_t byte = 0;
  if (::poll(&entry, 1, waitMs) <= 0 || ::recv(peer.Fd(), &byte, 1, 0) != 1) return std::nullopt;
  return byte;
}

// The server serving in a thread of its own until the end of the scope.
struct ServingThread {
  sim::BoxServer& server;
  std::thread thread{[this] { server.Serve(); }};
  ~ServingThread() {
    server.Stop();
    thread.join();
  }
};

TEST(BoxServerReplyTimingTest, AReplyGoesOutWhenItsLatencyHasPassedNotATickLater) {
  SetFakeClock(kClockStart);
  sim::BoxModel model;
  sim::BoxServer server(model, 2, sim::kDefaultIdleLimitMs, &FakeNow);
  server.Listen(brenvale::test::kLoopback, 0);
  const ServingThread serving{server};

  Peer client = brenvale::test::ConnectLoopback(server.Port());
  ASSERT_TRUE(client.IsValid());
  int serverEnd = -1;
  ASSERT_TRUE(BecomesTrue([&] { return (serverEnd = ServerEndOf(client)) >= 0; }));
  client.Send({kStatusQuery});
  // Read by the server while its clock stood at kClockStart: the reply is due 2 ms after that.
  ASSERT_TRUE(BecomesTrue([&] { return ServerHasReadAll(client, serverEnd); }));

  // Meanwhile the server sleeps until the reply is due on its clock, wakes and looks again;
  // however often it does, one nanosecond early is too early.
  SetFakeClock(kClockStart + 2ms - 1ns);
  EXPECT_EQ(ByteWithin(client, 50), std::nullopt) << "the reply went out before it was due";
  SetFakeClock(kClockStart + 2ms);
  EXPECT_EQ(ByteWithin(client, kReplySafetyMs), std::optional<std::uint8_t>(kStatusReady))
      << "the reply was held past its due time";
}

}  // namespace
