#include "transport/tcp_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <vector>

#include "platform/config.h"
#include "platform/wait.h"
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
constexpr std::uint32_t kTurnAwayWatchMs = 100;

// One endpoint's probe: a connection made without sending anything on it, then watched for
// the box closing it again (a box serving another client turns a second one away so, while a
// free box stays silent until asked).
struct Probe {
  std::string name;     // the endpoint as text, or the host as given when it did not resolve
  std::string problem;  // why the host did not resolve
  int fd = -1;
  int error = 0;            // why the connection failed, or 0
  bool connecting = false;  // the connection is still being made
  bool watching = false;    // made, and not closed by the box so far
  bool turnedAway = false;
};

void StartConnection(const TcpEndpoint& endpoint, Probe& probe) {
  probe.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe.fd < 0) {
    probe.error = errno;
    return;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(endpoint.port);
  target.sin_addr.s_addr = endpoint.address;
  if (connect(probe.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
    probe.watching = true;
  } else if (errno == EINPROGRESS) {
    probe.connecting = true;
  } else {
    probe.error = errno;
  }
}

// What poll reported for the probe: the end of its connecting, or of its watch.
void NoteEvents(Probe& probe, short events) {
  if (events == 0) return;
  if (probe.connecting) {
    probe.connecting = false;
    socklen_t length = sizeof probe.error;
    if (getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &probe.error, &length) != 0) probe.error = errno;
    // A reset while the connection was being made is the box turning it away already.
    probe.turnedAway = probe.error == ECONNRESET;
    if (probe.turnedAway) probe.error = 0;
    probe.watching = probe.error == 0 && !probe.turnedAway;
    return;
  }
  probe.watching = false;
  char byte = 0;
  const ssize_t got = recv(probe.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  probe.turnedAway = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Waits up to waitMs for any probe still connecting or watched, and notes what happened.
void PollProbes(std::vector<Probe>& probes, std::uint32_t waitMs) {
  std::vector<pollfd> watched;
  std::vector<Probe*> owners;
  for (Probe& probe : probes) {
    if (!probe.connecting && !probe.watching) continue;
    const short awaited = probe.connecting ? POLLOUT : POLLIN | POLLRDHUP;
    watched.push_back({probe.fd, awaited, 0});
    owners.push_back(&probe);
  }
  if (watched.empty() || poll(watched.data(), watched.size(), static_cast<int>(waitMs)) <= 0) {
    return;  // EINTR too: the caller looks again
  }
  for (std::size_t i = 0; i < watched.size(); ++i) NoteEvents(*owners[i], watched[i].revents);
}

// Every probe at once: the connections are made side by side within one connect time-out, and
// then watched side by side (when asked), so that naming eight endpoints takes no longer than
// naming one.
void RunProbes(std::vector<Probe>& probes, std::uint32_t connectTimeoutMs, bool watch) {
  const auto any = [&probes](bool Probe::*state) {
    return std::any_of(probes.begin(), probes.end(),
                       [state](const Probe& probe) { return probe.*state; });
  };
  const auto pause = [&probes](std::uint32_t remainingMs) { PollProbes(probes, remainingMs); };
  WaitUntil(Deadline(connectTimeoutMs), [&] { return !any(&Probe::connecting); }, pause);
  for (Probe& probe : probes) {
    if (!probe.connecting) continue;
    probe.connecting = false;
    probe.error = ETIMEDOUT;
  }
  if (watch) WaitUntil(Deadline(kTurnAwayWatchMs), [&] { return !any(&Probe::watching); }, pause);
}

}  // namespace

// The endpoints of the scope (the driver's own when none is named), each a box when it takes a
// connection; in the order named, each endpoint once however it was named (a second probe of
// the same box would find it serving the first). Without scope.probe a connection is not
// watched: the box is reachable, and whether it serves another client is for the program that
// opens it to learn.
void ListTcpBoxes(const ListScope& scope, BoxList& list) {
  std::vector<std::string> hosts = scope.hosts;
  if (hosts.empty() && !scope.namedHostsOnly) hosts.push_back(TcpEndpointText(*GetTcpEndpoint()));
  std::vector<Probe> probes;
  std::set<std::string> named;
  for (const std::string& host : hosts) {
    Probe probe;
    TcpEndpoint endpoint{};
    if (!ResolveTcpEndpoint(host, brenvale::config::kTcpDefaultPort, endpoint, probe.problem)) {
      probe.name = host;
    } else {
      probe.name = TcpEndpointText(endpoint);
      if (!named.insert(probe.name).second) continue;
      StartConnection(endpoint, probe);
    }
    probes.push_back(std::move(probe));
  }
  RunProbes(probes, scope.connectTimeoutMs, scope.probe);
  for (Probe& probe : probes) {
    if (probe.fd >= 0) close(probe.fd);
    if (!probe.problem.empty()) {
      list.problems.push_back("tcp: " + probe.name + ": " + probe.problem);
    } else if (probe.error != 0) {
      list.problems.push_back("tcp: " + probe.name + ": " + std::strerror(probe.error));
    } else {
      list.boxes.push_back({"tcp", "", probe.name,
                            probe.turnedAway ? BoxState::kBusy : BoxState::kReachable,
                            probe.name});
    }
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
