#include "app/cli/update_all.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "app/cli/exit_status.h"
#include "app/cli/interrupt_guard.h"
#include "platform/printable_text.h"
#include "transport/transport_rows.h"

extern char** environ;

namespace brenvale {

namespace {

// One update process: its pipes until they close, then how it ended.
struct Child {
  BoxOutcome outcome;
  pid_t pid = -1;
  int out = -1;  // read ends of the child's standard output and error
  int err = -1;
};

bool Spawn(Child& child, const std::vector<std::string>& arguments) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int failed = posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (failed != 0) {
    close(out[0]);
    close(err[0]);
    return false;
  }
  child.out = out[0];
  child.err = err[0];
  return true;
}

ChildEnd WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {kExitFailed, 0};
  }
  if (WIFSIGNALED(status)) return {kExitFailed, WTERMSIG(status)};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailed, 0};
}

// Reads what one pipe has; closes it at its end.
void Drain(int& fd, std::string& sink) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    close(fd);
    fd = -1;
  }
}

// Waits for output from the running children; returns the first child whose pipes have both
// closed (it has ended, or is about to), or null when none runs any more.
Child* NextToEnd(std::vector<Child>& children) {
  for (;;) {
    std::vector<pollfd> watched;
    std::vector<std::pair<int*, std::string*>> sinks;
    for (Child& child : children) {
      if (child.pid > 0 && child.out < 0 && child.err < 0) return &child;
      for (auto [fd, sink] : {std::pair{&child.out, &child.outcome.out},
                              std::pair{&child.err, &child.outcome.err}}) {
        if (*fd < 0) continue;
        watched.push_back({*fd, POLLIN, 0});
        sinks.emplace_back(fd, sink);
      }
    }
    if (watched.empty()) return nullptr;
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;  // Ctrl-C reaches the children too; they decide
      return nullptr;
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents != 0) Drain(*sinks[i].first, *sinks[i].second);
    }
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The transports update --all covers: the one named, else all of them (the network only at the
// endpoints given with --host).
ListScope AllScope(const ConsoleOptions& options) {
  ListScope scope;
  scope.probe = false;  // the parent opens no box: a child opens its own, and only its own
  scope.hosts = options.boxes[TransportIndex(*FindTransport("tcp"))];
  return scope;
}

bool Covered(const ConsoleOptions& options, const ListScope& scope, const BoxListEntry& box) {
  if (options.transportGiven && options.transport != nullptr) {
    return box.transport == options.transport->name;
  }
  return box.transport != "tcp" || !scope.hosts.empty();
}

}  // namespace

std::vector<std::string> ChildArguments(const ConsoleOptions& options, const BoxListEntry& box) {
  const TransportRow* row = FindTransport(box.transport);
  std::vector<std::string> arguments{"brenvale-cli", "update"};
  if (!options.file.empty()) arguments.push_back(options.file);
  if (options.address) arguments.insert(arguments.end(), {"--address", std::to_string(*options.address)});
  if (options.format) arguments.insert(arguments.end(), {"--from", FormatWord(*options.format)});
  if (options.force) arguments.push_back("--force");
  if (options.skipCurrent) arguments.push_back("--skip-current");
  arguments.insert(arguments.end(),
                   {"--transport", box.transport, row->boxOption, box.choice, "--quiet"});
  return arguments;
}

std::string OutcomeLine(const BoxOutcome& outcome) {
  const std::string box = PrintableText(outcome.box);
  // A child a signal killed did not stop at the user's word through its own handler: it
  // crashed or was killed, and its last words (if any) say no more than that.
  if (outcome.end.signal != 0) {
    return box + ": crashed (signal " + std::to_string(outcome.end.signal) + ")";
  }
  const auto out = Lines(outcome.out);
  const auto err = Lines(outcome.err);
  if (outcome.end.status == kExitSuccess) return box + ": " + (out.empty() ? "updated" : out.back());
  return box + ": " + (err.empty() ? "failed (exit status " + std::to_string(outcome.end.status) + ")"
                                   : err.front());
}

std::string SummaryLine(const std::vector<BoxOutcome>& outcomes) {
  std::size_t updated = 0;
  std::string failures;
  for (const BoxOutcome& outcome : outcomes) {
    if (outcome.end.status == kExitSuccess && outcome.end.signal == 0) {
      ++updated;
      continue;
    }
    // "d2xx KS3: Flash ROM erase error." becomes "d2xx KS3 failed: Flash ROM erase error."
    const std::string line = OutcomeLine(outcome);
    const std::string what = line.substr(line.find(": ") + 2);
    failures += "; " + PrintableText(outcome.box) +
                (outcome.end.signal != 0 ? " " + what : " failed: " + what);
  }
  return std::to_string(updated) + " of " + std::to_string(outcomes.size()) +
         (outcomes.size() == 1 ? " box" : " boxes") + " updated" + failures;
}

int RunUpdateAll(ConsoleOutput& output, const ConsoleOptions& options) {
  const ListScope scope = AllScope(options);
  const BoxList list = ListBoxes(scope, options.transportGiven ? options.transport : nullptr);
  for (const std::string& problem : list.problems) output.Log(1, PrintableText(problem));
  // From here the children use the boxes: a signal no longer ends this process at once, which
  // waits for them and reports what became of each box.
  InterruptGuard::SetBoxInUse();
  std::vector<Child> children;
  std::vector<BoxOutcome> outcomes;
  // Every child starts before any is waited on, so the boxes are updated side by side.
  for (const BoxListEntry& box : list.boxes) {
    if (!Covered(options, scope, box)) continue;
    Child child;
    child.outcome.box = box.transport + " " + box.choice;
    if (!Spawn(child, ChildArguments(options, box))) {
      child.outcome.end = {kExitFailed, 0};
      child.outcome.err = "could not start an update process\n";
      output.Result(OutcomeLine(child.outcome));
      outcomes.push_back(child.outcome);
      continue;
    }
    output.Log(1, "updating " + PrintableText(child.outcome.box) + " in process " +
                      std::to_string(child.pid));
    children.push_back(std::move(child));
  }
  if (children.empty() && outcomes.empty()) {
    output.Error("no box found (looked on " + TransportTitlesInOrder() +
                 "; the network only at the endpoints given with --host); run brenvale-cli list");
    return kExitNoBox;
  }
  // One line per box as it ends, and a failure's explanation under the box's name.
  for (Child* child = NextToEnd(children); child != nullptr; child = NextToEnd(children)) {
    child->outcome.end = WaitFor(child->pid);
    child->pid = -1;
    output.Result(OutcomeLine(child->outcome));
    const auto err = Lines(child->outcome.err);
    if (child->outcome.end.status != kExitSuccess && err.size() > 1) {
      std::string explanation = PrintableText(child->outcome.box) + ":\n";
      for (const std::string& line : err) explanation += "  " + line + "\n";
      output.Error(explanation);
    }
    outcomes.push_back(child->outcome);
  }
  output.Result(SummaryLine(outcomes));
  if (InterruptGuard::SignalCount() > 0) return kExitInterrupted;
  for (const BoxOutcome& outcome : outcomes) {
    if (outcome.end.status != kExitSuccess || outcome.end.signal != 0) return kExitFailed;
  }
  return kExitSuccess;
}

}  // namespace brenvale
