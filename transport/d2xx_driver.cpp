// The D2XX USB driver: finds the one box among the attached FTDI devices, sets its chip up for
// short command-and-reply traffic and moves the link's bytes through the D2XX library.
#include "transport/d2xx_driver.h"

#include <algorithm>
#include <cstring>

#include "platform/config.h"
#include "platform/d2xx_api.h"
#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/deadline.h"
#include "transport/drivers.h"

namespace brenvale {

namespace {

// The library functions, resolved by name while the library is loaded.
struct D2xxFunctions {
  PFT_ListDevices ListDevices;
  PFT_Open Open;
  PFT_Close Close;
  PFT_GetDeviceInfo GetDeviceInfo;
  PFT_ResetDevice ResetDevice;
  PFT_SetTimeouts SetTimeouts;
  PFT_SetUSBParameters SetUSBParameters;
  PFT_GetLatencyTimer GetLatencyTimer;
  PFT_SetLatencyTimer SetLatencyTimer;
  PFT_Purge Purge;
  PFT_Write Write;
  PFT_GetQueueStatus GetQueueStatus;
  PFT_Read Read;
  PFT_ReadEE ReadEE;
  PFT_WriteEE WriteEE;
  PFT_EraseEE EraseEE;
  PFT_EE_Read EE_Read;
  PFT_EE_Program EE_Program;
  PFT_EE_ProgramEx EE_ProgramEx;
  PFT_EE_UASize EE_UASize;
  PFT_EE_UAWrite EE_UAWrite;
  PFT_EE_UARead EE_UARead;
};

// The identity record's texts. The manufacturer text is built in a field of 40 bytes, wider
// than the one FT_EE_Read fills; the other three use the interface's field sizes.
constexpr char kManufacturer[] = "KESTRAN";
constexpr char kDescription[] = "Corvintaler SH";
constexpr std::size_t kManufacturerFieldSize = 40;

// Driver state: plain process-wide data. constinit keeps the library object out of the dynamic
// initialisation order, so it exists before and after every exit step that unloads it.
constinit brenvale::DynamicLibrary g_library;
constinit D2xxFunctions g_ft{};
constinit FT_HANDLE g_device = nullptr;
// The 16-byte serial field as FT_GetDeviceInfo reported it, plus one NUL of our own: a library
// that fills all 16 bytes still leaves a terminated text.
constinit char g_serial[kFtSerialFieldSize + 1] = {};

template <typename Function>
bool ResolveInto(Function& entry, const char* name) {
  entry = g_library.ResolveAs<Function>(name);
  return entry != nullptr;
}

// Resolves in the fixed order and stops at the first missing name.
bool ResolveAll() {
  return ResolveInto(g_ft.ListDevices, "FT_ListDevices") && ResolveInto(g_ft.Open, "FT_Open") &&
         ResolveInto(g_ft.Close, "FT_Close") &&
         ResolveInto(g_ft.GetDeviceInfo, "FT_GetDeviceInfo") &&
         ResolveInto(g_ft.ResetDevice, "FT_ResetDevice") &&
         ResolveInto(g_ft.SetTimeouts, "FT_SetTimeouts") &&
         ResolveInto(g_ft.SetUSBParameters, "FT_SetUSBParameters") &&
         ResolveInto(g_ft.GetLatencyTimer, "FT_GetLatencyTimer") &&
         ResolveInto(g_ft.SetLatencyTimer, "FT_SetLatencyTimer") &&
         ResolveInto(g_ft.Purge, "FT_Purge") && ResolveInto(g_ft.Write, "FT_Write") &&
         ResolveInto(g_ft.GetQueueStatus, "FT_GetQueueStatus") &&
         ResolveInto(g_ft.Read, "FT_Read") && ResolveInto(g_ft.ReadEE, "FT_ReadEE") &&
         ResolveInto(g_ft.WriteEE, "FT_WriteEE") && ResolveInto(g_ft.EraseEE, "FT_EraseEE") &&
         ResolveInto(g_ft.EE_Read, "FT_EE_Read") &&
         ResolveInto(g_ft.EE_Program, "FT_EE_Program") &&
         ResolveInto(g_ft.EE_ProgramEx, "FT_EE_ProgramEx") &&
         ResolveInto(g_ft.EE_UASize, "FT_EE_UASize") &&
         ResolveInto(g_ft.EE_UAWrite, "FT_EE_UAWrite") &&
         ResolveInto(g_ft.EE_UARead, "FT_EE_UARead");
}

void UnloadLibrary() {
  g_library.Unload();
  g_ft = D2xxFunctions{};
}

void CloseHeldDevice() {
  if (g_device == nullptr) return;
  g_ft.Close(g_device);
  g_device = nullptr;
}

// The number of attached FTDI devices; none, or a failing list, is eDriverOpen.
FT_DWORD CountDevices() {
  FT_DWORD count = 0;
  if (g_ft.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK || count == 0) {
    throw CError(eDriverOpen);
  }
  return count;
}

// Opens the device at index; nullptr when it cannot be opened (another program may hold it).
FT_HANDLE OpenByIndex(FT_DWORD index) {
  FT_HANDLE handle = nullptr;
  if (g_ft.Open(static_cast<int>(index), &handle) != FT_OK) return nullptr;
  return handle;
}

// Visits every attached device and holds the one with the box's ID. Each other device opened on
// the way is closed again; a second box closes both and gives up.
void FindTheBox() {
  const FT_DWORD count = CountDevices();
  for (FT_DWORD index = 0; index < count; ++index) {
    FT_HANDLE handle = OpenByIndex(index);
    if (handle == nullptr) continue;
    char serial[kFtSerialFieldSize] = {};
    char description[kFtDescriptionFieldSize] = {};
    FT_DEVICE type = 0xFFFFFFFF;
    FT_DWORD id = 0xFFFFFFFF;
    const FT_STATUS status =
        g_ft.GetDeviceInfo(handle, &type, &id, serial, description, nullptr);
    if (status != FT_OK || id != brenvale::config::kBoxUsbId) {
      g_ft.Close(handle);
      continue;
    }
    if (g_device != nullptr) {
      g_ft.Close(handle);
      CloseHeldDevice();
      throw CError(eBoxNotUnique);
    }
    g_device = handle;
    std::memcpy(g_serial, serial, kFtSerialFieldSize);
  }
  if (g_device == nullptr) throw CError(eBoxNotFound);
}

void Require(FT_STATUS status) {
  if (status != FT_OK) throw CError(eDriverSetup);
}

// Sets the held device up; a failing call is eDriverSetup and leaves the device open.
void SetUpDevice(FT_ULONG readTimeoutMs, FT_ULONG writeTimeoutMs, FT_UCHAR latencyMs) {
  Require(g_ft.ResetDevice(g_device));
  Require(g_ft.SetTimeouts(g_device, readTimeoutMs, writeTimeoutMs));
  Require(g_ft.SetUSBParameters(g_device, kD2xxInTransferSize, kD2xxOutTransferSize));
  FT_UCHAR latencyBefore = 0;  // read as part of the set-up, not used
  Require(g_ft.GetLatencyTimer(g_device, &latencyBefore));
  Require(g_ft.SetLatencyTimer(g_device, latencyMs));
  Require(g_ft.Purge(g_device, FT_PURGE_RX | FT_PURGE_TX));
}

// Bytes waiting in the chip's receive queue; a failing query counts as an empty queue.
FT_DWORD QueuedCount() {
  if (g_device == nullptr) return 0;
  FT_DWORD queued = 0;
  if (g_ft.GetQueueStatus(g_device, &queued) != FT_OK) return 0;
  return queued;
}

// Reads what is queued, at most wanted bytes, so that FT_Read never waits. Returns the count
// FT_Read reports, never more than it was asked for.
std::uint32_t ReadQueued(std::uint8_t* buffer, std::uint32_t wanted) {
  if (wanted == 0) return 0;
  const FT_DWORD queued = QueuedCount();
  if (queued == 0) return 0;
  const FT_DWORD toRead = std::min<FT_DWORD>(queued, wanted);
  FT_DWORD got = 0;
  g_ft.Read(g_device, buffer, toRead, &got);
  return std::min(got, toRead);
}

void D2xxOpen() {
  if (g_device != nullptr) return;
  LoadD2xxLibrary(kD2xxLibraryFileName);
  FindTheBox();
  SetUpDevice(kD2xxReadTimeoutMs, kD2xxWriteTimeoutMs, kD2xxLatencyMs);
}

void D2xxClose() { CloseHeldDevice(); }

bool D2xxIsOpen() { return g_device != nullptr; }

const char* D2xxGetSerial() { return g_serial; }

std::uint32_t D2xxWrite(const std::uint8_t* bytes, std::uint32_t length) {
  if (g_device == nullptr) return 0;
  FT_DWORD written = 0;
  // The interface takes a non-const buffer but only reads it.
  g_ft.Write(g_device, const_cast<std::uint8_t*>(bytes), length, &written);
  return std::min(written, length);
}

std::uint32_t D2xxReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  return ReadQueued(buffer, maxLength);
}

// Polls the receive queue until length bytes are in; the deadline is built only when the first
// look does not suffice.
void D2xxReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  std::uint32_t got = ReadQueued(buffer, length);
  if (got >= length) return;
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (deadline.IsExpired()) throw CError(eTimeout);
    got += ReadQueued(buffer + got, length - got);
    if (got >= length) return;
  }
}

void D2xxPurge() {
  if (g_device == nullptr) return;
  g_ft.Purge(g_device, FT_PURGE_RX | FT_PURGE_TX);
}

// Copies text into a zero-filled field; the caller has checked that it fits with its NUL.
template <std::size_t Size>
void FillField(char (&field)[Size], const char* text) {
  std::memset(field, 0, Size);
  std::memcpy(field, text, std::strlen(text));
}

// Writes the chip's identity record. A serial text that does not fit its 16-byte field with the
// NUL is refused rather than cut, and so is a call without an open device.
void D2xxProgramIdentity(const char* serialText) {
  if (serialText == nullptr || std::strlen(serialText) >= kFtSerialFieldSize) {
    throw CError(eWriteFailed);
  }
  if (g_device == nullptr) throw CError(eWriteFailed);

  char manufacturer[kManufacturerFieldSize];
  char manufacturerId[kFtManufacturerIdFieldSize];
  char description[kFtDescriptionFieldSize];
  char serial[kFtSerialFieldSize];
  FillField(manufacturer, kManufacturer);
  FillField(manufacturerId, "");
  FillField(description, kDescription);
  FillField(serial, serialText);

  FT_PROGRAM_DATA data{};  // every field not named below stays 0
  data.Signature1 = 0x00000000;
  data.Signature2 = 0xFFFFFFFF;
  data.Version = 0;
  data.VendorId = brenvale::config::kBoxVendorId;
  data.ProductId = brenvale::config::kBoxProductId;
  data.Manufacturer = manufacturer;
  data.ManufacturerId = manufacturerId;
  data.Description = description;
  data.SerialNumber = serial;
  data.MaxPower = 100;
  data.PnP = 1;
  data.SelfPowered = 0;
  data.RemoteWakeup = 0;
  data.Rev4 = 1;
  data.SerNumEnable = 1;
  data.USBVersionEnable = 1;
  data.USBVersion = 0x0200;

  if (g_ft.EE_ProgramEx(g_device, &data, manufacturer, manufacturerId, description, serial) !=
      FT_OK) {
    throw CError(eWriteFailed);
  }
}

}  // namespace

void LoadD2xxLibrary(const char* fileName) {
  if (g_library.IsLoaded()) return;
  if (!g_library.Load(fileName)) throw CError(eDriverOpen);
  if (!ResolveAll()) {
    UnloadLibrary();
    throw CError(eDriverSetup);
  }
}

void DrvOpenAnyDevice() {
  if (g_device != nullptr) return;
  LoadD2xxLibrary(kD2xxStockLibraryFileName);
  const FT_DWORD count = CountDevices();
  for (FT_DWORD index = 0; index < count && g_device == nullptr; ++index) {
    g_device = OpenByIndex(index);
  }
  if (g_device == nullptr) throw CError(eDriverOpen);
  SetUpDevice(0, 0, kD2xxAnyDeviceLatencyMs);
}

const DriverTable kD2xxDriver = {
    &D2xxOpen,        &D2xxClose,          &D2xxIsOpen,      &D2xxGetSerial,
    &D2xxWrite,       &D2xxReadAvailable,  &D2xxReadTimeout, &D2xxReadTimeout,
    &D2xxPurge,       &D2xxProgramIdentity};

// Closes the device first: unloading under an open handle would leave a later close calling
// into unmapped code.
void UnloadD2xxLibrary() {
  CloseHeldDevice();
  UnloadLibrary();
}

// The exit step does the same: close the box if open, then unload.
void D2xxExitCleanup() { UnloadD2xxLibrary(); }

bool IsD2xxLibraryLoaded() { return g_library.IsLoaded(); }

}  // namespace brenvale
