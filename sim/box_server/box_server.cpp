#include "sim/box_server/box_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "platform/wait.h"

namespace brenvale::sim {
namespace {

constexpr std::size_t kReceiveChunk = 4096;
// Chunks read from the client in one round, so that a flood cannot keep Stop waiting.
constexpr int kChunksPerRound = 16;
// Replies held for the client before the server stops reading from it. One round can add at
// most 16 reply bytes (an identity read) per byte read, so the buffers stay below a few times
// this however the client behaves.
constexpr std::size_t kReplyHighWater = 64 * 1024;
// The kernel drops a SYN that finds the accept queue full, and the client tries again only after
// its retransmission timeout (1 s): with a backlog of a few, one connect in a burst of 25 waited
// a second. The queue is only memory until the server takes each newcomer (and, while a client
// is served, refuses it), so it is as long as the system allows (net.core.somaxconn caps it).
constexpr int kListenBacklog = SOMAXCONN;
// Newcomers refused in one round at most, so that a stream of them cannot keep Stop waiting.
constexpr int kRefusalsPerRound = 64;

void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string EndpointText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    // Appended rather than chained with '+', on which GCC 12 reports a false -Wrestrict.
    std::string endpoint = "[";
    endpoint += text;
    endpoint += "]:";
    endpoint += std::to_string(ntohs(v6.sin6_port));
    return endpoint;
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
  // Non-blocking, so that the server can accept until the queue is empty without waiting.
  const int fd = ::socket(candidate.ai_family,
                          candidate.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          candidate.ai_protocol);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, candidate.ai_addr, candidate.ai_addrlen) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Reads and drops what the client has already sent (a bounded amount, in case it floods), so
// that closing the connection ends it with an orderly FIN rather than a reset.
void DrainInput(int fd) {
  std::uint8_t scrap[kReceiveChunk];
  for (int chunk = 0; chunk < kChunksPerRound; ++chunk) {
    if (::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) <= 0) return;
  }
}

}  // namespace

BoxServer::BoxServer(BoxModel& model, std::uint32_t latencyMs, std::uint32_t idleLimitMs,
                     ReplyClockSource clock)
    : m_model(model),
      m_idleLimitMs(idleLimitMs),
      m_clock(clock),
      m_held(std::chrono::milliseconds(latencyMs)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  m_wakeRead = fds[0];
  m_wakeWrite = fds[1];
}

BoxServer::~BoxServer() {
  CloseIfOpen(m_client);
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

void BoxServer::Serve() {
  while (!m_stopping) {
    pollfd entries[2] = {{m_wakeRead, POLLIN, 0}, {m_listener, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) continue;  // EINTR: a signal may have asked to stop
    if (entries[0].revents != 0) {
      m_stopping = true;
    } else if (entries[1].revents != 0) {
      m_client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (m_client < 0) continue;  // the client went away before it was accepted (EAGAIN)
      const int one = 1;
      // Replies are single bytes awaited by the host: send each at once.
      ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ServeConnection();
      CloseIfOpen(m_client);
    }
  }
}

void BoxServer::ServeConnection() {
  m_model.PowerUp();
  m_over = false;
  m_output.clear();
  m_outputSent = 0;
  m_held.Clear();
  m_idle = Deadline(m_idleLimitMs);
  // The idle deadline restarts whenever a byte moves; when it passes, the client is dropped.
  const bool ended = WaitUntil(
      m_idle, [this] { return m_over || m_stopping; },
      [this](std::uint32_t remainingMs) { PollOnce(remainingMs); });
  if (!ended) {
    Notice("dropped a client that stayed idle for " + std::to_string(m_idleLimitMs) + " ms");
  }
}

void BoxServer::PollOnce(std::uint32_t waitMs) {
  const bool room = HasRoomForReplies();
  const bool outputPending = m_outputSent < m_output.size();
  std::chrono::nanoseconds wait = std::chrono::milliseconds(waitMs);
  if (const auto untilDue = m_held.UntilNextDue(m_clock())) wait = std::min(wait, *untilDue);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>((wait - seconds).count())};
  // POLLRDHUP: the client has closed its side, so that the read goes on to find the end.
  pollfd entries[3] = {
      {m_wakeRead, POLLIN, 0},
      {m_client,
       static_cast<short>((room ? POLLIN | POLLRDHUP : 0) | (outputPending ? POLLOUT : 0)), 0},
      {m_listener, POLLIN, 0}};
  if (::ppoll(entries, 3, &timeout, nullptr) < 0) return;  // EINTR: the caller looks again
  // The time the bytes arrived (or, at the latest, were seen): their replies are due from it.
  const ReplyClock::time_point now = m_clock();
  if (entries[0].revents != 0) {
    m_stopping = true;
    return;
  }
  const short clientEvents = entries[1].revents;
  bool inputRead = true;
  if ((clientEvents & POLLERR) != 0 || ((clientEvents & POLLHUP) != 0 && !room)) {
    m_over = true;  // reset, or closed both ways while the server was not reading
  } else if ((clientEvents & (POLLIN | POLLHUP | POLLRDHUP)) != 0) {
    inputRead = Receive((clientEvents & (POLLHUP | POLLRDHUP)) != 0);
  }
  TakeReplies(now);
  if (!m_over) SendPending();
  // While the server holds back replies on purpose, the client is waiting, not idle.
  if (!m_held.IsEmpty()) m_idle = Deadline(m_idleLimitMs);
  // A client that connects while this one is served is refused, but only once this one's
  // input has been read: a client that just closed must not turn away the next one.
  if (!m_over && (inputRead || !room) && (entries[2].revents & POLLIN) != 0) RefuseNewcomers();
}

bool BoxServer::HasRoomForReplies() const {
  return m_output.size() - m_outputSent + m_held.HeldBytes() < kReplyHighWater &&
         m_model.ReplyAvailable() < kReplyHighWater;
}

bool BoxServer::Receive(bool peerClosed) {
  std::uint8_t bytes[kReceiveChunk];
  for (int chunk = 0; chunk < kChunksPerRound && HasRoomForReplies(); ++chunk) {
    const ssize_t received = ::recv(m_client, bytes, sizeof bytes, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (received <= 0) {  // closed by the client, or failed: serve the next one
      m_over = true;
      return true;
    }
    m_idle = Deadline(m_idleLimitMs);
    m_model.HostWrite(bytes, static_cast<std::size_t>(received));
    if (m_model.IsCut()) {
      // The link is down: what was already answered still goes, the rest is lost.
      SendPending();
      DrainInput(m_client);
      m_over = true;
      return true;
    }
    // Less than a whole chunk is everything that was there: no second call to learn that there
    // is nothing more, unless the client has closed and its end is still to be read.
    if (static_cast<std::size_t>(received) < sizeof bytes && !peerClosed) return true;
  }
  return false;
}

void BoxServer::TakeReplies(ReplyClock::time_point now) {
  if (m_over) return;
  if (const std::size_t available = m_model.ReplyAvailable(); available > 0) {
    std::vector<std::uint8_t> reply(available);
    m_model.TakeReply(reply.data(), reply.size());
    m_held.Hold(std::move(reply), now);
  }
  m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(m_outputSent));
  m_outputSent = 0;
  m_held.ReleaseDue(now, m_output);
}

void BoxServer::SendPending() {
  while (m_outputSent < m_output.size()) {
    const ssize_t sent = ::send(m_client, m_output.data() + m_outputSent,
                                m_output.size() - m_outputSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // sent when writable
    if (sent <= 0) {  // the client has gone: serve the next one
      m_over = true;
      return;
    }
    m_outputSent += static_cast<std::size_t>(sent);
    m_idle = Deadline(m_idleLimitMs);
  }
}

// Refuses every newcomer waiting in the accept queue (up to kRefusalsPerRound), so that a
// burst of them is answered at once rather than one per round.
void BoxServer::RefuseNewcomers() {
  for (int refused = 0; refused < kRefusalsPerRound; ++refused) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    const int newcomer =
        ::accept4(m_listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    if (newcomer < 0) return;  // none left (EAGAIN), or it went away before it was taken
    // Closing with a zero linger time resets the connection: the client learns at its first
    // read or write that it was turned away, instead of waiting for replies that never come.
    const linger reset{1, 0};
    ::setsockopt(newcomer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(newcomer);
    Notice("refused a client from " + EndpointText(address) + ": another client is being served");
  }
}

void BoxServer::Notice(const std::string& line) const {
  if (m_notice) m_notice(line);
}

}  // namespace brenvale::sim
