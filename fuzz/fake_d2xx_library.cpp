// The D2XX library of the fuzz targets: the 22 FT_* functions, each a call through
// g_fuzzD2xxHooks (fake_libraries.h).
#include "fuzz/fake_libraries.h"

// Default visibility keeps these symbols exported from the shared library even when the build
// hides symbols by default, so the driver's lookup by name still resolves them.
#define FUZZ_EXPORT __attribute__((visibility("default")))

// Every hook starts null, so a target must fill the whole table (the listing target does so in
// LLVMFuzzerInitialize) before the driver makes any FT_* call. C linkage gives it the unmangled
// name that fake_libraries.h declares.
extern "C" FUZZ_EXPORT brenvale::D2xxFunctions g_fuzzD2xxHooks = {};

namespace {
// This is a reference, not a copy, so each call sees the table as the target last assigned it,
// even when that assignment came after this library was loaded.
const brenvale::D2xxFunctions& ft = g_fuzzD2xxHooks;
}  // namespace

extern "C" {
// The arguments are passed on untouched. With FT_LIST_BY_INDEX, the first argument carries an
// index in its pointer value rather than pointing at memory, and the hook decodes it according to
// the flags.
FUZZ_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
  return ft.ListDevices(arg1, arg2, flags);
}
FUZZ_EXPORT FT_STATUS FT_Open(int deviceIndex, FT_HANDLE* handle) {
  return ft.Open(deviceIndex, handle);
}
FUZZ_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) { return ft.Close(handle); }
// The serial and description buffers pass through as given. How much the hook copies into them,
// and whether the copy is terminated, is up to the target.
FUZZ_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, FT_DWORD* id,
                                       char* serialNumber, char* description, void* reserved) {
  return ft.GetDeviceInfo(handle, type, id, serialNumber, description, reserved);
}
FUZZ_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) { return ft.ResetDevice(handle); }
FUZZ_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeoutMs,
                                     FT_ULONG writeTimeoutMs) {
  return ft.SetTimeouts(handle, readTimeoutMs, writeTimeoutMs);
}
FUZZ_EXPORT FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                                          FT_ULONG outTransferSize) {
  return ft.SetUSBParameters(handle, inTransferSize, outTransferSize);
}
FUZZ_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* latencyMs) {
  return ft.GetLatencyTimer(handle, latencyMs);
}
FUZZ_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR latencyMs) {
  return ft.SetLatencyTimer(handle, latencyMs);
}
FUZZ_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, FT_ULONG mask) { return ft.Purge(handle, mask); }
// Whatever the hook stores in bytesWritten is what the driver is told was written. The listing
// target fills this entry with a hook that aborts, so a write in that target ends the run.
FUZZ_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                               FT_DWORD* bytesWritten) {
  return ft.Write(handle, buffer, bytesToWrite, bytesWritten);
}
FUZZ_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* bytesInRxQueue) {
  return ft.GetQueueStatus(handle, bytesInRxQueue);
}
FUZZ_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                              FT_DWORD* bytesRead) {
  return ft.Read(handle, buffer, bytesToRead, bytesRead);
}
FUZZ_EXPORT FT_STATUS FT_ReadEE(FT_HANDLE handle, FT_DWORD wordOffset, FT_WORD* value) {
  return ft.ReadEE(handle, wordOffset, value);
}
FUZZ_EXPORT FT_STATUS FT_WriteEE(FT_HANDLE handle, FT_DWORD wordOffset, FT_WORD value) {
  return ft.WriteEE(handle, wordOffset, value);
}
FUZZ_EXPORT FT_STATUS FT_EraseEE(FT_HANDLE handle) { return ft.EraseEE(handle); }
FUZZ_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  return ft.EE_Read(handle, data);
}
FUZZ_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  return ft.EE_Program(handle, data);
}
// The text pointers reach the hook exactly as the driver passed them. This lets the listing target
// check that data's serial and description fields point at these same buffers.
FUZZ_EXPORT FT_STATUS FT_EE_ProgramEx(FT_HANDLE handle, FT_PROGRAM_DATA* data, char* manufacturer,
                                      char* manufacturerId, char* description,
                                      char* serialNumber) {
  return ft.EE_ProgramEx(handle, data, manufacturer, manufacturerId, description, serialNumber);
}
FUZZ_EXPORT FT_STATUS FT_EE_UASize(FT_HANDLE handle, FT_DWORD* size) {
  return ft.EE_UASize(handle, size);
}
FUZZ_EXPORT FT_STATUS FT_EE_UAWrite(FT_HANDLE handle, FT_UCHAR* data, FT_DWORD length) {
  return ft.EE_UAWrite(handle, data, length);
}
FUZZ_EXPORT FT_STATUS FT_EE_UARead(FT_HANDLE handle, FT_UCHAR* data, FT_DWORD length,
                                   FT_DWORD* bytesRead) {
  return ft.EE_UARead(handle, data, length, bytesRead);
}
}  // extern "C"
