// brenvale-boxsim: the simulated box on TCP, for tests and the demo.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/box_model/box_model.h"
#include "sim/box_model/flash_file.h"
#include "sim/box_server/box_server.h"
#include "sim/box_server/server_options.h"

namespace {

using brenvale::sim::BoxModel;
using brenvale::sim::BoxServer;

constexpr int kExitFailure = 1;
constexpr int kExitBadOptions = 2;

// SIGINT and SIGTERM stop the server. They are blocked and taken by a thread of their own with
// sigwait rather than by a handler, so that one arriving at any moment (before the server blocks
// in poll, say) is never held back: the thread asks the server to stop, and the server ends its
// session and writes the flash.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    // A client that vanishes while a reply is sent must not end the server.
    signal(SIGPIPE, SIG_IGN);
  }

  // Stops the server at the first of the signals.
  void StopOnSignal(BoxServer& server) {
    m_thread = std::thread([this, &server] {
      int received = 0;
      sigwait(&m_signals, &received);
      server.Stop();
    });
  }

  // Waits for the thread, which has asked the server to stop: Serve returns only after that.
  void Join() {
    if (m_thread.joinable()) m_thread.join();
  }

  ~StopSignals() { Join(); }

 private:
  sigset_t m_signals{};
  std::thread m_thread;
};

// Starts the model from the --flash-in file; false, said on standard error, when it is refused.
bool LoadFlash(const std::string& path, BoxModel& model) {
  std::string error;
  const std::optional<std::vector<std::uint8_t>> image = brenvale::sim::ReadFlashFile(path, error);
  if (!image) {
    std::fprintf(stderr, "brenvale-boxsim: --flash-in: %s\n", error.c_str());
    return false;
  }
  brenvale::sim::OverlayFlash(*image, model.MutableFlash());
  return true;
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

  // Blocked before any thread starts, so that every thread inherits the mask.
  StopSignals stopSignals;
  BoxModel model(options.box);
  if (options.flashIn && !LoadFlash(*options.flashIn, model)) return kExitFailure;
  // Said now rather than after a session whose flash would then be lost.
  if (options.flashOut) {
    if (const std::string why = brenvale::sim::WhyFlashFileUnwritable(*options.flashOut);
        !why.empty()) {
      std::fprintf(stderr, "brenvale-boxsim: --flash-out: %s\n", why.c_str());
      return kExitFailure;
    }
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
  stopSignals.StopOnSignal(server);
  std::printf("listening on %s\n", endpoint.c_str());
  std::fflush(stdout);

  server.Serve();
  stopSignals.Join();

  std::string error;
  if (options.flashOut && !brenvale::sim::WriteFlashFile(*options.flashOut, model.Flash(),
                                                        brenvale::sim::FlashWrite::kReplace,
                                                        error)) {
    std::fprintf(stderr, "brenvale-boxsim: --flash-out: %s\n", error.c_str());
    return kExitFailure;
  }
  return 0;
}
