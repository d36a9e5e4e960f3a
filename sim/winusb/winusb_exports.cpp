// The library's exported functions: the bulk-USB interface of platform/winusb_api.h and the test
// controls of winusb_sim_control.h, all served by the one simulated bus.
#include <cerrno>

#include "platform/winusb_api.h"
#include "platform/winusb_device_list.h"
#include "sim/winusb/sim_bus.h"
#include "sim/winusb/winusb_sim_control.h"

using namespace brenvale;

using brenvale::sim::winusb::SimBus;
using brenvale::sim::winusb::SimDeviceFile;
using brenvale::sim::winusb::SimInterface;

namespace {

// Handles handed out by WinUsb_Initialize are SimBus's SimInterface pointers; this only casts them
// back.
SimInterface* AsInterface(WINUSB_INTERFACE_HANDLE handle) {
  return static_cast<SimInterface*>(handle);
}

}  // namespace

extern "C" {

// Each export forwards to the single SimBus instance, which, as its header says, sets errno
// whenever it fails.
bool WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t alternateSetting,
                      std::uint8_t pipeIndex, WinUsbPipeInformation* pipeInformation) {
  return SimBus::Instance().QueryPipe(AsInterface(interfaceHandle), alternateSetting, pipeIndex,
                                      pipeInformation);
}

bool WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE interfaceHandle,
                                   std::uint8_t alternateSetting,
                                   WinUsbInterfaceDescriptor* descriptor) {
  return SimBus::Instance().QueryInterfaceSettings(AsInterface(interfaceHandle), alternateSetting,
                                                   descriptor);
}

// A null out-pointer fails with EINVAL before the bus is reached. Otherwise the returned handle is
// stored even when it is null, and a null handle is the failure, with errno left as the bus set
// it.
bool WinUsb_Initialize(WinUsbDeviceFile deviceFile, WINUSB_INTERFACE_HANDLE* interfaceHandle) {
  if (interfaceHandle == nullptr) {
    errno = EINVAL;
    return false;
  }
  *interfaceHandle = SimBus::Instance().Initialize(static_cast<SimDeviceFile*>(deviceFile));
  return *interfaceHandle != nullptr;
}

// Free and CloseDeviceFile below always report success, whatever the bus did with the handle.
bool WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle) {
  SimBus::Instance().Free(AsInterface(interfaceHandle));
  return true;
}

bool WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId) {
  return SimBus::Instance().AbortPipe(AsInterface(interfaceHandle), pipeId);
}

bool WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId,
                      const std::uint8_t* buffer, std::uint32_t length,
                      std::uint32_t* lengthTransferred, WinUsbTransfer* transfer) {
  // The count is zeroed and never filled here, since a transfer never completes during the call
  // that starts it; the amount moved arrives later through the transfer record.
  if (lengthTransferred != nullptr) *lengthTransferred = 0;
  // A write passes its buffer as out with in null; ReadPipe below passes the reverse.
  return SimBus::Instance().Submit(AsInterface(interfaceHandle), pipeId, nullptr, buffer, length,
                                   transfer);
}

bool WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId,
                     std::uint8_t* buffer, std::uint32_t length, std::uint32_t* lengthTransferred,
                     WinUsbTransfer* transfer) {
  if (lengthTransferred != nullptr) *lengthTransferred = 0;
  return SimBus::Instance().Submit(AsInterface(interfaceHandle), pipeId, buffer, nullptr, length,
                                   transfer);
}

bool WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId) {
  return SimBus::Instance().FlushPipe(AsInterface(interfaceHandle), pipeId);
}

// A null class returns nullptr without setting errno, unlike the null checks in Initialize and
// OpenDeviceFile.
WinUsbDeviceInfoSet UsbSetup_GetClassDevs(const WinUsbDeviceClass* deviceClass) {
  if (deviceClass == nullptr) return nullptr;
  return SimBus::Instance().GetClassDevs(*deviceClass);
}

// Enumeration, path copying and destruction work on the list that GetClassDevs built, through the
// shared device-list helpers, without going through the bus.
bool UsbSetup_EnumDeviceInterfaces(WinUsbDeviceInfoSet set, std::uint32_t memberIndex,
                                   WinUsbDeviceInterfaceData* data) {
  return brenvale::EnumWinUsbDevicePath(set, memberIndex, data);
}

bool UsbSetup_GetDeviceInterfaceDetail(WinUsbDeviceInfoSet set,
                                       const WinUsbDeviceInterfaceData* data, char* path,
                                       std::uint32_t pathSize, std::uint32_t* requiredSize) {
  return brenvale::CopyWinUsbDevicePath(set, data, path, pathSize, requiredSize);
}

bool UsbSetup_DestroyDeviceInfoList(WinUsbDeviceInfoSet set) {
  return brenvale::DestroyWinUsbDevicePaths(set);
}

WinUsbDeviceFile UsbSetup_OpenDeviceFile(const char* path) {
  // A null path fails with EINVAL before the bus is reached.
  if (path == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return SimBus::Instance().OpenDeviceFile(path);
}

bool UsbSetup_CloseDeviceFile(WinUsbDeviceFile deviceFile) {
  SimBus::Instance().CloseDeviceFile(static_cast<SimDeviceFile*>(deviceFile));
  return true;
}

}  // extern "C"

namespace brenvale::sim::winusb {

// These test controls forward to the same singleton as the C exports, so a test that links the
// library and a driver that loads it act on one bus.
bool Configure(const std::string& text) { return SimBus::Instance().Configure(text); }

void WithBox(const std::function<void(BoxModel&)>& action, int device) {
  SimBus::Instance().WithBox(action, device);
}

void InjectReply(const std::vector<std::uint8_t>& bytes, int device) {
  SimBus::Instance().InjectReply(bytes, device);
}

std::vector<std::string> Calls() { return SimBus::Instance().Calls(); }
void ClearCalls() { SimBus::Instance().ClearCalls(); }
std::size_t TransfersInFlight() { return SimBus::Instance().TransfersInFlight(); }
std::size_t BlockingWaits() { return SimBus::Instance().BlockingWaits(); }

}  // namespace brenvale::sim::winusb
