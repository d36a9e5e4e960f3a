#include "app/cli/update_all.h"

#include <string>
#include <string_view>

#include "app/cli/exit_status.h"
#include "app/cli/interrupt_guard.h"
#include "platform/printable_text.h"
#include "transport/transport_rows.h"

namespace brenvale {

ListScope EveryBoxScope(const ConsoleOptions& options) {
  ListScope scope;
  scope.probe = false;  // the parent opens no box: a child opens its own, and only its own
  scope.hosts = options.boxes[TransportIndex(*FindTransport("tcp"))];
  scope.namedHostsOnly = true;
  return scope;
}

std::string CoveredTransportsText(const ConsoleOptions& options) {
  constexpr char kNetworkNote[] = " (the network only at the endpoints given with --host)";
  if (options.transportGiven && options.transport != nullptr) {
    return options.transport->title +
           std::string(std::string_view(options.transport->name) == "tcp" ? kNetworkNote : "");
  }
  return TransportTitlesInOrder() + kNetworkNote;
}

std::vector<BoxListEntry> CoveredBoxes(const ConsoleOptions& options, const BoxList& list) {
  const bool networkNamed = !options.boxes[TransportIndex(*FindTransport("tcp"))].empty();
  std::vector<BoxListEntry> covered;
  for (const BoxListEntry& box : list.boxes) {
    const bool chosen = options.transportGiven && options.transport != nullptr
                            ? box.transport == options.transport->name
                            : box.transport != "tcp" || networkNamed;
    if (chosen) covered.push_back(box);
  }
  return covered;
}

std::string SummaryLine(const std::vector<BoxOutcome>& outcomes) {
  std::size_t updated = 0;
  std::string failures;
  for (const BoxOutcome& outcome : outcomes) {
    if (Succeeded(outcome)) {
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
  const BoxList list =
      ListBoxes(EveryBoxScope(options), options.transportGiven ? options.transport : nullptr);
  for (const std::string& problem : list.problems) output.Log(1, PrintableText(problem));
  const std::vector<BoxListEntry> boxes = CoveredBoxes(options, list);
  if (boxes.empty()) {
    output.Error("no box found on " + CoveredTransportsText(options) + "; run brenvale-cli list");
    return kExitNoBox;
  }
  // From here the children use the boxes: a signal no longer ends this process at once, which
  // waits for them and reports what became of each box.
  InterruptGuard::SetBoxInUse();
  UpdateChildren children([&output](const std::string& box, const std::string& line) {
    output.Log(1, ChildStatusLine(box, line));
  });
  std::vector<BoxOutcome> outcomes;
  const auto report = [&](const BoxOutcome& outcome) {
    output.Result(OutcomeLine(outcome));
    if (const std::string explanation = OutcomeExplanation(outcome); !explanation.empty()) {
      output.Error(explanation);
    }
    outcomes.push_back(outcome);
  };
  // Every child starts before any is waited on, so the boxes are updated side by side.
  for (const BoxListEntry& box : boxes) {
    BoxOutcome failed;
    if (!children.Start(options, box, failed)) report(failed);
  }
  // One line per box as it ends.
  while (children.Running() > 0) {
    for (const BoxOutcome& outcome : children.Collect(-1)) report(outcome);
  }
  output.Result(SummaryLine(outcomes));
  if (InterruptGuard::SignalCount() > 0) return kExitInterrupted;
  for (const BoxOutcome& outcome : outcomes) {
    if (!Succeeded(outcome)) return kExitFailed;
  }
  return kExitSuccess;
}

}  // namespace brenvale
