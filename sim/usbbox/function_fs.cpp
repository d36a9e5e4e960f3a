/*
 * Encodes the FunctionFS v2 descriptor block for one function at full and high speed, plus a
 * strings block with no strings. FunctionFs writes both blocks to ep0 in that order and then opens
 * the bulk endpoint files. CurrentPacketSize asks the kernel for the IN endpoint's descriptor at
 * the connected speed.
 */
#include "sim/usbbox/function_fs.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/usbbox/fail_with_errno.h"

namespace brenvale::sim {

namespace {

// Used as interface class, subclass and protocol alike, marking every interface vendor-specific.
constexpr std::uint8_t kVendorClass = 0xFF;
// Bit 7 set marks an IN endpoint: number 1 IN, and number 2 OUT below.
constexpr std::uint8_t kInAddress = 0x81;
constexpr std::uint8_t kOutAddress = 0x02;

// Little-endian, so 512 is appended as 0x00, 0x02.
void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Overwrites four bytes already reserved at `at`, used to fill header placeholders once the values
// are known.
void SetLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A 9-byte interface descriptor with alternate setting 0, `endpoints` endpoints and no string.
void PutInterface(std::vector<std::uint8_t>& out, std::uint8_t number, std::uint8_t endpoints) {
  out.insert(out.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, number, 0, endpoints,
                         kVendorClass, kVendorClass, kVendorClass, 0});
}

// A 7-byte endpoint descriptor whose polling interval of 0 is fixed for bulk.
void PutBulkEndpoint(std::vector<std::uint8_t>& out, std::uint8_t address, std::uint16_t packet) {
  out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK});
  PutLe16(out, packet);
  out.push_back(0);
}

// One speed's descriptors; returns how many it added.
std::uint32_t PutSpeed(std::vector<std::uint8_t>& out, const FunctionLayout& layout,
                       std::uint16_t packet) {
  // Empty interfaces take numbers 0 to n-1, and the box's interface gets number n. The count is n
  // interfaces plus one interface and two endpoints, so n = 2 gives 5.
  for (std::uint8_t i = 0; i < layout.leadingInterfaces; ++i) PutInterface(out, i, 0);
  PutInterface(out, layout.leadingInterfaces, 2);
  PutBulkEndpoint(out, kInAddress, packet);
  PutBulkEndpoint(out, kOutAddress, packet);
  return layout.leadingInterfaces + 3u;
}

int OpenFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) FailWithErrno("cannot open " + path);
  return fd;
}

void WriteBlock(int fd, const std::vector<std::uint8_t>& block, const char* what) {
  const ssize_t written = write(fd, block.data(), block.size());
  if (written != static_cast<ssize_t>(block.size())) {
    FailWithErrno(std::string("FunctionFS refused the ") + what);
  }
}

}  // namespace

// The header is magic, length, flags and then one count per speed flag, full speed first. With no
// leading interfaces, the size is 20 header bytes plus 23 per speed, 66 in all.
std::vector<std::uint8_t> BuildFunctionDescriptors(const FunctionLayout& layout) {
  std::uint32_t flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC;
  if (layout.allControlRecipients) flags |= FUNCTIONFS_ALL_CTRL_RECIP;
  std::vector<std::uint8_t> out;
  PutLe32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  PutLe32(out, 0);  // total length, set below
  PutLe32(out, flags);
  const std::size_t countsAt = out.size();
  PutLe32(out, 0);  // full-speed count
  PutLe32(out, 0);  // high-speed count
  SetLe32(out, countsAt, PutSpeed(out, layout, kFullSpeedBulkPacket));
  SetLe32(out, countsAt + 4, PutSpeed(out, layout, kHighSpeedBulkPacket));
  SetLe32(out, 4, static_cast<std::uint32_t>(out.size()));
  return out;
}

// Only the 16-byte header: magic, length, then zero strings and zero languages.
std::vector<std::uint8_t> BuildFunctionStrings() {
  std::vector<std::uint8_t> out;
  PutLe32(out, FUNCTIONFS_STRINGS_MAGIC);
  PutLe32(out, 16);  // total length
  PutLe32(out, 0);   // strings per language
  PutLe32(out, 0);   // languages
  return out;
}

FunctionFs::FunctionFs(const std::string& mountPoint, const FunctionLayout& layout) {
  m_ep0 = OpenFile(mountPoint + "/ep0");
  WriteBlock(m_ep0, BuildFunctionDescriptors(layout), "descriptors");
  WriteBlock(m_ep0, BuildFunctionStrings(), "strings");
  // The endpoint files appear once the descriptors are in, numbered in descriptor order.
  m_in = OpenFile(mountPoint + "/ep1");
  m_out = OpenFile(mountPoint + "/ep2");
}

// Closes in reverse of opening, skipping any descriptor still at -1.
FunctionFs::~FunctionFs() {
  for (int fd : {m_out, m_in, m_ep0}) {
    if (fd >= 0) close(fd);
  }
}

// The low 11 bits of wMaxPacketSize hold the packet size. An ioctl failure yields 0, the same
// value as a disabled function.
std::uint16_t FunctionFs::CurrentPacketSize() const {
  usb_endpoint_descriptor descriptor{};
  if (ioctl(m_in, FUNCTIONFS_ENDPOINT_DESC, &descriptor) != 0) return 0;
  return static_cast<std::uint16_t>(descriptor.wMaxPacketSize & 0x07FF);
}

}  // namespace brenvale::sim
