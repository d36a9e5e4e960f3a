#include "sim/box_server/box_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace brenvale::sim {
namespace {

constexpr std::size_t kReceiveChunk = 4096;

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string EndpointText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

std::uint16_t PortOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6
             ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
             : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// A socket that listens on one resolved address, or -1 with errno set.
int ListenOn(const addrinfo& candidate) {
  const int fd = ::socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC,
                          candidate.ai_protocol);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // One client at a time: further clients wait in a short queue until the current one is done.
  if (::bind(fd, candidate.ai_addr, candidate.ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Reads and drops what the client has already sent, so that closing the connection ends it
// with an orderly FIN rather than a reset.
void DrainInput(int fd) {
  std::uint8_t scrap[kReceiveChunk];
  while (::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

BoxServer::BoxServer(BoxModel& model, std::uint32_t latencyMs)
    : m_model(model), m_latencyMs(latencyMs) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  m_wakeRead = fds[0];
  m_wakeWrite = fds[1];
}

BoxServer::~BoxServer() {
  CloseIfOpen(m_listener);
  CloseIfOpen(m_wakeRead);
  CloseIfOpen(m_wakeWrite);
}

std::string BoxServer::Listen(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    throw std::runtime_error("cannot resolve '" + host + "': " + ::gai_strerror(resolved));
  }
  int error = 0;
  for (const addrinfo* candidate = found; candidate != nullptr && m_listener < 0;
       candidate = candidate->ai_next) {
    m_listener = ListenOn(*candidate);
    if (m_listener < 0) error = errno;
  }
  ::freeaddrinfo(found);
  if (m_listener < 0) {
    throw std::runtime_error("cannot listen on " + host + " port " + std::to_string(port) + ": " +
                             std::strerror(error));
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &size);
  m_port = PortOf(bound);
  return EndpointText(bound);
}

void BoxServer::Stop() {
  const char wake = 1;
  // A full pipe already wakes the server; the result needs no check.
  [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &wake, 1);
}

bool BoxServer::WaitReadable(int fd) const {
  pollfd entries[2] = {{fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || entries[1].revents != 0) return false;
    if (entries[0].revents != 0) return true;
  }
}

void BoxServer::Serve() {
  while (WaitReadable(m_listener)) {
    int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;  // the client went away before it was accepted, or EINTR
    const int one = 1;
    // Replies are single bytes awaited by the host: send each at once.
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const bool goOn = ServeConnection(client);
    CloseIfOpen(client);
    if (!goOn) return;
  }
}

bool BoxServer::ServeConnection(int client) {
  m_model.PowerUp();
  std::uint8_t bytes[kReceiveChunk];
  for (;;) {
    if (!WaitReadable(client)) return false;
    const ssize_t received = ::recv(client, bytes, sizeof bytes, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return true;  // closed by the client, or failed: serve the next one
    m_model.HostWrite(bytes, static_cast<std::size_t>(received));
    if (m_model.ReplyAvailable() > 0) {
      if (m_latencyMs > 0) {
        pollfd wake{m_wakeRead, POLLIN, 0};
        if (::poll(&wake, 1, static_cast<int>(m_latencyMs)) > 0) return false;
      }
      if (!SendReplies(client)) return true;  // the client has gone: serve the next one
    }
    if (m_model.IsCut()) {
      DrainInput(client);
      return true;
    }
  }
}

bool BoxServer::SendReplies(int client) {
  std::uint8_t reply[kReceiveChunk];
  while (m_model.ReplyAvailable() > 0) {
    const std::size_t count = m_model.TakeReply(reply, sizeof reply);
    if (!SendAll(client, reply, count)) return false;
  }
  return true;
}

}  // namespace brenvale::sim
