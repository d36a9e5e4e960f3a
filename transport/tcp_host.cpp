#include "transport/tcp_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/config.h"
#include "transport/drivers.h"

namespace brenvale {

bool ResolveTcpEndpoint(const std::string& hostAndPort, std::uint16_t defaultPort,
                        TcpEndpoint& endpoint, std::string& error) {
  const auto colon = hostAndPort.rfind(':');
  const std::string host = hostAndPort.substr(0, colon);
  std::uint16_t port = defaultPort;
  if (colon != std::string::npos) {
    const char* first = hostAndPort.data() + colon + 1;
    const char* last = hostAndPort.data() + hostAndPort.size();
    unsigned value = 0;
    const auto [end, status] = std::from_chars(first, last, value);
    if (status != std::errc() || end != last || value == 0 || value > 65535) {
      error = "not a port number: " + std::string(first, last);
      return false;
    }
    port = static_cast<std::uint16_t>(value);
  }
  if (host.empty()) {
    error = "no host in " + hostAndPort;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;  // the driver's endpoint record holds an IPv4 address
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0) {
    error = host + ": " + gai_strerror(status);
    return false;
  }
  endpoint.address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  endpoint.port = port;
  freeaddrinfo(found);
  return true;
}

std::string TcpEndpointText(const TcpEndpoint& endpoint) {
  char address[INET_ADDRSTRLEN] = {};
  in_addr raw{};
  raw.s_addr = endpoint.address;
  inet_ntop(AF_INET, &raw, address, sizeof address);
  std::string text = address;
  text += ':';
  text += std::to_string(endpoint.port);
  return text;
}

}  // namespace brenvale

namespace brenvale {

namespace {

// How long a probe watches a connection it made for the box closing it again.
constexpr int kTurnAwayWatchMs = 100;

// Whether the peer closes or resets the connection within kTurnAwayWatchMs: a box serving
// another client turns a second one away so, while a free box stays silent until asked.
bool TurnedAway(int fd) {
  pollfd watched{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&watched, 1, kTurnAwayWatchMs) != 1) return false;
  char byte = 0;
  const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Whether endpoint takes a connection within timeoutMs; the errno that says why not, or 0.
// Nothing is sent on the connection; turnedAway tells whether the box closed it again at once.
int ProbeConnection(const TcpEndpoint& endpoint, std::uint32_t timeoutMs, bool& turnedAway) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(endpoint.port);
  target.sin_addr.s_addr = endpoint.address;
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd waiting{fd, POLLOUT, 0};
      error = ETIMEDOUT;
      if (poll(&waiting, 1, static_cast<int>(timeoutMs)) == 1) {
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      }
    }
  }
  // A reset while the connection was being made is the box turning it away already.
  turnedAway = error == ECONNRESET || (error == 0 && TurnedAway(fd));
  close(fd);
  return turnedAway ? 0 : error;
}

}  // namespace

// The endpoints of the scope (the driver's own when none is named), each a box when it takes a
// connection.
void ListTcpBoxes(const ListScope& scope, BoxList& list) {
  std::vector<std::string> hosts = scope.hosts;
  if (hosts.empty() && !scope.namedHostsOnly) hosts.push_back(TcpEndpointText(*GetTcpEndpoint()));
  for (const std::string& host : hosts) {
    TcpEndpoint endpoint{};
    std::string problem;
    if (!ResolveTcpEndpoint(host, brenvale::config::kTcpDefaultPort, endpoint, problem)) {
      list.problems.push_back("tcp: " + host + ": " + problem);
      continue;
    }
    const std::string name = TcpEndpointText(endpoint);
    bool turnedAway = false;
    if (const int error = ProbeConnection(endpoint, scope.connectTimeoutMs, turnedAway);
        error != 0) {
      list.problems.push_back("tcp: " + name + ": " + std::strerror(error));
      continue;
    }
    list.boxes.push_back(
        {"tcp", "", name, turnedAway ? BoxState::kBusy : BoxState::kReachable, name});
  }
}

std::string TcpOpenedBox() { return TcpEndpointText(*GetTcpEndpoint()); }

std::string ChooseTcpBox(const std::string& hostAndPort) {
  if (hostAndPort.empty()) return {};
  TcpEndpoint endpoint{};
  std::string problem;
  if (!ResolveTcpEndpoint(hostAndPort, brenvale::config::kTcpDefaultPort, endpoint, problem)) {
    return problem;
  }
  SetTcpEndpoint(endpoint);
  return {};
}

}  // namespace brenvale
