// A whole programming run of the built-in image against the box model in this process: how long
// it takes, how many round trips (replies awaited) it makes, and how much of it is the box
// model's own work (the same bytes replayed into a fresh model without the host).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "image/chunk_list.h"
#include "sim/box_model/box_model.h"
#include "sim/box_model/model_driver.h"
#include "tests/support/update_run.h"
#include "transport/driver_table.h"

using namespace brenvale;

namespace {

namespace sim = brenvale::sim;

// The model driver with a count of replies awaited and a record of every write.
struct Counting {
  DriverTable model;
  std::uint64_t roundTrips = 0;
  bool record = false;
  std::vector<std::vector<std::uint8_t>> writes;
};
Counting g_counting;

std::uint32_t CountingWrite(const std::uint8_t* bytes, std::uint32_t length) {
  if (g_counting.record) g_counting.writes.emplace_back(bytes, bytes + length);
  // A status query is answered by a byte that the resync polls for.
  if (length == 1 && bytes[0] == 0xFE) ++g_counting.roundTrips;
  return g_counting.model.DrvWrite(bytes, length);
}

void CountingReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  ++g_counting.roundTrips;
  g_counting.model.DrvReadTimeout(buffer, length, timeoutMs);
}

void InstallCountingDriver() {
  g_counting.model = sim::ModelDriverTable();
  g_driverTable = g_counting.model;
  g_driverTable.DrvWrite = &CountingWrite;
  g_driverTable.DrvReadTimeout = &CountingReadTimeout;
  g_driverTable.DrvRead = &CountingReadTimeout;
}

CProgramChunk& BuiltInImage() {
  static CProgramChunk image;
  static bool loaded = false;
  if (!loaded) {
    if (!brenvale::test::LoadBuiltInImage(image)) {
      throw std::runtime_error("built-in image not found");
    }
    loaded = true;
  }
  return image;
}

void BM_WholeRunAgainstModel(benchmark::State& state) {
  CProgramChunk& image = BuiltInImage();
  InstallCountingDriver();
  double seconds = 0;
  std::uint64_t trips = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sim::BoxModel box;
    sim::AttachModel(&box);
    g_counting.roundTrips = 0;
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    brenvale::test::RunUpdateSequence(image);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    trips += g_counting.roundTrips;

    state.PauseTiming();
    if (box.FirmwareVersion() != 0x2001) state.SkipWithError("the run did not program the box");
    sim::AttachModel(nullptr);
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["round_trips"] = static_cast<double>(trips) / runs;
  state.counters["us_per_round_trip"] = seconds * 1e6 / static_cast<double>(trips);
  state.counters["image_bytes"] = image.GetTotalLength();
  state.SetBytesProcessed(static_cast<std::int64_t>(image.GetTotalLength()) * state.iterations());
}
BENCHMARK(BM_WholeRunAgainstModel)->Unit(benchmark::kMillisecond);

// The box model alone: the bytes of one recorded run written into a fresh model, each reply
// taken as it comes. The difference to the whole run is the host's share.
void BM_ModelAloneOnTheSameBytes(benchmark::State& state) {
  CProgramChunk& image = BuiltInImage();
  {
    sim::BoxModel box;
    sim::AttachModel(&box);
    InstallCountingDriver();
    g_counting.writes.clear();
    g_counting.record = true;
    brenvale::test::RunUpdateSequence(image);
    g_counting.record = false;
    sim::AttachModel(nullptr);
  }
  std::vector<std::uint8_t> reply(4096);
  for (auto _ : state) {
    state.PauseTiming();
    sim::BoxModel box;
    state.ResumeTiming();
    box.PowerUp();
    for (const auto& write : g_counting.writes) {
      box.HostWrite(write.data(), write.size());
      while (box.TakeReply(reply.data(), reply.size()) != 0) {
      }
    }
    benchmark::DoNotOptimize(box.FirmwareVersion());
  }
  state.counters["writes"] = static_cast<double>(g_counting.writes.size());
}
BENCHMARK(BM_ModelAloneOnTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
