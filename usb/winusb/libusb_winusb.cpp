// The bulk-USB library for real boxes, over libusb-1.0.
//
// Discovery lists the devices with the box's USB ID that have its interface; a device path is
// the device's usbfs node with the interface number appended ("/dev/bus/usb/001/004:0"). The
// device file is that node opened for reading and writing, and WinUsb_Initialize wraps it as a
// libusb device and claims the interface, detaching a kernel driver bound to it.
//
// The library starts no thread: transfers are submitted to libusb and completed when the caller
// polls a transfer record's count, which handles libusb's events without waiting, or waits on
// the record, which blocks in libusb's event handling until the transfer has called back or the
// wait's time is up. Cancelling handles events until every cancelled transfer has called back.
// A transfer that ends in an error stores the libusb error of its status in the record, so that
// the caller sees at once that it is over.
//
// An IN transfer always reads whole packets, into a buffer of the library: a read shorter than
// the packet the device sends would overflow and lose the bytes. What the caller did not ask for
// is held for the pipe's next read, which then completes from it at the next poll, unless
// WinUsb_FlushPipe discards it first.
#include <fcntl.h>
#include <libusb.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winusb_api.h"
#include "platform/winusb_device_list.h"

using namespace brenvale;

namespace {

struct DeviceFile {
  int fd;
  std::uint8_t interfaceNumber;
};

// IN bytes that arrived beyond a read's length, for the pipe's next read: less than one packet.
struct HeldBytes {
  std::uint8_t bytes[1024];
  std::size_t count;
};

struct Interface {
  libusb_device_handle* handle;
  std::uint8_t interfaceNumber;
  bool reattachKernelDriver;
  HeldBytes held[16];  // by endpoint number
};

// One submitted transfer, from submission until its callback has run and it has been collected.
// An IN read lands in packets and is handed out to callerBuffer; without a transfer it is served
// from the pipe's held bytes.
struct InFlight {
  libusb_transfer* transfer;
  WinUsbTransfer* record;
  Interface* owner;
  std::uint8_t pipeId;
  int done;  // set by the callback; an int, as libusb's event handling watches it
  std::uint8_t* callerBuffer = nullptr;
  std::uint32_t callerLength = 0;
  std::vector<std::uint8_t> packets;
};

// The library's libusb context, made on first use; null when libusb cannot start.
class Context {
 public:
  ~Context() {
    if (m_context != nullptr) libusb_exit(m_context);
  }
  libusb_context* Get() {
    if (m_context == nullptr && !m_failed) m_failed = libusb_init(&m_context) != 0;
    return m_context;
  }

 private:
  libusb_context* m_context = nullptr;
  bool m_failed = false;
};

Context g_context;
std::vector<InFlight*> g_inFlight;

bool Fail(int error) {
  errno = error;
  return false;
}

// The errno that tells why libusb refused a transfer.
int ErrnoOf(int libusbError) {
  switch (libusbError) {
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    default: return EIO;
  }
}

void HandleEventsWithoutWaiting() {
  timeval zero{0, 0};
  if (libusb_context* context = g_context.Get()) {
    libusb_handle_events_timeout_completed(context, &zero, nullptr);
  }
}

// Frees the transfers whose callbacks have run.
void CollectFinished() {
  std::erase_if(g_inFlight, [](InFlight* entry) {
    if (!entry->done) return false;
    libusb_free_transfer(entry->transfer);
    delete entry;
    return true;
  });
}

// Hands out up to callerLength of the bytes that arrived and holds the rest for the pipe.
std::uint32_t HandOut(InFlight& entry, const std::uint8_t* bytes, std::size_t count) {
  const auto given = static_cast<std::uint32_t>(std::min<std::size_t>(count, entry.callerLength));
  std::copy_n(bytes, given, entry.callerBuffer);
  HeldBytes& held = entry.owner->held[entry.pipeId & 0x0F];
  const std::size_t kept = std::min(count - given, sizeof held.bytes - held.count);
  std::copy_n(bytes + given, kept, held.bytes + held.count);
  held.count += kept;
  return given;
}

// The record's codes are libusb's own.
constexpr bool SameCode(WinUsbTransferStatus ours, libusb_error theirs) {
  return static_cast<int>(ours) == static_cast<int>(theirs);
}
static_assert(SameCode(kLibUsbErrorIo, LIBUSB_ERROR_IO) &&
              SameCode(kLibUsbErrorNoDevice, LIBUSB_ERROR_NO_DEVICE) &&
              SameCode(kLibUsbErrorTimeout, LIBUSB_ERROR_TIMEOUT) &&
              SameCode(kLibUsbErrorOverflow, LIBUSB_ERROR_OVERFLOW) &&
              SameCode(kLibUsbErrorPipe, LIBUSB_ERROR_PIPE));

// The libusb error that a finished transfer's status stands for, as libusb's synchronous
// transfers report it; none for a completed transfer, nor for a cancelled one (the caller asked
// for that).
int ErrorOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
    case LIBUSB_TRANSFER_CANCELLED: return kWinUsbTransferOk;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_ERROR: break;
  }
  return LIBUSB_ERROR_IO;
}

// Ends the entry's transfer for its caller: the error first, then the count it polls.
void Finish(InFlight& entry, std::uint32_t count, int error) {
  entry.record->status.store(error, std::memory_order_release);
  entry.record->bytesTransferred.store(count, std::memory_order_release);
  entry.done = 1;
}

void LIBUSB_CALL TransferDone(libusb_transfer* transfer);

// Hands the entry's transfer of buffer to libusb; the libusb error, with nothing submitted, when
// it cannot.
int SubmitToDevice(InFlight& entry, std::uint8_t* buffer, std::uint32_t length) {
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
  libusb_fill_bulk_transfer(transfer, entry.owner->handle, entry.pipeId, buffer,
                            static_cast<int>(length), &TransferDone, &entry, 0);
  if (const int error = libusb_submit_transfer(transfer); error != 0) {
    libusb_free_transfer(transfer);
    return error;
  }
  entry.transfer = transfer;
  return 0;
}

void ServeHeldReads() {
  for (InFlight* entry : g_inFlight) {
    if (entry->transfer != nullptr || entry->done) continue;
    HeldBytes& held = entry->owner->held[entry->pipeId & 0x0F];
    if (held.count == 0) {
      // The held bytes were flushed after the read started: it goes to the device instead, or,
      // when it cannot, fails with nothing moved.
      const int error = SubmitToDevice(*entry, entry->packets.data(),
                                       static_cast<std::uint32_t>(entry->packets.size()));
      if (error != 0) Finish(*entry, 0, error);
      continue;
    }
    const auto given = static_cast<std::uint32_t>(std::min<std::size_t>(held.count, entry->callerLength));
    std::copy_n(held.bytes, given, entry->callerBuffer);
    std::memmove(held.bytes, held.bytes + given, held.count - given);
    held.count -= given;
    Finish(*entry, given, kWinUsbTransferOk);
  }
}

void PollCompletions(WinUsbTransfer* /*record*/) {
  HandleEventsWithoutWaiting();
  ServeHeldReads();
  CollectFinished();
}

// Blocks in libusb's event handling until the record's transfer has called back, or for at most
// ms; an event of another transfer may end the wait early.
void WaitCompletions(WinUsbTransfer* record, std::uint32_t ms) {
  // A read served from held bytes has no libusb transfer to wait for: it completes here.
  ServeHeldReads();
  libusb_context* context = g_context.Get();
  const auto found = std::find_if(g_inFlight.begin(), g_inFlight.end(),
                                  [record](const InFlight* e) { return e->record == record; });
  if (context != nullptr && found != g_inFlight.end() && (*found)->transfer != nullptr &&
      (*found)->done == 0) {
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
    libusb_handle_events_timeout_completed(context, &limit, &(*found)->done);
  }
  CollectFinished();
}

void LIBUSB_CALL TransferDone(libusb_transfer* transfer) {
  auto* entry = static_cast<InFlight*>(transfer->user_data);
  const bool isIn = (entry->pipeId & 0x80) != 0;
  int error = ErrorOf(transfer->status);
  // A zero-length packet completes nothing for the caller, who reads a zero count as "not yet":
  // the read goes on, unless it cannot be submitted again.
  if (isIn && transfer->status == LIBUSB_TRANSFER_COMPLETED && transfer->actual_length == 0) {
    error = libusb_submit_transfer(transfer);
    if (error == 0) return;
  }
  // Bytes that arrived before a cancel or an error still count.
  const auto moved = static_cast<std::uint32_t>(transfer->actual_length);
  Finish(*entry, isIn ? HandOut(*entry, entry->packets.data(), moved) : moved, error);
}

// Cancels every unfinished transfer that matches, then handles events until all have called back.
template <typename Matches>
void CancelAndWait(Matches matches) {
  libusb_context* context = g_context.Get();
  for (InFlight* entry : g_inFlight) {
    if (entry->done || !matches(*entry)) continue;
    if (entry->transfer != nullptr) libusb_cancel_transfer(entry->transfer);
    else entry->done = 1;  // a read from held bytes is dropped; the bytes stay held
  }
  auto unfinished = [&] {
    return std::any_of(g_inFlight.begin(), g_inFlight.end(),
                       [&](const InFlight* entry) { return !entry->done && matches(*entry); });
  };
  while (context != nullptr && unfinished()) {
    timeval slice{0, 100000};
    libusb_handle_events_timeout_completed(context, &slice, nullptr);
  }
  CollectFinished();
}

const libusb_interface_descriptor* FindSetting(const libusb_config_descriptor& config,
                                               std::uint8_t interfaceNumber,
                                               std::uint8_t alternateSetting) {
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& candidate = config.interface[i];
    for (int a = 0; a < candidate.num_altsetting; ++a) {
      const libusb_interface_descriptor& setting = candidate.altsetting[a];
      if (setting.bInterfaceNumber == interfaceNumber &&
          setting.bAlternateSetting == alternateSetting) {
        return &setting;
      }
    }
  }
  return nullptr;
}

bool HasInterface(libusb_device* device, std::uint8_t interfaceNumber) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0) return false;
  const bool found = FindSetting(*config, interfaceNumber, 0) != nullptr;
  libusb_free_config_descriptor(config);
  return found;
}

bool IsBox(libusb_device* device, const WinUsbDeviceClass& deviceClass) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return false;
  return descriptor.idVendor == deviceClass.vendorId &&
         descriptor.idProduct == deviceClass.productId &&
         HasInterface(device, deviceClass.interfaceNumber);
}

std::string DevicePath(libusb_device* device, std::uint8_t interfaceNumber) {
  char path[64];
  std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u:%u", libusb_get_bus_number(device),
                libusb_get_device_address(device), interfaceNumber);
  return path;
}

// Runs action on the interface's alternate setting; false when there is none.
template <typename Action>
bool WithSetting(const Interface* owner, std::uint8_t alternateSetting, Action action) {
  if (owner == nullptr) return Fail(EINVAL);
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(owner->handle), &config) != 0) {
    return Fail(EIO);
  }
  const libusb_interface_descriptor* setting =
      FindSetting(*config, owner->interfaceNumber, alternateSetting);
  const bool done = setting != nullptr && action(*setting);
  libusb_free_config_descriptor(config);
  return done || Fail(EINVAL);
}

bool Submit(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId, std::uint8_t* buffer,
            std::uint32_t length, std::uint32_t* lengthTransferred, WinUsbTransfer* record) {
  auto* owner = static_cast<Interface*>(interfaceHandle);
  if (lengthTransferred != nullptr) *lengthTransferred = 0;
  if (owner == nullptr || record == nullptr || (buffer == nullptr && length != 0)) {
    return Fail(EINVAL);
  }
  CollectFinished();
  const bool isIn = (pipeId & 0x80) != 0;
  const bool fromHeld = isIn && owner->held[pipeId & 0x0F].count > 0;
  const bool recordInUse = std::any_of(g_inFlight.begin(), g_inFlight.end(),
                                       [record](const InFlight* e) { return e->record == record; });
  if (recordInUse) return Fail(EBUSY);

  auto* entry = new InFlight{nullptr, record, owner, pipeId, 0, nullptr, 0, {}};
  if (isIn) {
    const int packet = libusb_get_max_packet_size(libusb_get_device(owner->handle), pipeId);
    const std::uint32_t size = packet > 0 ? static_cast<std::uint32_t>(packet) : 1;
    entry->callerBuffer = buffer;
    entry->callerLength = length;
    entry->packets = std::vector<std::uint8_t>((length + size - 1) / size * size);
    buffer = entry->packets.data();
    length = static_cast<std::uint32_t>(entry->packets.size());
  }
  record->status.store(kWinUsbTransferOk, std::memory_order_relaxed);
  if (!fromHeld) {
    if (const int error = SubmitToDevice(*entry, buffer, length); error != 0) {
      delete entry;
      return Fail(ErrnoOf(error));
    }
  }
  record->pollCompletions = &PollCompletions;
  record->waitCompletions = &WaitCompletions;
  g_inFlight.push_back(entry);
  errno = EINPROGRESS;
  return false;
}

}  // namespace

extern "C" {

bool WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t alternateSetting,
                      std::uint8_t pipeIndex, WinUsbPipeInformation* pipeInformation) {
  if (pipeInformation == nullptr) return Fail(EINVAL);
  return WithSetting(static_cast<Interface*>(interfaceHandle), alternateSetting,
                     [&](const libusb_interface_descriptor& setting) {
                       if (pipeIndex >= setting.bNumEndpoints) return false;
                       const libusb_endpoint_descriptor& endpoint = setting.endpoint[pipeIndex];
                       // The transfer type bits number the pipe types the same way.
                       pipeInformation->pipeType =
                           static_cast<USBD_PIPE_TYPE>(endpoint.bmAttributes & 0x03);
                       pipeInformation->pipeId = endpoint.bEndpointAddress;
                       pipeInformation->maximumPacketSize = endpoint.wMaxPacketSize;
                       pipeInformation->interval = endpoint.bInterval;
                       return true;
                     });
}

bool WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE interfaceHandle,
                                   std::uint8_t alternateSetting,
                                   WinUsbInterfaceDescriptor* descriptor) {
  if (descriptor == nullptr) return Fail(EINVAL);
  return WithSetting(static_cast<Interface*>(interfaceHandle), alternateSetting,
                     [&](const libusb_interface_descriptor& setting) {
                       *descriptor = {setting.bLength,          setting.bDescriptorType,
                                      setting.bInterfaceNumber, setting.bAlternateSetting,
                                      setting.bNumEndpoints,    setting.bInterfaceClass,
                                      setting.bInterfaceSubClass, setting.bInterfaceProtocol,
                                      setting.iInterface};
                       return true;
                     });
}

bool WinUsb_Initialize(WinUsbDeviceFile deviceFile, WINUSB_INTERFACE_HANDLE* interfaceHandle) {
  auto* file = static_cast<DeviceFile*>(deviceFile);
  libusb_context* context = g_context.Get();
  if (file == nullptr || interfaceHandle == nullptr) return Fail(EINVAL);
  if (context == nullptr) return Fail(ENODEV);
  libusb_device_handle* handle = nullptr;
  if (libusb_wrap_sys_device(context, static_cast<intptr_t>(file->fd), &handle) != 0) {
    return Fail(EIO);
  }
  bool reattach = false;
  if (libusb_kernel_driver_active(handle, file->interfaceNumber) == 1) {
    reattach = libusb_detach_kernel_driver(handle, file->interfaceNumber) == 0;
  }
  if (libusb_claim_interface(handle, file->interfaceNumber) != 0) {
    if (reattach) libusb_attach_kernel_driver(handle, file->interfaceNumber);
    libusb_close(handle);
    return Fail(EBUSY);
  }
  *interfaceHandle = new Interface{handle, file->interfaceNumber, reattach, {}};
  return true;
}

bool WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle) {
  auto* owner = static_cast<Interface*>(interfaceHandle);
  if (owner == nullptr) return Fail(EINVAL);
  CancelAndWait([owner](const InFlight& entry) { return entry.owner == owner; });
  libusb_release_interface(owner->handle, owner->interfaceNumber);
  if (owner->reattachKernelDriver) libusb_attach_kernel_driver(owner->handle, owner->interfaceNumber);
  libusb_close(owner->handle);
  delete owner;
  return true;
}

bool WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId) {
  auto* owner = static_cast<Interface*>(interfaceHandle);
  if (owner == nullptr) return Fail(EINVAL);
  CancelAndWait([owner, pipeId](const InFlight& entry) {
    return entry.owner == owner && entry.pipeId == pipeId;
  });
  return true;
}

bool WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId,
                      const std::uint8_t* buffer, std::uint32_t length,
                      std::uint32_t* lengthTransferred, WinUsbTransfer* transfer) {
  if ((pipeId & 0x80) != 0) return Fail(EINVAL);
  // libusb takes one buffer type for both directions; an OUT transfer only reads it.
  return Submit(interfaceHandle, pipeId, const_cast<std::uint8_t*>(buffer), length,
                lengthTransferred, transfer);
}

bool WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId,
                     std::uint8_t* buffer, std::uint32_t length, std::uint32_t* lengthTransferred,
                     WinUsbTransfer* transfer) {
  if ((pipeId & 0x80) == 0) return Fail(EINVAL);
  return Submit(interfaceHandle, pipeId, buffer, length, lengthTransferred, transfer);
}

// Only an IN pipe holds bytes: an OUT transfer sends the caller's buffer as it is. Transfers that
// have finished first hand out what their reads asked for, so that what they held back goes too.
bool WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId) {
  auto* owner = static_cast<Interface*>(interfaceHandle);
  if (owner == nullptr) return Fail(EINVAL);
  if ((pipeId & 0x80) == 0) return true;
  HandleEventsWithoutWaiting();
  owner->held[pipeId & 0x0F].count = 0;
  return true;
}

WinUsbDeviceInfoSet UsbSetup_GetClassDevs(const WinUsbDeviceClass* deviceClass) {
  libusb_context* context = g_context.Get();
  if (deviceClass == nullptr || context == nullptr) return nullptr;
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(context, &devices);
  if (count < 0) return nullptr;
  auto* list = new brenvale::WinUsbDevicePaths;
  for (ssize_t i = 0; i < count; ++i) {
    if (IsBox(devices[i], *deviceClass)) {
      list->push_back(DevicePath(devices[i], deviceClass->interfaceNumber));
    }
  }
  libusb_free_device_list(devices, 1);
  return list;
}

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
  const char* colon = path != nullptr ? std::strrchr(path, ':') : nullptr;
  if (colon == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string node(path, colon);
  const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return new DeviceFile{fd, static_cast<std::uint8_t>(std::atoi(colon + 1))};
}

bool UsbSetup_CloseDeviceFile(WinUsbDeviceFile deviceFile) {
  auto* file = static_cast<DeviceFile*>(deviceFile);
  if (file == nullptr) return Fail(EINVAL);
  close(file->fd);
  delete file;
  return true;
}

}  // extern "C"
