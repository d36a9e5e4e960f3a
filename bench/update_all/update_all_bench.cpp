// `brenvale-cli update --all` over eight boxes that answer after 2 ms, set beside its yardstick
// measured in the same iteration: `brenvale-cli update` of one such box. The children run side
// by side, so the whole should take little more than one box ("ratio"). Whole processes, as a
// user runs them: the simulated D2XX and bulk-USB libraries, and box servers in threads of this
// process on loopback. The figures are medians over the iterations.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/box_server_thread.h"
#include "tests/support/cli_process.h"

namespace {

constexpr int kBoxes = 8;
constexpr std::uint32_t kLatencyMs = 2;

// Runs brenvale-cli to its end with extra "NAME=value" entries in its environment; the seconds
// it took. A failed run ends the benchmark.
double RunSeconds(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
  const auto start = std::chrono::steady_clock::now();
  const brenvale::test::CliResult run =
      brenvale::test::RunCli(BRENVALE_CLI_PATH, arguments, environment);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (run.status != 0) throw std::runtime_error("brenvale-cli failed: " + run.err);
  return elapsed.count();
}

// What one transport's runs need: the arguments and environment of the one-box update and of
// update --all, and whatever stands in for the boxes meanwhile.
struct Setup {
  Setup() = default;
  Setup(Setup&&) = default;
  ~Setup() {
    for (const std::string& file : files) std::filesystem::remove(file);
  }
  std::vector<std::string> files;  // removed with the setup
  std::vector<std::string> oneBox;
  std::vector<std::string> allBoxes;
  std::vector<std::string> oneEnvironment;
  std::vector<std::string> allEnvironment;
  std::vector<std::unique_ptr<brenvale::test::BoxServerThread>> servers;
};

std::string HostOf(const brenvale::test::BoxServerThread& server) {
  return "127.0.0.1:" + std::to_string(server.Port());
}

std::string WriteD2xxConfig(const std::string& name, int boxes) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("brenvale_update_all_bench_" + std::to_string(getpid()) + "_" + name + ".conf");
  std::ofstream file(path);
  for (int i = 1; i <= boxes; ++i) {
    file << "device serial=KS00000" << i << " latency=" << kLatencyMs << "\n";
  }
  return path.string();
}

Setup MakeSetup(int transport) {
  const std::string libraries = std::string("LD_LIBRARY_PATH=") + BRENVALE_SIM_LIBRARY_DIR;
  const std::string latency = std::to_string(kLatencyMs);
  Setup setup;
  if (transport == 0) {
    setup.oneBox = {"update", "--transport", "d2xx"};
    setup.allBoxes = {"update", "--all", "--transport", "d2xx"};
    setup.files = {WriteD2xxConfig("one", 1), WriteD2xxConfig("all", kBoxes)};
    setup.oneEnvironment = {libraries, "BRENVALE_SIM_D2XX=" + setup.files[0]};
    setup.allEnvironment = {libraries, "BRENVALE_SIM_D2XX=" + setup.files[1]};
  } else if (transport == 1) {
    setup.oneBox = {"update", "--transport", "winusb"};
    setup.allBoxes = {"update", "--all", "--transport", "winusb"};
    setup.oneEnvironment = {libraries, "BRENVALE_WINUSB_SIM=latency=" + latency};
    setup.allEnvironment = {libraries, "BRENVALE_WINUSB_SIM=devices=" + std::to_string(kBoxes) +
                                           ";latency=" + latency};
  } else {
    setup.allBoxes = {"update", "--all"};
    for (int i = 0; i < kBoxes; ++i) {
      setup.servers.push_back(std::make_unique<brenvale::test::BoxServerThread>(kLatencyMs));
      setup.allBoxes.insert(setup.allBoxes.end(), {"--host", HostOf(*setup.servers.back())});
    }
    setup.oneBox = {"update", "--host", HostOf(*setup.servers.front())};
  }
  return setup;
}

double Median(std::vector<double> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void BM_UpdateAllEightBoxes(benchmark::State& state) {
  const char* names[] = {"d2xx", "winusb", "tcp"};
  const Setup setup = MakeSetup(static_cast<int>(state.range(0)));
  std::vector<double> allMs;
  std::vector<double> oneMs;
  std::vector<double> ratios;
  for (auto _ : state) {
    const double all = RunSeconds(setup.allBoxes, setup.allEnvironment);
    state.SetIterationTime(all);
    const double one = RunSeconds(setup.oneBox, setup.oneEnvironment);
    allMs.push_back(all * 1000);
    oneMs.push_back(one * 1000);
    ratios.push_back(all / one);
  }
  state.SetLabel(std::string(names[state.range(0)]) + ", 8 boxes vs 1 box");
  state.counters["all_ms"] = Median(allMs);
  state.counters["one_box_ms"] = Median(oneMs);
  state.counters["ratio"] = Median(ratios);  // of the pairs' own ratios
}
BENCHMARK(BM_UpdateAllEightBoxes)
    ->ArgName("transport")
    ->DenseRange(0, 2)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
