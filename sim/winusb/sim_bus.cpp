#include "sim/winusb/sim_bus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "platform/config.h"

using namespace brenvale;

namespace brenvale::sim::winusb {
namespace {

std::string Hex(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

BoxConfig BoxConfigFor(const SimConfig& config) {
  BoxConfig box;
  box.firmwareVersion = config.firmwareVersion;
  return box;
}

// Writes the box's flash-out as the comment in sim_bus.h says.
void SaveFlash(SimDevice& device) {
  if (!device.openedHere) return;
  std::string error;
  if (!device.box.SaveFlash(error)) {
    std::fprintf(stderr, "simulated bulk-USB library: flash-out: %s\n", error.c_str());
  }
}

// Moves what the box has answered to the device's pending replies, due after its latency.
void CollectReplies(SimDevice& device) {
  std::uint8_t chunk[256];
  while (std::size_t got = device.Box().TakeReply(chunk, sizeof chunk)) {
    const SimClock::time_point due =
        SimClock::now() + std::chrono::milliseconds(device.config.latencyMs);
    device.pending.push_back({due, std::vector<std::uint8_t>(chunk, chunk + got)});
  }
}

// Copies up to length due reply bytes into in; returns how many.
std::uint32_t TakeDueReplies(SimDevice& device, std::uint8_t* in, std::uint32_t length) {
  std::uint32_t moved = 0;
  const SimClock::time_point now = SimClock::now();
  while (moved < length && !device.pending.empty() && device.pending.front().due <= now) {
    std::vector<std::uint8_t>& bytes = device.pending.front().bytes;
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(length - moved, bytes.size()));
    std::copy_n(bytes.begin(), count, in + moved);
    bytes.erase(bytes.begin(), bytes.begin() + count);
    moved += count;
    if (bytes.empty()) device.pending.pop_front();
  }
  return moved;
}

// The library's hooks, handed to the caller in each transfer record.
void PollHook(WinUsbTransfer* /*transfer*/) { SimBus::Instance().PollCompletions(); }

void WaitHook(WinUsbTransfer* transfer, std::uint32_t ms) {
  SimBus::Instance().WaitForTransfer(transfer, ms);
}

bool IsBoxClass(const WinUsbDeviceClass& deviceClass) {
  return deviceClass.vendorId == config::kWinUsbVendorId &&
         deviceClass.productId == config::kWinUsbProductId &&
         deviceClass.interfaceNumber == config::kWinUsbInterface;
}

}  // namespace

SimDevice::SimDevice(const SimConfig& simConfig, int index) : config(simConfig) {
  // The parser has read flash-in and checked flash-out for each device.
  const auto at = static_cast<std::size_t>(index);
  box = LibraryBox(BoxConfigFor(simConfig),
                   at < config.flashImages.size() ? std::move(config.flashImages[at])
                                                  : std::vector<std::uint8_t>{},
                   at < config.flashOuts.size() ? config.flashOuts[at] : std::string());
  // A box keeps its own settings; the other boxes' flash images need not stay with it.
  config.flashImages.clear();
  config.flashOuts.clear();
}

// The first call of any function reads the environment's configuration. A refused one leaves no
// device, and GetClassDevs fails until a valid configuration is set.
SimBus::SimBus() {
  const char* text = std::getenv(kConfigVariable);
  if (!Apply(text != nullptr ? text : "", kConfigVariable)) {
    m_configError = std::string(kConfigVariable) + " refused";
  }
}

SimBus::~SimBus() {
  std::lock_guard lock(m_mutex);
  for (const auto& device : m_devices) SaveFlash(*device);
  for (SimDeviceFile* file : m_openFiles) delete file;
}

SimBus& SimBus::Instance() {
  static SimBus bus;
  return bus;
}

bool SimBus::Configure(const std::string& text) { return Apply(text, "configuration"); }

// Installs a valid configuration; a refused one is reported on standard error and changes
// nothing.
bool SimBus::Apply(const std::string& text, const char* source) {
  std::string error;
  std::optional<SimConfig> config;
  try {
    config = ParseSimConfig(text, error);
  } catch (const std::exception& fault) {
    error = fault.what();  // no exception may leave through the C functions
  }
  if (!config) {
    std::fprintf(stderr, "simulated bulk-USB library: %s %s\n", source, error.c_str());
    return false;
  }
  std::lock_guard lock(m_mutex);
  m_configError.clear();
  for (const auto& device : m_devices) SaveFlash(*device);
  m_devices.clear();
  for (int index = 0; index < config->devices; ++index) {
    m_devices.push_back(std::make_shared<SimDevice>(*config, index));
  }
  m_changed.notify_all();
  return true;
}

std::shared_ptr<SimDevice> SimBus::DeviceAt(int index) {
  if (index < 0 || index >= static_cast<int>(m_devices.size())) return nullptr;
  return m_devices[static_cast<std::size_t>(index)];
}

void SimBus::WithBox(const std::function<void(BoxModel&)>& action, int device) {
  std::lock_guard lock(m_mutex);
  if (auto found = DeviceAt(device)) action(found->Box());
}

void SimBus::InjectReply(const std::vector<std::uint8_t>& bytes, int device) {
  {
    std::lock_guard lock(m_mutex);
    if (auto found = DeviceAt(device)) found->injected.insert(found->injected.end(), bytes.begin(),
                                                             bytes.end());
  }
  m_changed.notify_all();
}

std::vector<std::string> SimBus::Calls() {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void SimBus::ClearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
  m_blockingWaits = 0;
}

std::size_t SimBus::BlockingWaits() {
  std::lock_guard lock(m_mutex);
  return m_blockingWaits;
}

std::size_t SimBus::TransfersInFlight() {
  std::lock_guard lock(m_mutex);
  return m_inFlight.size();
}

void SimBus::Log(std::string line) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(std::move(line));
}

WinUsbDevicePaths* SimBus::GetClassDevs(const WinUsbDeviceClass& deviceClass) {
  std::lock_guard lock(m_mutex);
  if (!m_configError.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  auto* paths = new WinUsbDevicePaths;
  if (IsBoxClass(deviceClass)) {
    for (std::size_t index = 0; index < m_devices.size(); ++index) {
      paths->push_back(SimDevicePath(static_cast<int>(index)));
    }
  }
  return paths;
}

SimDeviceFile* SimBus::OpenDeviceFile(const char* path) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back(std::string("UsbSetup_OpenDeviceFile ") + path);
  std::shared_ptr<SimDevice> device = DeviceAt(SimDeviceIndex(path));
  if (device == nullptr || device->config.openFails) {
    errno = ENOENT;
    return nullptr;
  }
  device->openedHere = true;
  auto* file = new SimDeviceFile{device};
  m_openFiles.insert(file);
  return file;
}

void SimBus::CloseDeviceFile(SimDeviceFile* file) {
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("UsbSetup_CloseDeviceFile");
    if (file != nullptr) SaveFlash(*file->device);
    m_openFiles.erase(file);
  }
  delete file;
}

SimInterface* SimBus::Initialize(SimDeviceFile* file) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back("WinUsb_Initialize");
  if (file == nullptr || file->device->config.initFails) {
    errno = EBUSY;
    return nullptr;
  }
  // A fresh connection: the box starts from power-up, as when its interface is first claimed.
  file->device->Box().PowerUp();
  return new SimInterface{file->device};
}

void SimBus::Free(SimInterface* handle) {
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("WinUsb_Free");
    std::erase_if(m_inFlight, [handle](const InFlight& t) { return t.handle == handle; });
  }
  m_changed.notify_all();
  delete handle;
}

bool SimBus::QueryInterfaceSettings(SimInterface* handle, std::uint8_t alternateSetting,
                                    WinUsbInterfaceDescriptor* descriptor) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back("WinUsb_QueryInterfaceSettings");
  if (handle == nullptr || alternateSetting != 0 || descriptor == nullptr) {
    errno = EINVAL;
    return false;
  }
  *descriptor = {9, 4, config::kWinUsbInterface, 0,
                 static_cast<std::uint8_t>(handle->device->config.endpoints.size()), 0xFF, 0, 0, 0};
  return true;
}

bool SimBus::QueryPipe(SimInterface* handle, std::uint8_t alternateSetting, std::uint8_t pipeIndex,
                       WinUsbPipeInformation* pipe) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back("WinUsb_QueryPipe " + std::to_string(pipeIndex));
  if (handle == nullptr || alternateSetting != 0 || pipe == nullptr ||
      pipeIndex >= handle->device->config.endpoints.size()) {
    errno = EINVAL;
    return false;
  }
  const EndpointConfig& endpoint = handle->device->config.endpoints[pipeIndex];
  *pipe = {endpoint.type, endpoint.address, 64, 0};
  return true;
}

bool SimBus::HasBulkPipe(const SimInterface& handle, std::uint8_t pipeId) const {
  const auto& endpoints = handle.device->config.endpoints;
  return std::any_of(endpoints.begin(), endpoints.end(), [pipeId](const EndpointConfig& e) {
    return e.type == UsbdPipeTypeBulk && e.address == pipeId;
  });
}

bool SimBus::Submit(SimInterface* handle, std::uint8_t pipeId, std::uint8_t* in,
                    const std::uint8_t* out, std::uint32_t length, WinUsbTransfer* transfer) {
  // The direction follows from which buffer is given; without one the worker would write
  // through a null pointer.
  if (in == nullptr && out == nullptr) {
    errno = EINVAL;
    return false;
  }
  {
    std::lock_guard lock(m_mutex);
    const bool isIn = in != nullptr;
    m_calls.push_back(std::string(isIn ? "WinUsb_ReadPipe " : "WinUsb_WritePipe ") + Hex(pipeId) +
                      " " + std::to_string(length));
    const bool directionMatches = ((pipeId & 0x80) != 0) == isIn;
    if (handle == nullptr || transfer == nullptr || !directionMatches ||
        !HasBulkPipe(*handle, pipeId)) {
      errno = EINVAL;
      return false;
    }
    const bool recordInUse = std::any_of(m_inFlight.begin(), m_inFlight.end(),
                                         [transfer](const InFlight& t) { return t.record == transfer; });
    if (recordInUse) {
      errno = EBUSY;
      return false;
    }
    transfer->status.store(kWinUsbTransferOk, std::memory_order_relaxed);
    transfer->pollCompletions = &PollHook;
    transfer->waitCompletions = &WaitHook;
    m_inFlight.push_back({transfer, handle, pipeId, in, out, length});
  }
  errno = EINPROGRESS;
  return false;
}

// Cancelling takes the bus lock, under which alone a poll or a wait touches records and buffers:
// once this returns, nothing of the cancelled transfers is in use.
bool SimBus::AbortPipe(SimInterface* handle, std::uint8_t pipeId) {
  {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("WinUsb_AbortPipe " + Hex(pipeId));
    std::erase_if(m_inFlight, [handle, pipeId](const InFlight& t) {
      return t.handle == handle && t.pipeId == pipeId;
    });
  }
  m_changed.notify_all();
  return true;
}

bool SimBus::IsInFlight(const WinUsbTransfer* transfer) const {
  return std::any_of(m_inFlight.begin(), m_inFlight.end(),
                     [transfer](const InFlight& t) { return t.record == transfer; });
}

void SimBus::PollCompletions() {
  std::lock_guard lock(m_mutex);
  CompleteReady();
}

// Sleeps until something may let the transfer complete: bytes injected, the next reply of the box
// falling due, a cancel; and at most until ms have passed.
void SimBus::WaitForTransfer(const WinUsbTransfer* transfer, std::uint32_t ms) {
  std::unique_lock lock(m_mutex);
  ++m_blockingWaits;
  const SimClock::time_point limit = SimClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    CompleteReady();
    if (!IsInFlight(transfer) || SimClock::now() >= limit) return;
    m_changed.wait_until(lock, std::min(limit, NextReplyDue()));
  }
}

SimClock::time_point SimBus::NextReplyDue() const {
  SimClock::time_point next = SimClock::time_point::max();
  for (const InFlight& transfer : m_inFlight) {
    const auto& pending = transfer.handle->device->pending;
    if (transfer.in != nullptr && !pending.empty()) next = std::min(next, pending.front().due);
  }
  return next;
}

bool SimBus::FlushPipe(SimInterface* handle, std::uint8_t pipeId) {
  std::lock_guard lock(m_mutex);
  m_calls.push_back("WinUsb_FlushPipe " + Hex(pipeId));
  if (handle == nullptr) {
    errno = EINVAL;
    return false;
  }
  // Everything the box has sent and no read has taken goes: the injected bytes and every reply,
  // due or still on its way. An OUT pipe holds nothing.
  if ((pipeId & 0x80) != 0) {
    SimDevice& device = *handle->device;
    CollectReplies(device);
    device.injected.clear();
    device.pending.clear();
  }
  return true;
}

// Completes, in the order they were started, the transfers that can make progress now.
void SimBus::CompleteReady() {
  for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
    it = TryComplete(*it) ? m_inFlight.erase(it) : it + 1;
  }
}

// Completes the transfer if it can: true when it has left the flight.
bool SimBus::TryComplete(InFlight& transfer) {
  SimDevice& device = *transfer.handle->device;
  if (device.config.transferError != kWinUsbTransferOk) {
    transfer.record->status.store(device.config.transferError, std::memory_order_release);
    return true;  // nothing moved: the count stays 0
  }
  std::uint32_t moved = 0;
  if (transfer.out != nullptr) {
    if (!device.config.acceptWrites) return false;
    moved = static_cast<std::uint32_t>(device.Box().HostWrite(transfer.out, transfer.length));
    CollectReplies(device);
  } else {
    while (moved < transfer.length && !device.injected.empty()) {
      transfer.in[moved++] = device.injected.front();
      device.injected.pop_front();
    }
    CollectReplies(device);
    moved += TakeDueReplies(device, transfer.in + moved, transfer.length - moved);
    // A bulk IN transfer completes with the first bytes that arrive, not before.
    if (moved == 0) return false;
  }
  transfer.record->bytesTransferred.store(moved, std::memory_order_release);
  return true;
}

}  // namespace brenvale::sim::winusb
