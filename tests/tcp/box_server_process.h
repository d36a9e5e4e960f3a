// brenvale-boxsim started by a test as a separate process on a free loopback port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvale::test {

class BoxServerProcess {
 public:
  // Starts the server with --host 127.0.0.1 --port 0 and the given options, and waits for
  // its "listening on" line. Port() is 0 when it did not come (bad options, for instance).
  explicit BoxServerProcess(const std::vector<std::string>& options);
  ~BoxServerProcess();
  BoxServerProcess(const BoxServerProcess&) = delete;
  BoxServerProcess& operator=(const BoxServerProcess&) = delete;

  std::uint16_t Port() const { return m_port; }
  // The first line the server printed ("listening on ...", or what --version prints).
  const std::string& FirstLine() const { return m_firstLine; }
  pid_t Pid() const { return m_pid; }

  // Sends the signal and waits for the process to end; its exit status, or -1 when a signal
  // (not the one sent and handled) ended it.
  int Stop(int signal);
  // Sends the signal and waits at most safetyMs for the process to end: its exit status as Stop
  // gives it, or nothing when it did not end in time (it is then killed).
  std::optional<int> StopWithin(int signal, std::uint32_t safetyMs);
  // Waits for a process that ends by itself; its exit status, or -1.
  int Wait();
  // Everything the server wrote to its standard error, and to its standard output after the
  // first line.
  std::string ErrorText();
  std::string OutputText();

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  int m_stderr = -1;
  std::uint16_t m_port = 0;
  std::string m_firstLine;
};

}  // namespace brenvale::test
