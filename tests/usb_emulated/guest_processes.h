// Processes that the guest's checks start: brenvale-usbbox gadgets and the real programs.
// Everything runs in the emulated-USB guest, as root, beside the programs in one folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace brenvale::test {

// The guest kernel's emulated USB device controllers.
inline constexpr char kFirstController[] = "dummy_udc.0";
inline constexpr char kSecondController[] = "dummy_udc.1";
inline constexpr char kThirdController[] = "dummy_udc.2";
inline constexpr char kFourthController[] = "dummy_udc.3";

// The USB port ("BUS-1") at which the host sees a gadget on the device controller udc; empty
// while no host controller's root hub is registered for it.
std::string HostPortOf(const std::string& udc);

// The folder holding this program and the programs and libraries under test.
std::string ProgramFolder();

// Sanitized programs were carried into the guest: under software emulation they are too slow
// for the box's 100 ms answer windows now and then, so a whole update cannot be told to pass.
inline bool Sanitized() { return std::getenv("BRENVALE_GUEST_SANITIZED") != nullptr; }

// One brenvale-usbbox, attached to a device controller and configured by the host once the
// constructor returns (ASSERT on Enabled()). The destructor stops it.
class UsbBoxProcess {
 public:
  UsbBoxProcess(const std::string& name, const std::string& udc, std::vector<std::string> options);
  ~UsbBoxProcess();
  UsbBoxProcess(const UsbBoxProcess&) = delete;
  UsbBoxProcess& operator=(const UsbBoxProcess&) = delete;

  // The host has configured the device (the program printed "enabled", and the host shows it).
  bool Enabled() const { return m_enabled; }
  // Detaches the gadget from its controller, as pulling the cable does.
  void Unplug() const;
  // The box misses its IN packets for a second (SIGUSR1).
  void MissPackets() const;
  // Ends the program (SIGTERM) and returns its exit status (-1 when it had to be killed).
  int Stop();
  // The flash memory the program wrote at its end; empty before Stop().
  std::vector<std::uint8_t> Flash() const;
  std::string Output() const;
  std::string TracePath() const { return m_prefix + ".trace"; }

 private:
  std::string m_name;
  std::string m_prefix;
  pid_t m_pid = -1;
  bool m_enabled = false;
};

// How a program run ended: its exit status (-1 when it was killed at the safety limit) and its
// output lines (standard output and standard error together).
struct ProgramRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs program with args, calling onLine for each output line as it comes. The run is killed
// once limitMs has passed. started, when given, receives the program's process ID as it starts.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::uint32_t limitMs,
                      const std::function<void(const std::string&)>& onLine = {},
                      pid_t* started = nullptr);

}  // namespace brenvale::test
