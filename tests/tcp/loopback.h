// Loopback sockets made by the tests: a listener on 127.0.0.1 with a port of its own, and the
// peer end of an accepted connection. Nothing here reaches beyond loopback.
#pragma once

#include <cstdint>
#include <vector>

namespace brenvale::test {

inline constexpr char kLoopback[] = "127.0.0.1";

// A socket bound to 127.0.0.1 on a free port; listening unless told otherwise.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 4, bool listen = true);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t Port() const { return m_port; }
  // The next connection, or -1 when none arrives within waitMs.
  int Accept(int waitMs = 2000);
  void Close();

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// Owns one connected socket (the test's end).
class Peer {
 public:
  explicit Peer(int fd = -1) : m_fd(fd) {}
  ~Peer();
  Peer(Peer&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Peer& operator=(Peer&& other) noexcept;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int Fd() const { return m_fd; }
  bool IsValid() const { return m_fd >= 0; }
  void Send(const std::vector<std::uint8_t>& bytes);
  // Receives exactly count bytes (blocking); fewer when the connection ends first.
  std::vector<std::uint8_t> Receive(std::size_t count);
  void Close();
  // Closes with a reset instead of an orderly end.
  void Reset();

 private:
  int m_fd;
};

// A blocking client connection to 127.0.0.1:port, or an invalid Peer.
Peer ConnectLoopback(std::uint16_t port);

}  // namespace brenvale::test
