// brenvale-cli: the update on the console, and the commands around it (list, info, update of
// a program file, of every attached box).
#include <csignal>
#include <iostream>

#include "app/update_image.h"
#include "app/cli/console_options.h"
#include "app/cli/console_output.h"
#include "app/cli/console_update.h"
#include "app/cli/exit_status.h"
#include "app/cli/interrupt_guard.h"
#include "app/cli/update_all.h"
#include "app/cli/update_record.h"
#include "app/cli/watch.h"
#include "app/failure_explanation.h"
#include "app/messages.h"
#include "platform/config.h"
#include "platform/printable_text.h"
#include "transport/box_list.h"
#include "transport/transport_rows.h"
#include "transport/tcp_host.h"
#include "link/exit_steps.h"

using namespace brenvale;

namespace {

int ListBoxes(ConsoleOutput& output, const ConsoleOptions& options) {
  ListScope scope;
  scope.hosts = options.boxes[TransportIndex(*FindTransport("tcp"))];
  for (const std::string& host : scope.hosts) {
    TcpEndpoint endpoint{};
    std::string problem;
    if (!ResolveTcpEndpoint(host, brenvale::config::kTcpDefaultPort, endpoint, problem)) {
      output.Error("brenvale-cli: --host: " + problem);
      return kExitUsage;
    }
  }
  const BoxList list = ListBoxes(scope, options.transportGiven ? options.transport : nullptr);
  for (const std::string& problem : list.problems) output.Log(1, PrintableText(problem));
  if (options.json) {
    output.Result(BoxListJson(list));
  } else {
    for (const BoxListEntry& box : list.boxes) {
      output.Result(box.transport + "\t" + (box.serial.empty() ? "-" : PrintableText(box.serial)) +
                    "\t" + PrintableText(box.description) + "\t" + BoxStateName(box.state));
    }
    if (list.boxes.empty()) output.Error("no box found");
  }
  return list.boxes.empty() ? kExitNoBox : kExitSuccess;
}

// Loads the image and runs the pre-flight check before the box is touched; a refusal is
// reported here.
bool LoadImage(ConsoleOutput& output, const ConsoleOptions& options, UpdateImage& image) {
  ProgramFileRequest request{options.file, options.address, options.format, options.force};
  const auto refusal = options.file.empty() ? LoadBuiltInUpdateImage(image)
                                            : LoadProgramFileImage(request, image);
  for (const std::string& warning : image.warnings) output.Warning(warning);
  if (!refusal) {
    output.Log(1, "image: " + DescribeImage(image));
    return true;
  }
  output.Error(std::string(LoadStringById(refusal->stringId)) + "\n  " + refusal->reason +
               (refusal->forceable ? "; write it anyway with --force" : "") + "\n  " +
               kUntouchedFirmwareLine);
  return false;
}

int Run(const ConsoleOptions& options) {
  ConsoleOutput output(std::cout, std::cerr, options.verbosity, options.quiet);
  InterruptGuard interrupts;
  switch (options.command) {
    case ConsoleCommand::kList:
      return ListBoxes(output, options);
    case ConsoleCommand::kInfo:
      return RunConsoleUpdate(output, options, nullptr);
    case ConsoleCommand::kUpdate:
    case ConsoleCommand::kWatch:
      break;
  }
  // The image is checked once before any box is touched, for one box as for all of them; a
  // record file that cannot be written stops the run there too.
  UpdateImage image;
  if (!LoadImage(output, options, image)) return kExitFailed;
  UpdateRecordFile records;
  if (std::string problem; !options.report.empty() && !records.Open(options.report, problem)) {
    output.Error("brenvale-cli: --report: " + problem + "\n  " + kUntouchedFirmwareLine);
    return kExitFailed;
  }
  if (options.command == ConsoleCommand::kWatch) return RunWatch(output, options);
  if (options.all) return RunUpdateAll(output, options);
  return RunConsoleUpdate(output, options, &image, &records);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe or terminal must not end an update half-way: writes to it fail instead, and
  // the exit status tells what happened to the box.
  std::signal(SIGPIPE, SIG_IGN);
  const CExitSteps exitSteps;  // runs when main returns, whichever way
  const ParsedCommandLine parsed = ParseConsoleCommandLine(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exitStatus;
  return Run(*parsed.options);
}
