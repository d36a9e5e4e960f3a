// A USB gadget made in configfs with one FunctionFS function, its FunctionFS instance mounted,
// and the gadget bound to a device controller. Everything made is taken down again in reverse
// order by the destructor, so that the controller is free for the next gadget.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvale::sim {

struct GadgetIdentity {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t release = 0;  // bcdDevice
  std::string manufacturer;
  std::string product;
  std::string serial;
  std::uint16_t maxPowerMa = 90;
};

class ConfigfsGadget {
 public:
  // Makes the gadget `name` and mounts its FunctionFS instance. Throws std::runtime_error.
  ConfigfsGadget(const std::string& name, const GadgetIdentity& identity);
  ~ConfigfsGadget();
  ConfigfsGadget(const ConfigfsGadget&) = delete;
  ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

  const std::string& FunctionFsMount() const { return m_mount; }
  // Attaches the gadget to the device controller `udc` (empty: the first one the system has);
  // the host sees the device plugged in. Returns the controller's name. Throws std::runtime_error.
  std::string Bind(const std::string& udc);
  // Detaches it, as if the device were unplugged; harmless when not bound.
  void Unbind();

 private:
  void TearDown();
  void MakeDirectory(const std::string& path);
  void WriteAttribute(const std::string& path, const std::string& value);

  std::string m_root;
  std::string m_function;
  std::string m_link;
  std::string m_mount;
  std::vector<std::string> m_made;  // directories made, in order
  bool m_linked = false;
  bool m_mounted = false;
};

// The device controllers of this system, by name, sorted.
std::vector<std::string> DeviceControllers();

}  // namespace brenvale::sim
