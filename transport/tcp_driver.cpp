// The TCP driver on POSIX sockets.
#include "transport/tcp_driver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/config.h"
#include "platform/error.h"
#include "platform/deadline.h"
#include "platform/wait.h"
#include "transport/drivers.h"

namespace brenvale {

namespace {

constexpr int kNoSocket = -1;
constexpr std::uint32_t kConnectTimeoutMs = 5000;
constexpr std::uint32_t kWriteTimeoutMs = 3000;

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

}  // namespace

// Constant-initialised with the build setting's endpoint: it holds its start state before any
// code runs.
constinit TcpDriverState g_tcpDriver = {
    .networkStarted = false,
    .socket = kNoSocket,
    .endpoint = {*kDefaultAddress, brenvale::config::kTcpDefaultPort},
    .clock = &ClockMs,
    .closedByPeer = false,
    .connectionLost = false,
    .held = {},
    .heldLength = 0,
    .receiveTimeoutMs = 0,
};

namespace {

TcpDriverState& tcp = g_tcpDriver;

// The last failure a call that reports by its count kept to itself (a send to a connection that
// is gone, a receive at its end), for a failure's explanation; cleared at open.
std::optional<CError> g_tcpLastFailure;

// A socket call that failed: the code the driver raises, with errno and the call's name.
[[noreturn]] void FailWith(EError code, int error, const char* call) {
  throw CError(code, ECause::eErrno, static_cast<std::uint32_t>(error), call);
}

// Waits on the socket for the given events for up to waitMs; returns the events it reported
// (0 when none within the wait). ppoll rather than select: it has no limit on descriptor
// numbers (select's fd_set cannot hold a descriptor of 1024 or more).
short PollSocket(int socket, short events, std::uint32_t waitMs) {
  pollfd entry{socket, events, 0};
  const timespec wait{static_cast<time_t>(waitMs / 1000),
                      static_cast<long>(waitMs % 1000) * 1'000'000L};
  return ::ppoll(&entry, 1, &wait, nullptr) > 0 ? entry.revents : 0;
}

// A failed open: the socket is closed, the driver stays without one, and the failing call with
// its errno is the error's cause.
[[noreturn]] void FailOpen(int socket, int error, const char* call) {
  ::close(socket);
  FailWith(eNetConnect, error, call);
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
  short events = 0;
  const bool connected = WaitUntil(
      Deadline(kConnectTimeoutMs, tcp.clock),
      [&] {
        if (events == 0) return false;
        if (const int error = PendingError(socket); error != 0) FailOpen(socket, error, "connect");
        return (events & POLLOUT) != 0;
      },
      [&](std::uint32_t remainingMs) { events = PollSocket(socket, POLLOUT, remainingMs); });
  if (!connected) FailOpen(socket, ETIMEDOUT, "connect");
}

void SetOptionOrFail(int socket, int level, int option, int value) {
  if (::setsockopt(socket, level, option, &value, sizeof value) != 0) {
    FailOpen(socket, errno, "setsockopt");
  }
}

void TcpOpen() {
  if (tcp.socket != kNoSocket) return;
  StartTcpNetwork();

  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) FailWith(eNetConnect, errno, "socket");
  int nonBlocking = 1;
  if (::ioctl(socket, FIONBIO, &nonBlocking) != 0) FailOpen(socket, errno, "ioctl");
  SetOptionOrFail(socket, SOL_SOCKET, SO_KEEPALIVE, 0);
  // A command goes out whole the moment it is sent, even while an earlier small segment is not
  // yet acknowledged (the connect sequence goes out in pieces with no reply between them):
  // Nagle's algorithm would hold it until the peer's delayed acknowledgement.
  SetOptionOrFail(socket, IPPROTO_TCP, TCP_NODELAY, 1);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(tcp.endpoint.port);
  address.sin_addr.s_addr = tcp.endpoint.address;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINPROGRESS: the connection is under way. EINTR: it goes on in the background as well.
    if (errno != EINPROGRESS && errno != EINTR) FailOpen(socket, errno, "connect");
    AwaitConnection(socket);
  }
  // Connected: from here every call that must not wait says so itself (MSG_DONTWAIT), and the
  // timed read can block in recv (see TcpReadTimeout).
  int blocking = 0;
  if (::ioctl(socket, FIONBIO, &blocking) != 0) FailOpen(socket, errno, "ioctl");
  tcp.socket = socket;
  tcp.receiveTimeoutMs = 0;
  tcp.closedByPeer = false;
  tcp.connectionLost = false;
  g_tcpLastFailure.reset();
  tcp.heldLength = 0;
}

// A send error after which no later send can succeed: the connection is gone.
bool ConnectionGone(int error) {
  return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == EBADF;
}

// What one send still has to put on the wire: the held write, then the caller's bytes.
struct OutgoingBytes {
  iovec parts[2];
  std::size_t first;  // the first part with bytes left; 2 once all have gone

  void SkipEmptyParts() {
    while (first < 2 && parts[first].iov_len == 0) ++first;
  }
  bool IsDone() const { return first >= 2; }
  void Consume(std::size_t sent) {
    for (; sent > 0 && first < 2; SkipEmptyParts()) {
      iovec& part = parts[first];
      const std::size_t taken = std::min(sent, part.iov_len);
      part.iov_base = static_cast<std::uint8_t*>(part.iov_base) + taken;
      part.iov_len -= taken;
      sent -= taken;
    }
  }
};

// Sends the held write followed by length bytes (none: the held write alone) with one sendmsg,
// within 3000 ms; the held write is dropped either way. The socket is tried first and waited on
// only when it has no room: a socket with room is writable, so this is the same as waiting
// first, with one system call less per command. Passing send errors are retried until the
// deadline; a connection that is gone ends it at once, as its deadline would. MSG_NOSIGNAL
// keeps a peer that has gone away from ending the process with SIGPIPE.
// Returns 0 once every byte is out (whatever the clock says), else the errno that stopped it
// (ETIMEDOUT when the deadline passed).
int SendHeldAnd(const std::uint8_t* bytes, std::uint32_t length) {
  OutgoingBytes out{{{tcp.held.data(), tcp.heldLength},
                     {const_cast<std::uint8_t*>(bytes), length}},  // sendmsg only reads it
                    0};
  tcp.heldLength = 0;
  out.SkipEmptyParts();
  int failure = 0;
  const bool complete = WaitUntil(
      Deadline(kWriteTimeoutMs, tcp.clock),
      [&] {
        while (!out.IsDone() && failure == 0) {
          msghdr message{};
          message.msg_iov = out.parts + out.first;
          message.msg_iovlen = 2 - out.first;
          const ssize_t result = ::sendmsg(tcp.socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (result <= 0) {
            if (result < 0 && ConnectionGone(errno)) {
              failure = errno;
              tcp.closedByPeer = true;
              tcp.connectionLost = true;
              g_tcpLastFailure = CError(eWriteFailed, ECause::eErrno, failure, "sendmsg");
            }
            break;
          }
          out.Consume(static_cast<std::size_t>(result));
        }
        return out.IsDone() || failure != 0;
      },
      [&](std::uint32_t remainingMs) { PollSocket(tcp.socket, POLLOUT, remainingMs); });
  if (failure != 0) return failure;
  return complete ? 0 : ETIMEDOUT;
}

// Puts a held write on the wire before the driver waits for a reply or closes; false when it
// could not go.
bool SendHeld() { return tcp.heldLength == 0 || SendHeldAnd(nullptr, 0) == 0; }

// What the link wrote last still reaches the box before the connection ends.
void TcpClose() {
  if (tcp.socket != kNoSocket) {
    (void)SendHeld();  // a connection that is gone takes nothing; the close goes on
    ::shutdown(tcp.socket, SHUT_RDWR);
    ::close(tcp.socket);
    tcp.socket = kNoSocket;
  }
  tcp.heldLength = 0;
  EndTcpNetwork();
}

bool TcpIsOpen() { return tcp.socket != kNoSocket; }

[[noreturn]] const char* TcpGetSerial() { throw CError(eNotSupported); }

// A small write with nothing held is held (see tcp_driver.h) and counts as accepted; any other
// goes out at once behind the held one. No connection, or one known to be lost, takes nothing:
// a short count at once, never a wait for the deadline.
std::uint32_t TcpWrite(const std::uint8_t* bytes, std::uint32_t length) {
  if (length == 0 || tcp.socket == kNoSocket || tcp.connectionLost) return 0;
  if (tcp.heldLength == 0 && length <= kTcpHeldWriteCapacity) {
    std::copy_n(bytes, length, tcp.held.begin());
    tcp.heldLength = length;
    return length;
  }
  return SendHeldAnd(bytes, length) == 0 ? length : 0;
}

// Sends a held write, then one receive of what has already arrived; never waits (a non-blocking
// receive finds exactly what a zero-time readability poll would). A receive error, and the end
// of a connection that the peer closed, read as nothing.
//
// A look that finds nothing yields the processor. The link looks again at once, in a loop (the
// status poll of its resync), and the box that is to answer may be waiting for this very
// processor (the simulated box on a busy machine): spinning on, the loop held a reply back by
// a whole scheduler time slice, 2 to 8 ms. With nothing else to run the yield returns at once.
std::uint32_t TcpReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  if (!SendHeld()) return 0;
  const ssize_t result = ::recv(tcp.socket, buffer, maxLength, MSG_DONTWAIT);
  if (result > 0) return static_cast<std::uint32_t>(result);
  if (result == 0 || ConnectionGone(errno)) {
    tcp.closedByPeer = true;
    if (result < 0) tcp.connectionLost = true;
    g_tcpLastFailure = result == 0 ? CError(eNetReceive, ECause::eNone, 0, "recv")
                                  : CError(eNetReceive, ECause::eErrno, errno, "recv");
  } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
    ::sched_yield();
  }
  return 0;
}

// Sets the socket's receive time-out (SO_RCVTIMEO) to ms, unless it is set so already: the
// reads of one kind (every page's acknowledgement, say) reuse it without a call.
void SetReceiveTimeout(std::uint32_t ms) {
  if (ms == tcp.receiveTimeoutMs) return;
  const timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
  if (::setsockopt(tcp.socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0) {
    tcp.receiveTimeoutMs = ms;
  }
}

// The pause of the timed read: blocks in recv for the missing bytes until some arrive or the
// time left has passed (a time-out and a signal both give 0). A connection that the box has
// closed (end of file) or reset can bring nothing more: that is the read's failure at once, with
// the code its deadline would have raised.
std::uint32_t ReceiveWithin(std::uint8_t* buffer, std::uint32_t missing,
                            std::uint32_t remainingMs) {
  SetReceiveTimeout(std::max<std::uint32_t>(remainingMs, 1));  // 0 would mean no limit
  const ssize_t result = ::recv(tcp.socket, buffer, missing, 0);
  if (result > 0) return static_cast<std::uint32_t>(result);
  if (result == 0) {
    tcp.closedByPeer = true;
    throw CError(eNetReceive, ECause::eNone, 0, "recv");
  }
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    tcp.closedByPeer = ConnectionGone(errno);
    if (tcp.closedByPeer) tcp.connectionLost = true;
    FailWith(eNetReceive, errno, "recv");
  }
  return 0;
}

// Sends a held write, then receives until the buffer is full; eNetReceive when the deadline
// passes first, and at once when the held write could not go (its reply cannot come). Each
// pause blocks in recv itself, with the time left as the socket's receive time-out, so a reply
// costs one call, as in a plain ping-pong, and no receive is made that must find nothing (a
// reply comes a round trip after its command). Bytes that are already there return at once.
void TcpReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  if (tcp.heldLength != 0) {
    if (const int failure = SendHeldAnd(nullptr, 0); failure != 0) {
      FailWith(eNetReceive, failure, "sendmsg");
    }
  }
  std::uint32_t got = 0;
  const bool complete = WaitUntil(
      Deadline(timeoutMs, tcp.clock), [&] { return got >= length; },
      [&](std::uint32_t remainingMs) {
        got += ReceiveWithin(buffer + got, length - got, remainingMs);
      });
  if (!complete) throw CError(eNetReceive);
}

void TcpPurge() {}

[[noreturn]] void TcpProgramIdentity(const char*) { throw CError(eNotSupported); }

}  // namespace

TcpEndpoint MakeTcpEndpoint(const char* dottedAddress, std::uint16_t port) {
  return TcpEndpoint{::inet_addr(dottedAddress), port};
}

void SetTcpEndpoint(const TcpEndpoint& endpoint) { g_tcpDriver.endpoint = endpoint; }

const TcpEndpoint* GetTcpEndpoint() { return &g_tcpDriver.endpoint; }

bool TcpConnectionClosedByPeer() { return tcp.closedByPeer; }

std::optional<CError> TcpLastFailure() { return g_tcpLastFailure; }

void StartTcpNetwork() { g_tcpDriver.networkStarted = true; }

void EndTcpNetwork() { g_tcpDriver.networkStarted = false; }

bool IsTcpNetworkStarted() { return g_tcpDriver.networkStarted; }

const DriverTable kTcpDriver = {
    .DrvOpen = &TcpOpen,
    .DrvClose = &TcpClose,
    .DrvIsOpen = &TcpIsOpen,
    .DrvGetSerial = &TcpGetSerial,
    .DrvWrite = &TcpWrite,
    .DrvReadAvailable = &TcpReadAvailable,
    .DrvRead = &TcpReadTimeout,  // the same timed read in both read slots
    .DrvReadTimeout = &TcpReadTimeout,
    .DrvPurge = &TcpPurge,
    .DrvProgramIdentity = &TcpProgramIdentity,
};

}  // namespace brenvale
