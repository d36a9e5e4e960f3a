// Writes the update target's seed corpus: whole updates against the box model, recorded as reply
// scripts (box_replies.h), one per driver, plus a few runs in which the box refuses or falls
// silent. Usage: make_seeds <folder>. Run by hand when the protocol changes; the seeds are kept
// in fuzz/corpus/update.
#include <cstdio>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "link/built_in_image.h"
#include "link/update_sequence.h"
#include "platform/error.h"
#include "sim/box_model/box_model.h"
#include "transport/driver_table.h"

using namespace brenvale;

namespace {

// State shared by Record and the driver callbacks: the model being recorded, replies the host has
// not read yet, the script being built, and whether the link is open.
sim::BoxModel* g_model = nullptr;
std::deque<std::uint8_t> g_pending;
std::vector<std::uint8_t> g_script;
bool g_open = false;

void Open() { g_open = true; }
void Close() { g_open = false; }
bool IsOpen() { return g_open; }
const char* Serial() { return "SEED"; }
// Each write becomes one segment: the replies the model gave to it.
std::uint32_t Write(const std::uint8_t* bytes, std::uint32_t length) {
  // The reply is cut to 63 bytes so its count stays below the 0x80 flag bit. That flag marks a
  // non-empty write the model took nothing of. For example, a 10-byte reply to a refused write
  // gives the segment byte 0x8A.
  const std::size_t taken = g_model->HostWrite(bytes, length);
  std::vector<std::uint8_t> reply(g_model->ReplyAvailable());
  reply.resize(g_model->TakeReply(reply.data(), reply.size()));
  if (reply.size() > 63) reply.resize(63);
  g_script.push_back(static_cast<std::uint8_t>(reply.size() | (taken == 0 && length > 0 ? 0x80 : 0)));
  g_script.insert(g_script.end(), reply.begin(), reply.end());
  // Pending gets the same cut bytes, so the host reads exactly what the script records.
  g_pending.insert(g_pending.end(), reply.begin(), reply.end());
  return static_cast<std::uint32_t>(taken);
}
std::uint32_t ReadAvailable(std::uint8_t* buffer, std::uint32_t max) {
  std::uint32_t n = 0;
  while (n < max && !g_pending.empty()) {
    buffer[n++] = g_pending.front();
    g_pending.pop_front();
  }
  return n;
}
// Serves both blocking reads and ignores the timeout, since every reply is already queued. A short
// read consumes what was there and then throws eTimeout.
void ReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t) {
  if (ReadAvailable(buffer, length) < length) throw CError(eTimeout);
}
void Purge() { g_pending.clear(); }
void ProgramIdentity(const char*) {}

const DriverTable kRecordingDriver = {
    .DrvOpen = &Open,
    .DrvClose = &Close,
    .DrvIsOpen = &IsOpen,
    .DrvGetSerial = &Serial,
    .DrvWrite = &Write,
    .DrvReadAvailable = &ReadAvailable,
    .DrvRead = &ReadTimeout,
    .DrvReadTimeout = &ReadTimeout,
    .DrvPurge = &Purge,
    .DrvProgramIdentity = &ProgramIdentity,
};

struct Phases : IUpdatePhases {};

// The script's first byte is the driver index, the same byte the update target reads to pick its
// driver. CError and CStepError end the fault runs, so both are caught and the script is still
// written.
void Record(const std::string& path, std::uint8_t driver, const sim::BoxConfig& config) {
  sim::BoxModel model(config);
  g_model = &model;
  g_pending.clear();
  g_script.assign(1, driver);
  g_driverTable = kRecordingDriver;
  CProgramChunk image;
  LoadBuiltInImage(image);
  Phases phases;
  try {
    RunUpdateSequence(image, nullptr, phases, nullptr);
  } catch (const CError&) {
  } catch (const CStepError&) {
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(g_script.data()),
             static_cast<std::streamsize>(g_script.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const char* names[] = {"d2xx", "winusb", "tcp"};
  for (std::uint8_t driver = 0; driver < 3; ++driver) {
    // A default config gives a complete update, one per driver.
    Record(folder + "/" + names[driver] + "_complete", driver, {});
  }
  // Each fault seed changes one model setting and records it over one driver, named by the file's
  // prefix.
  sim::BoxConfig status81;
  status81.faults.status = 0x81;
  Record(folder + "/d2xx_status81", 0, status81);
  sim::BoxConfig refuseErase;
  refuseErase.faults.command['B'] = {sim::CommandFault::Kind::Refuse, 0x15, 3};
  Record(folder + "/winusb_refuse_erase", 1, refuseErase);
  sim::BoxConfig silentPage;
  silentPage.faults.command['D'] = {sim::CommandFault::Kind::Silent, 0, 2};
  Record(folder + "/d2xx_silent_page", 0, silentPage);
  sim::BoxConfig badTag;
  badTag.faults.badTag = true;
  Record(folder + "/tcp_bad_tag", 2, badTag);
  sim::BoxConfig oldVersion;
  oldVersion.faults.versionAfterWrite = 0x1FFF;
  Record(folder + "/winusb_old_version", 1, oldVersion);
  return 0;
}
