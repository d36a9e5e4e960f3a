// The console programs' exit statuses, one per kind of outcome, so that scripts can tell a box
// that is not there from an update that went wrong.
#pragma once

namespace brenvale {

enum ExitStatus : int {
  kExitSuccess = 0,      // updated, already up to date, or the command did what it was asked
  kExitFailed = 1,       // the update (or info, or a program file) failed
  kExitUsage = 2,        // wrong command line
  kExitNoBox = 3,        // no box, several boxes without --serial, or the box not reachable
  kExitInterrupted = 4,  // stopped by the user (Ctrl-C, SIGTERM, SIGHUP)
};

// The table as --help and the README show it.
inline constexpr char kExitStatusHelp[] =
    "Exit status:\n"
    "  0  success (also \"already up to date\")\n"
    "  1  update failed\n"
    "  2  wrong command line\n"
    "  3  no box, or the box not reachable\n"
    "  4  interrupted by the user\n";

}  // namespace brenvale
