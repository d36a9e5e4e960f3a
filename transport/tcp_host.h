// A network endpoint from the command line's "HOST[:PORT]" text, and back to text.
#pragma once

#include <cstdint>
#include <string>

#include "transport/tcp_driver.h"

namespace brenvale {

// Resolves HOST (a dotted IPv4 address or a name with an IPv4 address) and PORT (default:
// defaultPort). False with a one-line reason in error when it cannot be resolved.
bool ResolveTcpEndpoint(const std::string& hostAndPort, std::uint16_t defaultPort,
                        TcpEndpoint& endpoint, std::string& error);

// "127.0.0.1:50000".
std::string TcpEndpointText(const TcpEndpoint& endpoint);

}  // namespace brenvale
