// brenvale-cli's command line: the subcommands, their options, and what they parse into.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image/program_format.h"
#include "transport/transport_rows.h"

namespace brenvale {

enum class ConsoleCommand { kUpdate, kList, kInfo, kWatch };

struct ConsoleOptions {
  ConsoleCommand command = ConsoleCommand::kUpdate;
  // update
  std::string file;                     // empty: the built-in image
  std::optional<std::uint32_t> address;  // the load address of a raw binary file
  std::optional<ProgramFormat> format;   // --from: read FILE as this format
  bool force = false;  // write what the pre-flight check refuses (a possibly truncated file, a
                       // version word the box will not accept)
  bool all = false;                     // every attached box, one process each
  bool skipCurrent = false;
  bool dryRun = false;
  std::string report;  // --report: the file each box's record line is appended to
  // watch
  unsigned jobs = 0;   // at most this many updates at once; 0: no limit
  // list
  bool json = false;
  // every command
  const TransportRow* transport = FindTransport("d2xx");  // null: auto-detection
  bool transportGiven = false;  // list and update --all: every transport unless one is named
  // The boxes named on the command line, one list per transport row (its box option: --serial,
  // --port, --host). One box to update takes at most one a row; list and update --all several
  // endpoints.
  std::array<std::vector<std::string>, kTransportCount> boxes;
  int verbosity = 0;  // -v counts up
  bool quiet = false;
};

// A parsed command line, or the exit status to end with (after --help, --version or a wrong
// command line, whose text has already gone to out or err).
struct ParsedCommandLine {
  std::optional<ConsoleOptions> options;
  int exitStatus = 0;
};

// The box named for row, or empty.
std::string NamedBox(const ConsoleOptions& options, const TransportRow& row);

ParsedCommandLine ParseConsoleCommandLine(int argc, const char* const* argv, std::ostream& out,
                                          std::ostream& err);

}  // namespace brenvale
