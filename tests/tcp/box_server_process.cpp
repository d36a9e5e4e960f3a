/*
 * Spawns the box simulator on a system-chosen loopback port with its output and error on pipes,
 * and reads the port from the first line it prints. Stop, StopWithin and Wait each reap the
 * process and set the pid to -1, so the destructor only kills a server still running. ErrorText
 * and OutputText read what is left on the pipes.
 */
#include "tests/tcp/box_server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/deadline.h"
#include "platform/wait.h"

using namespace brenvale;

extern char** environ;

namespace brenvale::test {
namespace {

// The constructor waits at most this long for each character of the first line.
constexpr int kStartWaitMs = 5000;

// Reads what the server prints up to the end of the first line.
std::string ReadLine(int fd, int waitMs) {
  std::string line;
  char c = 0;
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, waitMs) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// What is left to read on fd, until it ends or nothing comes for waitMs.
std::string ReadRest(int fd, int waitMs) {
  std::string text;
  char buffer[256];
  ssize_t n = 0;
  pollfd entry{fd, POLLIN, 0};
  // Stops when nothing comes for waitMs, at end of file, or on a read error.
  while (::poll(&entry, 1, waitMs) > 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The exit status for a normal exit, -1 for a process ended by a signal.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// "listening on 127.0.0.1:NNNNN" gives NNNNN.
std::uint16_t PortOf(const std::string& line) {
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return 0;
  return static_cast<std::uint16_t>(std::strtoul(line.c_str() + prefix.size(), nullptr, 10));
}

}  // namespace

BoxServerProcess::BoxServerProcess(const std::vector<std::string>& options) {
  // Port 0 asks the system for a free port, which the server then reports on its first line.
  std::vector<std::string> args = {BRENVALE_BOXSIM_PATH, "--host", "127.0.0.1", "--port", "0"};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // With null attributes the child keeps the test's signal mask and dispositions.
  const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  m_stdout = out[0];
  m_stderr = err[0];
  // The read ends stay open on failure so the destructor closes them.
  if (spawned != 0) {
    m_pid = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
  // Blocks until the first line, end of output, or a 5-second pause between characters; a server
  // that prints nothing leaves the port at 0.
  m_firstLine = ReadLine(m_stdout, kStartWaitMs);
  m_port = PortOf(m_firstLine);
}

BoxServerProcess::~BoxServerProcess() {
  if (m_pid > 0) Stop(SIGKILL);
  if (m_stdout >= 0) ::close(m_stdout);
  if (m_stderr >= 0) ::close(m_stderr);
}

int BoxServerProcess::Stop(int signal) {
  // With no process the signal is skipped and Wait returns -1.
  if (m_pid > 0) ::kill(m_pid, signal);
  return Wait();
}

int BoxServerProcess::Wait() {
  if (m_pid <= 0) return -1;
  int status = 0;
  pid_t ended = 0;
  // Retries when a signal interrupts waitpid; any other failure gives -1 but still clears the pid.
  do {
    ended = ::waitpid(m_pid, &status, 0);
  } while (ended < 0 && errno == EINTR);
  m_pid = -1;
  return ended > 0 ? ExitStatus(status) : -1;
}

std::optional<int> BoxServerProcess::StopWithin(int signal, std::uint32_t safetyMs) {
  // A process already reaped gives -1, not an empty result.
  if (m_pid <= 0) return -1;
  ::kill(m_pid, signal);
  int status = 0;
  const bool ended = WaitUntil(
      Deadline(safetyMs), [&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
      SleepPause{1});
  if (!ended) {
    Stop(SIGKILL);
    return std::nullopt;
  }
  m_pid = -1;
  return ExitStatus(status);
}

// Reading ends only after 1000 ms of silence or at end of file, so a server that is still running
// costs about a second per call.
std::string BoxServerProcess::ErrorText() { return ReadRest(m_stderr, 1000); }

std::string BoxServerProcess::OutputText() { return ReadRest(m_stdout, 1000); }

}  // namespace brenvale::test
