/*
 * Runs one child update process per box side by side, capturing each child's standard output and
 * error through pipes, and turns every ended child into a BoxOutcome. Start spawns this same
 * executable with the command line ChildArguments builds and keeps the pipes' read ends. Collect
 * alternates two steps. ReadAvailable polls and drains the open pipes and hands each complete
 * output line to the listener. ReapClosed waits for the children whose two pipes have both closed.
 * OutcomeLine and OutcomeExplanation then sum up the captured text of an ended box.
 */
#include "app/cli/update_children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "app/cli/exit_status.h"
#include "platform/printable_text.h"
#include "transport/transport_rows.h"

// Handed to posix_spawn so each child gets this process's environment.
extern char** environ;

namespace brenvale {

namespace {

// Retries waitpid while a signal interrupts it; any other failure reports kExitFailed with no
// signal, and a signal death reports kExitFailed with the signal's number.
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
  // One read per call: Drain runs only after poll marked the pipe, so it does not block.
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || errno != EINTR) {
    close(fd);
    fd = -1;
  }
}

// Splits on newlines and drops empty lines, so "a\n\nb" gives {"a", "b"}; a last line without a
// newline is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

// The child gets the parent's update options, then its box, named by the transport's own option
// word followed by box.choice.
std::vector<std::string> ChildArguments(const ConsoleOptions& options, const BoxListEntry& box) {
  const TransportRow* row = FindTransport(box.transport);
  std::vector<std::string> arguments{"brenvale-cli", "update"};
  if (!options.file.empty()) arguments.push_back(options.file);
  if (options.address) arguments.insert(arguments.end(), {"--address", std::to_string(*options.address)});
  if (options.format) arguments.insert(arguments.end(), {"--from", FormatWord(*options.format)});
  if (options.force) arguments.push_back("--force");
  if (options.skipCurrent) arguments.push_back("--skip-current");
  if (!options.report.empty()) arguments.insert(arguments.end(), {"--report", options.report});
  // Not quiet: the status texts come on standard output, for the parent to pass on (-v).
  arguments.insert(arguments.end(), {"--transport", box.transport, row->boxOption, box.choice});
  return arguments;
}

std::string BoxName(const BoxListEntry& box) { return box.transport + " " + box.choice; }

// A child killed by a signal never counts as a success, whatever its status.
bool Succeeded(const BoxOutcome& outcome) {
  return outcome.end.status == kExitSuccess && outcome.end.signal == 0;
}

std::string ChildStatusLine(const std::string& box, const std::string& line) {
  // Appended piece by piece: "[" + std::string + ... makes GCC 12 warn falsely (-Wrestrict).
  std::string text = "[";
  text.append(PrintableText(box)).append("] ").append(PrintableText(line));
  return text;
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
  // On success the summary is the last non-empty output line; on failure it is the first non-empty
  // error line, or, with no error text and status 3, "box: failed (exit status 3)".
  if (outcome.end.status == kExitSuccess) return box + ": " + (out.empty() ? "updated" : out.back());
  return box + ": " + (err.empty() ? "failed (exit status " + std::to_string(outcome.end.status) + ")"
                                   : err.front());
}

std::string OutcomeExplanation(const BoxOutcome& outcome) {
  const auto err = Lines(outcome.err);
  // A single error line is already the summary line, so an explanation appears only with two or
  // more, each indented by two spaces under the box's name.
  if (Succeeded(outcome) || err.size() < 2) return {};
  std::string explanation = PrintableText(outcome.box) + ":\n";
  for (const std::string& line : err) explanation += "  " + line + "\n";
  return explanation;
}

UpdateChildren::~UpdateChildren() {
  // Children still running when their parent goes are left to finish their boxes.
  for (Child& child : m_children) {
    if (child.out >= 0) close(child.out);
    if (child.err >= 0) close(child.err);
  }
}

bool UpdateChildren::Start(const ConsoleOptions& options, const BoxListEntry& box,
                           BoxOutcome& failed) {
  Child child;
  child.outcome.box = BoxName(box);
  int out[2];
  int err[2];
  // Close-on-exec keeps these ends out of children started later, so a sibling holding a write end
  // cannot delay this child's end of file; the dup2 onto 1 and 2 gives the child copies without
  // that flag.
  bool started = pipe2(out, O_CLOEXEC) == 0;
  if (started && pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    started = false;
  }
  if (started) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const std::vector<std::string> arguments = ChildArguments(options, box);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The stop signals stay blocked until the child has its handlers (InterruptGuard), so a
    // Ctrl-C to the group cannot kill it half-started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
    posix_spawnattr_setsigmask(&attributes, &stopSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    // /proc/self/exe is the running executable, so the child is the same program this process is.
    started =
        posix_spawn(&child.pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends close whether or not the spawn worked, leaving the child as the only
    // writer so its exit shows as end of file.
    close(out[1]);
    close(err[1]);
    if (!started) {
      close(out[0]);
      close(err[0]);
    }
  }
  // The failure outcome carries the box's name and a single error line, which OutcomeLine then
  // shows as the box's message.
  if (!started) {
    failed = child.outcome;
    failed.end = {kExitFailed, 0};
    failed.err = "could not start an update process\n";
    return false;
  }
  child.out = out[0];
  child.err = err[0];
  m_children.push_back(std::move(child));
  return true;
}

std::vector<BoxOutcome> UpdateChildren::ReapClosed() {
  std::vector<BoxOutcome> ended;
  for (auto child = m_children.begin(); child != m_children.end();) {
    // A child with either pipe still open is left for a later round.
    if (child->out >= 0 || child->err >= 0) {
      ++child;
      continue;
    }
    // Both pipes closed: the child has ended, or is about to.
    child->outcome.end = WaitFor(child->pid);
    ended.push_back(child->outcome);
    // erase returns the next child, so the loop goes on without skipping one.
    child = m_children.erase(child);
  }
  return ended;
}

bool UpdateChildren::ReadAvailable(int timeoutMs) {
  std::vector<pollfd> watched;
  // sinks runs parallel to watched: entry i holds the descriptor and buffer of pollfd i.
  std::vector<std::pair<int*, std::string*>> sinks;
  for (Child& child : m_children) {
    for (auto [fd, sink] : {std::pair{&child.out, &child.outcome.out},
                            std::pair{&child.err, &child.outcome.err}}) {
      if (*fd < 0) continue;
      watched.push_back({*fd, POLLIN, 0});
      sinks.emplace_back(fd, sink);
    }
  }
  // poll gives 0 on a timeout and -1 on a signal; both return false with nothing read.
  if (poll(watched.data(), watched.size(), timeoutMs) <= 0) return false;  // time, or a signal
  for (std::size_t i = 0; i < watched.size(); ++i) {
    // Any revents, a hang-up or error included, leads to a read that either takes data or closes
    // the pipe.
    if (watched[i].revents != 0) Drain(*sinks[i].first, *sinks[i].second);
  }
  for (Child& child : m_children) PassOnLines(child.outcome.box, child.linesPassed, child.outcome.out);
  return true;
}

void UpdateChildren::PassOnLines(const std::string& box, std::size_t& passed,
                                 const std::string& out) const {
  if (!m_listener) return;
  // passed is the offset of the first byte the listener has not had: with "abc\n\nde" from 0,
  // "abc" is passed, the empty line is skipped, passed becomes 5 and "de" waits for its newline.
  for (auto end = out.find('\n', passed); end != std::string::npos; end = out.find('\n', passed)) {
    if (end > passed) m_listener(box, out.substr(passed, end - passed));
    passed = end + 1;
  }
}

// Children that ended earlier are returned before any new wait. A limited wait makes one read
// round, and an unlimited one (-1) loops until a child ends or poll reports a signal.
std::vector<BoxOutcome> UpdateChildren::Collect(int timeoutMs) {
  for (;;) {
    std::vector<BoxOutcome> ended = ReapClosed();
    if (!ended.empty() || m_children.empty()) return ended;
    const bool read = ReadAvailable(timeoutMs);
    ended = ReapClosed();
    // A wait without a limit goes on until a child ends, or a signal comes.
    if (!ended.empty() || timeoutMs >= 0 || !read) return ended;
  }
}

void UpdateChildren::SignalAll(int signal) const {
  // kill's result is not looked at: a child that has already exited but is not yet reaped just
  // takes no signal.
  for (const Child& child : m_children) kill(child.pid, signal);
}

}  // namespace brenvale
