// Update processes, one per box, run side by side: the link's state is one per process, so
// every box needs a brenvale-cli of its own. update --all and watch start them and collect what
// became of each box as it ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "app/cli/console_options.h"
#include "transport/box_list.h"

namespace brenvale {

// The command line of the child that updates box.
std::vector<std::string> ChildArguments(const ConsoleOptions& options, const BoxListEntry& box);

// How a child ended: its exit status, or the signal that killed it (then status is kExitFailed).
struct ChildEnd {
  int status = 0;
  int signal = 0;
};

// What became of one box: its child's end and the lines it wrote.
struct BoxOutcome {
  std::string box;  // "d2xx KS1", "winusb 1-2.3", "tcp 10.0.0.7:50000"
  ChildEnd end;
  std::string out;  // the child's standard output (with --quiet: its result)
  std::string err;  // its standard error: a failure's message and explanation
};

// "d2xx KS1": how the lines name a box.
std::string BoxName(const BoxListEntry& box);

// A child's status line as -v passes it on: "[d2xx KS1] Erasing Flash.".
std::string ChildStatusLine(const std::string& box, const std::string& line);

// The line of one box as it ends: "d2xx KS1: Completed.", "d2xx KS2: Flash ROM erase error.",
// "d2xx KS4: crashed (signal 11)".
std::string OutcomeLine(const BoxOutcome& outcome);
// Whether the box's update succeeded (updated, or already current).
bool Succeeded(const BoxOutcome& outcome);
// A failed box's explanation under its name, as standard error shows it; empty when none.
std::string OutcomeExplanation(const BoxOutcome& outcome);

class UpdateChildren {
 public:
  // Told each line a child writes on its standard output (its status texts), as it comes.
  using LineListener = std::function<void(const std::string& box, const std::string& line)>;

  UpdateChildren() = default;
  explicit UpdateChildren(LineListener listener) : m_listener(std::move(listener)) {}
  ~UpdateChildren();
  UpdateChildren(const UpdateChildren&) = delete;
  UpdateChildren& operator=(const UpdateChildren&) = delete;

  // Starts the update of box; false (with the outcome noted in failed) when no process could be
  // started.
  bool Start(const ConsoleOptions& options, const BoxListEntry& box, BoxOutcome& failed);
  std::size_t Running() const { return m_children.size(); }
  // Waits up to timeoutMs (-1: until one ends) for the children's output and ends; returns the
  // outcomes of those that ended. A signal cuts the wait short.
  std::vector<BoxOutcome> Collect(int timeoutMs);
  // Sends signal to every running child.
  void SignalAll(int signal) const;

 private:
  struct Child {
    BoxOutcome outcome;
    pid_t pid = -1;
    int out = -1;  // read ends of the child's standard output and error
    int err = -1;
    std::size_t linesPassed = 0;  // how much of its output the listener has had
  };
  std::vector<BoxOutcome> ReapClosed();
  bool ReadAvailable(int timeoutMs);
  void PassOnLines(const std::string& box, std::size_t& passed, const std::string& out) const;

  LineListener m_listener;
  std::vector<Child> m_children;
};

}  // namespace brenvale
