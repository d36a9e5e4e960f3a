// Serves a box model on TCP: one connection at a time, each one seeing the box as after
// power-up, while the model's flash lasts as long as the server.
#pragma once

#include <cstdint>
#include <string>

#include "sim/box_model/box_model.h"

namespace brenvale::sim {

class BoxServer {
 public:
  // The server borrows the model; latencyMs is waited before each reply is sent.
  BoxServer(BoxModel& model, std::uint32_t latencyMs);
  ~BoxServer();
  BoxServer(const BoxServer&) = delete;
  BoxServer& operator=(const BoxServer&) = delete;

  // Binds to host (a numeric address or a name) and port (0: any free port) and listens.
  // Returns the bound endpoint as text, "127.0.0.1:50000" or "[::1]:50000".
  // Throws std::runtime_error when the address cannot be resolved or bound.
  std::string Listen(const std::string& host, std::uint16_t port);
  std::uint16_t Port() const { return m_port; }

  // Accepts and serves connections until Stop. A connection ends when the client closes it,
  // when it fails, or when the model cuts the link; then the next one is accepted.
  void Serve();

  // Makes Serve return soon, from any thread or from a signal handler (async-signal-safe).
  void Stop();

 private:
  // Waits until fd is readable or Stop is called; false on Stop.
  bool WaitReadable(int fd) const;
  // Serves one accepted connection; false when Stop ended it.
  bool ServeConnection(int client);
  bool SendReplies(int client);

  BoxModel& m_model;
  std::uint32_t m_latencyMs;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  int m_wakeRead = -1;   // becomes readable once Stop has been called
  int m_wakeWrite = -1;
};

}  // namespace brenvale::sim
