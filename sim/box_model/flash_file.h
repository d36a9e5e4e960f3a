// The box's flash in a file: raw bytes from address 0, read to start a box from a saved flash
// (flash-in) and written to leave its flash for a later look (flash-out). Shared by the
// simulated D2XX and bulk-USB libraries and brenvale-boxsim, so that all three take and refuse
// the same files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brenvale::sim {

// Reads a saved flash: a regular file (a FIFO, a device or a folder is refused before a byte is
// read, so that /dev/zero or a FIFO without a writer cannot hold the caller) of at most the
// flash's size. On a fault returns nothing and sets error to a one-line reason naming the file.
std::optional<std::vector<std::uint8_t>> ReadFlashFile(const std::string& path,
                                                       std::string& error);

// Lays a saved flash over flash from address 0; a shorter image leaves the rest as it was.
void OverlayFlash(const std::vector<std::uint8_t>& image, std::vector<std::uint8_t>& flash);

// Why the file could not be written later, or "" when it can: an existing regular file that is
// writable, or a new one in an existing writable folder.
std::string WhyFlashFileUnwritable(const std::string& path);

enum class FlashWrite {
  kReplace,     // the file gets the flash, whatever it held
  kCreateOnly,  // only a missing file is written; an existing one is left as it is
};

// Writes the flash to the file. kCreateOnly creates it atomically (O_EXCL), so that a process
// whose box is unchanged never overwrites what another process left there. On a fault returns
// false and sets error.
bool WriteFlashFile(const std::string& path, const std::vector<std::uint8_t>& flash,
                    FlashWrite mode, std::string& error);

}  // namespace brenvale::sim
