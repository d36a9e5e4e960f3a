// brenvale-usbbox: the simulated box as a real USB device, through the Linux USB gadget framework.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/config.h"
#include "sim/box_model/box_model.h"
#include "sim/box_model/flash_file.h"
#include "sim/usbbox/configfs_gadget.h"
#include "sim/usbbox/ftdi_chip.h"
#include "sim/usbbox/function_fs.h"
#include "sim/usbbox/usb_box_device.h"
#include "sim/usbbox/usbbox_options.h"

namespace {

using namespace brenvale::sim;

constexpr int kExitFailure = 1;
constexpr int kExitBadOptions = 2;
constexpr std::uint32_t kMissedPacketsMs = 1000;
constexpr std::uint16_t kBulkRelease = 0x0100;

GadgetIdentity IdentityOf(const UsbBoxOptions& options) {
  const bool ftdi = options.personality == Personality::Ftdi;
  GadgetIdentity identity;
  identity.vendorId = options.vendorId.value_or(ftdi ? brenvale::config::kBoxVendorId
                                                     : brenvale::config::kWinUsbVendorId);
  identity.productId = options.productId.value_or(ftdi ? brenvale::config::kBoxProductId
                                                       : brenvale::config::kWinUsbProductId);
  identity.release = ftdi ? kFtdiChipRelease : kBulkRelease;
  identity.manufacturer = options.manufacturer;
  identity.product = options.product;
  identity.serial = options.serial;
  return identity;
}

FunctionLayout LayoutOf(Personality personality) {
  FunctionLayout layout;
  if (personality == Personality::Ftdi) {
    layout.allControlRecipients = true;
  } else {
    // The bulk interface sits at the build's interface number: empty interfaces fill the places
    // before it.
    layout.leadingInterfaces = brenvale::config::kWinUsbInterface;
  }
  return layout;
}

// Starts the model from --flash-in and checks that --flash-out can be written at the end;
// false, said on standard error, when either is refused.
bool PrepareFlashFiles(const ServerOptions& box, BoxModel& model) {
  std::string error;
  if (box.flashIn) {
    const std::optional<std::vector<std::uint8_t>> image = ReadFlashFile(*box.flashIn, error);
    if (!image) {
      std::fprintf(stderr, "brenvale-usbbox: --flash-in: %s\n", error.c_str());
      return false;
    }
    OverlayFlash(*image, model.MutableFlash());
  }
  if (box.flashOut) error = WhyFlashFileUnwritable(*box.flashOut);
  if (!error.empty()) {
    std::fprintf(stderr, "brenvale-usbbox: --flash-out: %s\n", error.c_str());
    return false;
  }
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Serves until SIGINT or SIGTERM; SIGUSR1 makes the box miss its IN packets for a while.
void Serve(const UsbBoxOptions& options, BoxModel& model, const sigset_t& signals) {
  const std::string name =
      options.name.empty() ? "brenvale-" + std::to_string(getpid()) : options.name;
  ConfigfsGadget gadget(name, IdentityOf(options));
  FunctionFs function(gadget.FunctionFsMount(), LayoutOf(options.personality));
  std::unique_ptr<std::FILE, FileCloser> trace;
  if (options.trace) {
    trace.reset(std::fopen(options.trace->c_str(), "a"));
    if (trace == nullptr) throw std::runtime_error("cannot open " + *options.trace);
  }
  UsbBoxDevice device(options.personality, model, function, options.box.latencyMs, trace.get());
  device.Start();
  std::printf("attached to %s\n", gadget.Bind(options.udc).c_str());
  std::fflush(stdout);
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal != SIGUSR1) break;
    device.MissPackets(kMissedPacketsMs);
  }
  // Our endpoint I/O ends before the unbind: some kernels' unbind waits for a reader to leave.
  device.Stop();
  gadget.Unbind();
}

}  // namespace

int main(int argc, char** argv) {
  UsbBoxOptions options;
  try {
    options = ParseUsbBoxOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const OptionError& error) {
    std::fprintf(stderr, "brenvale-usbbox: %s\nTry 'brenvale-usbbox --help'.\n", error.what());
    return kExitBadOptions;
  }
  if (options.help) {
    std::fputs(UsbBoxUsage().c_str(), stdout);
    return 0;
  }
  // The signals are taken by sigwait in this thread only; the worker threads inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  BoxModel model(options.box.box);
  if (!PrepareFlashFiles(options.box, model)) return kExitFailure;
  try {
    Serve(options, model, signals);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brenvale-usbbox: %s\n", error.what());
    return kExitFailure;
  }
  std::string error;
  if (options.box.flashOut &&
      !WriteFlashFile(*options.box.flashOut, model.Flash(), FlashWrite::kReplace, error)) {
    std::fprintf(stderr, "brenvale-usbbox: --flash-out: %s\n", error.c_str());
    return kExitFailure;
  }
  return 0;
}
