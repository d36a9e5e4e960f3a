// brenvale-cli: the same update as the window program, on the console.
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "app/cli/console_host.h"
#include "link/exit_steps.h"

using namespace brenvale;

namespace {

constexpr char kUsage[] =
    "Usage: brenvale-cli [--help]\n"
    "\n"
    "Rewrites the flash of the Corvintaler SH box attached over USB (D2XX driver) with the\n"
    "firmware image built into this program: connects to the single box, downloads the\n"
    "flash writer, erases the flash, writes the image and checks the version the box reports.\n"
    "\n"
    "Each phase is printed as a line; on a terminal a progress bar follows the erase and the\n"
    "write. The last line is the result: \"Completed.\" or the first failure.\n"
    "\n"
    "Exit status: 0 after \"Completed.\", 1 after a failure, 2 for a wrong command line.\n";

}  // namespace

int main(int argc, char** argv) {
  const CExitSteps exitSteps;  // runs when main returns, whichever way
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 1) {
    std::cerr << kUsage;
    return 2;
  }
  return RunConsoleUpdate(std::cout, isatty(STDOUT_FILENO) == 1);
}
