// A whole update of the built-in image over loopback TCP, against the box server in a thread of
// its own, set beside the loopback round-trip time of a plain single-byte ping-pong measured in
// the same run. Every acknowledged command is one round trip; the run should cost little more
// than round trips x round-trip time (a command byte sent apart from its data must not wait on
// Nagle's algorithm or a delayed acknowledgement at either end).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include <benchmark/benchmark.h>

#include "image/chunk_list.h"
#include "sim/box_model/box_model.h"
#include "sim/box_server/box_server.h"
#include "tests/support/update_run.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"
#include "transport/tcp_driver.h"

using namespace brenvale;

namespace {

constexpr char kLoopback[] = "127.0.0.1";

// ---- Round trips: a read that delivers bytes after something was written since the last one.

std::uint64_t g_roundTrips = 0;
bool g_wroteSinceReply = false;

void NoteReply() {
  if (g_wroteSinceReply) ++g_roundTrips;
  g_wroteSinceReply = false;
}

std::uint32_t CountingWrite(const std::uint8_t* bytes, std::uint32_t length) {
  g_wroteSinceReply = true;
  return kTcpDriver.DrvWrite(bytes, length);
}

std::uint32_t CountingReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  const std::uint32_t got = kTcpDriver.DrvReadAvailable(buffer, maxLength);
  if (got > 0) NoteReply();
  return got;
}

void CountingReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  kTcpDriver.DrvReadTimeout(buffer, length, timeoutMs);
  NoteReply();
}

// The TCP driver with its write and reads counted.
void SelectCountingTcp() {
  SelectTcp();
  g_driverTable.DrvWrite = &CountingWrite;
  g_driverTable.DrvReadAvailable = &CountingReadAvailable;
  g_driverTable.DrvRead = &CountingReadTimeout;
  g_driverTable.DrvReadTimeout = &CountingReadTimeout;
}

// ---- The box server, in a thread.

class ServerThread {
 public:
  ServerThread() : m_server(m_model, 0) {
    m_server.Listen(kLoopback, 0);
    m_thread = std::thread([this] { m_server.Serve(); });
  }
  ~ServerThread() {
    m_server.Stop();
    m_thread.join();
  }
  std::uint16_t Port() const { return m_server.Port(); }

 private:
  brenvale::sim::BoxModel m_model;
  brenvale::sim::BoxServer m_server;
  std::thread m_thread;
};

// ---- Plain ping-pong of single bytes over loopback, both ends without Nagle.

int LoopbackSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Mean round-trip time in microseconds over the given number of exchanges.
double PingPongMicroseconds(int exchanges) {
  const int listener = LoopbackSocket();
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

  std::thread echo([listener] {
    const int peer = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char byte = 0;
    while (::recv(peer, &byte, 1, 0) == 1 && ::send(peer, &byte, 1, MSG_NOSIGNAL) == 1) {
    }
    ::close(peer);
  });
  const int client = LoopbackSocket();
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  char byte = 'p';
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < exchanges; ++i) {
    if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(client, &byte, 1, 0) != 1) break;
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  ::close(client);
  echo.join();
  ::close(listener);
  return elapsed.count() / exchanges;
}

void BM_LoopbackPingPong(benchmark::State& state) {
  double rtt = 0;
  for (auto _ : state) rtt = PingPongMicroseconds(static_cast<int>(state.range(0)));
  state.counters["rtt_us"] = rtt;
}
BENCHMARK(BM_LoopbackPingPong)->Arg(5000)->Unit(benchmark::kMillisecond);

// Each iteration measures the ping-pong just before the run, so that both see the same machine.
void BM_WholeUpdateOverTcp(benchmark::State& state) {
  CProgramChunk image;
  if (!brenvale::test::LoadBuiltInImage(image)) {
    throw std::runtime_error("the built-in image does not load");
  }
  ServerThread server;
  SetTcpEndpoint(MakeTcpEndpoint(kLoopback, server.Port()));
  SelectCountingTcp();

  std::uint64_t roundTrips = 0;
  double runUs = 0;
  double rttUs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rttUs += PingPongMicroseconds(1000);
    g_roundTrips = 0;
    g_wroteSinceReply = false;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    brenvale::test::RunUpdateSequence(image);
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    runUs += elapsed.count();
    roundTrips = g_roundTrips;
  }
  const auto iterations = static_cast<double>(state.iterations());
  runUs /= iterations;
  rttUs /= iterations;
  const double budgetUs = static_cast<double>(roundTrips) * rttUs;
  state.counters["round_trips"] = static_cast<double>(roundTrips);
  state.counters["rtt_us"] = rttUs;
  state.counters["trips_x_rtt_ms"] = budgetUs / 1000.0;
  state.counters["run_ms"] = runUs / 1000.0;
  state.counters["us_per_trip"] = runUs / static_cast<double>(roundTrips);
  state.counters["ratio"] = runUs / budgetUs;
  state.counters["image_bytes"] = image.GetTotalLength();
  UseAutoDetect();
}
BENCHMARK(BM_WholeUpdateOverTcp)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
