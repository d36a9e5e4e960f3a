// Serves a box model on TCP to one client at a time, each one seeing the box as after power-up,
// while the model's flash lasts as long as the server.
//
// No client can hold the server: a client that connects while another is served is refused at
// once (accepted and reset, so that it reads "connection reset"), and a client that has let
// idleLimitMs pass without a byte moving either way is dropped. The socket never blocks the
// server: replies wait in a bounded buffer, and while it is full the server reads nothing more
// from the client, so that a client that sends without reading stalls and is then dropped.
//
// Each reply goes out the latency after the bytes that caused it arrived, to the nanosecond: the
// server sleeps in ppoll(2) exactly until the earliest reply falls due or the next byte comes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "sim/box_model/box_model.h"
#include "sim/box_server/reply_schedule.h"

namespace brenvale::sim {

// Longer than the longest wait of the protocol (5000 ms for the connect), with room to spare.
inline constexpr std::uint32_t kDefaultIdleLimitMs = 8000;

class BoxServer {
 public:
  // The server borrows the model; each reply is sent latencyMs after the bytes that caused it,
  // timed on clock (a test may pass its own).
  BoxServer(BoxModel& model, std::uint32_t latencyMs,
            std::uint32_t idleLimitMs = kDefaultIdleLimitMs,
            ReplyClockSource clock = &ReplyClockNow);
  ~BoxServer();
  BoxServer(const BoxServer&) = delete;
  BoxServer& operator=(const BoxServer&) = delete;

  // Binds to host (a numeric address or a name) and port (0: any free port) and listens.
  // Returns the bound endpoint as text, "127.0.0.1:50000" or "[::1]:50000".
  // Throws std::runtime_error when the address cannot be resolved or bound.
  std::string Listen(const std::string& host, std::uint16_t port);
  std::uint16_t Port() const { return m_port; }

  // Receives one line for each refused or dropped client (none by default).
  void OnNotice(std::function<void(const std::string&)> notice) { m_notice = std::move(notice); }

  // Accepts and serves connections until Stop. A connection ends when the client closes it,
  // when it fails, when it stays idle too long, or when the model cuts the link; then the next
  // one is accepted.
  void Serve();

  // Makes Serve return soon, from any thread or from a signal handler (async-signal-safe).
  void Stop();

 private:
  // Serves the accepted connection until it ends or Stop is called.
  void ServeConnection();
  // One wait for the sockets, at most waitMs and no later than the next reply falls due, and
  // what their events call for.
  void PollOnce(std::uint32_t waitMs);
  bool HasRoomForReplies() const;
  // Reads what the client sent, a bounded amount per call; true when all of it was read.
  // peerClosed: the client has closed its side, so the read goes on to find the end.
  bool Receive(bool peerClosed);
  // Holds the model's new replies, made at now, for the latency, and queues those that are due
  // at now for sending.
  void TakeReplies(ReplyClock::time_point now);
  void SendPending();
  void RefuseNewcomers();
  void Notice(const std::string& line) const;

  BoxModel& m_model;
  std::uint32_t m_idleLimitMs;
  ReplyClockSource m_clock;
  std::function<void(const std::string&)> m_notice;
  int m_listener = -1;
  std::uint16_t m_port = 0;
  int m_wakeRead = -1;  // becomes readable once Stop has been called
  int m_wakeWrite = -1;
  bool m_stopping = false;  // Stop was seen

  // The connection being served.
  int m_client = -1;
  bool m_over = false;          // the client closed, failed or was cut
  Deadline m_idle{0};           // restarted whenever a byte moves
  ReplySchedule m_held;         // replies waiting out the latency
  std::vector<std::uint8_t> m_output;  // replies due and not yet sent
  std::size_t m_outputSent = 0;
};

}  // namespace brenvale::sim
