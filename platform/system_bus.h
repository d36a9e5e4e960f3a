// Whether a D-Bus system bus can be there at all, before anything connects to it.
#pragma once

namespace brenvale {

// True when DBUS_SYSTEM_BUS_ADDRESS is set or the standard socket exists. Without a system bus
// no logind inhibitor can be taken, so neither the D-Bus libraries nor a connection attempt is
// worth their cost (a container, CI, a minimal chroot).
bool SystemBusMayExist();

}  // namespace brenvale
