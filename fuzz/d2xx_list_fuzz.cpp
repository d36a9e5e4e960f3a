// libFuzzer target for what the D2XX library reports about the attached devices, as the D2XX
// driver's open and the box listing (transport/box_list) decode it. The input describes the
// library's answers:
//   byte 0      bit 0: FT_ListDevices fails; bits 1-3: number of devices (0 to 7); bits 4-7:
//               which set-up call of the open fails (0: none, 1 FT_ResetDevice ... 6 FT_Purge)
//   then        the serial text the open is told to choose (a length byte, modulo 20, then that
//               many bytes; empty: any single box), then likewise the serial text given to
//               DrvProgramIdentity
//   then per device: a flag byte (bit 0: FT_Open fails; bit 1: FT_GetDeviceInfo fails; bit 2:
//               the device carries the box's ID, else the next four bytes are its ID) and its
//               16-byte serial field and 64-byte description field, filled to the brim with
//               the input's bytes (not necessarily terminated), as a library may.
// The driver must end in a CError or an open box whose serial text is terminated within its
// field; the identity it programs must carry terminated texts within their fields; the listing
// must keep every text within its field. Nothing else may be thrown.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fake_libraries.h"
#include "fuzz/fuzz_input.h"
#include "platform/config.h"
#include "platform/error.h"
#include "transport/box_list.h"
#include "transport/driver_table.h"
#include "transport/drivers.h"

using namespace brenvale;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Device {
  bool openFails = false;
  bool infoFails = false;
  FT_DWORD id = 0;
  char serial[kFtSerialFieldSize] = {};
  char description[kFtDescriptionFieldSize] = {};
};

bool g_listFails = false;
unsigned g_failingSetUpCall = 0;
std::vector<Device> g_devices;
int g_openHandles = 0;

FT_HANDLE HandleOf(std::size_t index) { return reinterpret_cast<FT_HANDLE>(index + 1); }
const Device* DeviceOf(FT_HANDLE handle) {
  const auto index = reinterpret_cast<std::uintptr_t>(handle);
  Check(index >= 1 && index <= g_devices.size());
  return &g_devices[index - 1];
}

FT_STATUS ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
  if (g_listFails) return FT_IO_ERROR;
  if ((flags & FT_LIST_NUMBER_ONLY) != 0) {
    *static_cast<FT_DWORD*>(arg1) = static_cast<FT_DWORD>(g_devices.size());
    return FT_OK;
  }
  const auto index = reinterpret_cast<std::uintptr_t>(arg1);
  if ((flags & FT_LIST_BY_INDEX) == 0 || index >= g_devices.size()) return FT_INVALID_PARAMETER;
  const Device& device = g_devices[index];
  if ((flags & FT_OPEN_BY_DESCRIPTION) != 0) {
    std::memcpy(arg2, device.description, sizeof device.description);
  } else {
    std::memcpy(arg2, device.serial, sizeof device.serial);
  }
  return FT_OK;
}
FT_STATUS Open(int index, FT_HANDLE* handle) {
  if (index < 0 || static_cast<std::size_t>(index) >= g_devices.size()) return FT_DEVICE_NOT_FOUND;
  if (g_devices[static_cast<std::size_t>(index)].openFails) return FT_DEVICE_NOT_OPENED;
  *handle = HandleOf(static_cast<std::size_t>(index));
  ++g_openHandles;
  return FT_OK;
}
FT_STATUS Close(FT_HANDLE handle) {
  DeviceOf(handle);
  --g_openHandles;
  return FT_OK;
}
FT_STATUS GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, FT_DWORD* id, char* serial,
                        char* description, void*) {
  const Device* device = DeviceOf(handle);
  if (device->infoFails) return FT_IO_ERROR;
  *type = 5;
  *id = device->id;
  if (serial != nullptr) std::memcpy(serial, device->serial, sizeof device->serial);
  if (description != nullptr) {
    std::memcpy(description, device->description, sizeof device->description);
  }
  return FT_OK;
}
// The set-up calls of the open, numbered as in the input's byte 0.
FT_STATUS SetUpCall(unsigned number) {
  return g_failingSetUpCall == number ? FT_IO_ERROR : FT_OK;
}
FT_STATUS ResetDevice(FT_HANDLE) { return SetUpCall(1); }
FT_STATUS SetTimeouts(FT_HANDLE, FT_ULONG, FT_ULONG) { return SetUpCall(2); }
FT_STATUS SetUSBParameters(FT_HANDLE, FT_ULONG, FT_ULONG) { return SetUpCall(3); }
FT_STATUS GetLatencyTimer(FT_HANDLE, FT_UCHAR* latency) {
  *latency = 16;
  return SetUpCall(4);
}
FT_STATUS SetLatencyTimer(FT_HANDLE, FT_UCHAR) { return SetUpCall(5); }
FT_STATUS Purge(FT_HANDLE, FT_ULONG) { return SetUpCall(6); }
bool Terminated(const char* text, std::size_t field) { return strnlen(text, field) < field; }
FT_STATUS ProgramEx(FT_HANDLE handle, FT_PROGRAM_DATA* data, char* manufacturer,
                    char* manufacturerId, char* description, char* serial) {
  DeviceOf(handle);
  Check(data != nullptr && data->SerialNumber == serial && data->Description == description);
  Check(Terminated(manufacturer, kFtManufacturerFieldSize));
  Check(Terminated(manufacturerId, kFtManufacturerIdFieldSize));
  Check(Terminated(description, kFtDescriptionFieldSize));
  Check(Terminated(serial, kFtSerialFieldSize));
  return FT_OK;
}
FT_STATUS Unused(FT_HANDLE) { std::abort(); }
template <typename... Rest>
FT_STATUS UnusedWith(FT_HANDLE, Rest...) { std::abort(); }

const D2xxFunctions kD2xx = {
    .ListDevices = &ListDevices,
    .Open = &Open,
    .Close = &Close,
    .GetDeviceInfo = &GetDeviceInfo,
    .ResetDevice = &ResetDevice,
    .SetTimeouts = &SetTimeouts,
    .SetUSBParameters = &SetUSBParameters,
    .GetLatencyTimer = &GetLatencyTimer,
    .SetLatencyTimer = &SetLatencyTimer,
    .Purge = &Purge,
    .Write = &UnusedWith<void*, FT_DWORD, FT_DWORD*>,
    .GetQueueStatus = &UnusedWith<FT_DWORD*>,
    .Read = &UnusedWith<void*, FT_DWORD, FT_DWORD*>,
    .ReadEE = &UnusedWith<FT_DWORD, FT_WORD*>,
    .WriteEE = &UnusedWith<FT_DWORD, FT_WORD>,
    .EraseEE = &Unused,
    .EE_Read = &UnusedWith<FT_PROGRAM_DATA*>,
    .EE_Program = &UnusedWith<FT_PROGRAM_DATA*>,
    .EE_ProgramEx = &ProgramEx,
    .EE_UASize = &UnusedWith<FT_DWORD*>,
    .EE_UAWrite = &UnusedWith<FT_UCHAR*, FT_DWORD>,
    .EE_UARead = &UnusedWith<FT_UCHAR*, FT_DWORD, FT_DWORD*>,
};

void Describe(fuzz::Input& input, std::string& chosen, std::string& identity) {
  const std::uint8_t head = input.Byte();
  g_listFails = (head & 0x01) != 0;
  const unsigned count = (head >> 1) & 0x07;
  g_failingSetUpCall = head >> 4;
  chosen = input.Bytes(input.Byte() % 20);
  identity = input.Bytes(input.Byte() % 20);
  g_devices.assign(count, Device{});
  for (Device& device : g_devices) {
    const std::uint8_t flags = input.Byte();
    device.openFails = (flags & 0x01) != 0;
    device.infoFails = (flags & 0x02) != 0;
    if ((flags & 0x04) != 0) {
      device.id = config::kBoxUsbId;
    } else {
      const std::string id = input.Bytes(4) + std::string(4, '\0');
      device.id = static_cast<FT_DWORD>(static_cast<std::uint8_t>(id[0]) << 24 |
                                        static_cast<std::uint8_t>(id[1]) << 16 |
                                        static_cast<std::uint8_t>(id[2]) << 8 |
                                        static_cast<std::uint8_t>(id[3]));
    }
    const std::string serial = input.Bytes(sizeof device.serial);
    std::memcpy(device.serial, serial.data(), serial.size());
    const std::string description = input.Bytes(sizeof device.description);
    std::memcpy(device.description, description.data(), description.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_fuzzD2xxHooks = kD2xx;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  std::string chosen, identity;
  Describe(input, chosen, identity);
  g_openHandles = 0;

  D2xxExitCleanup();
  SelectD2xx();
  SetD2xxChosenSerial(chosen);
  try {
    DrvOpen();
    Check(DrvIsOpen());
    Check(Terminated(DrvGetSerial(), kFtSerialFieldSize + 1));
    try {
      DrvProgramIdentity(identity.c_str());
    } catch (const CError& error) {
      Check(error.GetCode() == eWriteFailed);
    }
  } catch (const CError&) {
  }
  DrvClose();
  Check(g_openHandles == 0);

  BoxList list;
  ListD2xxBoxes(ListScope{}, list);
  Check(g_openHandles == 0);
  for (const BoxListEntry& box : list.boxes) {
    Check(box.serial.size() <= kFtSerialFieldSize);
    Check(box.description.size() <= kFtDescriptionFieldSize);
  }
  BoxListJson(list);
  return 0;
}
