// One USB function served through FunctionFS: the descriptors and strings written to ep0, the
// control endpoint's events, and the two bulk endpoint files.
//
// The function has `leadingInterfaces` empty vendor interfaces and then the box's interface with
// one bulk IN and one bulk OUT endpoint, in that order, so that the gadget's first free bulk
// endpoints of each direction serve them (ep1 IN and ep2 OUT on most device controllers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvale::sim {

struct FunctionLayout {
  std::uint8_t leadingInterfaces = 0;
  // Deliver device-addressed vendor requests to the function (the FTDI chip's requests are
  // addressed to the device, not to its interface).
  bool allControlRecipients = false;
};

inline constexpr std::uint16_t kFullSpeedBulkPacket = 64;
inline constexpr std::uint16_t kHighSpeedBulkPacket = 512;

// The FunctionFS descriptor block (full and high speed) and an empty strings block.
std::vector<std::uint8_t> BuildFunctionDescriptors(const FunctionLayout& layout);
std::vector<std::uint8_t> BuildFunctionStrings();

// The open files of a mounted FunctionFS instance. Throws std::runtime_error when a file cannot
// be opened or the kernel refuses the descriptors.
class FunctionFs {
 public:
  FunctionFs(const std::string& mountPoint, const FunctionLayout& layout);
  ~FunctionFs();
  FunctionFs(const FunctionFs&) = delete;
  FunctionFs& operator=(const FunctionFs&) = delete;

  int ControlFd() const { return m_ep0; }
  int InFd() const { return m_in; }
  int OutFd() const { return m_out; }
  // The bulk packet size at the speed the host connected with; 0 while the function is disabled.
  std::uint16_t CurrentPacketSize() const;

 private:
  int m_ep0 = -1;
  int m_in = -1;
  int m_out = -1;
};

}  // namespace brenvale::sim
