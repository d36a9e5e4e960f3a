// The simulated D2XX library: the 22 FT_* functions over a configurable set of attached FTDI
// devices, each backed by a box model. Built as libks_cvsh_2XX.so so that the program under test
// loads it exactly as it loads the real library. Configuration: sim/d2xx/sim_d2xx_config.h;
// test access: sim/d2xx/sim_d2xx_control.h.
//
// The model is synchronous: every reply is ready as soon as the bytes that cause it have been
// written. It reaches the chip's receive queue at once, or a device's latency later. FT_Read
// waits up to the read timeout set by FT_SetTimeouts for all it asks for, blocked on a
// condition variable that the arrival of bytes signals (0: it takes what is there).
//
// Every process that loads the library has boxes of its own, built from the one configuration:
// the flash-out file is where they meet. A process writes a device's flash-out only if it opened
// the device (FT_Open), at FT_Close and when the library is unloaded: with the flash, if the flash
// changed in this process since it was built or last written; otherwise only when the file does
// not exist yet. So a process that merely looked at a box (a listing, a search for another
// serial) never overwrites what the process that updated it left there.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d2xx_api.h"
#include "sim/box_model/box_model.h"
#include "sim/box_model/library_box.h"
#include "sim/d2xx/sim_d2xx_config.h"
#include "sim/d2xx/sim_d2xx_control.h"

using namespace brenvale;

// Exported by the version script (exports.map); everything else in the library stays local.
#define SIM_EXPORT extern "C"

namespace {

using brenvale::sim::BoxModel;
using brenvale::sim::SimD2xxConfig;
using brenvale::sim::SimDeviceConfig;

constexpr std::size_t kCallLogLimit = 1000000;
constexpr std::size_t kEepromWords = 64;
constexpr std::size_t kUserAreaSize = 64;

using SimClock = std::chrono::steady_clock;

// Replies of one write, on their way to the receive queue.
struct PendingReply {
  SimClock::time_point due;
  std::vector<std::uint8_t> bytes;
};

struct SimDevice {
  // Its id, serial and description are also the chip's identity record: programming the record
  // changes what the next listing shows.
  SimDeviceConfig config;
  brenvale::sim::LibraryBox box;
  std::deque<std::uint8_t> received;  // the chip's receive queue
  std::deque<PendingReply> pending;   // replies not yet due, oldest first
  bool open = false;
  bool openedHere = false;  // FT_Open has taken the device in this process
  // Chip settings as the host last set them.
  FT_UCHAR latencyMs = 16;
  FT_ULONG readTimeoutMs = 0;
  // The identity record's texts that the listing does not show.
  std::string manufacturer;
  std::string manufacturerId;
  std::vector<FT_WORD> eeprom = std::vector<FT_WORD>(kEepromWords, 0xFFFF);
  std::vector<FT_UCHAR> userArea = std::vector<FT_UCHAR>(kUserAreaSize, 0);
};

// When the configuration file was last read: its change time and size.
struct ConfigStamp {
  std::int64_t changedNs = -1;
  std::int64_t size = -1;
  bool operator==(const ConfigStamp&) const = default;
};

struct SimState {
  std::mutex lock;
  std::condition_variable arrived;  // bytes reached a receive queue, or a device went
  SimD2xxConfig startConfig;  // from the environment, restored by SimD2xx_Configure(nullptr)
  bool listFails = false;
  std::string configError;  // why the environment's configuration was refused
  std::string lastError;
  std::vector<std::unique_ptr<SimDevice>> devices;
  std::vector<std::string> calls;
  std::size_t queueStatusCalls = 0;
  // The configuration file as last read; a test's SimD2xx_Configure takes it out of play.
  std::string configPath;
  ConfigStamp configStamp;
  bool followsFile = true;

  SimState();
  ~SimState();
};

SimState& State() {
  static SimState state;
  return state;
}

BoxModel& ModelOf(SimDevice& device) { return device.box.Model(); }

// Writes the device's flash-out as the comment at the top says.
void SaveFlash(SimDevice& device) {
  if (!device.openedHere) return;
  std::string error;
  if (!device.box.SaveFlash(error)) {
    std::fprintf(stderr, "simulated D2XX library: flash-out: %s\n", error.c_str());
  }
}

std::unique_ptr<SimDevice> MakeDevice(const SimDeviceConfig& config) {
  auto device = std::make_unique<SimDevice>();
  device->config = config;
  device->box = brenvale::sim::LibraryBox(config.box, config.flashImage, config.flashOut);
  device->config.flashImage = {};  // the box holds it until it is built
  return device;
}

void Install(SimState& state, const SimD2xxConfig& config) {
  for (const auto& device : state.devices) SaveFlash(*device);
  state.devices.clear();
  state.listFails = config.listFails;
  for (const SimDeviceConfig& device : config.devices) state.devices.push_back(MakeDevice(device));
}

// The functions that fail= may name: those this build exports.
#ifdef SIM_D2XX_WITHOUT_UA_READ
static_assert(std::string_view(kD2xxFunctionNames[std::size(kD2xxFunctionNames) - 1]) ==
              "FT_EE_UARead");
constexpr std::span<const char* const> kExportedFunctions(kD2xxFunctionNames,
                                                          std::size(kD2xxFunctionNames) - 1);
#else
constexpr std::span<const char* const> kExportedFunctions(kD2xxFunctionNames);
#endif

std::optional<SimD2xxConfig> Parse(const std::string& text, std::string& error) {
  return brenvale::sim::ParseSimD2xxConfig(text, error, kExportedFunctions);
}

// Reads the configuration named by the environment, once, at the first call of any function. A
// configuration that cannot be read or parsed is reported on standard error and leaves a broken
// driver: FT_ListDevices answers FT_IO_ERROR and FT_Open FT_DEVICE_NOT_FOUND (no devices).
ConfigStamp StampOf(const std::string& path) {
  struct stat status {};
  if (path.empty() || stat(path.c_str(), &status) != 0) return {};
  return {std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec,
          static_cast<std::int64_t>(status.st_size)};
}

std::optional<SimD2xxConfig> ReadStartConfig(std::string& error) {
  const char* path = std::getenv(brenvale::sim::kSimD2xxConfigVariable);
  if (path == nullptr || *path == '\0') return brenvale::sim::DefaultSimD2xxConfig();
  std::string text;
  std::string why;
  std::optional<SimD2xxConfig> parsed;
  if (brenvale::sim::ReadSimD2xxConfigFile(path, text, why)) {
    parsed = Parse(text, why);
  }
  if (!parsed) error = std::string(path) + ": " + why;
  return parsed;
}

SimState::SimState() {
  if (const char* path = std::getenv(brenvale::sim::kSimD2xxConfigVariable); path != nullptr) {
    configPath = path;
    configStamp = StampOf(configPath);
  }
  // No exception may leave through the C functions that construct the state.
  try {
    std::optional<SimD2xxConfig> parsed = ReadStartConfig(configError);
    if (parsed) startConfig = std::move(*parsed);
  } catch (const std::exception& fault) {
    configError = std::string("configuration not read: ") + fault.what();
  }
  if (!configError.empty()) {
    // A broken configuration must not pass for a healthy box: the device list fails.
    std::fprintf(stderr, "simulated D2XX library: %s\n", configError.c_str());
    startConfig = SimD2xxConfig{};
    startConfig.listFails = true;
  }
  Install(*this, startConfig);
}

// Unloading the library (or the end of the process) saves the flash of every device opened here.
SimState::~SimState() {
  for (const auto& device : devices) SaveFlash(*device);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void Log(SimState& state, std::string line) {
  if (state.calls.size() < kCallLogLimit) state.calls.push_back(std::move(line));
}

// Handles are the device index plus one; only an open device's handle is valid.
FT_HANDLE HandleOf(std::size_t index) {
  return reinterpret_cast<FT_HANDLE>(static_cast<std::uintptr_t>(index + 1));
}

int IndexOf(const SimState& state, FT_HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0 || value > state.devices.size()) return -1;
  if (!state.devices[value - 1]->open) return -1;
  return static_cast<int>(value - 1);
}

std::string HandleText(int index) { return index < 0 ? "?" : std::to_string(index); }

bool Fails(const SimDevice& device, const char* function) {
  return device.config.failing.count(function) != 0;
}

// FT_ListDevices names no device: a fault injected on any attached device fails every listing.
bool ListingFails(const SimState& state) {
  return state.listFails ||
         std::any_of(state.devices.begin(), state.devices.end(),
                     [](const auto& device) { return Fails(*device, "FT_ListDevices"); });
}

// The common frame of a call on one open device: logs it, checks the handle and the injected
// failure, then runs body(device) under the lock.
template <typename Body>
FT_STATUS OnDevice(const char* function, FT_HANDLE handle, const std::string& arguments,
                   Body body) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  const int index = IndexOf(state, handle);
  Log(state, std::string(function) + "(" + HandleText(index) + arguments + ")");
  if (index < 0) return FT_INVALID_HANDLE;
  SimDevice& device = *state.devices[index];
  if (Fails(device, function)) return FT_IO_ERROR;
  return body(device);
}

// Moves what the box has answered towards the chip's receive queue: stamped with the time it is
// due (now, or the device's latency later), and into the queue once that time has come.
void CollectReplies(SimDevice& device) {
  const SimClock::time_point now = SimClock::now();
  std::uint8_t chunk[256];
  while (std::size_t got = ModelOf(device).TakeReply(chunk, sizeof chunk)) {
    const SimClock::time_point due = now + std::chrono::milliseconds(device.config.latencyMs);
    device.pending.push_back({due, std::vector<std::uint8_t>(chunk, chunk + got)});
  }
  while (!device.pending.empty() && device.pending.front().due <= now) {
    const std::vector<std::uint8_t>& bytes = device.pending.front().bytes;
    device.received.insert(device.received.end(), bytes.begin(), bytes.end());
    device.pending.pop_front();
  }
}

// Empties the receive queue and drops the replies still on their way.
void DiscardReceived(SimDevice& device) {
  device.received.clear();
  device.pending.clear();
}

// When a reader waiting until deadline must look again: then, or when the next reply is due.
SimClock::time_point NextLook(const SimDevice& device, SimClock::time_point deadline) {
  if (device.pending.empty()) return deadline;
  return std::min(deadline, device.pending.front().due);
}

// Fills a fixed-size text field the way the chip's library does: NUL-padded, and without any
// NUL when the text fills the whole field.
void CopyText(const std::string& text, char* field, std::size_t size) {
  if (field == nullptr) return;
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size));
}

std::string TextOrNull(const char* text) { return text != nullptr ? text : "(null)"; }

bool AllZero(const FT_PROGRAM_DATA& data, std::size_t from, std::size_t to) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&data);
  return std::all_of(bytes + from, bytes + to, [](std::uint8_t b) { return b == 0; });
}

// The record in one line, so that a test can check every field the caller filled.
std::string Describe(const FT_PROGRAM_DATA& data) {
  const bool restZero = AllZero(data, offsetof(FT_PROGRAM_DATA, Rev5),
                                offsetof(FT_PROGRAM_DATA, BIsVCP) + 1);
  return Format(
      "sig1=0x%X,sig2=0x%X,version=%u,vid=0x%04X,pid=0x%04X,manufacturer=%s,manufacturerId=%s,"
      "description=%s,serial=%s,maxPower=%u,pnp=%u,selfPowered=%u,remoteWakeup=%u,rev4=%u,"
      "isoIn=%u,isoOut=%u,pullDown=%u,serNumEnable=%u,usbVersionEnable=%u,usbVersion=0x%04X,"
      "rev5On=%s",
      data.Signature1, data.Signature2, data.Version, data.VendorId, data.ProductId,
      TextOrNull(data.Manufacturer).c_str(), TextOrNull(data.ManufacturerId).c_str(),
      TextOrNull(data.Description).c_str(), TextOrNull(data.SerialNumber).c_str(),
      data.MaxPower, data.PnP, data.SelfPowered, data.RemoteWakeup, data.Rev4, data.IsoIn,
      data.IsoOut, data.PullDownEnable, data.SerNumEnable, data.USBVersionEnable,
      data.USBVersion, restZero ? "zero" : "set");
}

// Programs the identity the way the chip would: the new IDs and texts show at the next listing.
FT_STATUS Program(SimDevice& device, const FT_PROGRAM_DATA& data, const char* manufacturer,
                  const char* manufacturerId, const char* description, const char* serial) {
  if (data.Signature1 != 0x00000000 || data.Signature2 != 0xFFFFFFFF) return FT_INVALID_PARAMETER;
  device.config.id = (std::uint32_t{data.VendorId} << 16) | data.ProductId;
  device.config.description = TextOrNull(description);
  device.config.serial = TextOrNull(serial);
  device.manufacturer = TextOrNull(manufacturer);
  device.manufacturerId = TextOrNull(manufacturerId);
  return FT_OK;
}

SimDevice* DeviceAt(SimState& state, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= state.devices.size()) return nullptr;
  return state.devices[index].get();
}

}  // namespace

// ---- The D2XX functions -----------------------------------------------------------------------

// Boxes plugged in and out: a listing that finds the configuration file changed since it was
// read, while this process holds none of the devices open, reads it again. A station that polls
// the list sees boxes come and go as its configuration file is rewritten.
void FollowConfigFile(SimState& state) {
  if (!state.followsFile || state.configPath.empty()) return;
  const ConfigStamp stamp = StampOf(state.configPath);
  if (stamp == state.configStamp) return;
  if (std::any_of(state.devices.begin(), state.devices.end(),
                  [](const auto& device) { return device->open; })) {
    return;
  }
  std::string text;
  std::string why;
  std::optional<SimD2xxConfig> parsed;
  if (brenvale::sim::ReadSimD2xxConfigFile(state.configPath.c_str(), text, why)) {
    parsed = Parse(text, why);
  }
  if (!parsed) return;  // half written, perhaps: the next listing looks again
  state.configStamp = stamp;
  state.startConfig = std::move(*parsed);
  Install(state, state.startConfig);
}

SIM_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  Log(state, Format("FT_ListDevices(0x%08X)", flags));
  if (flags & FT_LIST_NUMBER_ONLY) FollowConfigFile(state);
  if (ListingFails(state)) return FT_IO_ERROR;
  const std::size_t count = state.devices.size();
  if (flags & FT_LIST_NUMBER_ONLY) {
    if (arg1 == nullptr) return FT_INVALID_PARAMETER;
    *static_cast<FT_DWORD*>(arg1) = static_cast<FT_DWORD>(count);
    return FT_OK;
  }
  const bool bySerial = (flags & FT_OPEN_BY_SERIAL_NUMBER) != 0;
  auto textOf = [&](std::size_t i) -> const std::string& {
    return bySerial ? state.devices[i]->config.serial : state.devices[i]->config.description;
  };
  const std::size_t fieldSize = bySerial ? kFtSerialFieldSize : kFtDescriptionFieldSize;
  if (flags & FT_LIST_BY_INDEX) {
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    if (index >= count || arg2 == nullptr) return FT_DEVICE_NOT_FOUND;
    CopyText(textOf(index), static_cast<char*>(arg2), fieldSize);
    return FT_OK;
  }
  if (flags & FT_LIST_ALL) {
    if (arg1 == nullptr || arg2 == nullptr) return FT_INVALID_PARAMETER;
    char** fields = static_cast<char**>(arg1);
    for (std::size_t i = 0; i < count; ++i) CopyText(textOf(i), fields[i], fieldSize);
    *static_cast<FT_DWORD*>(arg2) = static_cast<FT_DWORD>(count);
    return FT_OK;
  }
  return FT_INVALID_PARAMETER;
}

SIM_EXPORT FT_STATUS FT_Open(int deviceIndex, FT_HANDLE* handle) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  Log(state, Format("FT_Open(%d)", deviceIndex));
  SimDevice* device = DeviceAt(state, deviceIndex);
  if (handle == nullptr) return FT_INVALID_PARAMETER;
  if (device == nullptr) return FT_DEVICE_NOT_FOUND;
  if (device->config.held || device->open || Fails(*device, "FT_Open")) {
    return FT_DEVICE_NOT_OPENED;
  }
  device->open = true;
  device->openedHere = true;
  device->readTimeoutMs = 0;
  DiscardReceived(*device);
  *handle = HandleOf(static_cast<std::size_t>(deviceIndex));
  return FT_OK;
}

SIM_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
  const FT_STATUS status = OnDevice("FT_Close", handle, "", [](SimDevice& device) -> FT_STATUS {
    device.open = false;
    DiscardReceived(device);
    SaveFlash(device);
    return FT_OK;
  });
  State().arrived.notify_all();  // a reader blocked on this device gives up
  return status;
}

SIM_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, FT_DWORD* id,
                                      char* serialNumber, char* description, void*) {
  return OnDevice("FT_GetDeviceInfo", handle, "", [&](SimDevice& device) -> FT_STATUS {
    if (type != nullptr) *type = FT_DEVICE_232R;
    if (id != nullptr) *id = device.config.id;
    CopyText(device.config.serial, serialNumber, kFtSerialFieldSize);
    CopyText(device.config.description, description, kFtDescriptionFieldSize);
    return FT_OK;
  });
}

SIM_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
  return OnDevice("FT_ResetDevice", handle, "", [](SimDevice& device) -> FT_STATUS {
    DiscardReceived(device);
    return FT_OK;
  });
}

SIM_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeoutMs,
                                    FT_ULONG writeTimeoutMs) {
  return OnDevice("FT_SetTimeouts", handle, Format(",%u,%u", readTimeoutMs, writeTimeoutMs),
                  [&](SimDevice& device) -> FT_STATUS {
                    device.readTimeoutMs = readTimeoutMs;
                    return FT_OK;
                  });
}

SIM_EXPORT FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                                         FT_ULONG outTransferSize) {
  return OnDevice("FT_SetUSBParameters", handle, Format(",%u,%u", inTransferSize, outTransferSize),
                  [](SimDevice&) -> FT_STATUS { return FT_OK; });
}

SIM_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* latencyMs) {
  return OnDevice("FT_GetLatencyTimer", handle, "", [&](SimDevice& device) -> FT_STATUS {
    if (latencyMs == nullptr) return FT_INVALID_PARAMETER;
    *latencyMs = device.latencyMs;
    return FT_OK;
  });
}

SIM_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR latencyMs) {
  return OnDevice("FT_SetLatencyTimer", handle, Format(",%u", latencyMs), [&](SimDevice& device) -> FT_STATUS {
    device.latencyMs = latencyMs;
    return FT_OK;
  });
}

SIM_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, FT_ULONG mask) {
  return OnDevice("FT_Purge", handle, Format(",%u", mask), [&](SimDevice& device) -> FT_STATUS {
    if (mask & FT_PURGE_RX) {
      CollectReplies(device);
      DiscardReceived(device);
    }
    return FT_OK;  // nothing waits to be sent: writes reach the box at once
  });
}

SIM_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                              FT_DWORD* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  return OnDevice("FT_Write", handle, Format(",%u", bytesToWrite), [&](SimDevice& device) -> FT_STATUS {
    if (buffer == nullptr || bytesWritten == nullptr) return FT_INVALID_PARAMETER;
    ModelOf(device).HostWrite(static_cast<const std::uint8_t*>(buffer), bytesToWrite);
    CollectReplies(device);
    State().arrived.notify_all();
    *bytesWritten = bytesToWrite;
    return FT_OK;
  });
}

SIM_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* bytesInRxQueue) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  ++state.queueStatusCalls;
  const int index = IndexOf(state, handle);
  if (index < 0) return FT_INVALID_HANDLE;
  SimDevice& device = *state.devices[index];
  if (Fails(device, "FT_GetQueueStatus")) return FT_IO_ERROR;
  if (bytesInRxQueue == nullptr) return FT_INVALID_PARAMETER;
  CollectReplies(device);
  *bytesInRxQueue = static_cast<FT_DWORD>(device.received.size());
  return FT_OK;
}

// Waits up to the read timeout for all that is asked for; what has arrived by then is returned.
SIM_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                             FT_DWORD* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  SimState& state = State();
  std::unique_lock guard(state.lock);
  const int index = IndexOf(state, handle);
  Log(state, "FT_Read(" + HandleText(index) + Format(",%u", bytesToRead) + ")");
  if (index < 0) return FT_INVALID_HANDLE;
  SimDevice* device = state.devices[index].get();
  if (Fails(*device, "FT_Read")) return FT_IO_ERROR;
  if (buffer == nullptr || bytesRead == nullptr) return FT_INVALID_PARAMETER;
  const SimClock::time_point deadline =
      SimClock::now() + std::chrono::milliseconds(device->readTimeoutMs);
  for (;;) {
    CollectReplies(*device);
    if (device->received.size() >= bytesToRead || SimClock::now() >= deadline) break;
    state.arrived.wait_until(guard, NextLook(*device, deadline));
    // The device may have been closed or replaced meanwhile: its handle is gone.
    if (IndexOf(state, handle) != index || state.devices[index].get() != device) {
      return FT_INVALID_HANDLE;
    }
  }
  const std::size_t count = std::min<std::size_t>(bytesToRead, device->received.size());
  std::copy_n(device->received.begin(), count, static_cast<std::uint8_t*>(buffer));
  device->received.erase(device->received.begin(),
                         device->received.begin() + static_cast<std::ptrdiff_t>(count));
  *bytesRead = static_cast<FT_DWORD>(count);
  return device->config.faultyRead ? FT_IO_ERROR : FT_OK;
}

SIM_EXPORT FT_STATUS FT_ReadEE(FT_HANDLE handle, FT_DWORD wordOffset, FT_WORD* value) {
  return OnDevice("FT_ReadEE", handle, Format(",%u", wordOffset), [&](SimDevice& device) -> FT_STATUS {
    if (value == nullptr || wordOffset >= device.eeprom.size()) return FT_INVALID_PARAMETER;
    *value = device.eeprom[wordOffset];
    return FT_OK;
  });
}

SIM_EXPORT FT_STATUS FT_WriteEE(FT_HANDLE handle, FT_DWORD wordOffset, FT_WORD value) {
  return OnDevice("FT_WriteEE", handle, Format(",%u,0x%04X", wordOffset, value),
                  [&](SimDevice& device) -> FT_STATUS {
                    if (wordOffset >= device.eeprom.size()) return FT_INVALID_PARAMETER;
                    device.eeprom[wordOffset] = value;
                    return FT_OK;
                  });
}

SIM_EXPORT FT_STATUS FT_EraseEE(FT_HANDLE handle) {
  return OnDevice("FT_EraseEE", handle, "", [](SimDevice& device) -> FT_STATUS {
    std::fill(device.eeprom.begin(), device.eeprom.end(), FT_WORD{0xFFFF});
    return FT_OK;
  });
}

// Fills the caller's record; its four text pointers must point at fields of the usual sizes.
SIM_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  return OnDevice("FT_EE_Read", handle, "", [&](SimDevice& device) -> FT_STATUS {
    if (data == nullptr) return FT_INVALID_PARAMETER;
    data->VendorId = static_cast<FT_WORD>(device.config.id >> 16);
    data->ProductId = static_cast<FT_WORD>(device.config.id & 0xFFFF);
    CopyText(device.manufacturer, data->Manufacturer, kFtManufacturerFieldSize);
    CopyText(device.manufacturerId, data->ManufacturerId, kFtManufacturerIdFieldSize);
    CopyText(device.config.description, data->Description, kFtDescriptionFieldSize);
    CopyText(device.config.serial, data->SerialNumber, kFtSerialFieldSize);
    return FT_OK;
  });
}

SIM_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  std::string arguments = ",";
  arguments += data != nullptr ? Describe(*data) : "(null)";
  return OnDevice("FT_EE_Program", handle, arguments, [&](SimDevice& device) -> FT_STATUS {
    if (data == nullptr) return FT_INVALID_PARAMETER;
    return Program(device, *data, data->Manufacturer, data->ManufacturerId, data->Description,
                   data->SerialNumber);
  });
}

SIM_EXPORT FT_STATUS FT_EE_ProgramEx(FT_HANDLE handle, FT_PROGRAM_DATA* data, char* manufacturer,
                                     char* manufacturerId, char* description, char* serialNumber) {
  // Appended piece by piece: GCC 12 reports a false -Wrestrict on chained string '+'.
  std::string arguments = ",";
  arguments += data != nullptr ? Describe(*data) : "(null)";
  arguments += ",texts=";
  const char* const texts[] = {manufacturer, manufacturerId, description, serialNumber};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (i > 0) arguments += '|';
    arguments += TextOrNull(texts[i]);
  }
  return OnDevice("FT_EE_ProgramEx", handle, arguments, [&](SimDevice& device) -> FT_STATUS {
    if (data == nullptr) return FT_INVALID_PARAMETER;
    return Program(device, *data, manufacturer, manufacturerId, description, serialNumber);
  });
}

SIM_EXPORT FT_STATUS FT_EE_UASize(FT_HANDLE handle, FT_DWORD* size) {
  return OnDevice("FT_EE_UASize", handle, "", [&](SimDevice& device) -> FT_STATUS {
    if (size == nullptr) return FT_INVALID_PARAMETER;
    *size = static_cast<FT_DWORD>(device.userArea.size());
    return FT_OK;
  });
}

SIM_EXPORT FT_STATUS FT_EE_UAWrite(FT_HANDLE handle, FT_UCHAR* data, FT_DWORD length) {
  return OnDevice("FT_EE_UAWrite", handle, Format(",%u", length), [&](SimDevice& device) -> FT_STATUS {
    if (data == nullptr || length > device.userArea.size()) return FT_INVALID_PARAMETER;
    std::copy_n(data, length, device.userArea.begin());
    return FT_OK;
  });
}

// The library build that stands for an outdated D2XX library leaves this one out.
#ifndef SIM_D2XX_WITHOUT_UA_READ
SIM_EXPORT FT_STATUS FT_EE_UARead(FT_HANDLE handle, FT_UCHAR* data, FT_DWORD length,
                                  FT_DWORD* bytesRead) {
  return OnDevice("FT_EE_UARead", handle, Format(",%u", length), [&](SimDevice& device) -> FT_STATUS {
    if (data == nullptr || bytesRead == nullptr) return FT_INVALID_PARAMETER;
    const std::size_t count = std::min<std::size_t>(length, device.userArea.size());
    std::copy_n(device.userArea.begin(), count, data);
    *bytesRead = static_cast<FT_DWORD>(count);
    return FT_OK;
  });
}
#endif

// ---- Test access ------------------------------------------------------------------------------

SIM_EXPORT int SimD2xx_Configure(const char* text) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  state.followsFile = text == nullptr;
  if (text == nullptr) {
    Install(state, state.startConfig);
    state.lastError = state.configError;
    state.arrived.notify_all();
    return 0;
  }
  std::string why;
  std::optional<SimD2xxConfig> parsed;
  try {
    parsed = Parse(text, why);
  } catch (const std::exception& fault) {
    why = std::string("configuration not read: ") + fault.what();
  }
  if (!parsed) {
    std::fprintf(stderr, "simulated D2XX library: %s\n", why.c_str());
    state.lastError = why;
    return -1;
  }
  Install(state, *parsed);
  state.lastError.clear();
  state.arrived.notify_all();  // readers of the replaced devices give up
  return 0;
}

SIM_EXPORT int SimD2xx_DeviceCount() {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  return static_cast<int>(state.devices.size());
}

SIM_EXPORT BoxModel* SimD2xx_Model(int index) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  SimDevice* device = DeviceAt(state, index);
  return device != nullptr ? &ModelOf(*device) : nullptr;
}

SIM_EXPORT int SimD2xx_IsOpen(int index) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  SimDevice* device = DeviceAt(state, index);
  return device != nullptr && device->open ? 1 : 0;
}

SIM_EXPORT void SimD2xx_Inject(int index, const std::uint8_t* bytes, std::size_t length) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  SimDevice* device = DeviceAt(state, index);
  if (device == nullptr || bytes == nullptr) return;
  CollectReplies(*device);
  device->received.insert(device->received.end(), bytes, bytes + length);
  state.arrived.notify_all();
}

SIM_EXPORT std::size_t SimD2xx_Queued(int index) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  SimDevice* device = DeviceAt(state, index);
  if (device == nullptr) return 0;
  CollectReplies(*device);
  return device->received.size();
}

SIM_EXPORT std::size_t SimD2xx_CallCount() {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  return state.calls.size();
}

// The text stays valid until the log is cleared or grows.
SIM_EXPORT const char* SimD2xx_Call(std::size_t position) {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  return position < state.calls.size() ? state.calls[position].c_str() : "";
}

SIM_EXPORT void SimD2xx_ClearCalls() {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  state.calls.clear();
  state.queueStatusCalls = 0;
}

SIM_EXPORT std::size_t SimD2xx_QueueStatusCount() {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  return state.queueStatusCalls;
}

SIM_EXPORT const char* SimD2xx_LastError() {
  SimState& state = State();
  std::lock_guard guard(state.lock);
  return state.lastError.c_str();
}
