/*
 * Raw loopback TCP helpers: a listener on a system-chosen port that accepts within a time limit,
 * and Peer, the move-assignable owner of one connected socket that sends and receives exact byte
 * counts and can end the connection with a reset. Close and the destructors check the descriptor
 * and then mark it -1, so a second close does nothing.
 */
#include "tests/tcp/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

using namespace brenvale;

namespace brenvale::test {
namespace {

// Both port and address are put in network byte order.
sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// With listen false the socket is only bound, which holds a port that refuses connections. The
// port is read back with getsockname because binding to 0 lets the system choose it.
LoopbackListener::LoopbackListener(int backlog, bool listen) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listen && ::listen(m_fd, backlog) != 0)) {
    throw std::runtime_error("cannot make a loopback listener");
  }
  socklen_t size = sizeof address;
  ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
  m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

// -1 when nothing arrives within waitMs or poll fails; otherwise accept's result, which can itself
// be -1.
int LoopbackListener::Accept(int waitMs) {
  pollfd entry{m_fd, POLLIN, 0};
  if (::poll(&entry, 1, waitMs) <= 0) return -1;
  return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

void LoopbackListener::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

Peer::~Peer() { Close(); }

// Closes any descriptor this one held, takes the other's and leaves the other empty;
// self-assignment does nothing.
Peer& Peer::operator=(Peer&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

void Peer::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Loops over partial sends; MSG_NOSIGNAL turns a send to a closed peer into an error instead
    // of SIGPIPE.
    const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("peer send failed");
    sent += static_cast<std::size_t>(n);
  }
}

// Returns fewer than count bytes when the peer closes or recv fails, with the vector shrunk to
// what arrived.
std::vector<std::uint8_t> Peer::Receive(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(m_fd, bytes.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void Peer::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

void Peer::Reset() {
  // A linger of zero seconds makes close send a reset instead of the normal end, so the other side
  // sees the connection aborted.
  const linger abort{1, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  Close();
}

// A default Peer is returned when the socket or the connect fails.
Peer ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    return Peer(fd);
  }
  if (fd >= 0) ::close(fd);
  return Peer();
}

}  // namespace brenvale::test
