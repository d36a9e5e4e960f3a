// Keeps the computer from sleeping or shutting down while the box is being written: a
// systemd-logind "block" inhibitor for sleep and shutdown, held as a file descriptor for the
// object's lifetime. Where there is no system bus or no logind (a container, CI) it holds
// nothing and says nothing.
#pragma once

namespace brenvale {

class SessionInhibitor {
 public:
  explicit SessionInhibitor(const char* why);
  ~SessionInhibitor();
  SessionInhibitor(const SessionInhibitor&) = delete;
  SessionInhibitor& operator=(const SessionInhibitor&) = delete;

  bool Holds() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace brenvale
