// libFuzzer target for the simulated libraries' configuration texts. The first input byte picks
// the parser; the rest is the text:
//   0  ParseSimD2xxConfig (the simulated D2XX library's configuration file)
//   1  ParseSimConfig (the simulated bulk-USB library's BRENVALE_WINUSB_SIM)
// A text is accepted with a configuration that keeps the documented limits, or refused with a
// reason that names its line (D2XX, on one line) or field (bulk USB). Both parsers read flash-in
// files and look at flash-out folders: texts holding '/' are skipped and the target works in a
// temporary folder of its own, so nothing outside it is reached.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "sim/d2xx/sim_d2xx_config.h"
#include "sim/winusb/sim_config.h"

using namespace brenvale;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ParseD2xx(const std::string& text) {
  if (text.find('/') != std::string::npos) return;
  std::string error;
  const auto config = sim::ParseSimD2xxConfig(text, error);
  if (!config) {
    Check(error.rfind("line ", 0) == 0 && error.find('\n') == std::string::npos);
    return;
  }
  Check(error.empty());
  for (const sim::SimDeviceConfig& device : config->devices) {
    Check(device.flashImage.size() <= sim::kFlashSize);
  }
}

void ParseWinUsb(const std::string& text) {
  if (text.find('/') != std::string::npos) return;
  std::string error;
  const auto config = sim::winusb::ParseSimConfig(text, error);
  if (!config) {
    // The reason quotes the field as given, so a field that holds a line break spans lines.
    Check(error.rfind("field ", 0) == 0);
    return;
  }
  Check(config->devices >= 0 && config->devices <= 8);
  // One flash image and one flash-out name for each box, the images within the flash.
  Check(config->flashImages.size() == static_cast<std::size_t>(config->devices));
  Check(config->flashOuts.size() == static_cast<std::size_t>(config->devices));
  for (const auto& image : config->flashImages) Check(image.size() <= sim::kFlashSize);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WorkInTemporaryFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  if (input.Empty()) return 0;
  const std::uint8_t parser = input.Byte() % 2;
  const std::string text = input.Rest();
  if (parser == 0) {
    ParseD2xx(text);
  } else {
    ParseWinUsb(text);
  }
  return 0;
}
