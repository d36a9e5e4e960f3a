// A whole update of the built-in image over loopback TCP, against the box server in a thread of
// its own, set beside its yardstick measured in the same iteration for the same number of round
// trips: at box latency 0 a plain single-byte ping-pong, at box latency 2 ms an ideal echo box
// that waits 2 ms before each reply. Every acknowledged command is one round trip, so the run
// should cost little more than its yardstick ("ratio"); the segments each round trip puts on
// the wire show whether a command byte left apart from its data. The figures are the medians
// over the iterations: on a shared machine another program's time slice lands on a few runs of
// 10 ms and doubles them, which would move a mean.
#include <arpa/inet.h>
#include <linux/tcp.h>  // struct tcp_info with the segment counts (glibc's lacks them)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "image/chunk_list.h"
#include "tests/support/box_server_thread.h"
#include "tests/support/update_run.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"
#include "transport/tcp_driver.h"

using namespace brenvale;

namespace {

constexpr char kLoopback[] = "127.0.0.1";
// The round trips of an update of the built-in image (the yardsticks' own rows use it).
constexpr int kUpdateTrips = 476;

// ---- Segments a connection has sent and received so far, from the kernel's own counts.

struct SegmentCounts {
  double all = 0;   // every segment either way, pure acknowledgements included
  double data = 0;  // those that carried bytes
};

SegmentCounts SegmentsOf(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return {};
  return {static_cast<double>(info.tcpi_segs_out) + info.tcpi_segs_in,
          static_cast<double>(info.tcpi_data_segs_out) + info.tcpi_data_segs_in};
}

// ---- Round trips: a read that delivers bytes after something was written since the last one.

struct Tally {
  std::uint64_t roundTrips = 0;
  bool wroteSinceReply = false;
  SegmentCounts segments;  // of the connection, taken just before the link closed it
};
Tally g_tally;

void NoteReply() {
  if (g_tally.wroteSinceReply) ++g_tally.roundTrips;
  g_tally.wroteSinceReply = false;
}

std::uint32_t CountingWrite(const std::uint8_t* bytes, std::uint32_t length) {
  g_tally.wroteSinceReply = true;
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

void CountingClose() {
  if (g_tcpDriver.socket >= 0) g_tally.segments = SegmentsOf(g_tcpDriver.socket);
  kTcpDriver.DrvClose();
}

// The TCP driver with its write and reads counted.
void SelectCountingTcp() {
  SelectTcp();
  g_driverTable.DrvWrite = &CountingWrite;
  g_driverTable.DrvReadAvailable = &CountingReadAvailable;
  g_driverTable.DrvRead = &CountingReadTimeout;
  g_driverTable.DrvReadTimeout = &CountingReadTimeout;
  g_driverTable.DrvClose = &CountingClose;
}

// ---- The yardstick: single bytes to an echo box in a thread that waits latencyMs before each
// reply (none: a plain ping-pong), blocking sockets, both ends without Nagle.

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

struct YardstickRun {
  double microseconds = 0;
  SegmentCounts segments;
};

YardstickRun EchoBoxRun(int trips, std::uint32_t latencyMs) {
  const int listener = LoopbackSocket();
  sockaddr_in address = LoopbackAddress(0);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

  std::thread echo([listener, latencyMs] {
    const int peer = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char byte = 0;
    while (::recv(peer, &byte, 1, 0) == 1) {
      if (latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
      if (::send(peer, &byte, 1, MSG_NOSIGNAL) != 1) break;
    }
    ::close(peer);
  });
  const int client = LoopbackSocket();
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  char byte = 'p';
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < trips; ++i) {
    if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(client, &byte, 1, 0) != 1) break;
  }
  const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
  YardstickRun run{elapsed.count(), SegmentsOf(client)};
  ::close(client);
  echo.join();
  ::close(listener);
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

const char* YardstickName(std::uint32_t latencyMs) {
  return latencyMs == 0 ? "ping-pong" : "ideal echo box";
}

// The yardsticks on their own rows: a ping-pong and an ideal echo box, of an update's trips.
void BM_EchoBox(benchmark::State& state) {
  const auto latencyMs = static_cast<std::uint32_t>(state.range(1));
  YardstickRun run;
  for (auto _ : state) {
    run = EchoBoxRun(static_cast<int>(state.range(0)), latencyMs);
    state.SetIterationTime(run.microseconds / 1e6);
  }
  state.SetLabel(YardstickName(latencyMs));
  state.counters["us_per_trip"] = run.microseconds / static_cast<double>(state.range(0));
  state.counters["segs_per_trip"] = run.segments.all / static_cast<double>(state.range(0));
}
BENCHMARK(BM_EchoBox)
    ->ArgNames({"trips", "latency_ms"})
    ->Args({kUpdateTrips, 0})
    ->Args({kUpdateTrips, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The update at the box latency given; each iteration is paired with its yardstick, run just
// after it for the same round trips, so that both see the same machine.
void BM_WholeUpdateOverTcp(benchmark::State& state) {
  const auto latencyMs = static_cast<std::uint32_t>(state.range(0));
  CProgramChunk image;
  if (!brenvale::test::LoadBuiltInImage(image)) {
    throw std::runtime_error("the built-in image does not load");
  }
  brenvale::test::BoxServerThread server(latencyMs);
  SetTcpEndpoint(MakeTcpEndpoint(kLoopback, server.Port()));
  SelectCountingTcp();

  std::vector<double> runUs;
  std::vector<double> yardstickUs;
  std::vector<double> ratios;
  YardstickRun yardstick;
  for (auto _ : state) {
    g_tally = Tally{};
    const auto start = std::chrono::steady_clock::now();
    brenvale::test::RunUpdateSequence(image);
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    yardstick = EchoBoxRun(static_cast<int>(g_tally.roundTrips), latencyMs);
    runUs.push_back(elapsed.count());
    yardstickUs.push_back(yardstick.microseconds);
    ratios.push_back(elapsed.count() / yardstick.microseconds);
    state.ResumeTiming();
  }
  const auto trips = static_cast<double>(g_tally.roundTrips);
  state.SetLabel(std::string("vs ") + YardstickName(latencyMs));
  state.counters["round_trips"] = trips;
  state.counters["run_ms"] = Median(runUs) / 1000.0;
  state.counters["yardstick_ms"] = Median(yardstickUs) / 1000.0;
  state.counters["ratio"] = Median(ratios);  // of the pairs' own ratios
  state.counters["us_per_trip"] = Median(runUs) / trips;
  state.counters["segs_per_trip"] = g_tally.segments.all / trips;
  state.counters["data_segs_per_trip"] = g_tally.segments.data / trips;
  state.counters["yardstick_segs_per_trip"] = yardstick.segments.all / trips;
  state.counters["image_bytes"] = image.GetTotalLength();
  UseAutoDetect();
}
BENCHMARK(BM_WholeUpdateOverTcp)
    ->ArgName("latency_ms")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
