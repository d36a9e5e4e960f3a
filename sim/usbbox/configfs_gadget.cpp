/*
 * Builds a USB gadget under configfs in a fixed order: the gadget directory with its ID
 * attributes, a strings folder, configuration c.1, then a FunctionFS function that is linked into
 * that configuration and mounted. Each directory made is recorded in m_made, and the link and the
 * mount are each tracked by a flag. TearDown, run by the destructor or by the constructor when a
 * step throws, undoes only what succeeded, in reverse. Bind and Unbind write the gadget's UDC
 * attribute, and TearDown always unbinds first.
 */
#include "sim/usbbox/configfs_gadget.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "sim/usbbox/fail_with_errno.h"

namespace brenvale::sim {

namespace {

constexpr char kGadgetRoot[] = "/sys/kernel/config/usb_gadget";
constexpr char kControllerClass[] = "/sys/class/udc";
constexpr char kEnglish[] = "0x409";

// Formats the value as four hex digits with a 0x prefix, so 0x0200 gives "0x0200". The longest
// result is six characters plus the terminator, which fits in eight bytes.
std::string Hex(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

// A directory that cannot be read leaves its reason in `error` and the loop runs zero times. The
// empty list then makes Bind throw "no USB device controller".
std::vector<std::string> DeviceControllers() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kControllerClass, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ConfigfsGadget::ConfigfsGadget(const std::string& name, const GadgetIdentity& identity)
    : m_root(std::string(kGadgetRoot) + "/" + name),
      m_function(m_root + "/functions/ffs." + name),
      m_link(m_root + "/configs/c.1/ffs." + name),
      m_mount("/dev/ffs-" + name) {
  if (access(kGadgetRoot, F_OK) != 0) {
    FailWithErrno(std::string(kGadgetRoot) +
         " is missing (load libcomposite and usb_f_fs, mount configfs on /sys/kernel/config)");
  }
  try {
    MakeDirectory(m_root);
    WriteAttribute(m_root + "/idVendor", Hex(identity.vendorId));
    WriteAttribute(m_root + "/idProduct", Hex(identity.productId));
    WriteAttribute(m_root + "/bcdDevice", Hex(identity.release));
    WriteAttribute(m_root + "/bcdUSB", Hex(0x0200));
    const std::string strings = m_root + "/strings/" + kEnglish;
    MakeDirectory(strings);
    WriteAttribute(strings + "/manufacturer", identity.manufacturer);
    WriteAttribute(strings + "/product", identity.product);
    WriteAttribute(strings + "/serialnumber", identity.serial);
    const std::string config = m_root + "/configs/c.1";
    MakeDirectory(config);
    WriteAttribute(config + "/MaxPower", std::to_string(identity.maxPowerMa));
    MakeDirectory(m_function);
    // m_linked is set only after symlink succeeds, so TearDown never unlinks a link it did not
    // make.
    if (symlink(m_function.c_str(), m_link.c_str()) != 0) FailWithErrno("cannot link " + m_link);
    m_linked = true;
    MakeDirectory(m_mount);
    // The mount source is `name`, the same suffix as the ffs.<name> function directory, which ties
    // this FunctionFS instance to that function.
    if (mount(name.c_str(), m_mount.c_str(), "functionfs", 0, nullptr) != 0) {
      FailWithErrno("cannot mount FunctionFS on " + m_mount);
    }
    m_mounted = true;
  } catch (...) {
    TearDown();
    throw;
  }
}

ConfigfsGadget::~ConfigfsGadget() { TearDown(); }

void ConfigfsGadget::TearDown() {
  Unbind();
  // Each flag is cleared only when its umount or unlink succeeds. A failed rmdir is not retried,
  // because its path is popped either way.
  if (m_mounted && umount(m_mount.c_str()) == 0) m_mounted = false;
  if (m_linked && unlink(m_link.c_str()) == 0) m_linked = false;
  // The strings folders of configfs go with their parents only when removed first; the
  // directories were made parent first, so remove them in reverse.
  while (!m_made.empty()) {
    rmdir(m_made.back().c_str());
    m_made.pop_back();
  }
}

std::string ConfigfsGadget::Bind(const std::string& udc) {
  std::string controller = udc;
  if (controller.empty()) {
    const std::vector<std::string> controllers = DeviceControllers();
    if (controllers.empty()) throw std::runtime_error("this system has no USB device controller");
    controller = controllers.front();
  }
  // Writing a controller name to UDC binds the gadget to that controller. A name the kernel
  // refuses makes WriteAttribute throw.
  WriteAttribute(m_root + "/UDC", controller);
  return controller;
}

void ConfigfsGadget::Unbind() {
  // Writing an empty line to UDC detaches the gadget. If the file cannot be opened, the call
  // returns quietly, which lets TearDown call it unconditionally.
  FILE* file = std::fopen((m_root + "/UDC").c_str(), "w");
  if (file == nullptr) return;
  std::fputs("\n", file);
  std::fclose(file);
}

void ConfigfsGadget::MakeDirectory(const std::string& path) {
  // The path is recorded only after mkdir succeeds. If a gadget of this name already exists, mkdir
  // fails and TearDown leaves the existing directory alone.
  if (mkdir(path.c_str(), 0755) != 0) FailWithErrno("cannot make " + path);
  m_made.push_back(path);
}

void ConfigfsGadget::WriteAttribute(const std::string& path, const std::string& value) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) FailWithErrno("cannot open " + path);
  const bool written = std::fputs(value.c_str(), file) >= 0;
  const bool closed = std::fclose(file) == 0;  // configfs reports a refused value here
  if (!written || !closed) FailWithErrno("cannot write '" + value + "' to " + path);
}

}  // namespace brenvale::sim
