// watch: a flash station. The image is read and checked once; then every box that appears on the
// chosen transports (USB boxes as they are plugged in, each --host when it starts answering) is
// updated once, each in a process of its own as update --all does, several side by side. A box
// is not updated again until it has gone (unplugged, or the endpoint stopped answering) and come
// back. The first Ctrl-C (or SIGTERM, SIGHUP) stops taking new boxes and lets the running
// updates finish; the second stops those too, as the console's second Ctrl-C does.
#pragma once

#include "app/cli/console_options.h"
#include "app/cli/console_output.h"

namespace brenvale {

// How often the boxes are listed: the D2XX library has no hot-plug notice.
inline constexpr int kWatchPollMs = 1000;

// Runs until stopped. Exit status: 0 when every box it touched was updated (or already current),
// 1 when any failed, kExitInterrupted when a second signal stopped running updates.
int RunWatch(ConsoleOutput& output, const ConsoleOptions& options);

}  // namespace brenvale
