// update --all: every box on the D2XX transport, each updated by a process of its own (the
// link's state is one per process), side by side; then one summary line per box.
#pragma once

#include <string>
#include <vector>

#include "app/cli/console_options.h"
#include "app/cli/console_output.h"

namespace brenvale {

// The command line of the child that updates the box with this serial number.
std::vector<std::string> ChildArguments(const ConsoleOptions& options, const std::string& serial);

// How a child ended: its exit status, or the signal that killed it (then status is kExitFailed).
struct ChildEnd {
  int status = 0;
  int signal = 0;
};

// The summary line of one box: its serial, the child's result (its last line of output on
// success, its first line on failure) and the exit status when not 0; "crashed (signal N)" for
// a child a signal killed.
std::string SummaryLine(const std::string& serial, const ChildEnd& end,
                        const std::string& childOutput);

// Runs the children and prints the summary; the exit status is 0 when every box was updated,
// kExitNoBox when there is none, and otherwise the highest status of a child.
int RunUpdateAll(ConsoleOutput& output, const ConsoleOptions& options);

}  // namespace brenvale
