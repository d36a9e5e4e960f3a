// brenvale-boxsim: the simulated box on TCP, for tests and the demo.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/box_model/box_model.h"
#include "sim/box_server/box_server.h"
#include "sim/box_server/server_options.h"

namespace {

using brenvale::sim::BoxModel;
using brenvale::sim::BoxServer;

constexpr int kExitFailure = 1;
constexpr int kExitBadOptions = 2;

BoxServer* g_server = nullptr;

void OnStopSignal(int) {
  if (g_server != nullptr) g_server->Stop();
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A client that vanishes while a reply is sent must not end the server.
  signal(SIGPIPE, SIG_IGN);
}

// Lays the file's bytes over the flash from address 0, as far as both go.
bool ReadFlash(const std::string& path, std::vector<std::uint8_t>& flash) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
  if (file.bad()) return false;
  std::copy_n(bytes.begin(), std::min(bytes.size(), flash.size()), flash.begin());
  return true;
}

bool WriteFlash(const std::string& path, const std::vector<std::uint8_t>& flash) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
  file.close();
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  brenvale::sim::ServerOptions options;
  try {
    options = brenvale::sim::ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const brenvale::sim::OptionError& error) {
    std::fprintf(stderr, "brenvale-boxsim: %s\nTry 'brenvale-boxsim --help'.\n", error.what());
    return kExitBadOptions;
  }
  if (options.help) {
    std::fputs(brenvale::sim::ServerUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s\n", brenvale::sim::ServerVersion().c_str());
    return 0;
  }

  BoxModel model(options.box);
  if (options.flashIn && !ReadFlash(*options.flashIn, model.MutableFlash())) {
    std::fprintf(stderr, "brenvale-boxsim: cannot read the flash from '%s'\n",
                 options.flashIn->c_str());
    return kExitFailure;
  }
  BoxServer server(model, options.latencyMs, options.idleLimitMs);
  server.OnNotice([](const std::string& line) {
    std::fprintf(stderr, "brenvale-boxsim: %s\n", line.c_str());
  });
  std::string endpoint;
  try {
    endpoint = server.Listen(options.host, options.port);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brenvale-boxsim: %s\n", error.what());
    return kExitFailure;
  }
  g_server = &server;
  InstallStopHandlers();
  std::printf("listening on %s\n", endpoint.c_str());
  std::fflush(stdout);

  server.Serve();

  if (options.flashOut && !WriteFlash(*options.flashOut, model.Flash())) {
    std::fprintf(stderr, "brenvale-boxsim: cannot write the flash to '%s'\n",
                 options.flashOut->c_str());
    return kExitFailure;
  }
  return 0;
}
