// brenvale-image: shows the chunks of image containers and program files, packs a program file
// into a container with the key settings and converts between program-file formats.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>

namespace brenvale::image_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 4;  // as brenvale-cli: stopped by the user

// What the program writes when a signal stops it, after it has removed its temporary files.
inline constexpr char kInterruptedMessage[] = "brenvale-image: interrupted\n";

// Runs one command line (args without the program name). builtin is the built-in container, or
// nothing in a build that carries none.
int Run(std::span<const char* const> args, std::optional<std::span<const std::uint8_t>> builtin,
        std::ostream& out, std::ostream& err);

}  // namespace brenvale::image_tool
