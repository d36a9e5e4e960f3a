/*
 * Checks presence only: a set variable, even an empty one, or an existing socket file counts,
 * without testing whether anything answers.
 */
#include "platform/system_bus.h"

#include <unistd.h>

#include <cstdlib>

namespace brenvale {

bool SystemBusMayExist() {
  return std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr ||
         access("/run/dbus/system_bus_socket", F_OK) == 0 ||
         access("/var/run/dbus/system_bus_socket", F_OK) == 0;
}

}  // namespace brenvale
