// The window program: the update in a small dialog.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>

#include "app/brenvale_app.h"
#include "app/display_start.h"
#include "app/quit_signals.h"
#include "link/exit_steps.h"
#include "platform/config.h"

using namespace brenvale;

namespace {

// --help and --version are answered before Qt starts, so they need no display; the window takes
// no other argument. Returns the exit status when the program is to end here.
std::optional<int> AnswerCommandLine(int argc, char** argv) {
  CLI::App app("Opens the Brenvale window: press Update to rewrite the box's flash with the\n"
               "firmware image built into this program. brenvale-cli does the same on the console.",
               "brenvale");
  app.set_version_flag("--version", std::string("brenvale ") + brenvale::config::kVersionText);
  app.footer("Exit status: 0 after \"Completed.\" or when the window was closed without an\n"
             "update, 1 after a failed update or when no display can be opened, 2 for a wrong\n"
             "command line.");
  // A wrong command line is answered with the reason and the usage, on standard error.
  app.failure_message(CLI::FailureMessage::help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = AnswerCommandLine(argc, argv)) return *status;
  if (const std::optional<std::string> line = MissingDisplayLine()) {
    std::cerr << *line;
    return 1;
  }
  HoldQuitSignals();  // before the first thread starts, so that every thread holds them
  const CExitSteps exitSteps;  // declared first: runs last, once the window and its worker are gone
  CDisplayStartGuard displayStart;  // Qt failing to reach the display ends here, in one line
  CBrenvaleApp app(argc, argv);
  displayStart.Connected();
  app.InitInstance();
  return app.ExitStatus();
}
