// update --all: every box on the chosen transports, each updated by a process of its own (the
// link's state is one per process), side by side. The parent finds the boxes without opening any
// of them, and each child opens only its own, so no child disturbs another's box. One line per
// box as it ends, its failure's explanation on standard error under its name, then a summary.
#pragma once

#include <string>
#include <vector>

#include "app/cli/console_options.h"
#include "app/cli/console_output.h"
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

// The line of one box as it ends: "d2xx KS1: Completed.", "d2xx KS2: Flash ROM erase error.",
// "d2xx KS4: crashed (signal 11)".
std::string OutcomeLine(const BoxOutcome& outcome);

// The closing line: "3 of 4 boxes updated; d2xx KS3 failed: Flash ROM erase error."
std::string SummaryLine(const std::vector<BoxOutcome>& outcomes);

// Runs the children and prints their lines and the summary. Exit status: 0 when every box was
// updated (or already current), 1 when any was not, kExitNoBox when none was found,
// kExitInterrupted when the user stopped it.
int RunUpdateAll(ConsoleOutput& output, const ConsoleOptions& options);

}  // namespace brenvale
