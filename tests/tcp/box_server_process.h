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

  // Sends the signal and waits for the process to end; its exit status, or -1 when a signal
  // (not the one sent and handled) ended it.
  int Stop(int signal);
  // Waits for a process that ends by itself; its exit status, or -1.
  int Wait();
  // Everything the server wrote to its standard error.
  std::string ErrorText();

 private:
  pid_t m_pid = -1;
  int m_stdout = -1;
  int m_stderr = -1;
  std::uint16_t m_port = 0;
};

}  // namespace brenvale::test
