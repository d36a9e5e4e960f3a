// The box behind a FunctionFS function: three threads move the bytes between the USB endpoints
// and the box model. No thread ever waits inside a read of ep0, and Stop() ends every thread's
// endpoint I/O, so that neither an unbind of the gadget from outside (a cable pull, an
// administrator) nor our own one after Stop() can be held off by a thread of ours.
//   control  reads ep0's events: enable and disable, and the SETUP packets of the vendor
//            requests, which the FTDI personality answers from its chip (the bulk one stalls them)
//   out      reads the bulk OUT endpoint one packet at a time (a larger read would wait for the
//            next packet) and hands the bytes to the model
//   in       sends the model's replies on the bulk IN endpoint. The FTDI personality opens every
//            packet with the chip's two status bytes and sends one every latency period, data
//            or not, as the chip does; the bulk personality sends replies as they come.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "sim/box_model/box_model.h"
#include "sim/usbbox/ftdi_chip.h"
#include "sim/usbbox/function_fs.h"
#include "sim/usbbox/usbbox_options.h"
#include "sim/usbbox/worker_thread.h"

namespace brenvale::sim {

class UsbBoxDevice {
 public:
  // trace, when not null, gets one line per vendor request; the caller keeps it open.
  UsbBoxDevice(Personality personality, BoxModel& model, FunctionFs& function,
               std::uint32_t replyLatencyMs, std::FILE* trace);
  ~UsbBoxDevice();
  UsbBoxDevice(const UsbBoxDevice&) = delete;
  UsbBoxDevice& operator=(const UsbBoxDevice&) = delete;

  void Start();
  void Stop();
  // The IN endpoint sends nothing for ms milliseconds; the host's reads time out meanwhile.
  void MissPackets(std::uint32_t ms);

 private:
  using Clock = std::chrono::steady_clock;

  void ControlLoop();
  bool WaitForControlEvents();
  void OutLoop();
  void InLoop();
  void OnEnable();
  void OnDisable();
  void OnSetup(const ControlRequest& request);
  void Trace(const ControlRequest& request);
  // Waits until the next packet is due; false when the device stops. Called with m_lock held.
  bool WaitForPacket(std::unique_lock<std::mutex>& lock);
  std::vector<std::uint8_t> NextPacket();  // with m_lock held
  void DropReplies();                      // with m_lock held

  const Personality m_personality;
  BoxModel& m_model;
  FunctionFs& m_function;
  const std::uint32_t m_replyLatencyMs;
  std::FILE* const m_trace;

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stopping = false;
  bool m_enabled = false;
  std::uint16_t m_packetSize = 0;
  Clock::time_point m_silentUntil{};
  FtdiChip m_chip;
  std::vector<WorkerThread> m_threads;
};

}  // namespace brenvale::sim
