// update --all: every box on the chosen transports, each updated by a process of its own, side
// by side. The parent finds the boxes without opening any of them, and each child opens only its
// own, so no child disturbs another's box. One line per box as it ends, its failure's
// explanation on standard error under its name, then a summary.
#pragma once

#include <string>
#include <vector>

#include "app/cli/console_options.h"
#include "app/cli/console_output.h"
#include "app/cli/update_children.h"
#include "transport/box_list.h"

namespace brenvale {

// The listing update --all and watch use: every chosen transport, nothing opened, the network at
// the endpoints given with --host only.
ListScope EveryBoxScope(const ConsoleOptions& options);
// Where the options look, as a sentence says it: "D2XX", or "bulk USB, D2XX and TCP (the
// network only at the endpoints given with --host)".
std::string CoveredTransportsText(const ConsoleOptions& options);
// The boxes of the listing that the options cover.
std::vector<BoxListEntry> CoveredBoxes(const ConsoleOptions& options, const BoxList& list);

// The closing line: "3 of 4 boxes updated; d2xx KS3 failed: Flash ROM erase error."
std::string SummaryLine(const std::vector<BoxOutcome>& outcomes);

// Runs the children and prints their lines and the summary. Exit status: 0 when every box was
// updated (or already current), 1 when any was not, kExitNoBox when none was found,
// kExitInterrupted when the user stopped it.
int RunUpdateAll(ConsoleOutput& output, const ConsoleOptions& options);

}  // namespace brenvale
