#include "transport/tcp_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <charconv>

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
