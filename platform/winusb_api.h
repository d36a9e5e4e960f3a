// Our generic bulk-USB interface: the library that the WinUSB driver loads at run time.
//
// The library (file name kWinUsbLibraryName) exports eight WinUsb_* functions that move bytes
// through the bulk pipes of one USB interface, and a small device-discovery and device-file
// layer (UsbSetup_*). Two builds exist with the same file name: usb/winusb (real boxes, over
// libusb-1.0) and sim/winusb (the simulated box, for tests and the demo).
//
// Conventions of every function:
//   - a bool result is true on success; on failure errno tells why;
//   - a transfer that has been started returns false with errno EINPROGRESS. It completes later,
//     asynchronously, and the library then stores the number of bytes it moved into the
//     transfer record; the caller polls that count (WinUsbTransferCount) and takes a non-zero
//     value as completion. A transfer that ends in an error stores its libusb error in the
//     record's status instead (WinUsbTransferError), with the count of what moved before it. A
//     transfer never completes during the call that starts it;
//   - while a transfer is in flight the library owns its record and its buffer. A record that
//     is in flight is refused (errno EBUSY) when it is passed again;
//   - WinUsb_AbortPipe cancels every transfer of the pipe and returns only when the library
//     touches none of their records or buffers any more. A transfer that completed before the
//     cancel took effect keeps its byte count.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr char kWinUsbLibraryName[] = "libbrenvale_winusb.so";

// The identity of the box's bulk interface: which devices discovery lists (the counterpart of a
// device interface class).
struct WinUsbDeviceClass {
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::uint8_t interfaceNumber;
};

// An open device file (the box's device node); nullptr is the invalid handle.
using WinUsbDeviceFile = void*;
// A device list made by UsbSetup_GetClassDevs; nullptr is the invalid set.
using WinUsbDeviceInfoSet = void*;
// An initialised interface, from WinUsb_Initialize.
using WINUSB_INTERFACE_HANDLE = void*;

// One member of a device list.
struct WinUsbDeviceInterfaceData {
  std::uint32_t size;  // set to sizeof(WinUsbDeviceInterfaceData) by the caller
  std::uint32_t memberIndex;
};

// The standard USB interface descriptor (USB 2.0, table 9-12).
struct WinUsbInterfaceDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint8_t bInterfaceNumber;
  std::uint8_t bAlternateSetting;
  std::uint8_t bNumEndpoints;
  std::uint8_t bInterfaceClass;
  std::uint8_t bInterfaceSubClass;
  std::uint8_t bInterfaceProtocol;
  std::uint8_t iInterface;
};

// Pipe types, numbered as the USB endpoint descriptor's transfer type bits.
enum USBD_PIPE_TYPE : std::uint32_t {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

struct WinUsbPipeInformation {
  USBD_PIPE_TYPE pipeType;
  std::uint8_t pipeId;  // the endpoint address: bit 7 set for an IN pipe
  std::uint16_t maximumPacketSize;
  std::uint8_t interval;
};

// How a transfer ended, as a libusb error code (libusb_error in libusb.h): 0 while it is in
// flight, once it completed, and after a cancel (the caller's own doing); one of the negative
// codes below once it ended in an error. These are the errors a bulk transfer can end with.
enum WinUsbTransferStatus : std::int32_t {
  kWinUsbTransferOk = 0,
  kLibUsbErrorIo = -1,         // LIBUSB_ERROR_IO: the transfer failed on the bus
  kLibUsbErrorNoDevice = -4,   // LIBUSB_ERROR_NO_DEVICE: the device is gone
  kLibUsbErrorTimeout = -7,    // LIBUSB_ERROR_TIMEOUT
  kLibUsbErrorOverflow = -8,   // LIBUSB_ERROR_OVERFLOW: the device sent more than was asked for
  kLibUsbErrorPipe = -9,       // LIBUSB_ERROR_PIPE: the endpoint stalled
};

// The record of one asynchronous transfer. The caller zero-initialises it and clears
// bytesTransferred before each start; everything else belongs to the library, which clears the
// status when it starts a transfer.
struct WinUsbTransfer {
  std::atomic<std::uint32_t> bytesTransferred{0};
  // A WinUsbTransferStatus: set, before the count, when the transfer ends in an error.
  std::atomic<std::int32_t> status{kWinUsbTransferOk};
  // Set by a library that completes transfers only when asked (it has no thread of its own):
  // moves finished transfers on, without waiting. WinUsbTransferCount calls it.
  void (*pollCompletions)(WinUsbTransfer* transfer) = nullptr;
  // Set by a library that can block until something happens to the transfer: returns once the
  // transfer has completed, failed or been cancelled, or after at most ms milliseconds,
  // whichever comes first; it may also return early. The caller then looks at the count again.
  // Without it a caller can only poll (WinUsbAwaitTransfer).
  void (*waitCompletions)(WinUsbTransfer* transfer, std::uint32_t ms) = nullptr;
};

// The completion count of a transfer record: 0 while the transfer is in flight (or after a
// transfer that moved nothing), the number of bytes moved once it has completed.
inline std::uint32_t WinUsbTransferCount(WinUsbTransfer& transfer) {
  if (transfer.pollCompletions != nullptr) transfer.pollCompletions(&transfer);
  return transfer.bytesTransferred.load(std::memory_order_acquire);
}

// The error a transfer ended in (kWinUsbTransferOk while none), as of the last look at its count.
inline std::int32_t WinUsbTransferError(const WinUsbTransfer& transfer) {
  return transfer.status.load(std::memory_order_acquire);
}

// Waits up to ms for the transfer to complete, blocked in the library when it offers that;
// returns at once when it does not (the caller's next look at the count is then a poll).
inline void WinUsbAwaitTransfer(WinUsbTransfer& transfer, std::uint32_t ms) {
  if (transfer.waitCompletions != nullptr) transfer.waitCompletions(&transfer, ms);
}

extern "C" {

// --- The eight WinUsb_* functions, in the order the driver resolves them.

// Describes the pipe at pipeIndex (0 .. bNumEndpoints - 1) of an alternate setting.
bool WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t alternateSetting,
                      std::uint8_t pipeIndex, WinUsbPipeInformation* pipeInformation);
bool WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE interfaceHandle,
                                   std::uint8_t alternateSetting,
                                   WinUsbInterfaceDescriptor* descriptor);
// Claims the bulk interface of an open device file.
bool WinUsb_Initialize(WinUsbDeviceFile deviceFile, WINUSB_INTERFACE_HANDLE* interfaceHandle);
// Cancels what is in flight and releases the interface.
bool WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle);
bool WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId);
// Starts a bulk OUT transfer (see the conventions above). lengthTransferred may be null.
bool WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId,
                      const std::uint8_t* buffer, std::uint32_t length,
                      std::uint32_t* lengthTransferred, WinUsbTransfer* transfer);
// Starts a bulk IN transfer of up to length bytes; it completes as soon as any bytes arrive.
bool WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId,
                     std::uint8_t* buffer, std::uint32_t length, std::uint32_t* lengthTransferred,
                     WinUsbTransfer* transfer);
// Discards what the library holds for the pipe and has not handed out.
bool WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, std::uint8_t pipeId);

// --- Device discovery and device files.

// Lists the present devices of the class; nullptr when no list can be made.
WinUsbDeviceInfoSet UsbSetup_GetClassDevs(const WinUsbDeviceClass* deviceClass);
// Member memberIndex of the list; false (errno ENODEV) past its end.
bool UsbSetup_EnumDeviceInterfaces(WinUsbDeviceInfoSet set, std::uint32_t memberIndex,
                                   WinUsbDeviceInterfaceData* data);
// Copies the member's device path (NUL-terminated) into path. requiredSize, when given, receives
// the size the path needs with its NUL; a null or too small path fails with errno ERANGE.
bool UsbSetup_GetDeviceInterfaceDetail(WinUsbDeviceInfoSet set,
                                       const WinUsbDeviceInterfaceData* data, char* path,
                                       std::uint32_t pathSize, std::uint32_t* requiredSize);
bool UsbSetup_DestroyDeviceInfoList(WinUsbDeviceInfoSet set);
// Opens a device path for reading and writing; nullptr when it cannot be opened.
WinUsbDeviceFile UsbSetup_OpenDeviceFile(const char* path);
bool UsbSetup_CloseDeviceFile(WinUsbDeviceFile deviceFile);

}  // extern "C"

// Function types, for resolving the library at run time.
using WinUsbQueryPipeFn = decltype(&WinUsb_QueryPipe);
using WinUsbQueryInterfaceSettingsFn = decltype(&WinUsb_QueryInterfaceSettings);
using WinUsbInitializeFn = decltype(&WinUsb_Initialize);
using WinUsbFreeFn = decltype(&WinUsb_Free);
using WinUsbAbortPipeFn = decltype(&WinUsb_AbortPipe);
using WinUsbWritePipeFn = decltype(&WinUsb_WritePipe);
using WinUsbReadPipeFn = decltype(&WinUsb_ReadPipe);
using WinUsbFlushPipeFn = decltype(&WinUsb_FlushPipe);
using UsbSetupGetClassDevsFn = decltype(&UsbSetup_GetClassDevs);
using UsbSetupEnumDeviceInterfacesFn = decltype(&UsbSetup_EnumDeviceInterfaces);
using UsbSetupGetDeviceInterfaceDetailFn = decltype(&UsbSetup_GetDeviceInterfaceDetail);
using UsbSetupDestroyDeviceInfoListFn = decltype(&UsbSetup_DestroyDeviceInfoList);
using UsbSetupOpenDeviceFileFn = decltype(&UsbSetup_OpenDeviceFile);
using UsbSetupCloseDeviceFileFn = decltype(&UsbSetup_CloseDeviceFile);
