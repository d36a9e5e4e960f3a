// The TCP driver: the box reached over one TCP connection to its network endpoint, over which
// the link's bytes flow unchanged. `SelectTcp` installs its table `kTcpDriver` (drivers.h).
//
// The socket is non-blocking while it connects; once connected, every call that must not wait
// says so (MSG_DONTWAIT). Every wait blocks until its Deadline passes, so that waiting costs no
// processor time and a reply is seen as soon as it arrives: the connect (within 5000 ms) and a
// write that finds the socket full (within 3000 ms) in ppoll(2), the timed read in recv(2)
// itself, with the time left as the socket's receive time-out. Start and end of the network
// keep their state even though Linux needs no socket-library start-up.
//
// A round trip costs what a plain ping-pong costs: one segment out and one back, one call to
// send and one to receive. The link writes a command byte and then its data with two calls (a
// page, the loader); a small write is therefore held until the driver's next call, and goes out
// together with the next write in one sendmsg, or alone at the next read or at the close, so
// that no byte the link wrote is still held when a reply is awaited. TCP_NODELAY stays on, so
// nothing waits on the peer's acknowledgement.
#pragma once

#include <array>
#include <cstdint>

#include "platform/clock.h"

namespace brenvale {

// Where DrvOpen connects.
struct TcpEndpoint {
  std::uint32_t address;  // IPv4 address in network byte order, as inet_addr gives it
  std::uint16_t port;     // TCP port in host byte order
};

// The largest write that is held for the next call (the link's buffered commands are at most
// 5 bytes, its fixed patterns 9); a larger one goes out at once.
inline constexpr std::uint32_t kTcpHeldWriteCapacity = 16;

// The driver's whole state: plain data, one instance for the process (g_tcpDriver).
struct TcpDriverState {
  bool networkStarted;  // the network has been started by this driver and not yet ended
  int socket;           // the connection; -1 when none
  TcpEndpoint endpoint;  // where DrvOpen connects; the build setting's endpoint at start
  ClockSource clock;     // the clock that the deadlines run on (a test may put its own here)
  bool closedByPeer;     // the box closed or reset the last connection; cleared at the next open
  // A send or a receive found the connection reset or gone: no byte can leave on it any more
  // (a box that only closed its sending side may still read). Cleared at the next open.
  bool connectionLost;
  // A write accepted but not yet sent (see above): its bytes and their count (0: none held).
  std::array<std::uint8_t, kTcpHeldWriteCapacity> held;
  std::uint32_t heldLength;
  std::uint32_t receiveTimeoutMs;  // the socket's receive time-out as last set (0: none yet)
};

extern TcpDriverState g_tcpDriver;

// An endpoint from dotted IPv4 text and a port (the address as inet_addr converts it).
TcpEndpoint MakeTcpEndpoint(const char* dottedAddress, std::uint16_t port);

// Copies the whole record; takes effect at the next DrvOpen.
void SetTcpEndpoint(const TcpEndpoint& endpoint);
const TcpEndpoint* GetTcpEndpoint();

// Whether the box closed or reset the connection that was open last (a box server that serves
// another client turns a second one away so).
bool TcpConnectionClosedByPeer();

// Start and end of the network. On Linux there is no socket library to start; the flag is kept
// so that the driver's states (idle, started, connected) stay as they are on every platform.
void StartTcpNetwork();
void EndTcpNetwork();
bool IsTcpNetworkStarted();

}  // namespace brenvale
