#include "app/cli/session_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>  // the types only: the functions are looked up at run time
#include <unistd.h>

#include "platform/dynamic_library.h"
#include "platform/system_bus.h"

namespace brenvale {

namespace {

// libsystemd is loaded only here, when a write begins: every other run of the console program
// (its help, list, info, a refused image) loads none of its compression and crypto libraries.
// Where it is missing the inhibitor is silently absent, as where logind does not run.
constexpr char kSystemdLibrary[] = "libsystemd.so.0";

struct SdBus {
  decltype(&sd_bus_open_system) openSystem;
  decltype(&sd_bus_call_method) callMethod;
  decltype(&sd_bus_message_read) messageRead;
  decltype(&sd_bus_message_unref) messageUnref;
  decltype(&sd_bus_error_free) errorFree;
  decltype(&sd_bus_flush_close_unref) flushCloseUnref;

  bool Complete() const {
    return openSystem && callMethod && messageRead && messageUnref && errorFree && flushCloseUnref;
  }
};

SdBus Resolve(const DynamicLibrary& library) {
  return {library.ResolveAs<decltype(&sd_bus_open_system)>("sd_bus_open_system"),
          library.ResolveAs<decltype(&sd_bus_call_method)>("sd_bus_call_method"),
          library.ResolveAs<decltype(&sd_bus_message_read)>("sd_bus_message_read"),
          library.ResolveAs<decltype(&sd_bus_message_unref)>("sd_bus_message_unref"),
          library.ResolveAs<decltype(&sd_bus_error_free)>("sd_bus_error_free"),
          library.ResolveAs<decltype(&sd_bus_flush_close_unref)>("sd_bus_flush_close_unref")};
}

// Asks logind for a block inhibitor; the descriptor that holds it, or -1.
int Inhibit(const SdBus& bus, const char* why) {
  sd_bus* connection = nullptr;
  if (bus.openSystem(&connection) < 0) return -1;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int held = -1;
  if (bus.callMethod(connection, "org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                     "sleep:shutdown", "brenvale-cli", why, "block") >= 0) {
    int fd = -1;
    // The descriptor belongs to the reply; a duplicate outlives it.
    if (bus.messageRead(reply, "h", &fd) >= 0 && fd >= 0) held = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  bus.messageUnref(reply);
  bus.errorFree(&error);
  bus.flushCloseUnref(connection);
  return held;
}

}  // namespace

SessionInhibitor::SessionInhibitor(const char* why) {
  // Without a system bus, loading libsystemd and its dependencies would only cost the start of
  // every write (an `update --all` starts one process per box).
  if (!SystemBusMayExist()) return;
  // The library stays loaded for the program's life once loaded: unloading it under the
  // inhibitor buys nothing, and sd-bus keeps process-wide state.
  static DynamicLibrary library;
  if (!library.IsLoaded() && !library.Load(kSystemdLibrary)) return;
  const SdBus bus = Resolve(library);
  if (bus.Complete()) m_fd = Inhibit(bus, why);
}

SessionInhibitor::~SessionInhibitor() {
  if (m_fd >= 0) close(m_fd);
}

}  // namespace brenvale
