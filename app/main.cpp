// The window program: the update in a small dialog.
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <string>

#include "app/brenvale_app.h"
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
  app.footer("Exit status: 0 when the window was closed, 2 for a wrong command line.");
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
  const CExitSteps exitSteps;  // declared first: runs last, once the window and its worker are gone
  CBrenvaleApp app(argc, argv);
  app.InitInstance();
  return 0;
}
