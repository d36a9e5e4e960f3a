// libFuzzer target for brenvale-cli's command line (ParseConsoleCommandLine): NUL-separated
// words after the program name. Parsing only: the target never runs a command. A command line is
// either parsed into options, or ends with an exit status of 0 (--help, --version) or the usage
// status, its text written to the streams given; nothing may escape. brenvale's own command line
// (--help, --version, nothing else) is parsed inside its main and is not reachable from here.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/console_options.h"
#include "app/cli/exit_status.h"
#include "fuzz/fuzz_input.h"

using namespace brenvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::vector<std::string> words = fuzz::Words(input.Rest());
  std::vector<const char*> argv{"brenvale-cli"};
  for (const std::string& word : words) argv.push_back(word.c_str());
  std::ostringstream out, err;
  const ParsedCommandLine parsed =
      ParseConsoleCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  if (parsed.options) {
    if (parsed.options->verbosity < 0) std::abort();
  } else if (parsed.exitStatus != 0 && err.str().empty()) {
    std::abort();  // a refused command line says why
  }
  return 0;
}
