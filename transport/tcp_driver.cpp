// The TCP driver on POSIX sockets.
#include "transport/tcp_driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/config.h"
#include "platform/error.h"
#include "platform/deadline.h"
#include "transport/drivers.h"

namespace brenvale {

namespace {

constexpr int kNoSocket = -1;
constexpr std::uint32_t kConnectTimeoutMs = 5000;
constexpr std::uint32_t kWriteTimeoutMs = 3000;
// Connect and write loops wait up to this long per socket poll; read loops never wait.
constexpr long kPollWaitNs = 100'000;

// Dotted IPv4 text ("a.b.c.d", each 0..255) to the address in network byte order, at compile
// time: the default endpoint is constant data, and a malformed build setting fails the build.
constexpr std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) {
  std::uint32_t octets[4] = {};
  int index = 0;
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0 || ++index > 3) return std::nullopt;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      octets[index] = octets[index] * 10 + static_cast<std::uint32_t>(c - '0');
      if (++digits > 3 || octets[index] > 255) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (index != 3 || digits == 0) return std::nullopt;
  // Network byte order: the first octet is the first byte in memory.
  if constexpr (std::endian::native == std::endian::little) {
    return octets[0] | octets[1] << 8 | octets[2] << 16 | octets[3] << 24;
  } else {
    return octets[0] << 24 | octets[1] << 16 | octets[2] << 8 | octets[3];
  }
}

constexpr std::optional<std::uint32_t> kDefaultAddress =
    ParseDottedQuad(brenvale::config::kTcpDefaultHost);
static_assert(kDefaultAddress.has_value(), "the default TCP host must be a dotted IPv4 address");

// The driver's whole state, plain data with fixed start values.
struct TcpDriverState {
  bool networkStarted = false;
  int socket = kNoSocket;
  TcpEndpoint endpoint = {*kDefaultAddress, brenvale::config::kTcpDefaultPort};
};

constinit TcpDriverState g_tcp;

// One poll of the socket for the given events, waiting up to kPollWaitNs; returns the events it
// reported (0 when none within the wait). A socket of kNoSocket is never ready. ppoll rather
// than select: it takes the 100-microsecond wait exactly and has no limit on descriptor numbers
// (select's fd_set cannot hold a descriptor of 1024 or more).
short PollSocket(int socket, short events) {
  pollfd entry{socket, events, 0};
  timespec wait{0, kPollWaitNs};
  return ::ppoll(&entry, 1, &wait, nullptr) > 0 ? entry.revents : 0;
}

// A failed open: the socket is closed and the driver stays without one.
[[noreturn]] void FailOpen(int socket) {
  ::close(socket);
  throw CError(eNetConnect);
}

int PendingError(int socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// Waits for a connect that is under way. A failed connect also reports the socket writable on
// Linux, so the socket's pending error decides whether the connection was made.
void AwaitConnection(int socket) {
  Deadline deadline(kConnectTimeoutMs);
  for (;;) {
    short ready = PollSocket(socket, POLLOUT);
    if (ready != 0) {
      if (PendingError(socket) != 0) FailOpen(socket);
      if ((ready & POLLOUT) != 0) return;
    }
    if (deadline.IsExpired()) FailOpen(socket);
  }
}

void SetOptionOrFail(int socket, int level, int option, int value) {
  if (::setsockopt(socket, level, option, &value, sizeof value) != 0) FailOpen(socket);
}

void TcpOpen() {
  if (g_tcp.socket != kNoSocket) return;
  StartTcpNetwork();

  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw CError(eNetConnect);
  int nonBlocking = 1;
  if (::ioctl(socket, FIONBIO, &nonBlocking) != 0) FailOpen(socket);
  SetOptionOrFail(socket, SOL_SOCKET, SO_KEEPALIVE, 0);
  // The link writes a command byte and its data with separate calls and then waits for the
  // box's answer: without this each such pair would wait on the peer's delayed acknowledgement.
  SetOptionOrFail(socket, IPPROTO_TCP, TCP_NODELAY, 1);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(g_tcp.endpoint.port);
  address.sin_addr.s_addr = g_tcp.endpoint.address;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINPROGRESS: the connection is under way. EINTR: it goes on in the background as well.
    if (errno != EINPROGRESS && errno != EINTR) FailOpen(socket);
    AwaitConnection(socket);
  }
  g_tcp.socket = socket;
}

void TcpClose() {
  if (g_tcp.socket != kNoSocket) {
    ::shutdown(g_tcp.socket, SHUT_RDWR);
    ::close(g_tcp.socket);
    g_tcp.socket = kNoSocket;
  }
  EndTcpNetwork();
}

bool TcpIsOpen() { return g_tcp.socket != kNoSocket; }

[[noreturn]] const char* TcpGetSerial() { throw CError(eNotSupported); }

// Sends within 3000 ms. The socket is tried first and waited on (up to 100 microseconds per
// pass) only when it has no room: a socket with room is writable, so this is the same as polling
// first, with one system call less per command. Send errors are dropped and retried until the
// deadline; MSG_NOSIGNAL keeps a peer that has gone away from ending the process with SIGPIPE.
std::uint32_t TcpWrite(const std::uint8_t* bytes, std::uint32_t length) {
  Deadline deadline(kWriteTimeoutMs);
  std::uint32_t sent = 0;
  while (sent < length) {
    const ssize_t result =
        ::send(g_tcp.socket, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result > 0) {
      sent += static_cast<std::uint32_t>(result);
    } else {
      PollSocket(g_tcp.socket, POLLOUT);
    }
    // Once every byte is out the write has succeeded, whatever the clock says.
    if (sent < length && deadline.IsExpired()) return 0;
  }
  return sent;
}

// One receive of what has already arrived; never waits (a non-blocking receive finds exactly
// what a zero-time readability poll would). A receive error, and the end of a connection that
// the peer closed, read as nothing.
std::uint32_t TcpReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  const ssize_t result = ::recv(g_tcp.socket, buffer, maxLength, MSG_DONTWAIT);
  return result > 0 ? static_cast<std::uint32_t>(result) : 0;
}

// Receives until the buffer is full; eNetReceive when the deadline passes first. The loop never
// sleeps; a pass that found nothing yields the processor, so that a box served on this machine
// (the box server, sharing a core with this busy loop) answers without waiting for preemption.
void TcpReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  Deadline deadline(timeoutMs);
  std::uint32_t got = 0;
  while (got < length) {
    const std::uint32_t received = TcpReadAvailable(buffer + got, length - got);
    got += received;
    if (got < length && deadline.IsExpired()) throw CError(eNetReceive);
    if (received == 0) ::sched_yield();
  }
}

void TcpPurge() {}

[[noreturn]] void TcpProgramIdentity(const char*) { throw CError(eNotSupported); }

}  // namespace

TcpEndpoint MakeTcpEndpoint(const char* dottedAddress, std::uint16_t port) {
  return TcpEndpoint{::inet_addr(dottedAddress), port};
}

void SetTcpEndpoint(const TcpEndpoint& endpoint) { g_tcp.endpoint = endpoint; }

const TcpEndpoint* GetTcpEndpoint() { return &g_tcp.endpoint; }

void StartTcpNetwork() { g_tcp.networkStarted = true; }

void EndTcpNetwork() { g_tcp.networkStarted = false; }

bool IsTcpNetworkStarted() { return g_tcp.networkStarted; }

const DriverTable kTcpDriver = {&TcpOpen,      &TcpClose,         &TcpIsOpen,  &TcpGetSerial,
                                &TcpWrite,     &TcpReadAvailable, &TcpReadTimeout,
                                &TcpReadTimeout, &TcpPurge,       &TcpProgramIdentity};

}  // namespace brenvale
