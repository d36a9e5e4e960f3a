// brenvale-cli (or another of our programs) run by a test or a benchmark as a separate process,
// with its standard output and standard error read apart, and signals sent to it while it runs.
// The process leads a process group of its own, as a shell pipeline's would, so that a signal can
// reach the whole group.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace brenvale::test {

struct CliResult {
  int status = -1;  // the exit status, -1 when a signal ended the process
  std::string out;
  std::string err;
};

class CliProcess {
 public:
  // Starts the program with the arguments; environment holds "NAME=value" entries that are set
  // on top of the test's own environment.
  CliProcess(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads until standard output (or error) holds text (times times); false when the process
  // ends first or the safety limit passes.
  bool WaitForOut(const std::string& text, int times = 1);
  bool WaitForErr(const std::string& text, int times = 1);
  void Signal(int signal);
  // The signal to the process's whole group, as a terminal's Ctrl-C reaches a pipeline.
  void SignalGroup(int signal);
  // Closes the reading ends of standard output and error, as a pipe's reader that ended: the
  // process's next writes to them fail.
  void CloseOutput();
  // Reads to the end and waits for the process.
  CliResult Finish();

 private:
  bool WaitFor(const std::string& text, const std::string& stream, int times);
  // One poll of both pipes; false when both are closed.
  bool ReadSome(int waitMs);

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  CliResult m_result;
};

// Runs to the end.
CliResult RunCli(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});

}  // namespace brenvale::test
