// The D2XX USB driver: finds the one box among the attached FTDI devices, sets its chip up for
// short command-and-reply traffic and moves the link's bytes through the D2XX library.
#include "transport/d2xx_driver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/config.h"
#include "platform/deadline.h"
#include "platform/error.h"
#include "platform/wait.h"
#include "transport/box_list.h"
#include "transport/drivers.h"

namespace brenvale {

// Constant-initialised: it holds its start state before any code runs, and the exit steps
// (RunTransportExitSteps) leave nothing in it for its destructor to release.
constinit D2xxDriverState g_d2xxDriver;

namespace {

// The identity record's texts. The manufacturer text is built in a field of 40 bytes, wider
// than the one FT_EE_Read fills; the other three use the interface's field sizes.
constexpr char kManufacturer[] = "KESTRAN";
constexpr std::size_t kManufacturerFieldSize = 40;

// How long a wait rests between two looks at the queue when the library cannot be made to
// block in FT_Read (its read timeout cannot be set, or the read fails).
constexpr std::uint32_t kFallbackPauseMs = 1;

D2xxDriverState& d2xx = g_d2xxDriver;

// The last failure a call that reports by its count kept to itself (FT_Read, FT_Write,
// FT_GetQueueStatus), for a failure's explanation; cleared at open.
std::optional<CError> g_d2xxLastFailure;

// A library call that did not return FT_OK: the code the driver raises, with the status and
// the call's name as its cause.
[[noreturn]] void FailWith(EError code, FT_STATUS status, const char* call) {
  throw CError(code, ECause::eD2xxStatus, status, call);
}

template <typename Function>
bool ResolveInto(Function& entry, const char* name, const char*& missing) {
  entry = d2xx.library.ResolveAs<Function>(name);
  if (entry == nullptr) missing = name;
  return entry != nullptr;
}

// Resolves in the fixed order and stops at the first missing name; returns that name, or
// nullptr when all are there.
const char* ResolveAll() {
  D2xxFunctions& ft = d2xx.ft;
  const char* missing = nullptr;
  const auto resolve = [&missing](auto& entry, const char* name) {
    return ResolveInto(entry, name, missing);
  };
  const bool all =
      resolve(ft.ListDevices, "FT_ListDevices") && resolve(ft.Open, "FT_Open") &&
      resolve(ft.Close, "FT_Close") && resolve(ft.GetDeviceInfo, "FT_GetDeviceInfo") &&
      resolve(ft.ResetDevice, "FT_ResetDevice") && resolve(ft.SetTimeouts, "FT_SetTimeouts") &&
      resolve(ft.SetUSBParameters, "FT_SetUSBParameters") &&
      resolve(ft.GetLatencyTimer, "FT_GetLatencyTimer") &&
      resolve(ft.SetLatencyTimer, "FT_SetLatencyTimer") && resolve(ft.Purge, "FT_Purge") &&
      resolve(ft.Write, "FT_Write") && resolve(ft.GetQueueStatus, "FT_GetQueueStatus") &&
      resolve(ft.Read, "FT_Read") && resolve(ft.ReadEE, "FT_ReadEE") &&
      resolve(ft.WriteEE, "FT_WriteEE") && resolve(ft.EraseEE, "FT_EraseEE") &&
      resolve(ft.EE_Read, "FT_EE_Read") && resolve(ft.EE_Program, "FT_EE_Program") &&
      resolve(ft.EE_ProgramEx, "FT_EE_ProgramEx") && resolve(ft.EE_UASize, "FT_EE_UASize") &&
      resolve(ft.EE_UAWrite, "FT_EE_UAWrite") && resolve(ft.EE_UARead, "FT_EE_UARead");
  return all ? nullptr : missing;
}

void UnloadLibrary() {
  d2xx.library.Unload();
  d2xx.ft = D2xxFunctions{};
}

void CloseHeldDevice() {
  if (d2xx.device == nullptr) return;
  d2xx.ft.Close(d2xx.device);
  d2xx.device = nullptr;
}

// The number of attached FTDI devices; none, or a failing list, is eDriverOpen.
FT_DWORD CountDevices() {
  FT_DWORD count = 0;
  const FT_STATUS status = d2xx.ft.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
  if (status != FT_OK) FailWith(eDriverOpen, status, "FT_ListDevices");
  if (count == 0) throw CError(eDriverOpen);
  return count;
}

// Opens the device at index; nullptr when it cannot be opened (another program may hold it),
// with the status in failure.
FT_HANDLE OpenByIndex(FT_DWORD index, FT_STATUS& failure) {
  FT_HANDLE handle = nullptr;
  const FT_STATUS status = d2xx.ft.Open(static_cast<int>(index), &handle);
  if (status == FT_OK) return handle;
  failure = status;
  return nullptr;
}

// The code raised when no device was taken: with the last FT_Open failure as its cause, if any.
[[noreturn]] void FailNoDevice(EError code, FT_STATUS lastOpenFailure) {
  if (lastOpenFailure != FT_OK) FailWith(code, lastOpenFailure, "FT_Open");
  throw CError(code);
}

// The text of a fixed-size field that may fill it without a NUL.
std::string FieldText(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// The serial number and description of the device at index, from the library's device list:
// nothing is opened. Empty texts when the library cannot tell.
void ListedTexts(FT_DWORD index, std::string& serial, std::string& description) {
  char serialField[kFtSerialFieldSize + 1] = {};
  char descriptionField[kFtDescriptionFieldSize + 1] = {};
  void* indexArgument = reinterpret_cast<void*>(static_cast<std::uintptr_t>(index));
  d2xx.ft.ListDevices(indexArgument, serialField, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
  d2xx.ft.ListDevices(indexArgument, descriptionField, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
  serial = FieldText(serialField, kFtSerialFieldSize);
  description = FieldText(descriptionField, kFtDescriptionFieldSize);
}

// Whether the opened device's identity record carries the box's ID; its serial field goes to
// serial.
bool CarriesTheBoxId(FT_HANDLE handle, char (&serial)[kFtSerialFieldSize]) {
  char description[kFtDescriptionFieldSize] = {};
  FT_DEVICE type = 0xFFFFFFFF;
  FT_DWORD id = 0xFFFFFFFF;
  const FT_STATUS status = d2xx.ft.GetDeviceInfo(handle, &type, &id, serial, description, nullptr);
  return status == FT_OK && id == brenvale::config::kBoxUsbId;
}

void Hold(FT_HANDLE handle, const char (&serial)[kFtSerialFieldSize]) {
  d2xx.device = handle;
  std::memcpy(d2xx.serial, serial, kFtSerialFieldSize);
}

// Visits every attached device and holds the one with the box's ID. Each other device opened on
// the way is closed again; a second box closes both and gives up.
void FindTheSingleBox() {
  const FT_DWORD count = CountDevices();
  FT_STATUS lastOpenFailure = FT_OK;
  for (FT_DWORD index = 0; index < count; ++index) {
    FT_HANDLE handle = OpenByIndex(index, lastOpenFailure);
    if (handle == nullptr) continue;
    char serial[kFtSerialFieldSize] = {};
    if (!CarriesTheBoxId(handle, serial)) {
      d2xx.ft.Close(handle);
      continue;
    }
    if (d2xx.device != nullptr) {
      d2xx.ft.Close(handle);
      CloseHeldDevice();
      throw CError(eBoxNotUnique);
    }
    Hold(handle, serial);
  }
  if (d2xx.device == nullptr) FailNoDevice(eBoxNotFound, lastOpenFailure);
}

// Finds the chosen serial number in the device list and opens that device alone: the others
// are never opened, so a box another process is updating is not disturbed. Two devices with the
// serial are not unique; one without the box's ID is not the box.
void FindTheChosenBox() {
  const FT_DWORD count = CountDevices();
  std::vector<FT_DWORD> matches;
  for (FT_DWORD index = 0; index < count; ++index) {
    std::string serial, description;
    ListedTexts(index, serial, description);
    if (serial == d2xx.chosenSerial) matches.push_back(index);
  }
  if (matches.size() > 1) throw CError(eBoxNotUnique);
  FT_STATUS openFailure = FT_OK;
  FT_HANDLE handle = matches.empty() ? nullptr : OpenByIndex(matches.front(), openFailure);
  if (handle == nullptr) FailNoDevice(eBoxNotFound, openFailure);
  char serial[kFtSerialFieldSize] = {};
  if (!CarriesTheBoxId(handle, serial)) {
    d2xx.ft.Close(handle);
    throw CError(eBoxNotFound);
  }
  Hold(handle, serial);
}

void FindTheBox() {
  if (d2xx.chosenSerial.empty()) {
    FindTheSingleBox();
  } else {
    FindTheChosenBox();
  }
}

void Require(FT_STATUS status, const char* call) {
  if (status != FT_OK) FailWith(eDriverSetup, status, call);
}

// Sets the held device up; a failing call is eDriverSetup and leaves the device open.
void SetUpDevice(FT_ULONG readTimeoutMs, FT_ULONG writeTimeoutMs, FT_UCHAR latencyMs) {
  const D2xxFunctions& ft = d2xx.ft;
  FT_HANDLE device = d2xx.device;
  Require(ft.ResetDevice(device), "FT_ResetDevice");
  Require(ft.SetTimeouts(device, readTimeoutMs, writeTimeoutMs), "FT_SetTimeouts");
  d2xx.writeTimeoutMs = writeTimeoutMs;
  Require(ft.SetUSBParameters(device, kD2xxInTransferSize, kD2xxOutTransferSize),
          "FT_SetUSBParameters");
  FT_UCHAR latencyBefore = 0;  // read as part of the set-up, not used
  Require(ft.GetLatencyTimer(device, &latencyBefore), "FT_GetLatencyTimer");
  Require(ft.SetLatencyTimer(device, latencyMs), "FT_SetLatencyTimer");
  Require(ft.Purge(device, FT_PURGE_RX | FT_PURGE_TX), "FT_Purge");
}

// Notes a failure that a call reporting by its count keeps to itself, for an explanation.
void NoteFailure(FT_STATUS status, const char* call) {
  g_d2xxLastFailure = CError(eTimeout, ECause::eD2xxStatus, status, call);
}

// Bytes waiting in the chip's receive queue; a failing query counts as an empty queue.
FT_DWORD QueuedCount() {
  if (d2xx.device == nullptr) return 0;
  FT_DWORD queued = 0;
  if (const FT_STATUS status = d2xx.ft.GetQueueStatus(d2xx.device, &queued); status != FT_OK) {
    NoteFailure(status, "FT_GetQueueStatus");
    return 0;
  }
  return queued;
}

// One FT_Read; the count it reports, never more than it was asked for. The count stands whatever
// the status: a read that fails part-way has still taken the bytes it reports off the queue.
std::uint32_t ReadFromLibrary(std::uint8_t* buffer, std::uint32_t wanted) {
  FT_DWORD got = 0;
  if (const FT_STATUS status = d2xx.ft.Read(d2xx.device, buffer, wanted, &got); status != FT_OK) {
    NoteFailure(status, "FT_Read");
  }
  return std::min(got, wanted);
}

// Reads what is queued, at most wanted bytes, so that FT_Read never waits.
std::uint32_t ReadQueued(std::uint8_t* buffer, std::uint32_t wanted) {
  if (wanted == 0) return 0;
  const FT_DWORD queued = QueuedCount();
  if (queued == 0) return 0;
  return ReadFromLibrary(buffer, std::min<FT_DWORD>(queued, wanted));
}

// The pause of a timed read: blocks in the library's FT_Read for the missing bytes, which
// returns as soon as all have arrived or after its read timeout, here the time left. The read
// timeout goes back to 0 afterwards, so that DrvReadAvailable never waits; the write timeout
// stays the one set at open. A library that does not take the timeout, or whose read fails (it
// may not have waited), is looked at once a millisecond instead; the bytes a failing read
// reports count all the same.
std::uint32_t AwaitMissingBytes(std::uint8_t* buffer, std::uint32_t missing,
                                std::uint32_t remainingMs) {
  const D2xxFunctions& ft = d2xx.ft;
  if (ft.SetTimeouts(d2xx.device, remainingMs, d2xx.writeTimeoutMs) != FT_OK) {
    SleepMs(kFallbackPauseMs);
    return ReadQueued(buffer, missing);
  }
  FT_DWORD got = 0;
  const FT_STATUS status = ft.Read(d2xx.device, buffer, missing, &got);
  ft.SetTimeouts(d2xx.device, kD2xxReadTimeoutMs, d2xx.writeTimeoutMs);
  if (status != FT_OK) {
    NoteFailure(status, "FT_Read");
    SleepMs(kFallbackPauseMs);
  }
  return std::min(got, missing);
}

void D2xxOpen() {
  if (d2xx.device != nullptr) return;
  LoadD2xxLibrary(kD2xxLibraryFileName);
  g_d2xxLastFailure.reset();
  FindTheBox();
  SetUpDevice(kD2xxReadTimeoutMs, kD2xxWriteTimeoutMs, kD2xxLatencyMs);
}

void D2xxClose() { CloseHeldDevice(); }

bool D2xxIsOpen() { return d2xx.device != nullptr; }

const char* D2xxGetSerial() { return d2xx.serial; }

std::uint32_t D2xxWrite(const std::uint8_t* bytes, std::uint32_t length) {
  if (d2xx.device == nullptr) return 0;
  FT_DWORD written = 0;
  // The interface takes a non-const buffer but only reads it.
  if (const FT_STATUS status =
          d2xx.ft.Write(d2xx.device, const_cast<std::uint8_t*>(bytes), length, &written);
      status != FT_OK) {
    NoteFailure(status, "FT_Write");
  }
  return std::min(written, length);
}

std::uint32_t D2xxReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  return ReadQueued(buffer, maxLength);
}

// Takes what is queued first; only when that does not suffice is a deadline built, and the rest
// is waited for blocked in the library, never spinning.
void D2xxReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  std::uint32_t got = ReadQueued(buffer, length);
  if (got >= length) return;
  if (d2xx.device == nullptr) {
    // Nothing can arrive: wait out the limit without a library to block in.
    WaitUntil(Deadline(timeoutMs, d2xx.clock), [] { return false; },
              [](std::uint32_t remainingMs) { SleepMs(remainingMs); });
    throw CError(eTimeout);
  }
  const bool complete = WaitUntil(
      Deadline(timeoutMs, d2xx.clock), [&] { return got >= length; },
      [&](std::uint32_t remainingMs) {
        got += AwaitMissingBytes(buffer + got, length - got, remainingMs);
      });
  if (!complete) throw CError(eTimeout);
}

void D2xxPurge() {
  if (d2xx.device == nullptr) return;
  d2xx.ft.Purge(d2xx.device, FT_PURGE_RX | FT_PURGE_TX);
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
  if (d2xx.device == nullptr) throw CError(eWriteFailed);

  char manufacturer[kManufacturerFieldSize];
  char manufacturerId[kFtManufacturerIdFieldSize];
  char description[kFtDescriptionFieldSize];
  char serial[kFtSerialFieldSize];
  FillField(manufacturer, kManufacturer);
  FillField(manufacturerId, "");
  FillField(description, kD2xxBoxDescription);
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

  const FT_STATUS status = d2xx.ft.EE_ProgramEx(d2xx.device, &data, manufacturer, manufacturerId,
                                                description, serial);
  if (status != FT_OK) FailWith(eWriteFailed, status, "FT_EE_ProgramEx");
}

}  // namespace

void LoadD2xxLibrary(const char* fileName) {
  if (d2xx.library.IsLoaded()) return;
  if (!d2xx.library.Load(fileName)) throw CError(eDriverOpen, ECause::eNone, 0, "dlopen");
  // The error names the function the library lacks.
  if (const char* missing = ResolveAll(); missing != nullptr) {
    UnloadLibrary();
    throw CError(eDriverSetup, ECause::eNone, 0, missing);
  }
}

void DrvOpenAnyDevice() {
  if (d2xx.device != nullptr) return;
  LoadD2xxLibrary(kD2xxStockLibraryFileName);
  const FT_DWORD count = CountDevices();
  FT_STATUS lastOpenFailure = FT_OK;
  for (FT_DWORD index = 0; index < count && d2xx.device == nullptr; ++index) {
    d2xx.device = OpenByIndex(index, lastOpenFailure);
  }
  if (d2xx.device == nullptr) FailNoDevice(eDriverOpen, lastOpenFailure);
  SetUpDevice(0, 0, kD2xxAnyDeviceLatencyMs);
}

const DriverTable kD2xxDriver = {
    .DrvOpen = &D2xxOpen,
    .DrvClose = &D2xxClose,
    .DrvIsOpen = &D2xxIsOpen,
    .DrvGetSerial = &D2xxGetSerial,
    .DrvWrite = &D2xxWrite,
    .DrvReadAvailable = &D2xxReadAvailable,
    .DrvRead = &D2xxReadTimeout,  // the same timed read in both read slots
    .DrvReadTimeout = &D2xxReadTimeout,
    .DrvPurge = &D2xxPurge,
    .DrvProgramIdentity = &D2xxProgramIdentity,
};

// Closes the device first: unloading under an open handle would leave a later close calling
// into unmapped code.
void UnloadD2xxLibrary() {
  CloseHeldDevice();
  UnloadLibrary();
}

// The exit step does the same: close the box if open, then unload.
void D2xxExitCleanup() { UnloadD2xxLibrary(); }

bool IsD2xxLibraryLoaded() { return d2xx.library.IsLoaded(); }

void SetD2xxChosenSerial(const std::string& serial) { d2xx.chosenSerial = serial; }

std::optional<CError> D2xxLastFailure() { return g_d2xxLastFailure; }

std::string D2xxOpenedBox() { return d2xx.device != nullptr ? std::string(d2xx.serial) : std::string(); }

std::string ChooseD2xxBox(const std::string& serial) {
  SetD2xxChosenSerial(serial);
  return {};
}

// The boxes in the library's device list: devices with the box's ID, and held devices that
// carry the box's description (a held device's ID cannot be read). Without a probe, nothing is
// opened and the description alone tells a box.
void ListD2xxBoxes(const ListScope& scope, BoxList& list) {
  try {
    LoadD2xxLibrary(kD2xxLibraryFileName);
  } catch (const CError& error) {
    list.problems.push_back(std::string("d2xx: ") + kD2xxLibraryFileName +
                            (error.GetCode() == eDriverSetup ? " lacks " + std::string(error.GetCall())
                                                             : std::string(" cannot be loaded")));
    return;
  }
  FT_DWORD count = 0;
  if (const FT_STATUS status = d2xx.ft.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY);
      status != FT_OK) {
    list.problems.push_back(
        "d2xx: " + DescribeCause(CError(eDriverOpen, ECause::eD2xxStatus, status, "FT_ListDevices")));
    return;
  }
  for (FT_DWORD index = 0; index < count; ++index) {
    BoxListEntry entry{"d2xx", "", "", BoxState::kPresent, ""};
    ListedTexts(index, entry.serial, entry.description);
    entry.choice = entry.serial;
    const bool describedAsBox = entry.description == kD2xxBoxDescription;
    if (!scope.probe || d2xx.device != nullptr) {
      if (describedAsBox) list.boxes.push_back(entry);
      continue;
    }
    FT_HANDLE handle = nullptr;
    if (d2xx.ft.Open(static_cast<int>(index), &handle) != FT_OK) {
      entry.state = BoxState::kHeld;
      if (describedAsBox) list.boxes.push_back(entry);
      continue;
    }
    FT_DEVICE type = 0;
    FT_DWORD id = 0;
    char serial[kFtSerialFieldSize] = {};
    char description[kFtDescriptionFieldSize] = {};
    const FT_STATUS status = d2xx.ft.GetDeviceInfo(handle, &type, &id, serial, description, nullptr);
    d2xx.ft.Close(handle);
    entry.state = BoxState::kFree;
    if (status == FT_OK && id == brenvale::config::kBoxUsbId) list.boxes.push_back(entry);
  }
}

}  // namespace brenvale
