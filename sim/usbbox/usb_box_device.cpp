#include "sim/usbbox/usb_box_device.h"

#include <endian.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "platform/deadline.h"

namespace brenvale::sim {

namespace {

constexpr std::size_t kEventsPerRead = 4;

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

UsbBoxDevice::UsbBoxDevice(Personality personality, BoxModel& model, FunctionFs& function,
                           std::uint32_t replyLatencyMs, std::FILE* trace)
    : m_personality(personality),
      m_model(model),
      m_function(function),
      m_replyLatencyMs(replyLatencyMs),
      m_trace(trace) {}

UsbBoxDevice::~UsbBoxDevice() { Stop(); }

void UsbBoxDevice::Start() {
  m_threads.emplace_back([this] { ControlLoop(); });
  m_threads.emplace_back([this] { OutLoop(); });
  m_threads.emplace_back([this] { InLoop(); });
}

void UsbBoxDevice::Stop() {
  {
    std::lock_guard guard(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  for (WorkerThread& thread : m_threads) thread.Stop();
  m_threads.clear();
}

void UsbBoxDevice::MissPackets(std::uint32_t ms) {
  {
    std::lock_guard guard(m_lock);
    m_silentUntil = Clock::now() + std::chrono::milliseconds(ms);
  }
  m_changed.notify_all();
}

// ---- Control endpoint ----------------------------------------------------------------------------

// Waits for ep0's events in poll, never in read: a read of ep0 holds the function's lock until an
// event comes, and unbinding the gadget takes that lock after its last event, so a reader that
// went back to read after the unbind event would hold the unbind off for good.
bool UsbBoxDevice::WaitForControlEvents() {
  pollfd control{m_function.ControlFd(), POLLIN, 0};
  return poll(&control, 1, -1) == 1 && (control.revents & POLLIN) != 0;
}

void UsbBoxDevice::ControlLoop() {
  usb_functionfs_event events[kEventsPerRead];
  for (;;) {
    const bool ready = WaitForControlEvents();
    {
      std::lock_guard guard(m_lock);
      if (m_stopping) return;
    }
    if (!ready) continue;  // interrupted
    // Events are queued, so this read returns at once.
    const ssize_t got = read(m_function.ControlFd(), events, sizeof events);
    if (got <= 0) continue;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
      const usb_functionfs_event& event = events[i];
      switch (event.type) {
        case FUNCTIONFS_ENABLE: OnEnable(); break;
        case FUNCTIONFS_DISABLE:
        case FUNCTIONFS_UNBIND: OnDisable(); break;
        case FUNCTIONFS_SETUP:
          OnSetup({event.u.setup.bRequestType, event.u.setup.bRequest,
                   static_cast<std::uint16_t>(le16toh(event.u.setup.wValue)),
                   static_cast<std::uint16_t>(le16toh(event.u.setup.wIndex)),
                   static_cast<std::uint16_t>(le16toh(event.u.setup.wLength))});
          break;
        default: break;
      }
    }
  }
}

// The host has configured the device: the box and its chip power up, at the speed connected.
void UsbBoxDevice::OnEnable() {
  const std::uint16_t packetSize = m_function.CurrentPacketSize();
  {
    std::lock_guard guard(m_lock);
    m_enabled = packetSize > 0;
    m_packetSize = packetSize;
    m_model.PowerUp();
    m_chip.PowerUp();
  }
  m_changed.notify_all();
  Say("enabled");
}

void UsbBoxDevice::OnDisable() {
  {
    std::lock_guard guard(m_lock);
    if (!m_enabled) return;
    m_enabled = false;
  }
  m_changed.notify_all();
  Say("disabled");
}

// FunctionFS answers a request by the direction of the next ep0 access: the request's own
// direction completes it, the other one stalls it.
void UsbBoxDevice::OnSetup(const ControlRequest& request) {
  Trace(request);
  ControlOutcome outcome;
  outcome.stall = true;
  if (m_personality == Personality::Ftdi) {
    std::lock_guard guard(m_lock);
    outcome = m_chip.Handle(request);
    if (outcome.purgeToHost) DropReplies();
  }
  const bool in = request.IsIn();
  const int ep0 = m_function.ControlFd();
  ssize_t result = 0;
  if (in != outcome.stall) {
    result = write(ep0, outcome.data.data(), outcome.data.size());
  } else {
    result = read(ep0, nullptr, 0);
  }
  static_cast<void>(result);  // a stall reports an error by design; the host sees the outcome
}

void UsbBoxDevice::Trace(const ControlRequest& request) {
  if (m_trace == nullptr) return;
  std::fprintf(m_trace, "request type 0x%02x request 0x%02x value 0x%04x index 0x%04x length %u\n",
               request.requestType, request.request, request.value, request.index,
               request.length);
  std::fflush(m_trace);
}

// ---- Bulk endpoints ------------------------------------------------------------------------------

void UsbBoxDevice::OutLoop() {
  std::vector<std::uint8_t> packet;
  for (;;) {
    {
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [&] { return m_stopping || m_enabled; });
      if (m_stopping) return;
      packet.resize(m_packetSize);
    }
    const ssize_t got = read(m_function.OutFd(), packet.data(), packet.size());
    if (got <= 0) continue;  // interrupted, or the host went away
    if (m_replyLatencyMs > 0) SleepMs(m_replyLatencyMs);
    {
      std::lock_guard guard(m_lock);
      m_model.HostWrite(packet.data(), static_cast<std::size_t>(got));
    }
    m_changed.notify_all();
  }
}

void UsbBoxDevice::InLoop() {
  for (;;) {
    std::vector<std::uint8_t> packet;
    {
      std::unique_lock lock(m_lock);
      if (!WaitForPacket(lock)) return;
      if (!m_enabled) continue;
      packet = NextPacket();
    }
    if (packet.empty()) continue;
    // Blocks until the host takes the packet; bytes in flight when it goes away are lost, as
    // they are on a real cable.
    const ssize_t sent = write(m_function.InFd(), packet.data(), packet.size());
    static_cast<void>(sent);
  }
}

bool UsbBoxDevice::WaitForPacket(std::unique_lock<std::mutex>& lock) {
  m_changed.wait(lock, [&] { return m_stopping || m_enabled; });
  if (m_personality == Personality::Ftdi) {
    // A full packet goes at once; anything less, even nothing, when the latency period ends.
    const std::size_t payload = m_packetSize - kFtdiStatusBytes;
    m_changed.wait_for(lock, std::chrono::milliseconds(m_chip.LatencyMs()), [&] {
      return m_stopping || !m_enabled || m_model.ReplyAvailable() >= payload;
    });
  } else {
    m_changed.wait(lock, [&] { return m_stopping || !m_enabled || m_model.ReplyAvailable() > 0; });
  }
  // A transient fault: nothing goes out until the silent time has passed.
  m_changed.wait_until(lock, m_silentUntil, [&] { return m_stopping; });
  return !m_stopping;
}

std::vector<std::uint8_t> UsbBoxDevice::NextPacket() {
  std::vector<std::uint8_t> packet;
  std::size_t room = m_packetSize;
  if (m_personality == Personality::Ftdi) {
    const auto status = m_chip.ModemStatus();
    packet.assign(status.begin(), status.end());
    room -= kFtdiStatusBytes;
  }
  const std::size_t start = packet.size();
  packet.resize(start + room);
  packet.resize(start + m_model.TakeReply(packet.data() + start, room));
  return packet;
}

void UsbBoxDevice::DropReplies() {
  std::uint8_t scrap[256];
  while (m_model.TakeReply(scrap, sizeof scrap) > 0) {
  }
}

}  // namespace brenvale::sim
