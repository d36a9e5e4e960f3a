// The bulk-USB library of the fuzz targets: the WinUsb_* and UsbSetup_* functions, each a call
// through g_fuzzWinUsbHooks (fake_libraries.h).
#include "fuzz/fake_libraries.h"

// As in the D2XX library, default visibility keeps the WinUsb_* and UsbSetup_* symbols exported so
// they can be looked up by name.
#define FUZZ_EXPORT __attribute__((visibility("default")))

// Every hook starts null, so a target must fill the table before the driver reaches any of these
// functions. C linkage matches the declaration in fake_libraries.h.
extern "C" FUZZ_EXPORT FuzzWinUsbHooks g_fuzzWinUsbHooks = {};

namespace {
// The table is bound by reference rather than copied, so the target's later assignments take
// effect on the next call.
const FuzzWinUsbHooks& hooks = g_fuzzWinUsbHooks;
}  // namespace

extern "C" {
FUZZ_EXPORT bool WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE interfaceHandle,
                                  std::uint8_t alternateSetting, std::uint8_t pipeIndex,
                                  WinUsbPipeInformation* pipeInformation) {
  return hooks.queryPipe(interfaceHandle, alternateSetting, pipeIndex, pipeInformation);
}
FUZZ_EXPORT bool WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE interfaceHandle,
                                               std::uint8_t alternateSetting,
                                               WinUsbInterfaceDescriptor* descriptor) {
  return hooks.queryInterfaceSettings(interfaceHandle, alternateSetting, descriptor);
}
FUZZ_EXPORT bool WinUsb_Initialize(WinUsbDeviceFile deviceFile,
                                   WINUSB_INTERFACE_HANDLE* interfaceHandle) {
  return hooks.initialize(deviceFile, interfaceHandle);
}
FUZZ_EXPORT bool WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle) {
  return hooks.free(interfaceHandle);
}
FUZZ_EXPORT bool WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId) {
  return hooks.abortPipe(interfaceHandle, pipeId);
}
// The count the hook stores in lengthTransferred is the count the driver sees. This is how a
// scripted short or zero write reaches the driver. The buffer itself is passed on unread.
FUZZ_EXPORT bool WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId,
                                  const std::uint8_t* buffer, std::uint32_t length,
                                  std::uint32_t* lengthTransferred, WinUsbTransfer* transfer) {
  return hooks.writePipe(interfaceHandle, pipeId, buffer, length, lengthTransferred, transfer);
}
// Both the bytes put into buffer and the count reported come from the hook, so the box's answer is
// whatever the target's hook releases.
FUZZ_EXPORT bool WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId,
                                 std::uint8_t* buffer, std::uint32_t length,
                                 std::uint32_t* lengthTransferred, WinUsbTransfer* transfer) {
  return hooks.readPipe(interfaceHandle, pipeId, buffer, length, lengthTransferred, transfer);
}
FUZZ_EXPORT bool WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId) {
  return hooks.flushPipe(interfaceHandle, pipeId);
}
FUZZ_EXPORT WinUsbDeviceInfoSet UsbSetup_GetClassDevs(const WinUsbDeviceClass* deviceClass) {
  return hooks.getClassDevs(deviceClass);
}
FUZZ_EXPORT bool UsbSetup_EnumDeviceInterfaces(WinUsbDeviceInfoSet set, std::uint32_t memberIndex,
                                               WinUsbDeviceInterfaceData* data) {
  return hooks.enumDeviceInterfaces(set, memberIndex, data);
}
// The path buffer, its size and requiredSize pass through as given, so how a pathSize that is too
// small gets answered is the hook's choice.
FUZZ_EXPORT bool UsbSetup_GetDeviceInterfaceDetail(WinUsbDeviceInfoSet set,
                                                   const WinUsbDeviceInterfaceData* data,
                                                   char* path, std::uint32_t pathSize,
                                                   std::uint32_t* requiredSize) {
  return hooks.getDeviceInterfaceDetail(set, data, path, pathSize, requiredSize);
}
FUZZ_EXPORT bool UsbSetup_DestroyDeviceInfoList(WinUsbDeviceInfoSet set) {
  return hooks.destroyDeviceInfoList(set);
}
// The path reaches the hook unchanged, and the device file the hook returns is handed back without
// checks.
FUZZ_EXPORT WinUsbDeviceFile UsbSetup_OpenDeviceFile(const char* path) {
  return hooks.openDeviceFile(path);
}
FUZZ_EXPORT bool UsbSetup_CloseDeviceFile(WinUsbDeviceFile deviceFile) {
  return hooks.closeDeviceFile(deviceFile);
}
}  // extern "C"
