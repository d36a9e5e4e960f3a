// `brenvale-cli update --all` over eight boxes that answer after 2 ms, set beside its yardstick
// measured in the same iteration: `brenvale-cli update` of one such box. The children run side
// by side, so the whole should take little more than one box ("ratio"). Whole processes, as a
// user runs them: the simulated D2XX and bulk-USB libraries, and box servers in threads of this
// process on loopback. The figures are medians over the iterations.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/box_server_thread.h"

extern char** environ;

namespace {

constexpr int kBoxes = 8;
constexpr std::uint32_t kLatencyMs = 2;

// Runs the program to its end with extra "NAME=value" entries in its environment and its output
// thrown away; the seconds it took. A failed run ends the benchmark.
double RunSeconds(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment) {
  std::vector<std::string> variables = environment;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = -1;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || status != 0) {
    throw std::runtime_error(arguments[0] + " " + arguments[1] + " failed");
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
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
  const std::string cli = BRENVALE_CLI_PATH;
  const std::string libraries = std::string("LD_LIBRARY_PATH=") + BRENVALE_SIM_LIBRARY_DIR;
  const std::string latency = std::to_string(kLatencyMs);
  Setup setup;
  if (transport == 0) {
    setup.oneBox = {cli, "update", "--transport", "d2xx"};
    setup.allBoxes = {cli, "update", "--all", "--transport", "d2xx"};
    setup.files = {WriteD2xxConfig("one", 1), WriteD2xxConfig("all", kBoxes)};
    setup.oneEnvironment = {libraries, "BRENVALE_SIM_D2XX=" + setup.files[0]};
    setup.allEnvironment = {libraries, "BRENVALE_SIM_D2XX=" + setup.files[1]};
  } else if (transport == 1) {
    setup.oneBox = {cli, "update", "--transport", "winusb"};
    setup.allBoxes = {cli, "update", "--all", "--transport", "winusb"};
    setup.oneEnvironment = {libraries, "BRENVALE_WINUSB_SIM=latency=" + latency};
    setup.allEnvironment = {libraries, "BRENVALE_WINUSB_SIM=devices=" + std::to_string(kBoxes) +
                                           ";latency=" + latency};
  } else {
    setup.allBoxes = {cli, "update", "--all"};
    for (int i = 0; i < kBoxes; ++i) {
      setup.servers.push_back(std::make_unique<brenvale::test::BoxServerThread>(kLatencyMs));
      setup.allBoxes.insert(setup.allBoxes.end(), {"--host", HostOf(*setup.servers.back())});
    }
    setup.oneBox = {cli, "update", "--host", HostOf(*setup.servers.front())};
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
