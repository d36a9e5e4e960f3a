// The TCP driver: the box reached over one TCP connection to its network endpoint, over which
// the link's bytes flow unchanged. `SelectTcp` installs its table `kTcpDriver` (drivers.h).
//
// The socket is non-blocking and every wait is a short socket poll against a Deadline:
// connect within 5000 ms and write within 3000 ms (100 microseconds per poll), reads without
// any pause. Start and end of the network keep their state even though Linux needs no
// socket-library start-up.
#pragma once

#include <cstdint>

namespace brenvale {

// Where DrvOpen connects.
struct TcpEndpoint {
  std::uint32_t address;  // IPv4 address in network byte order, as inet_addr gives it
  std::uint16_t port;     // TCP port in host byte order
};

// An endpoint from dotted IPv4 text and a port (the address as inet_addr converts it).
TcpEndpoint MakeTcpEndpoint(const char* dottedAddress, std::uint16_t port);

// Copies the whole record; takes effect at the next DrvOpen.
void SetTcpEndpoint(const TcpEndpoint& endpoint);
const TcpEndpoint* GetTcpEndpoint();

// Start and end of the network. On Linux there is no socket library to start; the flag is kept
// so that the driver's states (idle, started, connected) stay as they are on every platform.
void StartTcpNetwork();
void EndTcpNetwork();
bool IsTcpNetworkStarted();

}  // namespace brenvale
