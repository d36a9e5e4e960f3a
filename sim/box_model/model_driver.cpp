/*
 * Implements the driver table as free functions over one attached model and one open flag held in
 * file statics. Writes, reads and purges return zero or do nothing while the flag is clear.
 */
#include "sim/box_model/model_driver.h"

#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/deadline.h"

using namespace brenvale;

namespace brenvale::sim {
namespace {

BoxModel* g_model = nullptr;
bool g_open = false;

void ModelOpen() {
  if (g_model == nullptr) throw CError(eBoxNotFound);
  // A second open keeps the box's state: only the first open after attaching or closing powers it
  // up.
  if (g_open) return;
  g_open = true;
  g_model->PowerUp();
}

void ModelClose() { g_open = false; }

bool ModelIsOpen() { return g_open; }

const char* ModelGetSerial() { return kModelSerial; }

std::uint32_t ModelWrite(const std::uint8_t* bytes, std::uint32_t length) {
  if (!g_open) return 0;
  return static_cast<std::uint32_t>(g_model->HostWrite(bytes, length));
}

std::uint32_t ModelReadAvailable(std::uint8_t* buffer, std::uint32_t maxLength) {
  if (!g_open) return 0;
  return static_cast<std::uint32_t>(g_model->TakeReply(buffer, maxLength));
}

// While the driver is closed each poll stores nothing, so any nonzero length ends in
// CError(eTimeout); the deadline is checked after a read, so even a zero timeout gets one attempt.
void ModelReadTimeout(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
  const Deadline deadline(timeoutMs);
  std::uint32_t stored = 0;
  while (true) {
    // Each pass asks only for the bytes still missing, so stored never exceeds length.
    stored += ModelReadAvailable(buffer + stored, length - stored);
    if (stored == length) return;
    if (deadline.IsExpired()) throw CError(eTimeout);
    // Nothing arrives on its own from an in-process box; leave the core to whoever may feed it.
    std::this_thread::yield();
  }
}

void ModelPurge() {
  if (!g_open) return;
  // Sized to what is pending now, so one take empties the replies the host has not read.
  std::vector<std::uint8_t> drop(g_model->ReplyAvailable());
  g_model->TakeReply(drop.data(), drop.size());
}

void ModelProgramIdentity(const char*) {}

// ModelReadTimeout fills both the plain read and the timed read slots.
constexpr DriverTable kModelDriver{
    &ModelOpen,         &ModelClose,       &ModelIsOpen, &ModelGetSerial,
    &ModelWrite,        &ModelReadAvailable, &ModelReadTimeout, &ModelReadTimeout,
    &ModelPurge,        &ModelProgramIdentity,
};

}  // namespace

const DriverTable& ModelDriverTable() { return kModelDriver; }

void AttachModel(BoxModel* model) {
  g_model = model;
  // Attaching leaves the driver closed, so the next open powers the new model up.
  g_open = false;
}

BoxModel* AttachedModel() { return g_model; }

}  // namespace brenvale::sim
