// The WinUSB driver: finds the box on its bulk interface, discovers one bulk OUT and one bulk IN
// pipe, and moves the link's bytes with asynchronous transfers that it starts and then polls
// against a Deadline.
#include "transport/winusb_driver.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/config.h"
#include "platform/dynamic_library.h"
#include "platform/error.h"
#include "platform/deadline.h"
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

// constinit keeps the library holder out of the dynamic initialisation order, so it exists
// before every selector or exit step that uses it.
constinit brenvale::DynamicLibrary g_library;
constinit WinUsbFunctions g_winUsb{};
// All functions resolved: a library that lacked one stays loaded but must not pass for complete.
constinit bool g_resolved = false;

WinUsbDeviceFile g_deviceFile = nullptr;
WINUSB_INTERFACE_HANDLE g_interface = nullptr;
std::uint8_t g_writePipe = kWinUsbNoPipe;
std::uint8_t g_readPipe = kWinUsbNoPipe;
WinUsbTransfer g_writeTransfer;
WinUsbTransfer g_readTransfer;

// DrvReadAvailable's block: a transfer into it is started once and handed out piecewise.
std::uint8_t g_receiveBlock[kWinUsbReceiveBlockSize];
std::uint32_t g_heldCount = 0;
std::uint32_t g_readPosition = 0;
bool g_transferPending = false;

template <typename Function>
void ResolveOrThrow(Function& slot, const char* name) {
  slot = g_library.ResolveAs<Function>(name);
  if (slot == nullptr) throw CError(eDriverSetup);
}

void ResolveLibraryFunctions() {
  ResolveOrThrow(g_winUsb.queryPipe, "WinUsb_QueryPipe");
  ResolveOrThrow(g_winUsb.queryInterfaceSettings, "WinUsb_QueryInterfaceSettings");
  ResolveOrThrow(g_winUsb.initialize, "WinUsb_Initialize");
  ResolveOrThrow(g_winUsb.free, "WinUsb_Free");
  ResolveOrThrow(g_winUsb.abortPipe, "WinUsb_AbortPipe");
  ResolveOrThrow(g_winUsb.writePipe, "WinUsb_WritePipe");
  ResolveOrThrow(g_winUsb.readPipe, "WinUsb_ReadPipe");
  ResolveOrThrow(g_winUsb.flushPipe, "WinUsb_FlushPipe");
  ResolveOrThrow(g_winUsb.getClassDevs, "UsbSetup_GetClassDevs");
  ResolveOrThrow(g_winUsb.enumDeviceInterfaces, "UsbSetup_EnumDeviceInterfaces");
  ResolveOrThrow(g_winUsb.getDeviceInterfaceDetail, "UsbSetup_GetDeviceInterfaceDetail");
  ResolveOrThrow(g_winUsb.destroyDeviceInfoList, "UsbSetup_DestroyDeviceInfoList");
  ResolveOrThrow(g_winUsb.openDeviceFile, "UsbSetup_OpenDeviceFile");
  ResolveOrThrow(g_winUsb.closeDeviceFile, "UsbSetup_CloseDeviceFile");
  g_resolved = true;
}

void ResetTransfer(WinUsbTransfer& transfer) {
  transfer.bytesTransferred.store(0, std::memory_order_relaxed);
  transfer.pollCompletions = nullptr;
}

void ResetReceiveState() {
  ResetTransfer(g_writeTransfer);
  ResetTransfer(g_readTransfer);
  g_readPosition = 0;
  g_heldCount = 0;
  g_transferPending = false;
}

// A transfer has been started when the call succeeded or reports it as pending.
bool TransferStarted(bool result) { return result || errno == EINPROGRESS; }

bool StartWrite(const std::uint8_t* bytes, std::uint32_t length) {
  g_writeTransfer.bytesTransferred.store(0, std::memory_order_relaxed);
  return TransferStarted(
      g_winUsb.writePipe(g_interface, g_writePipe, bytes, length, nullptr, &g_writeTransfer));
}

bool StartRead(std::uint8_t* buffer, std::uint32_t length) {
  g_readTransfer.bytesTransferred.store(0, std::memory_order_relaxed);
  return TransferStarted(
      g_winUsb.readPipe(g_interface, g_readPipe, buffer, length, nullptr, &g_readTransfer));
}

// While nothing of the block has been handed out, its held count is whatever has arrived.
void RefreshHeldCount() {
  if (g_transferPending && g_readPosition == 0) {
    g_heldCount = WinUsbTransferCount(g_readTransfer);
  }
}

// Hands out up to maxLength held bytes of the block; the block's transfer ends with its last byte.
std::uint32_t TakeHeldBytes(std::uint8_t* buffer, std::uint32_t maxLength) {
  const std::uint32_t count = g_heldCount < maxLength ? g_heldCount : maxLength;
  std::memcpy(buffer, g_receiveBlock + g_readPosition, count);
  g_readPosition += count;
  g_heldCount -= count;
  if (g_heldCount == 0) g_transferPending = false;
  return count;
}

// Releases the interface and the device file, whatever part of the open got done; with nothing
// open it only clears the pipes and the receive state.
void WinUsbClose() {
  if (g_interface != nullptr) {
    // Aborting waits until no transfer touches its record or buffer any more.
    if (g_writePipe != kWinUsbNoPipe) g_winUsb.abortPipe(g_interface, g_writePipe);
    if (g_readPipe != kWinUsbNoPipe) g_winUsb.abortPipe(g_interface, g_readPipe);
    g_winUsb.free(g_interface);
    g_interface = nullptr;
  }
  if (g_deviceFile != nullptr) {
    g_winUsb.closeDeviceFile(g_deviceFile);
    g_deviceFile = nullptr;
  }
  g_writePipe = kWinUsbNoPipe;
  g_readPipe = kWinUsbNoPipe;
  ResetReceiveState();
}

void ChoosePipe(const WinUsbPipeInformation& pipe) {
  if (pipe.pipeType != UsbdPipeTypeBulk) return;
  const bool isIn = (pipe.pipeId & 0x80) != 0;
  if (!isIn && g_writePipe == kWinUsbNoPipe) g_writePipe = pipe.pipeId;
  if (isIn && g_readPipe == kWinUsbNoPipe) g_readPipe = pipe.pipeId;
}

// Claims the interface of the open device file and finds its first bulk OUT and bulk IN pipes.
void SetUpInterface() {
  WINUSB_INTERFACE_HANDLE handle = nullptr;
  if (!g_winUsb.initialize(g_deviceFile, &handle)) throw CError(eDriverSetup);
  g_interface = handle;
  g_writePipe = kWinUsbNoPipe;
  g_readPipe = kWinUsbNoPipe;

  WinUsbInterfaceDescriptor descriptor{};
  if (!g_winUsb.queryInterfaceSettings(g_interface, 0, &descriptor)) throw CError(eDriverSetup);
  for (std::uint8_t index = 0; index < descriptor.bNumEndpoints; ++index) {
    WinUsbPipeInformation pipe{};
    if (!g_winUsb.queryPipe(g_interface, 0, index, &pipe)) throw CError(eDriverSetup);
    ChoosePipe(pipe);
  }
  if (g_writePipe == kWinUsbNoPipe || g_readPipe == kWinUsbNoPipe) throw CError(eDriverSetup);
}

void WinUsbOpen() {
  if (g_deviceFile != nullptr) return;
  // Discovery lives in the same library as the transfers, so it is loaded first.
  LoadWinUsbLibrary(kWinUsbLibraryName);
  char path[kWinUsbDevicePathSize];
  if (!FindWinUsbDevicePath(WinUsbBoxClass(), path, sizeof path)) throw CError(eDriverOpen);
  g_deviceFile = g_winUsb.openDeviceFile(path);
  if (g_deviceFile == nullptr) throw CError(eBoxNotFound);
  try {
    SetUpInterface();
  } catch (...) {
    // A half-open device would make the next open return at once without both pipes.
    WinUsbClose();
    throw;
  }
  ResetReceiveState();
}

bool WinUsbIsOpen() { return g_interface != nullptr; }

[[noreturn]] const char* WinUsbGetSerial() { throw CError(eNotSupported); }

std::uint32_t WinUsbWrite(const std::uint8_t* bytes, std::uint32_t length) {
  if (g_interface == nullptr || length == 0) return 0;
  if (!StartWrite(bytes, length)) return 0;
  const Deadline deadline(kWinUsbWriteTimeoutMs);
  for (;;) {
    const std::uint32_t count = WinUsbTransferCount(g_writeTransfer);
    if (count != 0) return count;
    if (deadline.IsExpired()) break;
  }
  // The caller's bytes must not stay in use: cancel and wait, then count what got through.
  g_winUsb.abortPipe(g_interface, g_writePipe);
  return WinUsbTransferCount(g_writeTransfer);
}

std::uint32_t WinUsbReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  if (g_interface == nullptr) return 0;
  if (!g_transferPending) {
    g_heldCount = 0;
    if (!StartRead(g_receiveBlock, kWinUsbReceiveBlockSize)) return 0;
    g_readPosition = 0;
    g_transferPending = true;
  }
  RefreshHeldCount();
  if (g_heldCount == 0) return 0;
  return TakeHeldBytes(buffer, maxLength);
}

void WinUsbRead(std::uint8_t* buffer, std::uint32_t length, std::uint32_t /*timeoutMs*/) {
  RefreshHeldCount();
  if (g_heldCount < length) throw CError(eUsbTransfer);
  TakeHeldBytes(buffer, length);
}

// Bytes that DrvReadAvailable's block holds come first, in arrival order. A block transfer still
// in flight owns the read record: it is cancelled (the cancel waited for) before the record is
// used again, and whatever it got before the cancel is kept.
std::uint32_t TakeFromBlock(std::uint8_t* buffer, std::uint32_t length) {
  RefreshHeldCount();
  if (g_transferPending && g_heldCount == 0) {
    g_winUsb.abortPipe(g_interface, g_readPipe);
    RefreshHeldCount();
    if (g_heldCount == 0) g_transferPending = false;
  }
  return g_transferPending ? TakeHeldBytes(buffer, length) : 0;
}

void WinUsbReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  if (g_interface == nullptr) throw CError(eUsbTransfer);
  std::uint32_t got = TakeFromBlock(buffer, length);
  if (got == length) return;

  if (!StartRead(buffer + got, length - got)) throw CError(eUsbTransfer);
  const Deadline deadline(timeoutMs);
  for (;;) {
    const std::uint32_t count = WinUsbTransferCount(g_readTransfer);
    if (count != 0) {
      got += count;
      if (got >= length) return;
      if (!StartRead(buffer + got, length - got)) throw CError(eUsbTransfer);
    }
    if (deadline.IsExpired()) break;
  }
  // The caller's buffer must not stay in use: cancel and wait; a transfer that completed before
  // the cancel still counts.
  g_winUsb.abortPipe(g_interface, g_readPipe);
  got += WinUsbTransferCount(g_readTransfer);
  if (got < length) throw CError(eTimeout);
}

void WinUsbPurge() {
  if (g_interface == nullptr) return;
  g_winUsb.abortPipe(g_interface, g_writePipe);
  g_winUsb.abortPipe(g_interface, g_readPipe);
  g_winUsb.flushPipe(g_interface, g_writePipe);
  g_winUsb.flushPipe(g_interface, g_readPipe);
  // The block's transfer was cancelled with the rest: what it held is discarded, and the next
  // DrvReadAvailable starts a new one.
  ResetReceiveState();
}

[[noreturn]] void WinUsbProgramIdentity(const char* /*serial*/) { throw CError(eWriteFailed); }

}  // namespace

const DriverTable kWinUsbDriver = {
    &WinUsbOpen,  &WinUsbClose,         &WinUsbIsOpen, &WinUsbGetSerial, &WinUsbWrite,
    &WinUsbReadAvailable, &WinUsbRead, &WinUsbReadTimeout, &WinUsbPurge, &WinUsbProgramIdentity,
};

void LoadWinUsbLibrary(const char* fileName) {
  if (g_library.IsLoaded()) {
    if (!g_resolved) ResolveLibraryFunctions();
    return;
  }
  if (!g_library.Load(fileName)) throw CError(eDriverOpen);
  ResolveLibraryFunctions();
}

bool FindWinUsbDevicePath(const WinUsbDeviceClass& deviceClass, char* buffer,
                          std::uint32_t bufferSize) {
  const WinUsbDeviceInfoSet set = g_winUsb.getClassDevs(&deviceClass);
  if (set == nullptr) return false;
  bool found = false;
  WinUsbDeviceInterfaceData data{sizeof(WinUsbDeviceInterfaceData), 0};
  std::uint32_t requiredSize = 0;
  if (g_winUsb.enumDeviceInterfaces(set, 0, &data) &&
      (g_winUsb.getDeviceInterfaceDetail(set, &data, nullptr, 0, &requiredSize) ||
       errno == ERANGE) &&
      requiredSize != 0) {
    std::vector<char> detail(requiredSize);
    if (g_winUsb.getDeviceInterfaceDetail(set, &data, detail.data(), requiredSize, nullptr)) {
      const std::size_t pathLength = strnlen(detail.data(), detail.size());
      found = pathLength < detail.size() && pathLength < bufferSize;
      if (found) std::memcpy(buffer, detail.data(), pathLength + 1);
    }
  }
  g_winUsb.destroyDeviceInfoList(set);
  return found;
}

WinUsbDeviceClass WinUsbBoxClass() {
  return {brenvale::config::kWinUsbVendorId, brenvale::config::kWinUsbProductId,
          brenvale::config::kWinUsbInterface};
}

void UnloadWinUsbLibrary() {
  if (!g_library.IsLoaded()) return;
  // Handles of an unloaded library would dangle: release the device first.
  WinUsbClose();
  g_library.Unload();
  g_winUsb = {};
  g_resolved = false;
}

void WinUsbExitCleanup() {
  WinUsbClose();
  UnloadWinUsbLibrary();
}

WinUsbDriverView InspectWinUsbDriver() {
  return {g_library.IsLoaded(), g_deviceFile != nullptr, g_interface != nullptr,
          g_writePipe,  g_readPipe, g_heldCount, g_transferPending};
}

}  // namespace brenvale
