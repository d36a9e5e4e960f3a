#include "app/cli/update_all.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "app/cli/exit_status.h"
#include "app/cli/interrupt_guard.h"
#include "platform/printable_text.h"
#include "transport/box_list.h"

extern char** environ;

namespace brenvale {

namespace {

struct Child {
  std::string serial;
  pid_t pid = -1;
  int output = -1;  // read end of the child's standard output and error
  std::string text;
  ChildEnd end;
};

bool Spawn(Child& child, const std::vector<std::string>& arguments) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, channel[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int failed = posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(channel[1]);
  if (failed != 0) {
    close(channel[0]);
    return false;
  }
  child.output = channel[0];
  return true;
}

// Collects every child's output until all have closed it (they run side by side meanwhile).
void CollectOutput(std::vector<Child>& children) {
  for (;;) {
    std::vector<pollfd> open;
    std::vector<Child*> owners;
    for (Child& child : children) {
      if (child.output < 0) continue;
      open.push_back({child.output, POLLIN, 0});
      owners.push_back(&child);
    }
    if (open.empty()) return;
    if (poll(open.data(), open.size(), -1) < 0) {
      if (errno == EINTR) continue;  // Ctrl-C reaches the children too; they decide
      return;
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (open[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(open[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        owners[i]->text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(owners[i]->output);
        owners[i]->output = -1;
      }
    }
  }
}

ChildEnd WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {kExitFailed, 0};
  }
  if (WIFSIGNALED(status)) return {kExitFailed, WTERMSIG(status)};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed, 0};
}

}  // namespace

std::vector<std::string> ChildArguments(const ConsoleOptions& options, const std::string& serial) {
  std::vector<std::string> arguments{"brenvale-cli", "update"};
  if (!options.file.empty()) arguments.push_back(options.file);
  if (options.address) arguments.insert(arguments.end(), {"--address", std::to_string(*options.address)});
  if (options.format) {
    arguments.insert(arguments.end(), {"--from", FormatWord(*options.format)});
  }
  if (options.force) arguments.push_back("--force");
  if (options.skipCurrent) arguments.push_back("--skip-current");
  arguments.insert(arguments.end(), {"--transport", "d2xx", "--serial", serial, "--quiet"});
  return arguments;
}

std::string SummaryLine(const std::string& serial, const ChildEnd& end,
                        const std::string& childOutput) {
  const std::string box = PrintableText(serial);
  // A child killed by a signal was not stopped by the user through its own handler: it crashed
  // or was killed, and its last words (if any) say no more than that.
  if (end.signal != 0) return box + ": crashed (signal " + std::to_string(end.signal) + ")";
  std::vector<std::string> lines;
  std::istringstream stream(childOutput);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::string result = lines.empty() ? "(no output)" : end.status == 0 ? lines.back() : lines.front();
  std::string summary = box + ": " + result;
  if (end.status != 0) summary += " (exit status " + std::to_string(end.status) + ")";
  return summary;
}

int RunUpdateAll(ConsoleOutput& output, const ConsoleOptions& options) {
  BoxList list;
  ListD2xxBoxes(list);
  for (const std::string& problem : list.problems) output.Error(problem);
  if (list.boxes.empty()) {
    output.Error("no box is attached on the d2xx transport; run brenvale-cli list");
    return kExitNoBox;
  }
  // From here the children use the boxes: a signal no longer ends this process at once, which
  // waits for them and reports what became of each box.
  InterruptGuard::SetBoxInUse();
  std::vector<Child> children;
  std::vector<std::string> summaries;
  int worst = kExitSuccess;
  for (const BoxListEntry& box : list.boxes) {
    if (box.state == BoxState::kHeld) {
      summaries.push_back(PrintableText(box.serial) + ": held by another program; not updated");
      worst = std::max<int>(worst, kExitNoBox);
      continue;
    }
    Child child;
    child.serial = box.serial;
    if (!Spawn(child, ChildArguments(options, box.serial))) {
      summaries.push_back(PrintableText(box.serial) + ": could not start an update process");
      worst = std::max<int>(worst, kExitFailed);
      continue;
    }
    output.Status("updating " + PrintableText(box.serial) + " (process " +
                  std::to_string(child.pid) + ")");
    children.push_back(std::move(child));
  }
  CollectOutput(children);
  for (Child& child : children) {
    child.end = WaitFor(child.pid);
    worst = std::max(worst, child.end.status);
    summaries.push_back(SummaryLine(child.serial, child.end, child.text));
  }
  for (const std::string& summary : summaries) output.Result(summary);
  return worst;
}

}  // namespace brenvale
