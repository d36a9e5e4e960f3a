/*
 * Starts the brenvale-usbbox gadget and other programs as forked children and collects their
 * results. UsbBoxProcess sends the child's output to a file under /tmp. Its constructor polls that
 * file and sysfs until the host has configured the device. Stop then ends the child, and only
 * after that does Flash find the file the child wrote. RunProgram reads its child's output through
 * a pipe and hands each line to a callback as it arrives. Both end their child through Reap.
 */
#include "tests/usb_emulated/guest_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/deadline.h"
#include "platform/wait.h"

namespace brenvale::test {

namespace {

constexpr std::uint32_t kEnableLimitMs = 30000;
constexpr std::uint32_t kStopLimitMs = 10000;
constexpr std::uint32_t kPollMs = 20;

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The pointers point into the strings of args, so args must outlive the result and stay unchanged.
// The closing nullptr is the terminator that execv requires.
std::vector<char*> ArgumentVector(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Waits for the child's end within limitMs; kills it when it does not end. Returns the exit
// status, or -1 after a kill or a death by signal.
int Reap(pid_t pid, std::uint32_t limitMs) {
  int status = 0;
  // Polls waitpid with WNOHANG every kPollMs until the deadline passes.
  const bool ended = WaitUntil(
      Deadline(limitMs), [&] { return waitpid(pid, &status, WNOHANG) == pid; },
      SleepPause{kPollMs});
  if (!ended) {
    kill(pid, SIGKILL);
    // The blocking wait after SIGKILL collects the killed child, so no zombie is left.
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The gadget prints "enabled" while the host's SET_CONFIGURATION is still in flight; the host
// has the device configured once the interface of configuration 1 is registered.
bool HostConfigured(const std::string& udc) {
  if (!udc.starts_with("dummy_udc.")) return true;  // another controller: nothing to look at
  const std::string device = HostPortOf(udc);
  // For example, a device at "1-1" is configured once "/sys/bus/usb/devices/1-1/1-1:1.0" exists.
  return !device.empty() &&
         std::filesystem::exists("/sys/bus/usb/devices/" + device + "/" + device + ":1.0");
}

}  // namespace

// A dummy_udc.N gadget is seen by dummy_hcd.N's root hub, at port 1.
std::string HostPortOf(const std::string& udc) {
  const std::string prefix = "dummy_udc.";
  if (!udc.starts_with(prefix)) return {};
  const std::filesystem::path host =
      "/sys/devices/platform/dummy_hcd." + udc.substr(prefix.size());
  std::error_code error;
  // This is the error_code overload, so a missing dummy_hcd folder ends the loop with an empty
  // result instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(host, error)) {
    const std::string name = entry.path().filename().string();
    // For example, a root hub entry "usb3" gives "3-1".
    if (name.starts_with("usb")) return name.substr(3) + "-1";
  }
  return {};
}

std::string ProgramFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

UsbBoxProcess::UsbBoxProcess(const std::string& name, const std::string& udc,
                             std::vector<std::string> options)
    : m_name(name), m_prefix("/tmp/usbbox-" + name) {
  std::vector<std::string> args = {ProgramFolder() + "/brenvale-usbbox", "--name", name, "--udc",
                                   udc, "--flash-out", m_prefix + ".flash"};
  args.insert(args.end(), options.begin(), options.end());
  // Removing the old file keeps Flash() empty until this run's child writes a new one at its end.
  std::filesystem::remove(m_prefix + ".flash");
  const std::string output = m_prefix + ".out";
  m_pid = fork();
  if (m_pid == 0) {
    // O_TRUNC clears an earlier run's output, so the search for "enabled" cannot match stale text.
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    std::vector<char*> argv = ArgumentVector(args);
    execv(argv[0], argv.data());
    // The child exits with 127 when execv fails.
    _exit(127);
  }
  // Both waits share one deadline, so the host check gets only the time the "enabled" wait left
  // over.
  const Deadline deadline(kEnableLimitMs);
  m_enabled = WaitUntil(
      deadline, [&] { return Output().find("enabled\n") != std::string::npos; },
      SleepPause{kPollMs}) &&
      WaitUntil(deadline, [&] { return HostConfigured(udc); }, SleepPause{kPollMs});
}

UsbBoxProcess::~UsbBoxProcess() { Stop(); }

void UsbBoxProcess::Unplug() const {
  std::ofstream udc("/sys/kernel/config/usb_gadget/" + m_name + "/UDC");
  udc << "\n";
}

void UsbBoxProcess::MissPackets() const { kill(m_pid, SIGUSR1); }

int UsbBoxProcess::Stop() {
  // m_pid is -1 after a stop, so a second Stop, or the destructor's, returns -1 without sending a
  // signal.
  if (m_pid <= 0) return -1;
  kill(m_pid, SIGTERM);
  const int status = Reap(m_pid, kStopLimitMs);
  m_pid = -1;
  return status;
}

std::vector<std::uint8_t> UsbBoxProcess::Flash() const {
  const std::string bytes = ReadWholeFile(m_prefix + ".flash");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string UsbBoxProcess::Output() const { return ReadWholeFile(m_prefix + ".out"); }

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::uint32_t limitMs,
                      const std::function<void(const std::string&)>& onLine, pid_t* started) {
  int pipeFds[2];
  // A failed pipe returns the default run with status -1. dup2 clears O_CLOEXEC on its copies, so
  // stdout and stderr survive execv while the original pipe ends close.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  std::vector<std::string> command = {program};
  command.insert(command.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    std::vector<char*> argv = ArgumentVector(command);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (started != nullptr) *started = pid;
  // The parent closes its write end so that read returns 0 once the child's copies are closed.
  close(pipeFds[1]);
  ProgramRun run;
  std::string pending;
  const Deadline deadline(limitMs);
  bool open = true;
  // Lines are handed on as they come, so that a caller can act in the middle of a run.
  WaitUntil(
      deadline, [&] { return !open; },
      [&](std::uint32_t remainingMs) {
        pollfd watched{pipeFds[0], POLLIN, 0};
        // On a timeout or error the step just returns, and WaitUntil checks the deadline again.
        if (poll(&watched, 1, static_cast<int>(remainingMs)) <= 0) return;
        char chunk[512];
        const ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got <= 0) {
          open = false;
          return;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        // For example, pending "ab\ncd" yields the line "ab" and leaves "cd" waiting for more
        // input.
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
          run.lines.push_back(pending.substr(0, end));
          pending.erase(0, end + 1);
          if (onLine) onLine(run.lines.back());
        }
      });
  // A last line without a newline is still kept.
  if (!pending.empty()) run.lines.push_back(pending);
  close(pipeFds[0]);
  // If the pipe is still open, the deadline has passed: a limit of 0 checks once and then kills
  // the child. After end of input the child gets kStopLimitMs to exit.
  run.status = Reap(pid, open ? 0 : kStopLimitMs);
  return run;
}

}  // namespace brenvale::test
