// The firmware the tool carries: the image container, registered as the program's resource
// "Bin" 131 (language 1033), and the loader that the box runs to write its flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brenvale::firmware {

inline constexpr char kImageResourceType[] = "Bin";
inline constexpr std::uint32_t kImageResourceId = 131;
inline constexpr std::uint16_t kImageResourceLanguage = 1033;

inline constexpr std::size_t kLoaderSize = 1920;

// The scrambled image container, as the resource lookup finds it.
std::span<const std::uint8_t> ImageContainer();

// The loader's 1920 bytes.
std::span<const std::uint8_t> Loader();

}  // namespace brenvale::firmware
