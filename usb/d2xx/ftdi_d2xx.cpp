// The D2XX library for real boxes: the 22 FT_* functions (platform/d2xx_api.h) on the FTDI chip
// through libftdi1 and libusb, built as libks_cvsh_2XX.so beside the program.
//
// libftdi1 has no receive queue that can be asked without reading, so every open device runs a
// reader thread that keeps draining the chip into a buffer. FT_GetQueueStatus answers from that
// buffer at once, FT_Read takes from it, and a receive purge empties it along with the chip. The
// reader appends what it read before it lets go of the USB path, so a purge or reset that takes
// the path next finds every byte read before it in the buffer, and discards it.
//
// While the reader's reads fail, FT_Read still waits its read timeout for the bytes (the reader
// keeps trying, and a passing fault ends with its next good read) and then answers FT_IO_ERROR
// with what it got, so that a caller that waits in FT_Read never spins on a broken device.
//
// libusb 1.0.26 (Debian 12) cannot run synchronous transfers on one context from two threads at
// once: the thread that handles the events may complete the other thread's transfer and still
// touch it after the owner has seen it done and freed it. So a call that moves anything over USB
// holds the reader off for its duration; it waits at most for the reader's current read, which
// the chip ends within one latency period.
//
// Devices are listed in a fixed order (bus, then port path) so that a list index names the same
// device in FT_ListDevices and FT_Open. Listed are all devices with FTDI's vendor ID and the box,
// whatever its ID, but not the box on its bulk interface. The kernel's serial driver is detached
// only from the box: any other FTDI device that a serial port holds fails to open, as one that
// another program holds.
//
// Opening a chip through libftdi resets it and sets its baud rate. The box is opened that way at
// once; any other device is only identified from its descriptors at FT_Open, and its chip is
// opened at the first call that needs it, so that looking for the box disturbs no other device.
#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "platform/d2xx_api.h"

using namespace brenvale;

#define D2XX_EXPORT extern "C"

namespace {

constexpr std::uint16_t kFtdiVendorId = 0x0403;
constexpr unsigned kReaderChunkSize = 4096;
// How long one bulk read of the reader may block. The chip answers every latency period even
// when it has no data, so this bounds only a chip that stopped answering.
constexpr int kReaderUsbTimeoutMs = 500;
constexpr int kControlTimeoutMs = 1000;
constexpr int kMaxPathDepth = 8;

// ---- Device list --------------------------------------------------------------------------------

struct UsbDeviceEntry {
  libusb_device* device;
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::vector<std::uint8_t> location;  // bus, then port numbers
};

// The box on its generic bulk interface carries FTDI's vendor ID too, yet has no FTDI chip: the
// bulk-USB library drives it, and an FTDI driver never lists it. Listed here, it would be taken
// for a box (same description) and opened beside the bulk-USB library that is updating it.
bool IsBulkInterfaceBox(std::uint32_t id) {
  constexpr std::uint32_t kBulkId = (std::uint32_t{brenvale::config::kWinUsbVendorId} << 16) |
                                    brenvale::config::kWinUsbProductId;
  return id == kBulkId && id != brenvale::config::kBoxUsbId;
}

bool IsListed(std::uint16_t vendorId, std::uint16_t productId) {
  const std::uint32_t id = (std::uint32_t{vendorId} << 16) | productId;
  if (IsBulkInterfaceBox(id)) return false;
  return vendorId == kFtdiVendorId || id == brenvale::config::kBoxUsbId;
}

// The listed devices of one libusb context, in list order. Owns a reference to each.
class UsbDeviceList {
 public:
  explicit UsbDeviceList(libusb_context* context) {
    libusb_device** all = nullptr;
    const ssize_t count = libusb_get_device_list(context, &all);
    if (count < 0) return;
    m_ok = true;
    for (ssize_t i = 0; i < count; ++i) Consider(all[i]);
    libusb_free_device_list(all, 1);
    std::sort(m_entries.begin(), m_entries.end(),
              [](const UsbDeviceEntry& a, const UsbDeviceEntry& b) {
                // std::lexicographical_compare, not vector's <=>: GCC 12 reports a false
                // -Wstringop-overread on the latter's inlined memcmp.
                return std::lexicographical_compare(a.location.begin(), a.location.end(),
                                                    b.location.begin(), b.location.end());
              });
  }
  ~UsbDeviceList() {
    for (UsbDeviceEntry& entry : m_entries) libusb_unref_device(entry.device);
  }
  UsbDeviceList(const UsbDeviceList&) = delete;
  UsbDeviceList& operator=(const UsbDeviceList&) = delete;

  bool Ok() const { return m_ok; }
  std::size_t Size() const { return m_entries.size(); }
  const UsbDeviceEntry* At(std::size_t index) const {
    return index < m_entries.size() ? &m_entries[index] : nullptr;
  }

 private:
  void Consider(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0) return;
    if (!IsListed(descriptor.idVendor, descriptor.idProduct)) return;
    UsbDeviceEntry entry{libusb_ref_device(device), descriptor.idVendor, descriptor.idProduct, {}};
    std::uint8_t ports[kMaxPathDepth];
    const int depth = libusb_get_port_numbers(device, ports, kMaxPathDepth);
    entry.location.push_back(libusb_get_bus_number(device));
    if (depth > 0) entry.location.insert(entry.location.end(), ports, ports + depth);
    m_entries.push_back(std::move(entry));
  }

  bool m_ok = false;
  std::vector<UsbDeviceEntry> m_entries;
};

std::string ReadStringDescriptor(libusb_device_handle* handle, std::uint8_t index) {
  if (handle == nullptr || index == 0) return {};
  unsigned char text[256] = {};
  const int length = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
  return length > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length))
                    : std::string();
}

struct DeviceTexts {
  std::string serial;
  std::string description;
};

DeviceTexts ReadTexts(libusb_device* device, libusb_device_handle* handle) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return {};
  return {ReadStringDescriptor(handle, descriptor.iSerialNumber),
          ReadStringDescriptor(handle, descriptor.iProduct)};
}

// Texts of a device that is not open through us: opened briefly, without claiming it.
DeviceTexts ReadTextsUnopened(libusb_device* device) {
  libusb_device_handle* handle = nullptr;
  if (libusb_open(device, &handle) != 0) return {};
  DeviceTexts texts = ReadTexts(device, handle);
  libusb_close(handle);
  return texts;
}

// A text field as the interface fills it: NUL-padded, cut to the field.
void CopyField(const std::string& text, char* field, std::size_t size) {
  if (field == nullptr) return;
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The chip type as its device release number tells it (a BM chip without a serial number
// reports the AM's number).
FT_DEVICE DeviceTypeFromRelease(const libusb_device_descriptor& descriptor) {
  switch (descriptor.bcdDevice) {
    case 0x0200: return descriptor.iSerialNumber == 0 ? FT_DEVICE_BM : FT_DEVICE_AM;
    case 0x0400: return FT_DEVICE_BM;
    case 0x0500: return FT_DEVICE_2232C;
    case 0x0600: return FT_DEVICE_232R;
    case 0x0700: return FT_DEVICE_2232H;
    case 0x0800: return FT_DEVICE_4232H;
    case 0x0900: return FT_DEVICE_232H;
    case 0x1000: return FT_DEVICE_X_SERIES;
    default: return FT_DEVICE_UNKNOWN;
  }
}

// ---- Open devices -------------------------------------------------------------------------------

class Device {
 public:
  // usbDevice belongs to the context's libusb session; the device keeps a reference to it.
  Device(ftdi_context* context, libusb_device* usbDevice, std::uint32_t id, FT_DEVICE type)
      : m_context(context), m_usbDevice(libusb_ref_device(usbDevice)), m_id(id), m_type(type) {
    m_context->usb_read_timeout = kReaderUsbTimeoutMs;
    m_context->usb_write_timeout = kControlTimeoutMs;
    m_context->module_detach_mode =
        id == brenvale::config::kBoxUsbId ? AUTO_DETACH_REATACH_SIO_MODULE : DONT_DETACH_SIO_MODULE;
  }

  ~Device() {
    if (m_reader.joinable()) {
      {
        std::lock_guard guard(m_gateLock);
        m_stop = true;
      }
      m_gateOpen.notify_all();
      m_reader.join();
      ftdi_usb_close(m_context);
    }
    libusb_unref_device(m_usbDevice);
    ftdi_free(m_context);
  }

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens the chip through libftdi, which resets it and sets 9600 baud, and starts the reader;
  // once only. False when the chip cannot be claimed.
  bool OpenChip() {
    if (m_reader.joinable()) return true;
    if (ftdi_usb_open_dev(m_context, m_usbDevice) < 0) return false;
    m_reader = std::thread([this] { ReaderLoop(); });
    return true;
  }

  // Opens the box's chip at once, and only looks at any other device: it must be free (no
  // kernel driver, no other program) and its texts come from its descriptors. False when the
  // device cannot be had.
  bool Identify() {
    if (m_id == brenvale::config::kBoxUsbId) {
      if (!OpenChip()) return false;
      m_texts = WithReaderPaused([&] { return ReadTexts(m_usbDevice, m_context->usb_dev); });
      return true;
    }
    libusb_device_handle* handle = nullptr;
    if (libusb_open(m_usbDevice, &handle) != 0) return false;
    const bool free = libusb_kernel_driver_active(handle, 0) != 1 &&
                      libusb_claim_interface(handle, 0) == 0;
    if (free) {
      libusb_release_interface(handle, 0);
      m_texts = ReadTexts(m_usbDevice, handle);
    }
    libusb_close(handle);
    return free;
  }

  ftdi_context* Context() const { return m_context; }
  std::uint32_t Id() const { return m_id; }
  FT_DEVICE Type() const { return m_type; }
  const DeviceTexts& Texts() const { return m_texts; }
  // Serialises the API calls on this device.
  std::mutex& ApiLock() { return m_apiLock; }

  // Runs what with the reader held off: nothing else of this device is on USB meanwhile.
  template <typename What>
  auto WithReaderPaused(What what) -> decltype(what()) {
    CountWaiting(+1);
    std::lock_guard guard(m_usbReadLock);
    CountWaiting(-1);
    return what();
  }

  std::size_t Queued(bool& failed) {
    std::lock_guard guard(m_bufferLock);
    failed = m_failed;
    return m_received.size();
  }

  // Takes up to wanted bytes, waiting up to timeoutMs for all of them to arrive (0: no wait),
  // failing reads or not. failed tells whether it came back short while the reads fail.
  std::size_t Take(std::uint8_t* buffer, std::size_t wanted, std::uint32_t timeoutMs,
                   bool& failed) {
    std::unique_lock guard(m_bufferLock);
    if (timeoutMs > 0) {
      m_arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_received.size() >= wanted; });
    }
    const std::size_t count = std::min(wanted, m_received.size());
    std::copy_n(m_received.begin(), count, buffer);
    m_received.erase(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(count));
    failed = m_failed && count < wanted;
    return count;
  }

  void DiscardReceived() {
    std::lock_guard guard(m_bufferLock);
    m_received.clear();
  }

  std::uint32_t ReadTimeoutMs() const { return m_readTimeoutMs; }
  void SetReadTimeoutMs(std::uint32_t ms) { m_readTimeoutMs = ms; }

 private:
  // A caller that waits for the USB path counts itself in (+1) until it has it (-1).
  void CountWaiting(int change) {
    std::lock_guard guard(m_gateLock);
    m_waiting += change;
    if (m_waiting == 0) m_gateOpen.notify_all();
  }

  void ReaderLoop() {
    std::vector<unsigned char> chunk(kReaderChunkSize);
    while (!m_stop) {
      {
        // Give way to a purge or reset that waits for the receive path, asleep: a reader that
        // spun here would take the CPU from the very caller it waits for.
        std::unique_lock gate(m_gateLock);
        m_gateOpen.wait(gate, [&] { return m_waiting == 0 || m_stop; });
      }
      bool failed = false;
      {
        // The bytes go into the buffer before the USB path is let go: a purge waiting for it
        // would otherwise run in between, and they would outlive it.
        std::lock_guard guard(m_usbReadLock);
        const int got = ftdi_read_data(m_context, chunk.data(), static_cast<int>(chunk.size()));
        failed = got < 0;
        Received(chunk.data(), failed ? 0 : got, failed);
      }
      // The device is gone or broken: try again a little later, without spinning.
      if (failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Adds what a read of the reader got to the buffer. A read that works ends an earlier failure:
  // a passing fault must not poison the device; a failed one is reported until a read works.
  void Received(const unsigned char* bytes, int count, bool failed) {
    std::lock_guard guard(m_bufferLock);
    m_failed = failed;
    m_received.insert(m_received.end(), bytes, bytes + count);
    if (count > 0) m_arrived.notify_all();
  }

  ftdi_context* m_context;
  libusb_device* m_usbDevice;
  std::uint32_t m_id;
  FT_DEVICE m_type;
  DeviceTexts m_texts;
  std::mutex m_apiLock;
  std::mutex m_usbReadLock;
  std::mutex m_gateLock;
  std::condition_variable m_gateOpen;  // no caller waits for the USB path any more, or stop
  int m_waiting = 0;                   // callers waiting for the USB path
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint32_t> m_readTimeoutMs{0};
  std::mutex m_bufferLock;
  std::condition_variable m_arrived;
  std::deque<std::uint8_t> m_received;
  bool m_failed = false;
  std::thread m_reader;
};

// The open devices by handle; a handle not in here is invalid.
std::mutex g_devicesLock;
std::map<FT_HANDLE, std::shared_ptr<Device>> g_devices;

std::shared_ptr<Device> Find(FT_HANDLE handle) {
  std::lock_guard guard(g_devicesLock);
  const auto found = g_devices.find(handle);
  return found != g_devices.end() ? found->second : nullptr;
}

// The common frame of a call on one open device. A call that needs the chip opens it first where
// that has not happened yet; one that uses USB itself runs with the reader held off.
enum class Needs { kUsb, kChip, kIdentityOnly };

template <typename Body>
FT_STATUS OnDevice(FT_HANDLE handle, Body body, Needs needs = Needs::kUsb) {
  const std::shared_ptr<Device> device = Find(handle);
  if (device == nullptr) return FT_INVALID_HANDLE;
  std::lock_guard guard(device->ApiLock());
  if (needs == Needs::kIdentityOnly) return body(*device);
  if (!device->OpenChip()) return FT_DEVICE_NOT_OPENED;
  if (needs == Needs::kChip) return body(*device);
  return device->WithReaderPaused([&] { return body(*device); });
}

FT_STATUS Status(int libftdiResult, FT_STATUS onFailure = FT_IO_ERROR) {
  return libftdiResult < 0 ? onFailure : FT_OK;
}

// ---- Identity record ---------------------------------------------------------------------------

struct IdentityTexts {
  const char* manufacturer;
  const char* description;
  const char* serial;
};

// The EEPROM checksum: a running XOR of the words, rotated left by one after each, seeded with
// 0xAAAA, stored in the last word. The X series keeps a user area outside the sum.
bool ChecksumHolds(ftdi_context* context) {
  int size = 0;
  if (ftdi_get_eeprom_value(context, CHIP_SIZE, &size) < 0 || size < 4) return false;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  if (ftdi_get_eeprom_buf(context, bytes.data(), size) < 0) return false;
  auto word = [&](int index) {
    return static_cast<std::uint16_t>(bytes[2 * index] | bytes[2 * index + 1] << 8);
  };
  const int last = size / 2 - 1;
  std::uint16_t sum = 0xAAAA;
  for (int i = 0; i < last; ++i) {
    if (context->type == TYPE_230X && i == 0x12) i = 0x40;
    sum = static_cast<std::uint16_t>(sum ^ word(i));
    sum = static_cast<std::uint16_t>(sum << 1 | sum >> 15);
  }
  return sum == word(last);
}

// Reads the chip's EEPROM into the context and decodes it; false when a step fails or the
// contents are blank or broken. The checksum is checked first because libftdi's decoder prints
// its complaint about a wrong one to standard error.
bool ReadEepromImage(ftdi_context* context) {
  return ftdi_read_eeprom(context) >= 0 && ChecksumHolds(context) &&
         ftdi_eeprom_decode(context, 0) >= 0;
}

// Starts from what the chip holds; a blank or unreadable EEPROM starts from libftdi's defaults.
void LoadEepromImage(ftdi_context* context, IdentityTexts texts) {
  if (!ReadEepromImage(context)) {
    ftdi_eeprom_initdefaults(context, const_cast<char*>(texts.manufacturer),
                             const_cast<char*>(texts.description),
                             const_cast<char*>(texts.serial));
  }
}

bool Verify(ftdi_context* context, const FT_PROGRAM_DATA& data, IdentityTexts texts) {
  if (!ReadEepromImage(context)) return false;
  int vendorId = -1;
  int productId = -1;
  ftdi_get_eeprom_value(context, VENDOR_ID, &vendorId);
  ftdi_get_eeprom_value(context, PRODUCT_ID, &productId);
  char manufacturer[128] = {};
  char description[128] = {};
  char serial[128] = {};
  if (ftdi_eeprom_get_strings(context, manufacturer, sizeof manufacturer, description,
                              sizeof description, serial, sizeof serial) < 0) {
    return false;
  }
  return vendorId == data.VendorId && productId == data.ProductId &&
         std::strcmp(manufacturer, texts.manufacturer) == 0 &&
         std::strcmp(description, texts.description) == 0 &&
         std::strcmp(serial, texts.serial) == 0;
}

// Programs IDs, power, USB version and the three texts, then reads the EEPROM back to check.
// The manufacturer ID has no place in libftdi1's EEPROM image and is not written.
FT_STATUS ProgramIdentity(Device& device, const FT_PROGRAM_DATA* data, IdentityTexts texts) {
  if (data == nullptr || texts.manufacturer == nullptr || texts.description == nullptr ||
      texts.serial == nullptr) {
    return FT_INVALID_PARAMETER;
  }
  if (data->Signature1 != 0x00000000 || data->Signature2 != 0xFFFFFFFF) {
    return FT_INVALID_PARAMETER;
  }
  ftdi_context* context = device.Context();
  LoadEepromImage(context, texts);
  if (ftdi_eeprom_set_strings(context, texts.manufacturer, texts.description, texts.serial) < 0) {
    return FT_INVALID_PARAMETER;
  }
  const std::pair<ftdi_eeprom_value, int> values[] = {
      {VENDOR_ID, data->VendorId},
      {PRODUCT_ID, data->ProductId},
      {MAX_POWER, data->MaxPower},
      {SELF_POWERED, data->SelfPowered != 0},
      {REMOTE_WAKEUP, data->RemoteWakeup != 0},
      {IN_IS_ISOCHRONOUS, data->IsoIn != 0},
      {OUT_IS_ISOCHRONOUS, data->IsoOut != 0},
      {SUSPEND_PULL_DOWNS, data->PullDownEnable != 0},
      {USE_SERIAL, data->SerNumEnable != 0},
      {USE_USB_VERSION, data->USBVersionEnable != 0},
      {USB_VERSION, data->USBVersion},
  };
  for (const auto& [name, value] : values) {
    if (ftdi_set_eeprom_value(context, name, value) < 0) return FT_INVALID_PARAMETER;
  }
  if (ftdi_eeprom_build(context) < 0) return FT_EEPROM_WRITE_FAILED;
  // libftdi's EEPROM write leaves the chip's latency timer at its own value: put back the one
  // the caller set, or every later transfer waits that much longer.
  unsigned char latencyMs = 0;
  const bool latencyKnown = ftdi_get_latency_timer(context, &latencyMs) >= 0;
  const bool written = ftdi_write_eeprom(context) >= 0;
  const bool latencyKept = !latencyKnown || ftdi_set_latency_timer(context, latencyMs) >= 0;
  if (!written || !latencyKept) return FT_EEPROM_WRITE_FAILED;
  return Verify(context, *data, texts) ? FT_OK : FT_EEPROM_WRITE_FAILED;
}

// One EEPROM word, written with the chip's own request: libftdi's word write refuses the
// checksummed area, which on most chips is the whole EEPROM.
int WriteEepromWord(ftdi_context* context, std::uint16_t address, std::uint16_t value) {
  constexpr std::uint8_t kVendorOut = 0x40;  // vendor request to the device, host to device
  constexpr std::uint8_t kWriteEepromRequest = 0x91;
  return libusb_control_transfer(context->usb_dev, kVendorOut, kWriteEepromRequest, value,
                                 address, nullptr, 0, kControlTimeoutMs);
}

// The FT232R's EEPROM lies inside the chip and has no erase command (libftdi sends none and
// reports success): it is erased by writing every word blank, then read back to be sure.
constexpr std::uint16_t kBlankWord = 0xFFFF;
constexpr std::uint16_t kFt232rEepromWords = 64;

FT_STATUS EraseByWriting(ftdi_context* context) {
  for (std::uint16_t address = 0; address < kFt232rEepromWords; ++address) {
    if (WriteEepromWord(context, address, kBlankWord) < 0) return FT_EEPROM_ERASE_FAILED;
  }
  for (std::uint16_t address = 0; address < kFt232rEepromWords; ++address) {
    unsigned short word = 0;
    if (ftdi_read_eeprom_location(context, address, &word) < 0 || word != kBlankWord) {
      return FT_EEPROM_ERASE_FAILED;
    }
  }
  return FT_OK;
}

}  // namespace

// ---- The D2XX functions -------------------------------------------------------------------------

D2XX_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
  ftdi_context* context = ftdi_new();
  if (context == nullptr) return FT_OTHER_ERROR;
  FT_STATUS status = FT_OK;
  {
    UsbDeviceList list(context->usb_ctx);
    const bool bySerial = (flags & FT_OPEN_BY_SERIAL_NUMBER) != 0;
    auto textOf = [&](std::size_t index) {
      const DeviceTexts texts = ReadTextsUnopened(list.At(index)->device);
      return bySerial ? texts.serial : texts.description;
    };
    const std::size_t fieldSize = bySerial ? kFtSerialFieldSize : kFtDescriptionFieldSize;
    if (!list.Ok()) {
      status = FT_IO_ERROR;
    } else if (flags & FT_LIST_NUMBER_ONLY) {
      if (arg1 == nullptr) status = FT_INVALID_PARAMETER;
      else *static_cast<FT_DWORD*>(arg1) = static_cast<FT_DWORD>(list.Size());
    } else if (flags & FT_LIST_BY_INDEX) {
      const auto index = reinterpret_cast<std::uintptr_t>(arg1);
      if (index >= list.Size() || arg2 == nullptr) status = FT_DEVICE_NOT_FOUND;
      else CopyField(textOf(index), static_cast<char*>(arg2), fieldSize);
    } else if ((flags & FT_LIST_ALL) && arg1 != nullptr && arg2 != nullptr) {
      char** fields = static_cast<char**>(arg1);
      for (std::size_t i = 0; i < list.Size(); ++i) CopyField(textOf(i), fields[i], fieldSize);
      *static_cast<FT_DWORD*>(arg2) = static_cast<FT_DWORD>(list.Size());
    } else {
      status = FT_INVALID_PARAMETER;
    }
  }
  ftdi_free(context);
  return status;
}

D2XX_EXPORT FT_STATUS FT_Open(int deviceIndex, FT_HANDLE* handle) {
  if (handle == nullptr || deviceIndex < 0) return FT_INVALID_PARAMETER;
  ftdi_context* context = ftdi_new();
  if (context == nullptr) return FT_INSUFFICIENT_RESOURCES;
  std::shared_ptr<Device> device;
  {
    UsbDeviceList list(context->usb_ctx);
    const UsbDeviceEntry* entry = list.At(static_cast<std::size_t>(deviceIndex));
    if (entry == nullptr) {
      ftdi_free(context);
      return FT_DEVICE_NOT_FOUND;
    }
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(entry->device, &descriptor);
    device = std::make_shared<Device>(context, entry->device,
                                      (std::uint32_t{entry->vendorId} << 16) | entry->productId,
                                      DeviceTypeFromRelease(descriptor));
  }
  // Claimed by another program or by a kernel driver, or no permission.
  if (!device->Identify()) return FT_DEVICE_NOT_OPENED;
  std::lock_guard guard(g_devicesLock);
  *handle = device.get();
  g_devices[*handle] = std::move(device);
  return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard guard(g_devicesLock);
    const auto found = g_devices.find(handle);
    if (found == g_devices.end()) return FT_INVALID_HANDLE;
    device = std::move(found->second);
    g_devices.erase(found);
  }
  std::lock_guard guard(device->ApiLock());  // a call in progress finishes first
  return FT_OK;  // the device closes when the last reference goes
}

D2XX_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DEVICE* type, FT_DWORD* id,
                                       char* serialNumber, char* description, void*) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (type != nullptr) *type = device.Type();
    if (id != nullptr) *id = device.Id();
    CopyField(device.Texts().serial, serialNumber, kFtSerialFieldSize);
    CopyField(device.Texts().description, description, kFtDescriptionFieldSize);
    return FT_OK;
  }, Needs::kIdentityOnly);
}

D2XX_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    const int result = ftdi_usb_reset(device.Context());
    device.DiscardReceived();
    return Status(result);
  });
}

// The read timeout is how long FT_Read waits for all it asks for (0: it takes what is there);
// the write timeout bounds each USB write.
D2XX_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_ULONG readTimeoutMs,
                                     FT_ULONG writeTimeoutMs) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    device.SetReadTimeoutMs(readTimeoutMs);
    device.Context()->usb_write_timeout = static_cast<int>(writeTimeoutMs);
    return FT_OK;
  }, Needs::kChip);
}

// Transfer sizes of the USB reads and writes; 0 keeps a size as it is.
D2XX_EXPORT FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, FT_ULONG inTransferSize,
                                          FT_ULONG outTransferSize) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (inTransferSize != 0 && ftdi_read_data_set_chunksize(device.Context(), inTransferSize) < 0) {
      return FT_IO_ERROR;
    }
    if (outTransferSize != 0 &&
        ftdi_write_data_set_chunksize(device.Context(), outTransferSize) < 0) {
      return FT_IO_ERROR;
    }
    return FT_OK;
  });
}

D2XX_EXPORT FT_STATUS FT_GetLatencyTimer(FT_HANDLE handle, FT_UCHAR* latencyMs) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (latencyMs == nullptr) return FT_INVALID_PARAMETER;
    return Status(ftdi_get_latency_timer(device.Context(), latencyMs));
  });
}

D2XX_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, FT_UCHAR latencyMs) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (latencyMs == 0) return FT_INVALID_PARAMETER;
    return Status(ftdi_set_latency_timer(device.Context(), latencyMs));
  });
}

D2XX_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, FT_ULONG mask) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    int result = 0;
    if (mask & FT_PURGE_RX) {
      result = ftdi_tciflush(device.Context());
      device.DiscardReceived();
    }
    if ((mask & FT_PURGE_TX) && result >= 0) result = ftdi_tcoflush(device.Context());
    return Status(result);
  });
}

D2XX_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD bytesToWrite,
                               FT_DWORD* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (buffer == nullptr || bytesWritten == nullptr) return FT_INVALID_PARAMETER;
    const int written = ftdi_write_data(device.Context(), static_cast<unsigned char*>(buffer),
                                        static_cast<int>(bytesToWrite));
    if (written < 0) return FT_IO_ERROR;
    *bytesWritten = static_cast<FT_DWORD>(written);
    return FT_OK;
  });
}

D2XX_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* bytesInRxQueue) {
  const std::shared_ptr<Device> device = Find(handle);  // answered at once, beside other calls
  if (device == nullptr) return FT_INVALID_HANDLE;
  if (bytesInRxQueue == nullptr) return FT_INVALID_PARAMETER;
  bool failed = false;
  const std::size_t queued = device->Queued(failed);
  if (queued == 0 && failed) return FT_IO_ERROR;
  *bytesInRxQueue = static_cast<FT_DWORD>(queued);
  return FT_OK;
}

D2XX_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD bytesToRead,
                              FT_DWORD* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (buffer == nullptr || bytesRead == nullptr) return FT_INVALID_PARAMETER;
    bool failed = false;
    *bytesRead = static_cast<FT_DWORD>(device.Take(static_cast<std::uint8_t*>(buffer), bytesToRead,
                                                   device.ReadTimeoutMs(), failed));
    return failed ? FT_IO_ERROR : FT_OK;
  }, Needs::kChip);  // the reader fills what this waits for
}

D2XX_EXPORT FT_STATUS FT_ReadEE(FT_HANDLE handle, FT_DWORD wordOffset, FT_WORD* value) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (value == nullptr) return FT_INVALID_PARAMETER;
    return Status(ftdi_read_eeprom_location(device.Context(), static_cast<int>(wordOffset), value),
                  FT_EEPROM_READ_FAILED);
  });
}

D2XX_EXPORT FT_STATUS FT_WriteEE(FT_HANDLE handle, FT_DWORD wordOffset, FT_WORD value) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (wordOffset > 0xFFFF) return FT_INVALID_PARAMETER;
    return Status(WriteEepromWord(device.Context(), static_cast<std::uint16_t>(wordOffset), value),
                  FT_EEPROM_WRITE_FAILED);
  });
}

// libftdi erases nothing on the chips whose EEPROM is inside them, yet reports success: the
// FT232R's is erased word by word; the X series' (a one-time programmable area) is refused.
D2XX_EXPORT FT_STATUS FT_EraseEE(FT_HANDLE handle) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    ftdi_context* context = device.Context();
    if (context->type == TYPE_R) return EraseByWriting(context);
    if (context->type == TYPE_230X) return FT_NOT_SUPPORTED;
    return Status(ftdi_erase_eeprom(context), FT_EEPROM_ERASE_FAILED);
  });
}

// Fills the caller's record; its text pointers must point at fields of the usual sizes
// (manufacturer 32, manufacturer ID 16, description 64, serial 16 bytes).
D2XX_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (data == nullptr) return FT_INVALID_PARAMETER;
    ftdi_context* context = device.Context();
    if (!ReadEepromImage(context)) return FT_EEPROM_NOT_PROGRAMMED;
    auto value = [&](ftdi_eeprom_value name) {
      int v = 0;
      ftdi_get_eeprom_value(context, name, &v);
      return v;
    };
    data->Signature1 = 0x00000000;
    data->Signature2 = 0xFFFFFFFF;
    data->VendorId = static_cast<FT_WORD>(value(VENDOR_ID));
    data->ProductId = static_cast<FT_WORD>(value(PRODUCT_ID));
    data->MaxPower = static_cast<FT_WORD>(value(MAX_POWER));
    data->SelfPowered = static_cast<FT_WORD>(value(SELF_POWERED));
    data->RemoteWakeup = static_cast<FT_WORD>(value(REMOTE_WAKEUP));
    data->SerNumEnable = static_cast<FT_UCHAR>(value(USE_SERIAL));
    data->USBVersionEnable = static_cast<FT_UCHAR>(value(USE_USB_VERSION));
    data->USBVersion = static_cast<FT_WORD>(value(USB_VERSION));
    char manufacturer[kFtManufacturerFieldSize] = {};
    char description[kFtDescriptionFieldSize] = {};
    char serial[kFtSerialFieldSize] = {};
    ftdi_eeprom_get_strings(context, manufacturer, sizeof manufacturer, description,
                            sizeof description, serial, sizeof serial);
    CopyField(manufacturer, data->Manufacturer, kFtManufacturerFieldSize);
    CopyField("", data->ManufacturerId, kFtManufacturerIdFieldSize);
    CopyField(description, data->Description, kFtDescriptionFieldSize);
    CopyField(serial, data->SerialNumber, kFtSerialFieldSize);
    return FT_OK;
  });
}

D2XX_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE handle, FT_PROGRAM_DATA* data) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    if (data == nullptr) return FT_INVALID_PARAMETER;
    return ProgramIdentity(device, data,
                           {data->Manufacturer, data->Description, data->SerialNumber});
  });
}

D2XX_EXPORT FT_STATUS FT_EE_ProgramEx(FT_HANDLE handle, FT_PROGRAM_DATA* data, char* manufacturer,
                                      char*, char* description, char* serialNumber) {
  return OnDevice(handle, [&](Device& device) -> FT_STATUS {
    return ProgramIdentity(device, data, {manufacturer, description, serialNumber});
  });
}

// The EEPROM user area: libftdi1 offers no way to find or address it, and nothing in the tool
// calls these three, so they answer FT_NOT_SUPPORTED on an open device.
D2XX_EXPORT FT_STATUS FT_EE_UASize(FT_HANDLE handle, FT_DWORD*) {
  return OnDevice(handle, [](Device&) -> FT_STATUS { return FT_NOT_SUPPORTED; });
}

D2XX_EXPORT FT_STATUS FT_EE_UAWrite(FT_HANDLE handle, FT_UCHAR*, FT_DWORD) {
  return OnDevice(handle, [](Device&) -> FT_STATUS { return FT_NOT_SUPPORTED; });
}

D2XX_EXPORT FT_STATUS FT_EE_UARead(FT_HANDLE handle, FT_UCHAR*, FT_DWORD, FT_DWORD* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  return OnDevice(handle, [](Device&) -> FT_STATUS { return FT_NOT_SUPPORTED; });
}
