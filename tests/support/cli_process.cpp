/*
 * Starts a program with posix_spawn, with its standard output and error on two pipes, and collects
 * both into a CliResult while it runs. ReadSome is the single reading step: one poll of both
 * pipes, appending what came and closing a pipe at its end. WaitFor and Finish repeat that step
 * under a deadline until the text appears or both pipes close. Finish then polls waitpid until the
 * process ends, records the status and clears the pid, so the destructor kills and reaps only a
 * process that was not waited for. RunCli constructs a process and calls Finish on it.
 */
#include "tests/support/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/deadline.h"
#include "platform/wait.h"

// The process's own environment, the base onto which the overrides are merged.
extern char** environ;

namespace brenvale::test {

namespace {

// A safety limit only: a run that hangs fails instead of blocking the suite.
constexpr std::uint32_t kSafetyLimitMs = 60000;

// Keeps each inherited entry unless an override begins with the same name followed by '=', then
// appends every override at the end. With PATH=/bin inherited and the override PATH=/x, only
// PATH=/x is passed. An inherited entry with no '=' uses its whole text as the name.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    // rfind with start position 0 checks for a prefix only.
    for (const std::string& override : overrides) replaced |= override.rfind(name + "=", 0) == 0;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

// The pointers point into texts, so texts must outlive them and keep its size; the trailing null
// ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

CliProcess::CliProcess(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment) {
  // argv[0] is the program path itself.
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = MergedEnvironment(environment);
  int out[2];
  int err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child new
  // descriptors 1 and 2 without that flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The program starts with no signal blocked and the ones the tests send at their default, as
  // from a shell, whatever the test runner blocked or ignored: what it does with them is its own.
  // It leads a process group of its own, as a shell pipeline does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signalNumber);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Process group 0 makes the child's group id equal to its own pid, which is what lets
  // SignalGroup address -m_pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const auto argv = Pointers(args);
  const auto envp = Pointers(env);
  const int failed =
      posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copies of the write ends, so each pipe reports end of file once the
  // child has closed its own.
  close(out[1]);
  close(err[1]);
  m_out = out[0];
  m_err = err[0];
  // The read ends are kept even on failure so the destructor closes them; m_pid becomes -1 so the
  // destructor neither kills nor waits.
  if (failed != 0) {
    m_pid = -1;
    throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(failed));
  }
}

CliProcess::~CliProcess() {
  // A process still running is killed and reaped, so no zombie is left by a test that did not call
  // Finish.
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) close(m_out);
  if (m_err >= 0) close(m_err);
}

bool CliProcess::ReadSome(int waitMs) {
  // A closed pipe's entry holds fd -1, which poll ignores, so the same array serves every state.
  pollfd entries[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
  std::string* sinks[2] = {&m_result.out, &m_result.err};
  int* fds[2] = {&m_out, &m_err};
  if (m_out < 0 && m_err < 0) return false;
  // Returns false when poll fails for a reason other than an interruption; an interrupted poll
  // goes on to the loop below.
  if (poll(entries, 2, waitMs) < 0 && errno != EINTR) return false;
  for (int i = 0; i < 2; ++i) {
    if (*fds[i] < 0 || entries[i].revents == 0) continue;
    char buffer[4096];
    // One read of at most 4096 bytes per ready pipe per call; a read of 0 (end of file, or a
    // hang-up) or an error closes that pipe and marks it -1.
    const ssize_t n = read(*fds[i], buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else {
      close(*fds[i]);
      *fds[i] = -1;
    }
  }
  return m_out >= 0 || m_err >= 0;
}

bool CliProcess::WaitFor(const std::string& text, const std::string& stream, int times) {
  // Any stream name other than "out" means standard error.
  const std::string& sink = stream == "out" ? m_result.out : m_result.err;
  const auto found = [&] {
    int count = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto at = sink.find(text); at != std::string::npos; at = sink.find(text, at + 1)) ++count;
    return count >= times;
  };
  // open stays true until ReadSome reports both pipes closed, which ends the wait even if the text
  // never came; the final found() gives the answer either way.
  bool open = true;
  WaitUntil(
      Deadline(kSafetyLimitMs), [&] { return found() || !open; },
      [&](std::uint32_t remainingMs) { open = ReadSome(static_cast<int>(remainingMs)); });
  return found();
}

bool CliProcess::WaitForOut(const std::string& text, int times) { return WaitFor(text, "out", times); }
bool CliProcess::WaitForErr(const std::string& text, int times) { return WaitFor(text, "err", times); }

void CliProcess::Signal(int signal) { kill(m_pid, signal); }

// A negative pid addresses the process group whose id is m_pid, which the spawn made equal to the
// child's pid.
void CliProcess::SignalGroup(int signal) { kill(-m_pid, signal); }

// Both are marked -1 so ReadSome and the destructor no longer touch them.
void CliProcess::CloseOutput() {
  for (int* fd : {&m_out, &m_err}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

CliResult CliProcess::Finish() {
  bool open = true;
  // First drains both pipes to their end, so all output is captured before the status is taken.
  WaitUntil(Deadline(kSafetyLimitMs), [&] { return !open; },
            [&](std::uint32_t remainingMs) { open = ReadSome(static_cast<int>(remainingMs)); });
  // The output may be closed long before the end (CloseOutput): the wait has its own limit.
  int status = 0;
  // waitpid with WNOHANG is polled under its own safety limit; with no pid the wait is skipped and
  // the status is left as it was.
  const bool ended = m_pid > 0 && WaitUntil(
      Deadline(kSafetyLimitMs), [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; },
      SleepPause{20});
  if (ended) {
    // A process ended by a signal gives -1. One still running at the limit keeps its pid, so the
    // destructor kills it.
    m_result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
  }
  return m_result;
}

CliResult RunCli(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment) {
  CliProcess process(program, arguments, environment);
  return process.Finish();
}

}  // namespace brenvale::test
