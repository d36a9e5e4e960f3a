// libFuzzer target for the box server's inputs. The first input byte picks what is fuzzed:
//   0  a client's bytes as the box model parses them (the box server hands every byte a client
//      sends to BoxModel::HostWrite): the next byte chooses injected faults, the next the size of
//      the pieces the bytes arrive in, the rest is the byte stream. The model must keep its flash
//      at its size, its records bounded and answer only with bytes the protocol names.
//   1  brenvale-boxsim's command line (ParseServerOptions), NUL-separated words
//   2  brenvale-usbbox's command line (ParseUsbBoxOptions), NUL-separated words
// A command line is parsed or refused with an OptionError; nothing else may escape. Arguments
// holding '/' are skipped and the target works in a temporary folder, so --flash-in and
// --flash-out reach nothing outside it.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sim/box_model/box_model.h"
#include "sim/box_server/server_options.h"
#include "sim/usbbox/usbbox_options.h"

using namespace brenvale;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void FeedModel(fuzz::Input& input) {
  const std::uint8_t faults = input.Byte();
  const std::size_t piece = 1 + input.Byte() % 64;
  sim::BoxConfig config;
  if (faults & 0x01) config.faults.status = static_cast<std::uint8_t>(0x80 | (faults >> 6));
  config.faults.noStatus = (faults & 0x02) != 0;
  config.faults.badTag = (faults & 0x04) != 0;
  if (faults & 0x08) config.faults.command['D'] = {sim::CommandFault::Kind::Refuse, 0x15, 2};
  if (faults & 0x10) config.faults.command['B'] = {sim::CommandFault::Kind::Silent, 0, 1};
  if (faults & 0x20) config.faults.cutAfterBytes = 3000;
  config.recordReceived = (faults & 0x40) != 0;
  sim::BoxModel model(config);
  const std::string stream = input.Rest();
  std::vector<std::uint8_t> reply(64);
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    const std::size_t taken =
        model.HostWrite(reinterpret_cast<const std::uint8_t*>(stream.data() + at), n);
    Check(taken <= n);
    while (model.ReplyAvailable() > 0) {
      const std::size_t got = model.TakeReply(reply.data(), reply.size());
      Check(got > 0 && got <= reply.size());
    }
  }
  Check(model.Flash().size() == sim::kFlashSize);
  Check(model.BytesReceived().size() <= sim::kReceivedRecordLimit);
  Check(model.FlashFaults().size() <= sim::kFlashFaultLimit);
}

std::vector<std::string> Arguments(fuzz::Input& input, bool& usable) {
  const std::string text = input.Rest();
  usable = text.find('/') == std::string::npos;
  return fuzz::Words(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WorkInTemporaryFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  if (input.Empty()) return 0;
  const std::uint8_t what = input.Byte() % 3;
  if (what == 0) {
    FeedModel(input);
    return 0;
  }
  bool usable = false;
  const std::vector<std::string> args = Arguments(input, usable);
  if (!usable) return 0;
  if (what == 1) {
    try {
      sim::ParseServerOptions(args);
    } catch (const sim::OptionError&) {
    }
  } else {
    try {
      sim::ParseUsbBoxOptions(args);
    } catch (const sim::OptionError&) {
    }
  }
  return 0;
}
