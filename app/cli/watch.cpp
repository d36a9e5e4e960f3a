#include "app/cli/watch.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "app/cli/exit_status.h"
#include "app/cli/interrupt_guard.h"
#include "app/cli/update_all.h"
#include "app/cli/update_children.h"
#include "platform/printable_text.h"
#include "transport/transport_rows.h"

namespace brenvale {

namespace {

using Clock = std::chrono::steady_clock;

enum class Stage { kWaiting, kRunning, kDone };

struct Tracked {
  BoxListEntry box;
  Stage stage = Stage::kWaiting;
};

// The station's state: every box seen and not yet gone, and the counts the status line shows.
class Station {
 public:
  Station(ConsoleOutput& output, const ConsoleOptions& options)
      : m_output(output),
        m_options(options),
        m_terminal(isatty(STDOUT_FILENO) == 1),
        m_children([&output](const std::string& box, const std::string& line) {
          output.Log(1, ChildStatusLine(box, line));
        }) {
    if (m_terminal) {
      m_output.SetLineBreaker([](void* self) { static_cast<Station*>(self)->ClearStatus(); }, this);
    }
  }
  ~Station() { m_output.SetLineBreaker(nullptr, nullptr); }

  int Run();

 private:
  void Look();             // lists the boxes: new ones wait for a job, gone ones are forgotten
  void StartWaiting();     // starts the waiting boxes, as many as --jobs allows
  void Collect(int timeoutMs);
  void Report(const BoxOutcome& outcome);
  void HandleSignals();
  void DrawStatus();
  void ClearStatus();

  ConsoleOutput& m_output;
  const ConsoleOptions& m_options;
  const bool m_terminal;
  bool m_statusShown = false;
  UpdateChildren m_children;
  std::map<std::string, Tracked> m_boxes;  // by BoxName
  std::set<std::string> m_problems;        // listing problems already logged
  unsigned m_updated = 0;
  unsigned m_failed = 0;
  int m_signalsSeen = 0;
};

void Station::Look() {
  const BoxList list =
      ListBoxes(EveryBoxScope(m_options), m_options.transportGiven ? m_options.transport : nullptr);
  for (const std::string& problem : list.problems) {
    if (m_problems.insert(problem).second) m_output.Log(1, PrintableText(problem));
  }
  std::set<std::string> present;
  for (const BoxListEntry& box : CoveredBoxes(m_options, list)) {
    const std::string name = BoxName(box);
    present.insert(name);
    if (m_boxes.emplace(name, Tracked{box, Stage::kWaiting}).second) {
      m_output.Log(1, "box " + PrintableText(name) + " appeared");
    }
  }
  // A box that went is forgotten once its update (if any) has ended: when it comes back it is a
  // box to update again.
  for (auto entry = m_boxes.begin(); entry != m_boxes.end();) {
    const bool gone = present.count(entry->first) == 0 && entry->second.stage != Stage::kRunning;
    if (gone) m_output.Log(1, "box " + PrintableText(entry->first) + " went");
    entry = gone ? m_boxes.erase(entry) : std::next(entry);
  }
}

void Station::StartWaiting() {
  for (auto& [name, tracked] : m_boxes) {
    if (tracked.stage != Stage::kWaiting) continue;
    if (m_options.jobs != 0 && m_children.Running() >= m_options.jobs) return;
    BoxOutcome failed;
    if (m_children.Start(m_options, tracked.box, failed)) {
      tracked.stage = Stage::kRunning;
      m_output.Log(1, "updating " + PrintableText(name));
    } else {
      tracked.stage = Stage::kDone;
      Report(failed);
    }
  }
}

void Station::Report(const BoxOutcome& outcome) {
  if (const auto entry = m_boxes.find(outcome.box); entry != m_boxes.end()) {
    entry->second.stage = Stage::kDone;
  }
  (Succeeded(outcome) ? m_updated : m_failed) += 1;
  m_output.Result(OutcomeLine(outcome));
  if (const std::string explanation = OutcomeExplanation(outcome); !explanation.empty()) {
    m_output.Error(explanation);
  }
}

void Station::Collect(int timeoutMs) {
  for (const BoxOutcome& outcome : m_children.Collect(timeoutMs)) Report(outcome);
}

// The first signal: no new boxes. The second: the running updates stop too; they may not have
// had it themselves (a signal to this process only, as a service manager sends it), so each gets
// the two a user would give it.
void Station::HandleSignals() {
  const int signals = InterruptGuard::SignalCount();
  if (signals == m_signalsSeen) return;
  if (m_signalsSeen == 0) {
    m_output.Status("watch: no new boxes are taken; " + std::to_string(m_children.Running()) +
                    " running update(s) go on (Ctrl-C again stops them)");
  }
  if (signals >= 2 && m_signalsSeen < 2) {
    m_output.Status("watch: stopping the running updates");
    m_children.SignalAll(SIGTERM);
    m_children.SignalAll(SIGTERM);
  }
  m_signalsSeen = signals;
}

void Station::DrawStatus() {
  if (!m_terminal || m_options.quiet) return;
  std::lock_guard guard(m_output.Lock());
  std::string text = m_signalsSeen > 0 ? "stopping" : "waiting";
  text += " \u00b7 " + std::to_string(m_updated) + " updated \u00b7 " + std::to_string(m_failed) +
          " failed \u00b7 " + std::to_string(m_children.Running()) + " running";
  m_output.Out() << "\r\x1b[K" << text << std::flush;
  m_statusShown = true;
}

void Station::ClearStatus() {
  if (!m_statusShown) return;
  m_output.Out() << "\r\x1b[K" << std::flush;
  m_statusShown = false;
}

int Station::Run() {
  m_output.Status("watch: waiting for boxes on " + CoveredTransportsText(m_options) +
                  "; Ctrl-C stops taking new ones");
  Clock::time_point nextLook = Clock::now();
  for (;;) {
    HandleSignals();
    if (m_signalsSeen > 0 && m_children.Running() == 0) break;
    if (m_signalsSeen == 0 && Clock::now() >= nextLook) {
      Look();
      StartWaiting();
      nextLook = Clock::now() + std::chrono::milliseconds(kWatchPollMs);
    }
    DrawStatus();
    const auto untilLook = std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - Clock::now());
    const int waitMs = m_signalsSeen > 0 ? kWatchPollMs
                                         : static_cast<int>(std::max<long long>(untilLook.count(), 0));
    if (m_children.Running() > 0) {
      Collect(waitMs);
      StartWaiting();  // a job slot may have come free
    } else {
      // Nothing runs: sleep until the next look, or until a signal.
      usleep(static_cast<useconds_t>(waitMs) * 1000u);
    }
  }
  ClearStatus();
  m_output.Result("watch: " + std::to_string(m_updated) + " updated, " + std::to_string(m_failed) +
                  " failed");
  if (m_signalsSeen >= 2) return kExitInterrupted;
  return m_failed > 0 ? kExitFailed : kExitSuccess;
}

}  // namespace

int RunWatch(ConsoleOutput& output, const ConsoleOptions& options) {
  // The children use the boxes: a signal no longer ends this process at once.
  InterruptGuard::SetBoxInUse();
  Station station(output, options);
  return station.Run();
}

}  // namespace brenvale
