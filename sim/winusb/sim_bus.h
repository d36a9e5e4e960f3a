// The simulated bus behind the bulk-USB library: devices backed by box models. As with the real
// library, which has no thread of its own, transfers move on only when their caller looks at
// them: each look at a count (the record's poll hook) completes what can complete, and the
// record's wait hook blocks until the transfer can complete or its time is up. A transfer never
// completes during the call that starts it.
//
// Every process that loads the library has boxes of its own, built from the one configuration:
// the flash-out files are where they meet. A process writes a box's flash-out only if it opened
// the box's device file, when it closes the file, when the configuration replaces the box and
// when the library is unloaded: with the flash, if the flash changed in this process since it
// was built or last written; otherwise only when the file does not exist yet. So a process that
// merely looked at a box never overwrites what the process that updated it left there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <set>
#include <vector>

#include "platform/winusb_api.h"
#include "platform/winusb_device_list.h"
#include "sim/box_model/box_model.h"
#include "sim/box_model/library_box.h"
#include "sim/winusb/sim_config.h"

namespace brenvale::sim::winusb {

using SimClock = std::chrono::steady_clock;

// Replies of one write, on their way to the host.
struct PendingReply {
  SimClock::time_point due;
  std::vector<std::uint8_t> bytes;
};

struct SimDevice {
  SimDevice(const SimConfig& config, int index);
  BoxModel& Box() { return box.Model(); }
  LibraryBox box;
  std::deque<std::uint8_t> injected;  // sent ahead of the box's own replies
  std::deque<PendingReply> pending;   // the box's replies, each readable from its due time
  SimConfig config;
  bool openedHere = false;  // its device file has been opened in this process
};

struct SimDeviceFile {
  std::shared_ptr<SimDevice> device;
};

struct SimInterface {
  std::shared_ptr<SimDevice> device;
};

class SimBus {
 public:
  SimBus();
  ~SimBus();  // leaves the flash of every box opened here, as the comment at the top says
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  static SimBus& Instance();

  bool Configure(const std::string& text);
  void WithBox(const std::function<void(BoxModel&)>& action, int device);
  void InjectReply(const std::vector<std::uint8_t>& bytes, int device);
  std::vector<std::string> Calls();
  void ClearCalls();
  std::size_t TransfersInFlight();
  std::size_t BlockingWaits();

  // The library's functions; each sets errno when it fails.
  WinUsbDevicePaths* GetClassDevs(const WinUsbDeviceClass& deviceClass);
  SimDeviceFile* OpenDeviceFile(const char* path);
  void CloseDeviceFile(SimDeviceFile* file);
  SimInterface* Initialize(SimDeviceFile* file);
  void Free(SimInterface* handle);
  bool QueryInterfaceSettings(SimInterface* handle, std::uint8_t alternateSetting,
                              WinUsbInterfaceDescriptor* descriptor);
  bool QueryPipe(SimInterface* handle, std::uint8_t alternateSetting, std::uint8_t pipeIndex,
                 WinUsbPipeInformation* pipe);
  bool Submit(SimInterface* handle, std::uint8_t pipeId, std::uint8_t* in, const std::uint8_t* out,
              std::uint32_t length, WinUsbTransfer* transfer);
  bool AbortPipe(SimInterface* handle, std::uint8_t pipeId);
  // Completes every transfer in flight that can complete now, without waiting.
  void PollCompletions();
  // Blocks until the transfer is no longer in flight (completed, failed or cancelled), or for
  // ms; completes transfers on the way as they become able to.
  void WaitForTransfer(const WinUsbTransfer* transfer, std::uint32_t ms);
  bool FlushPipe(SimInterface* handle, std::uint8_t pipeId);

 private:
  // Installs a configuration text; source names it in the message when it is refused.
  // False, and nothing changed, when it is refused.
  bool Apply(const std::string& text, const char* source);

  struct InFlight {
    WinUsbTransfer* record;
    SimInterface* handle;
    std::uint8_t pipeId;
    std::uint8_t* in;
    const std::uint8_t* out;
    std::uint32_t length;
  };

  void Log(std::string line);
  void CompleteReady();
  bool TryComplete(InFlight& transfer);
  bool HasBulkPipe(const SimInterface& handle, std::uint8_t pipeId) const;
  bool IsInFlight(const WinUsbTransfer* transfer) const;
  // The earliest time a pending reply of a device with a transfer in flight falls due.
  SimClock::time_point NextReplyDue() const;
  std::shared_ptr<SimDevice> DeviceAt(int index);

  std::mutex m_mutex;
  // Wakes waiters: bytes injected, a transfer cancelled, the devices replaced.
  std::condition_variable m_changed;
  std::vector<std::shared_ptr<SimDevice>> m_devices;
  // The device files handed out and not closed: a process may end (or unload the library)
  // without closing one, and the library frees what it handed out.
  std::set<SimDeviceFile*> m_openFiles;
  std::string m_configError;  // why the configuration was refused; empty when it was taken
  std::vector<InFlight> m_inFlight;
  std::vector<std::string> m_calls;
  std::size_t m_blockingWaits = 0;
};

}  // namespace brenvale::sim::winusb
