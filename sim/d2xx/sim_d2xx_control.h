// What tests reach inside the simulated D2XX library (libks_cvsh_2XX.so built from sim/d2xx).
//
// Besides the 22 FT_* functions the library exports these C functions. A test loads the library
// by the same file name the driver uses, so both get the one loaded copy, and holds it for the
// test's length (SimD2xxControl below does that):
//
//   SimD2xx_Configure(text)    replaces the attached devices with those the text describes
//                              (format in sim/d2xx/sim_d2xx_config.h); nullptr restores the
//                              configuration the library started with. 0 on success, -1 on a
//                              fault (reason in SimD2xx_LastError). Open handles become invalid;
//                              the replaced devices leave their flash-out as at FT_Close.
//   SimD2xx_DeviceCount()      attached devices
//   SimD2xx_Model(i)           the box model behind device i (its flash, what it received)
//   SimD2xx_IsOpen(i)          whether device i is open through the library
//   SimD2xx_Inject(i, p, n)    puts n bytes on device i's receive queue, as if the box had sent
//   SimD2xx_Queued(i)          bytes on device i's receive queue now
//   SimD2xx_CallCount(), SimD2xx_Call(k), SimD2xx_ClearCalls()
//                              the call log: one line per FT_* call in order, for example
//                              "FT_Open(2)", "FT_SetTimeouts(2,0,1000)", "FT_Read(2,4)", with
//                              the device index standing for the handle ("?" for a bad one).
//                              FT_GetQueueStatus, polled in tight loops, is only counted:
//   SimD2xx_QueueStatusCount() number of FT_GetQueueStatus calls since the last clear
//   SimD2xx_LastError()        why the last configuration was refused ("" when none was)
//
// The environment variable BRENVALE_SIM_D2XX names a configuration file that the library reads
// when it is loaded; without it (or when it is empty) the library presents one healthy box. A
// file that cannot be read or parsed is reported on stderr and makes FT_ListDevices fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dynamic_library.h"
#include "sim/box_model/box_model.h"

extern "C" {
int SimD2xx_Configure(const char* text);
int SimD2xx_DeviceCount();
brenvale::sim::BoxModel* SimD2xx_Model(int index);
int SimD2xx_IsOpen(int index);
void SimD2xx_Inject(int index, const std::uint8_t* bytes, std::size_t length);
std::size_t SimD2xx_Queued(int index);
std::size_t SimD2xx_CallCount();
const char* SimD2xx_Call(std::size_t position);
void SimD2xx_ClearCalls();
std::size_t SimD2xx_QueueStatusCount();
const char* SimD2xx_LastError();
}

namespace brenvale::sim {

inline constexpr char kSimD2xxConfigVariable[] = "BRENVALE_SIM_D2XX";

// Holds the simulated library loaded (by file name, through the ordinary search) and calls its
// control functions. IsLoaded is false when the library was not found or is not the simulated
// one.
class SimD2xxControl {
 public:
  explicit SimD2xxControl(const char* fileName) {
    if (m_library.Load(fileName)) Resolve();
  }

  bool IsLoaded() const { return m_configure != nullptr; }
  int Configure(const char* text) const { return m_configure(text); }
  int DeviceCount() const { return m_deviceCount(); }
  BoxModel* Model(int index) const { return m_model(index); }
  bool IsOpen(int index) const { return m_isOpen(index) != 0; }
  void Inject(int index, const std::uint8_t* bytes, std::size_t length) const {
    m_inject(index, bytes, length);
  }
  std::size_t Queued(int index) const { return m_queued(index); }
  std::size_t CallCount() const { return m_callCount(); }
  const char* Call(std::size_t position) const { return m_call(position); }
  void ClearCalls() const { m_clearCalls(); }
  std::size_t QueueStatusCount() const { return m_queueStatusCount(); }
  const char* LastError() const { return m_lastError(); }

 private:
  void Resolve() {
    m_deviceCount = m_library.ResolveAs<decltype(&SimD2xx_DeviceCount)>("SimD2xx_DeviceCount");
    m_model = m_library.ResolveAs<decltype(&SimD2xx_Model)>("SimD2xx_Model");
    m_isOpen = m_library.ResolveAs<decltype(&SimD2xx_IsOpen)>("SimD2xx_IsOpen");
    m_inject = m_library.ResolveAs<decltype(&SimD2xx_Inject)>("SimD2xx_Inject");
    m_queued = m_library.ResolveAs<decltype(&SimD2xx_Queued)>("SimD2xx_Queued");
    m_callCount = m_library.ResolveAs<decltype(&SimD2xx_CallCount)>("SimD2xx_CallCount");
    m_call = m_library.ResolveAs<decltype(&SimD2xx_Call)>("SimD2xx_Call");
    m_clearCalls = m_library.ResolveAs<decltype(&SimD2xx_ClearCalls)>("SimD2xx_ClearCalls");
    m_queueStatusCount =
        m_library.ResolveAs<decltype(&SimD2xx_QueueStatusCount)>("SimD2xx_QueueStatusCount");
    m_lastError = m_library.ResolveAs<decltype(&SimD2xx_LastError)>("SimD2xx_LastError");
    // Resolved last: IsLoaded is true only when everything before it was found.
    if (m_deviceCount && m_model && m_isOpen && m_inject && m_queued && m_callCount && m_call &&
        m_clearCalls && m_queueStatusCount && m_lastError) {
      m_configure = m_library.ResolveAs<decltype(&SimD2xx_Configure)>("SimD2xx_Configure");
    }
  }

  DynamicLibrary m_library;
  decltype(&SimD2xx_Configure) m_configure = nullptr;
  decltype(&SimD2xx_DeviceCount) m_deviceCount = nullptr;
  decltype(&SimD2xx_Model) m_model = nullptr;
  decltype(&SimD2xx_IsOpen) m_isOpen = nullptr;
  decltype(&SimD2xx_Inject) m_inject = nullptr;
  decltype(&SimD2xx_Queued) m_queued = nullptr;
  decltype(&SimD2xx_CallCount) m_callCount = nullptr;
  decltype(&SimD2xx_Call) m_call = nullptr;
  decltype(&SimD2xx_ClearCalls) m_clearCalls = nullptr;
  decltype(&SimD2xx_QueueStatusCount) m_queueStatusCount = nullptr;
  decltype(&SimD2xx_LastError) m_lastError = nullptr;
};

}  // namespace brenvale::sim
