// The TCP driver: the box reached over one TCP connection to its network endpoint, over which
// the link's bytes flow unchanged. `SelectTcp` installs its table `kTcpDriver` (drivers.h).
//
// The socket is non-blocking; every wait (connect within 5000 ms, write within 3000 ms, the
// timed read) blocks in ppoll(2) until the socket is ready or its Deadline passes, so waiting
// costs no processor time and a reply is seen as soon as it arrives. Start and end of the
// network keep their state even though Linux needs no socket-library start-up.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock.h"
#include "platform/error.h"

namespace brenvale {

// Where DrvOpen connects.
struct TcpEndpoint {
  std::uint32_t address;  // IPv4 address in network byte order, as inet_addr gives it
  std::uint16_t port;     // TCP port in host byte order
};

// The driver's whole state: plain data, one instance for the process (g_tcpDriver).
struct TcpDriverState {
  bool networkStarted;  // the network has been started by this driver and not yet ended
  int socket;           // the connection; -1 when none
  TcpEndpoint endpoint;  // where DrvOpen connects; the build setting's endpoint at start
  ClockSource clock;     // the clock that the deadlines run on (a test may put its own here)
  bool closedByPeer;     // the box closed or reset the last connection; cleared at the next open
  // The last failure a call that reports by its count kept to itself (a send to a connection
  // that is gone, a receive at its end), for a failure's explanation; cleared at open.
  std::optional<CError> lastFailure;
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
