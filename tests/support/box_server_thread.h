// The box server on loopback, serving in a thread of this process, for benchmarks that run a
// client against it: the box answers after latencyMs. Header-only; the user links
// brenvale_box_server.
#pragma once

#include <cstdint>
#include <thread>

#include "sim/box_model/box_model.h"
#include "sim/box_server/box_server.h"

namespace brenvale::test {

class BoxServerThread {
 public:
  explicit BoxServerThread(std::uint32_t latencyMs) : m_server(m_model, latencyMs) {
    m_server.Listen("127.0.0.1", 0);
    m_thread = std::thread([this] { m_server.Serve(); });
  }
  ~BoxServerThread() {
    m_server.Stop();
    m_thread.join();
  }
  BoxServerThread(const BoxServerThread&) = delete;
  BoxServerThread& operator=(const BoxServerThread&) = delete;

  std::uint16_t Port() const { return m_server.Port(); }

 private:
  sim::BoxModel m_model;
  sim::BoxServer m_server;
  std::thread m_thread;
};

}  // namespace brenvale::test
