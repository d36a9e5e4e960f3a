// The WinUSB driver: finds the box on its bulk interface, discovers one bulk OUT and one bulk IN
// pipe, and moves the link's bytes with asynchronous transfers that it starts and then waits
// for against a Deadline, blocked in the library (or polling, when the library cannot block).
// A transfer that ends in an error ends the wait at once: a read raises it with its libusb
// error, a write reports what got through.
#include "transport/winusb_driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/deadline.h"
#include "platform/wait.h"
#include "transport/drivers.h"

namespace brenvale {

namespace {

// The library's functions, resolved in this order.
struct WinUsbFunctions {
  WinUsbQueryPipeFn queryPipe = nullptr;
  WinUsbQueryInterfaceSettingsFn queryInterfaceSettings = nullptr;
  WinUsbInitializeFn initialize = nullptr;
  WinUsbFreeFn free = nullptr;
  WinUsbAbortPipeFn abortPipe = nullptr;
  WinUsbWritePipeFn writePipe = nullptr;
  WinUsbReadPipeFn readPipe = nullptr;
  WinUsbFlushPipeFn flushPipe = nullptr;
  UsbSetupGetClassDevsFn getClassDevs = nullptr;
  UsbSetupEnumDeviceInterfacesFn enumDeviceInterfaces = nullptr;
  UsbSetupGetDeviceInterfaceDetailFn getDeviceInterfaceDetail = nullptr;
  UsbSetupDestroyDeviceInfoListFn destroyDeviceInfoList = nullptr;
  UsbSetupOpenDeviceFileFn openDeviceFile = nullptr;
  UsbSetupCloseDeviceFileFn closeDeviceFile = nullptr;
};

// The driver's whole state: plain data, one instance for the process.
struct WinUsbDriverState {
  DynamicLibrary library;
  WinUsbFunctions winUsb{};
  // All functions resolved: a library that lacked one stays loaded but must not pass for
  // complete.
  bool resolved = false;

  WinUsbDeviceFile deviceFile = nullptr;
  WINUSB_INTERFACE_HANDLE interfaceHandle = nullptr;
  std::uint8_t writePipe = kWinUsbNoPipe;
  std::uint8_t readPipe = kWinUsbNoPipe;
  WinUsbTransfer writeTransfer;
  WinUsbTransfer readTransfer;

  // DrvReadAvailable's block: a transfer into it is started once and handed out piecewise.
  std::uint8_t receiveBlock[kWinUsbReceiveBlockSize] = {};
  std::uint32_t heldCount = 0;
  std::uint32_t readPosition = 0;
  bool transferPending = false;

  // The clock that the write and read deadlines run on.
  ClockSource clock = &ClockMs;

  // The last failure a call that reports by its count kept to itself (a read-ahead block or a
  // write that ended in a libusb error), for a failure's explanation; cleared at open.
  std::optional<CError> lastFailure;

  // The device path of the open box.
  std::string openedPath;

  // The box the open takes when several are attached: its USB port ("1-2.3"), device node or
  // device path; empty: the single one.
  std::string chosenPort;
};

// Constant-initialised: it holds its start state before any code runs, and the exit steps
// (RunTransportExitSteps) leave nothing in it for its destructor to release.
constinit WinUsbDriverState g_winUsbDriver;
WinUsbDriverState& usb = g_winUsbDriver;

template <typename Function>
void ResolveOrThrow(Function& slot, const char* name) {
  slot = usb.library.ResolveAs<Function>(name);
  if (slot == nullptr) throw CError(eDriverSetup, ECause::eNone, 0, name);
}

void ResolveLibraryFunctions() {
  ResolveOrThrow(usb.winUsb.queryPipe, "WinUsb_QueryPipe");
  ResolveOrThrow(usb.winUsb.queryInterfaceSettings, "WinUsb_QueryInterfaceSettings");
  ResolveOrThrow(usb.winUsb.initialize, "WinUsb_Initialize");
  ResolveOrThrow(usb.winUsb.free, "WinUsb_Free");
  ResolveOrThrow(usb.winUsb.abortPipe, "WinUsb_AbortPipe");
  ResolveOrThrow(usb.winUsb.writePipe, "WinUsb_WritePipe");
  ResolveOrThrow(usb.winUsb.readPipe, "WinUsb_ReadPipe");
  ResolveOrThrow(usb.winUsb.flushPipe, "WinUsb_FlushPipe");
  ResolveOrThrow(usb.winUsb.getClassDevs, "UsbSetup_GetClassDevs");
  ResolveOrThrow(usb.winUsb.enumDeviceInterfaces, "UsbSetup_EnumDeviceInterfaces");
  ResolveOrThrow(usb.winUsb.getDeviceInterfaceDetail, "UsbSetup_GetDeviceInterfaceDetail");
  ResolveOrThrow(usb.winUsb.destroyDeviceInfoList, "UsbSetup_DestroyDeviceInfoList");
  ResolveOrThrow(usb.winUsb.openDeviceFile, "UsbSetup_OpenDeviceFile");
  ResolveOrThrow(usb.winUsb.closeDeviceFile, "UsbSetup_CloseDeviceFile");
  usb.resolved = true;
}

void ResetTransfer(WinUsbTransfer& transfer) {
  transfer.bytesTransferred.store(0, std::memory_order_relaxed);
  transfer.status.store(kWinUsbTransferOk, std::memory_order_relaxed);
  transfer.pollCompletions = nullptr;
  transfer.waitCompletions = nullptr;
}

void ResetReceiveState() {
  ResetTransfer(usb.writeTransfer);
  ResetTransfer(usb.readTransfer);
  usb.readPosition = 0;
  usb.heldCount = 0;
  usb.transferPending = false;
}

// A transfer has been started when the call succeeded or reports it as pending.
bool TransferStarted(bool result) { return result || errno == EINPROGRESS; }

// A library call that failed: the code the driver raises, with errno and the call's name.
[[noreturn]] void FailWith(EError code, const char* call) {
  throw CError(code, ECause::eErrno, static_cast<std::uint32_t>(errno), call);
}

bool TransferFailed(const WinUsbTransfer& transfer) {
  return WinUsbTransferError(transfer) != kWinUsbTransferOk;
}

// Waits until the transfer has completed or failed, or the deadline passes, blocked in the
// library when it offers a blocking wait, else polling; the transfer's count, 0 when it did not
// complete. A failed transfer moves no more, so its wait ends at once, whatever it moved.
std::uint32_t AwaitCompletion(WinUsbTransfer& transfer, const Deadline& deadline) {
  std::uint32_t count = 0;
  WaitUntil(
      deadline,
      [&] { return (count = WinUsbTransferCount(transfer)) != 0 || TransferFailed(transfer); },
      [&](std::uint32_t remainingMs) { WinUsbAwaitTransfer(transfer, remainingMs); });
  return count;
}

// A read transfer that ended in an error: eUsbTransfer with the libusb error as its cause.
void RaiseIfReadFailed() {
  if (!TransferFailed(usb.readTransfer)) return;
  throw CError(eUsbTransfer, ECause::eLibUsb,
               static_cast<std::uint32_t>(WinUsbTransferError(usb.readTransfer)),
               "WinUsb_ReadPipe");
}

bool StartWrite(const std::uint8_t* bytes, std::uint32_t length) {
  usb.writeTransfer.bytesTransferred.store(0, std::memory_order_relaxed);
  return TransferStarted(usb.winUsb.writePipe(usb.interfaceHandle, usb.writePipe, bytes, length,
                                              nullptr, &usb.writeTransfer));
}

bool StartRead(std::uint8_t* buffer, std::uint32_t length) {
  usb.readTransfer.bytesTransferred.store(0, std::memory_order_relaxed);
  return TransferStarted(usb.winUsb.readPipe(usb.interfaceHandle, usb.readPipe, buffer, length,
                                             nullptr, &usb.readTransfer));
}

// While nothing of the block has been handed out, its held count is whatever has arrived. A
// block transfer that failed with nothing is over: the next DrvReadAvailable starts a new one.
void RefreshHeldCount() {
  if (usb.transferPending && usb.readPosition == 0) {
    usb.heldCount = WinUsbTransferCount(usb.readTransfer);
    if (usb.heldCount == 0 && TransferFailed(usb.readTransfer)) {
      usb.transferPending = false;
      usb.lastFailure = CError(eUsbTransfer, ECause::eLibUsb,
                               static_cast<std::uint32_t>(WinUsbTransferError(usb.readTransfer)),
                               "WinUsb_ReadPipe");
    }
  }
}

// Hands out up to maxLength held bytes of the block; the block's transfer ends with its last byte.
std::uint32_t TakeHeldBytes(std::uint8_t* buffer, std::uint32_t maxLength) {
  const std::uint32_t count = usb.heldCount < maxLength ? usb.heldCount : maxLength;
  std::memcpy(buffer, usb.receiveBlock + usb.readPosition, count);
  usb.readPosition += count;
  usb.heldCount -= count;
  if (usb.heldCount == 0) usb.transferPending = false;
  return count;
}

// Releases the interface and the device file, whatever part of the open got done; with nothing
// open it only clears the pipes and the receive state.
void WinUsbClose() {
  if (usb.interfaceHandle != nullptr) {
    // Aborting waits until no transfer touches its record or buffer any more.
    if (usb.writePipe != kWinUsbNoPipe) usb.winUsb.abortPipe(usb.interfaceHandle, usb.writePipe);
    if (usb.readPipe != kWinUsbNoPipe) usb.winUsb.abortPipe(usb.interfaceHandle, usb.readPipe);
    usb.winUsb.free(usb.interfaceHandle);
    usb.interfaceHandle = nullptr;
  }
  if (usb.deviceFile != nullptr) {
    usb.winUsb.closeDeviceFile(usb.deviceFile);
    usb.deviceFile = nullptr;
  }
  usb.writePipe = kWinUsbNoPipe;
  usb.readPipe = kWinUsbNoPipe;
  ResetReceiveState();
}

void ChoosePipe(const WinUsbPipeInformation& pipe) {
  if (pipe.pipeType != UsbdPipeTypeBulk) return;
  const bool isIn = (pipe.pipeId & 0x80) != 0;
  if (!isIn && usb.writePipe == kWinUsbNoPipe) usb.writePipe = pipe.pipeId;
  if (isIn && usb.readPipe == kWinUsbNoPipe) usb.readPipe = pipe.pipeId;
}

// Claims the interface of the open device file and finds its first bulk OUT and bulk IN pipes.
void SetUpInterface() {
  WINUSB_INTERFACE_HANDLE handle = nullptr;
  if (!usb.winUsb.initialize(usb.deviceFile, &handle)) FailWith(eDriverSetup, "WinUsb_Initialize");
  usb.interfaceHandle = handle;
  usb.writePipe = kWinUsbNoPipe;
  usb.readPipe = kWinUsbNoPipe;

  WinUsbInterfaceDescriptor descriptor{};
  if (!usb.winUsb.queryInterfaceSettings(usb.interfaceHandle, 0, &descriptor)) {
    FailWith(eDriverSetup, "WinUsb_QueryInterfaceSettings");
  }
  for (std::uint8_t index = 0; index < descriptor.bNumEndpoints; ++index) {
    WinUsbPipeInformation pipe{};
    if (!usb.winUsb.queryPipe(usb.interfaceHandle, 0, index, &pipe)) {
      FailWith(eDriverSetup, "WinUsb_QueryPipe");
    }
    ChoosePipe(pipe);
  }
  if (usb.writePipe == kWinUsbNoPipe || usb.readPipe == kWinUsbNoPipe) throw CError(eDriverSetup);
}

// Whether the device at path is the one named by choice: its path, its device node (the path
// without the interface) or its USB port.
bool NamesDevice(const std::string& choice, const std::string& path) {
  return choice == path || choice == path.substr(0, path.rfind(':')) ||
         choice == WinUsbPortOf(path);
}

// The path of the box the open takes. Several boxes and no choice are not unique (the first one
// is never taken silently); a choice that names none is not found.
std::string ChooseDevicePath() {
  std::vector<std::string> paths;
  if (!WinUsbDevicePaths(WinUsbBoxClass(), paths) || paths.empty()) throw CError(eDriverOpen);
  std::vector<std::string> chosen;
  for (const std::string& path : paths) {
    if (usb.chosenPort.empty() || NamesDevice(usb.chosenPort, path)) chosen.push_back(path);
  }
  if (chosen.empty()) throw CError(eBoxNotFound);
  if (chosen.size() > 1) throw CError(eBoxNotUnique);
  return chosen.front();
}

void WinUsbOpen() {
  if (usb.deviceFile != nullptr) return;
  // Discovery lives in the same library as the transfers, so it is loaded first.
  LoadWinUsbLibrary(kWinUsbLibraryName);
  usb.lastFailure.reset();
  const std::string path = ChooseDevicePath();
  usb.deviceFile = usb.winUsb.openDeviceFile(path.c_str());
  usb.openedPath = path;
  if (usb.deviceFile == nullptr) FailWith(eBoxNotFound, "UsbSetup_OpenDeviceFile");
  try {
    SetUpInterface();
  } catch (...) {
    // A half-open device would make the next open return at once without both pipes.
    WinUsbClose();
    throw;
  }
  ResetReceiveState();
}

bool WinUsbIsOpen() { return usb.interfaceHandle != nullptr; }

[[noreturn]] const char* WinUsbGetSerial() { throw CError(eNotSupported); }

std::uint32_t WinUsbWrite(const std::uint8_t* bytes, std::uint32_t length) {
  if (usb.interfaceHandle == nullptr || length == 0) return 0;
  if (!StartWrite(bytes, length)) return 0;
  const std::uint32_t count =
      AwaitCompletion(usb.writeTransfer, Deadline(kWinUsbWriteTimeoutMs, usb.clock));
  // A failed transfer is over: its count is what got through.
  if (TransferFailed(usb.writeTransfer)) {
    usb.lastFailure = CError(eUsbTransfer, ECause::eLibUsb,
                             static_cast<std::uint32_t>(WinUsbTransferError(usb.writeTransfer)),
                             "WinUsb_WritePipe");
  }
  if (count != 0 || TransferFailed(usb.writeTransfer)) return count;
  // The caller's bytes must not stay in use: cancel and wait, then count what got through.
  usb.winUsb.abortPipe(usb.interfaceHandle, usb.writePipe);
  return WinUsbTransferCount(usb.writeTransfer);
}

std::uint32_t WinUsbReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  if (usb.interfaceHandle == nullptr) return 0;
  if (!usb.transferPending) {
    usb.heldCount = 0;
    if (!StartRead(usb.receiveBlock, kWinUsbReceiveBlockSize)) return 0;
    usb.readPosition = 0;
    usb.transferPending = true;
  }
  RefreshHeldCount();
  if (usb.heldCount == 0) return 0;
  return TakeHeldBytes(buffer, maxLength);
}

void WinUsbRead(std::uint8_t* buffer, std::uint32_t length, std::uint32_t /*timeoutMs*/) {
  RefreshHeldCount();
  if (usb.heldCount < length) throw CError(eUsbTransfer);
  TakeHeldBytes(buffer, length);
}

// Bytes that DrvReadAvailable's block holds come first, in arrival order. A block transfer still
// in flight owns the read record: it is cancelled (the cancel waited for) before the record is
// used again, and whatever it got before the cancel is kept.
std::uint32_t TakeFromBlock(std::uint8_t* buffer, std::uint32_t length) {
  RefreshHeldCount();
  if (usb.transferPending && usb.heldCount == 0) {
    usb.winUsb.abortPipe(usb.interfaceHandle, usb.readPipe);
    RefreshHeldCount();
    if (usb.heldCount == 0) usb.transferPending = false;
  }
  return usb.transferPending ? TakeHeldBytes(buffer, length) : 0;
}

void WinUsbReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  if (usb.interfaceHandle == nullptr) throw CError(eUsbTransfer);
  std::uint32_t got = TakeFromBlock(buffer, length);
  if (got == length) return;

  if (!StartRead(buffer + got, length - got)) FailWith(eUsbTransfer, "WinUsb_ReadPipe");
  const Deadline deadline(timeoutMs, usb.clock);
  // Each completed transfer adds its bytes; the rest is asked for by the next one.
  for (;;) {
    const std::uint32_t count = AwaitCompletion(usb.readTransfer, deadline);
    RaiseIfReadFailed();
    if (count == 0) break;
    got += count;
    if (got >= length) return;
    if (!StartRead(buffer + got, length - got)) FailWith(eUsbTransfer, "WinUsb_ReadPipe");
  }
  // The caller's buffer must not stay in use: cancel and wait; a transfer that completed before
  // the cancel still counts.
  usb.winUsb.abortPipe(usb.interfaceHandle, usb.readPipe);
  got += WinUsbTransferCount(usb.readTransfer);
  if (got < length) throw CError(eTimeout);
}

void WinUsbPurge() {
  if (usb.interfaceHandle == nullptr) return;
  usb.winUsb.abortPipe(usb.interfaceHandle, usb.writePipe);
  usb.winUsb.abortPipe(usb.interfaceHandle, usb.readPipe);
  usb.winUsb.flushPipe(usb.interfaceHandle, usb.writePipe);
  usb.winUsb.flushPipe(usb.interfaceHandle, usb.readPipe);
  // The block's transfer was cancelled with the rest: what it held is discarded, and the next
  // DrvReadAvailable starts a new one.
  ResetReceiveState();
}

[[noreturn]] void WinUsbProgramIdentity(const char* /*serial*/) { throw CError(eWriteFailed); }

}  // namespace

const DriverTable kWinUsbDriver = {
    .DrvOpen = &WinUsbOpen,
    .DrvClose = &WinUsbClose,
    .DrvIsOpen = &WinUsbIsOpen,
    .DrvGetSerial = &WinUsbGetSerial,
    .DrvWrite = &WinUsbWrite,
    .DrvReadAvailable = &WinUsbReadAvailable,
    .DrvRead = &WinUsbRead,
    .DrvReadTimeout = &WinUsbReadTimeout,
    .DrvPurge = &WinUsbPurge,
    .DrvProgramIdentity = &WinUsbProgramIdentity,
};

void LoadWinUsbLibrary(const char* fileName) {
  if (usb.library.IsLoaded()) {
    if (!usb.resolved) ResolveLibraryFunctions();
    return;
  }
  if (!usb.library.Load(fileName)) throw CError(eDriverOpen, ECause::eNone, 0, "dlopen");
  ResolveLibraryFunctions();
}

bool WinUsbDevicePaths(const WinUsbDeviceClass& deviceClass, std::vector<std::string>& paths) {
  paths.clear();
  const WinUsbDeviceInfoSet set = usb.winUsb.getClassDevs(&deviceClass);
  if (set == nullptr) return false;
  WinUsbDeviceInterfaceData data{sizeof(WinUsbDeviceInterfaceData), 0};
  for (std::uint32_t index = 0; usb.winUsb.enumDeviceInterfaces(set, index, &data); ++index) {
    std::uint32_t requiredSize = 0;
    if ((!usb.winUsb.getDeviceInterfaceDetail(set, &data, nullptr, 0, &requiredSize) &&
         errno != ERANGE) ||
        requiredSize == 0 || requiredSize > kWinUsbDevicePathSize) {
      continue;  // a path that cannot be read, or one too long, names no device we can open
    }
    std::vector<char> detail(requiredSize);
    if (!usb.winUsb.getDeviceInterfaceDetail(set, &data, detail.data(), requiredSize, nullptr)) {
      continue;
    }
    const std::size_t pathLength = strnlen(detail.data(), detail.size());
    if (pathLength < detail.size()) paths.emplace_back(detail.data(), pathLength);
  }
  usb.winUsb.destroyDeviceInfoList(set);
  return true;
}

std::string WinUsbPortOf(const std::string& path) {
  unsigned bus = 0, device = 0;
  char end = '\0';
  if (std::sscanf(path.c_str(), "/dev/bus/usb/%3u/%3u%c", &bus, &device, &end) < 2) return {};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", error)) {
    const auto number = [&](const char* name) {
      unsigned value = 0;
      std::ifstream(entry.path() / name) >> value;
      return value;
    };
    const std::string name = entry.path().filename().string();
    // Devices are named BUS-PORT[.PORT...]; interfaces carry a colon, root hubs "usbN".
    if (name.find(':') != std::string::npos || name.starts_with("usb")) continue;
    if (number("busnum") == bus && number("devnum") == device) return name;
  }
  return {};
}

WinUsbDeviceClass WinUsbBoxClass() {
  return {brenvale::config::kWinUsbVendorId, brenvale::config::kWinUsbProductId,
          brenvale::config::kWinUsbInterface};
}

void UnloadWinUsbLibrary() {
  if (!usb.library.IsLoaded()) return;
  // Handles of an unloaded library would dangle: release the device first.
  WinUsbClose();
  usb.library.Unload();
  usb.winUsb = {};
  usb.resolved = false;
}

void WinUsbExitCleanup() {
  WinUsbClose();
  UnloadWinUsbLibrary();
}

void SetWinUsbClock(ClockSource clock) { usb.clock = clock; }

std::optional<CError> WinUsbLastFailure() { return usb.lastFailure; }

std::string WinUsbOpenedBox() {
  if (usb.deviceFile == nullptr) return {};
  const std::string port = WinUsbPortOf(usb.openedPath);
  return port.empty() ? usb.openedPath : port;
}

std::string ChooseWinUsbBox(const std::string& port) {
  usb.chosenPort = port;
  return {};
}

void ListWinUsbBoxes(const ListScope& /*scope*/, BoxList& list) {
  try {
    LoadWinUsbLibrary(kWinUsbLibraryName);
  } catch (const CError& error) {
    list.problems.push_back(std::string("winusb: ") + kWinUsbLibraryName +
                            (error.GetCode() == eDriverSetup ? " lacks " + std::string(error.GetCall())
                                                             : std::string(" cannot be loaded")));
    return;
  }
  std::vector<std::string> paths;
  if (!WinUsbDevicePaths(WinUsbBoxClass(), paths)) {
    list.problems.push_back(std::string("winusb: the device list cannot be read (") +
                            std::strerror(errno) + ")");
    return;
  }
  // Bulk USB has no serial number: a box is named by its port where the system tells it.
  for (const std::string& path : paths) {
    const std::string port = WinUsbPortOf(path);
    list.boxes.push_back({"winusb", "", path, BoxState::kPresent, port.empty() ? path : port});
  }
}

WinUsbDriverView InspectWinUsbDriver() {
  return {usb.library.IsLoaded(), usb.deviceFile != nullptr, usb.interfaceHandle != nullptr,
          usb.writePipe,  usb.readPipe, usb.heldCount, usb.transferPending};
}

}  // namespace brenvale
