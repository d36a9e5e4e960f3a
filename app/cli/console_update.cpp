#include "app/cli/console_update.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "app/cli/exit_status.h"
#include "app/failure_explanation.h"
#include "app/cli/interrupt_guard.h"
#include "app/cli/session_inhibitor.h"
#include "app/cli/terminal_progress.h"
#include "app/cli/traffic_log.h"
#include "app/messages.h"
#include "app/update_job.h"
#include "image/reason_text.h"
#include "link/box_control.h"
#include "link/flash_programmer.h"
#include "link/update_sequence.h"
#include "platform/config.h"
#include "platform/printable_text.h"
#include "transport/driver_table.h"
#include "transport/tcp_host.h"
#include "transport/transport_rows.h"

namespace brenvale {

namespace {

// Passes the reports on to the bar and turns a stop request into eCancelled at the next report,
// during the erase as during the write; the programmer's own IsCancelled look ends the write.
class StoppableMonitor : public IProgressMonitor {
 public:
  explicit StoppableMonitor(IProgressMonitor& bar) : m_bar(bar) {}
  void Start(std::uint32_t total) override { m_bar.Start(total); }
  void SetPosition(std::uint32_t position) override {
    m_bar.SetPosition(position);
    StopIfAsked();
  }
  void BeginBlock(std::uint32_t length) override { m_bar.BeginBlock(length); }
  void SetBlockOffset(std::uint32_t offset) override {
    m_bar.SetBlockOffset(offset);
    StopIfAsked();
  }
  void EndBlock() override { m_bar.EndBlock(); }
  bool IsCancelled() override { return InterruptGuard::StopRequested(); }

  static void StopIfAsked() {
    if (InterruptGuard::StopRequested()) throw CError(eCancelled);
  }

 private:
  IProgressMonitor& m_bar;
};

// Marks the erase and the write, for Ctrl-C and for the computer's sleep and shutdown.
class CriticalSection {
 public:
  CriticalSection() : m_inhibitor("Writing the box's flash") { InterruptGuard::SetCritical(true); }
  ~CriticalSection() { InterruptGuard::SetCritical(false); }

 private:
  SessionInhibitor m_inhibitor;
};

// Names each row's box as the command line chose it (empty: the single one), then fills the
// driver table: with the transport named, or with the auto-detection. A name that cannot be
// taken (a host that does not resolve) is returned as the problem.
std::string PrepareTransports(const ConsoleOptions& options) {
  for (const TransportRow& row : kTransports) {
    const std::string problem = row.chooseBox(NamedBox(options, row));
    if (!problem.empty()) return std::string(row.boxOption) + ": " + problem;
  }
  if (options.transport == nullptr) {
    UseAutoDetect();
  } else {
    SelectTransport(*options.transport);
  }
  return {};
}

// The transport that opened, and the box it took, as the log and the records name them.
std::string OpenedTransportText() {
  const TransportRow* row = SelectedTransport();
  if (row == nullptr) return "none";
  const std::string box = row->openedBox();
  std::string text = row->name;
  if (!box.empty()) text.append(" ").append(PrintableText(box));  // no "x" + string: GCC 12 -Wrestrict
  return text;
}

// The serial text of the opened box, empty where the transport has none.
std::string OpenedSerial() {
  try {
    return DrvGetSerial();
  } catch (const CError&) {
    return {};
  }
}

// The first "cause: " line of an explanation, without its label; empty when there is none.
std::string CauseLine(const std::string& explanation) {
  const std::string label = "  cause: ";
  const auto at = explanation.find(label);
  if (at == std::string::npos) return {};
  const auto end = explanation.find('\n', at);
  return explanation.substr(at + label.size(), end - at - label.size());
}

// Ends the update sequence after the connect: info, a dry run, an image already on the box.
struct StopAfterConnect {};

// The one run: the update sequence with the console's phases. The sequence ends the link
// before a failure reaches the handlers of Run, so the device is closed before it is reported.
class ConsoleRun : public IUpdatePhases {
 public:
  ConsoleRun(ConsoleOutput& output, const ConsoleOptions& options, UpdateImage* image)
      : m_output(output),
        m_options(options),
        m_image(image),
        m_bar(output.Out(), !options.quiet && isatty(STDOUT_FILENO) == 1,
              TerminalColumns(STDOUT_FILENO), &output.Lock()),
        m_monitor(m_bar) {
    m_output.SetLineBreaker([](void* bar) { static_cast<CTerminalProgress*>(bar)->FinishLine(); },
                            &m_bar);
    m_context.transport = options.transport;
    if (options.transport != nullptr) m_context.box = NamedBox(options, *options.transport);
    if (image != nullptr) m_context.imageVersionWord = image->versionWord;
  }
  ~ConsoleRun() { m_output.SetLineBreaker(nullptr, nullptr); }

  int Run();
  // The record of what this run did to the box, once Run has returned; the result is empty for
  // a run that is not recorded (info, a dry run, a wrong command line).
  UpdateRecord Record() const;

  void Connected(std::uint32_t versionWord) override;
  void Erasing() override;
  void Writing() override;
  void Completed() override;
  FlashMilestones* Milestones() override { return &m_context.milestones; }

 private:
  bool Open();
  int AfterConnect();
  int ReportDryRun();
  int ReportSuccess();
  int ReportCError(const CError& error);
  int ReportStep(const CStepError& error);
  std::string Version(std::uint32_t word) const {
    return FormatVersionDigits(static_cast<std::uint16_t>(word));
  }

  ConsoleOutput& m_output;
  const ConsoleOptions& m_options;
  UpdateImage* m_image;  // null for info
  CTerminalProgress m_bar;
  StoppableMonitor m_monitor;
  std::optional<CriticalSection> m_critical;  // from the erase to the end of the sequence
  FailureContext m_context;
  UpdateFacts m_facts;
  std::string m_identity;
  bool m_opening = false;  // the transport's open is under way: its failures are "no box"
  Stopwatch m_clock;
  std::time_t m_started = std::time(nullptr);
  // What the record says of the run's end.
  std::string m_result;
  std::string m_message;
  std::string m_cause;
};

int ConsoleRun::Run() {
  try {
    if (!Open()) return kExitUsage;
    CProgramChunk noImage;
    RunUpdateSequence(m_image != nullptr ? m_image->chunks : noImage, &m_monitor, *this);
    m_critical.reset();
    return ReportSuccess();
  } catch (const StopAfterConnect&) {
    return AfterConnect();
  } catch (const CError& error) {
    m_critical.reset();
    return ReportCError(error);
  } catch (const CStepError& error) {
    m_critical.reset();
    return ReportStep(error);
  }
}

int ConsoleRun::ReportCError(const CError& error) {
  if (error.GetCode() == eVersion) m_context.reportedVersion = GetVersion();
  const std::string explanation = ExplainError(error, m_context);
  m_message = LoadStringById(ErrorToStringId(error));
  m_cause = CauseLine(explanation);
  m_result = error.GetCode() == eCancelled ? "interrupted" : "failed";
  m_output.Error(m_message + "\n" + explanation);
  if (error.GetCode() == eCancelled) return kExitInterrupted;
  // A busy box is one held by another program: the same status however the box turned us away.
  if (m_opening || error.GetCode() == eNetConnect || BoxTurnedTheConnectionAway(error, m_context)) {
    return kExitNoBox;
  }
  return kExitFailed;
}

int ConsoleRun::ReportStep(const CStepError& error) {
  const std::string explanation = ExplainStep(error, m_context);
  m_message = LoadStringById(StepToStringId(error.GetStep()));
  m_cause = DescribeStepError(error);
  m_result = "failed";
  m_output.Error(m_message + "\n" + explanation);
  return kExitFailed;
}

UpdateRecord ConsoleRun::Record() const {
  UpdateRecord record;
  record.started = m_started;
  const TransportRow* row = SelectedTransport() != nullptr ? SelectedTransport() : m_options.transport;
  if (row != nullptr) {
    record.transport = row->name;
    record.box = row->openedBox();
    if (record.box.empty() || std::string_view(row->name) == "tcp") {
      const std::string named = NamedBox(m_options, *row);
      if (!named.empty() || record.box.empty()) record.box = named;
    }
  }
  if (m_facts.connectWord != 0) record.versionBefore = Version(m_facts.connectWord);
  const std::uint32_t after = m_facts.versionAfter != 0 ? m_facts.versionAfter : m_context.reportedVersion;
  if (after != 0) record.versionAfter = FormatVersionDigits(GatherVersionDigits(after));
  if (m_image != nullptr) {
    record.imageFile = m_image->fileName;
    record.imageFormat = m_image->fileName.empty() ? "built-in" : FormatName(m_image->format);
    record.imageSha256 = ImageSha256(m_image->chunks);
    const ImageSize size = MeasureImage(m_image->chunks);
    record.bytes = size.bytes;
    record.pages = size.pages;
  }
  record.durationMs = m_clock.Elapsed();
  record.result = m_result;
  record.message = m_message;
  record.cause = m_cause;
  return record;
}

// Fills the driver table and opens the transport on its own, so that its failures tell "no box"
// from a failed update; the sequence's connect then finds the transport open.
bool ConsoleRun::Open() {
  if (const std::string problem = PrepareTransports(m_options); !problem.empty()) {
    m_output.Error("brenvale-cli: " + problem);
    return false;
  }
  m_context.endpoint = TcpEndpointText(*GetTcpEndpoint());
  InterruptGuard::SetBoxInUse();
  m_output.Status(LoadStringById(IDS_INITIALIZING));
  if (m_output.Logs(2)) InstallTrafficLog(m_output);
  m_output.Log(1, std::string("transport: ") +
                      (m_options.transport == nullptr ? "auto-detection, in the order " +
                                                            TransportTitlesInOrder()
                                                      : std::string(m_options.transport->name)));
  m_opening = true;
  try {
    DrvOpen();
  } catch (...) {
    if (DrvIsOpen()) DrvClose();  // a device set-up that failed leaves the device open
    throw;
  }
  m_opening = false;
  m_facts.serial = OpenedSerial();
  m_context.transport = SelectedTransport();  // the one auto-detection chose, if it chose
  m_output.Log(1, "opened: " + OpenedTransportText());
  return true;
}

void ConsoleRun::Connected(std::uint32_t versionWord) {
  m_facts.connectWord = versionWord;
  m_context.connected = true;
  m_output.Log(1, "box " + (m_facts.serial.empty() ? std::string("(no serial)")
                                                  : PrintableText(m_facts.serial)) +
                      " reports version " + Version(versionWord));
  StoppableMonitor::StopIfAsked();
  if (m_options.command == ConsoleCommand::kInfo) {
    if (ReadBoxIdentity() > 0) m_identity = reinterpret_cast<const char*>(GetBoxIdentity());
    throw StopAfterConnect{};
  }
  const bool current = m_options.skipCurrent && m_image->versionWord != 0 &&
                       versionWord == m_image->versionWord;
  if (current || m_options.dryRun) throw StopAfterConnect{};
}

void ConsoleRun::Erasing() {
  StoppableMonitor::StopIfAsked();
  m_critical.emplace();
  m_output.Status(LoadStringById(IDS_ERASING));
  m_bar.SetPhase(ProgressPhase::kErase);
}

void ConsoleRun::Writing() {
  m_output.Status(LoadStringById(IDS_WRITING));
  m_bar.SetPhase(ProgressPhase::kWrite);
}

void ConsoleRun::Completed() { m_facts.versionAfter = GetVersion(); }

// Info, a dry run, or an image already on the box; the link has been ended.
int ConsoleRun::AfterConnect() {
  if (m_options.command == ConsoleCommand::kInfo) {
    std::string text;
    if (!m_facts.serial.empty()) text += "serial:   " + PrintableText(m_facts.serial) + "\n";
    text += "version:  " + Version(m_facts.connectWord) + "\n";
    if (!m_identity.empty()) text += "identity: " + PrintableText(m_identity) + "\n";
    m_output.Report(text);
    return kExitSuccess;
  }
  if (!m_options.dryRun) {
    m_result = "already current";
    m_output.Result("already up to date (" + Version(m_facts.connectWord) + ")");
    return kExitSuccess;
  }
  return ReportDryRun();
}

// What the real run would do, from the same pre-flight check and the same connect; the image
// passed the check, or the run would not have come this far.
int ConsoleRun::ReportDryRun() {
  const ImageSize size = MeasureImage(m_image->chunks);
  std::string text;
  text += "image:    " + DescribeImage(*m_image) + "\n";
  text += "box:      " + (m_facts.serial.empty() ? std::string("-") : PrintableText(m_facts.serial)) +
          ", version " + Version(m_facts.connectWord) + "\n";
  text += "would erase " + std::to_string(kEraseBlockCount) + " blocks and write " +
          std::to_string(size.chunks) + (size.chunks == 1 ? " chunk, " : " chunks, ") +
          GroupedNumber(size.bytes) + " bytes in " + std::to_string(size.pages) + " pages of " +
          std::to_string(kPageSize) + " bytes\n";
  m_output.Report(text);
  m_output.Result("dry run: the update would run; nothing was erased or written");
  return kExitSuccess;
}

int ConsoleRun::ReportSuccess() {
  m_result = "updated";
  m_bar.FinishLine();
  m_facts.size = MeasureImage(m_image->chunks);
  m_facts.elapsedMs = m_clock.Elapsed();
  m_output.Report(FormatUpdateReport(m_facts));
  const std::uint16_t after = GatherVersionDigits(m_facts.versionAfter);
  if (m_image->versionWord != 0 && after != static_cast<std::uint16_t>(m_image->versionWord)) {
    m_output.Warning("the box reports version " + FormatVersionDigits(after) +
                     " after writing an image of version " + Version(m_image->versionWord));
  }
  // The result stays the last line. The built-in image ends with "Completed."; a program file
  // with string 115 and its name ("Completed fw.mot.").
  m_output.Result(m_image->fileName.empty()
                      ? LoadStringById(IDS_COMPLETED)
                      : FormatCompletedStatus(PrintableText(m_image->fileName)));
  return kExitSuccess;
}

}  // namespace

std::string FormatUpdateReport(const UpdateFacts& facts) {
  const double seconds = facts.elapsedMs / 1000.0;
  const double rate = facts.elapsedMs == 0 ? 0.0 : facts.size.bytes / 1024.0 / seconds;
  char timing[96];
  std::snprintf(timing, sizeof timing, "%.2f s, %.1f KiB/s", seconds, rate);
  std::string report;
  report += "box:      " + (facts.serial.empty() ? std::string("-") : PrintableText(facts.serial)) +
            "\n";
  report += "version:  " + FormatVersionDigits(static_cast<std::uint16_t>(facts.connectWord)) +
            " -> " + FormatVersionDigits(GatherVersionDigits(facts.versionAfter)) + "\n";
  report += "written:  " + GroupedNumber(facts.size.bytes) + " bytes in " +
            std::to_string(facts.size.pages) + " pages\n";
  report += std::string("time:     ") + timing + "\n";
  return report;
}

int RunConsoleUpdate(ConsoleOutput& output, const ConsoleOptions& options, UpdateImage* image,
                     UpdateRecordFile* records) {
  ConsoleRun run(output, options, image);
  const int status = run.Run();
  RemoveTrafficLog();
  // The record hashes the image: built only for a report.
  if (records == nullptr || !records->IsOpen()) return status;
  const UpdateRecord record = run.Record();
  std::string problem;
  if (!record.result.empty() && !records->Append(record, problem)) {
    output.Warning("the update's record could not be written to " +
                   PrintableText(options.report) + ": " + problem);
  }
  return status;
}

}  // namespace brenvale
