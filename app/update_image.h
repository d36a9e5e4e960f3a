// The image an update writes: the built-in one or a program file, read and checked before the
// box is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/chunk_list.h"
#include "image/program_format.h"

namespace brenvale {

struct UpdateImage {
  CProgramChunk chunks;
  std::string fileName;       // the program file's name without its folder; empty: built in
  std::uint32_t versionWord = 0;  // the version word the image carries ('LK' tag), 0 when none
  ProgramFormat format = ProgramFormat::kRecordFormat;  // how a program file was read
  std::vector<std::string> warnings;  // what the reader noticed without refusing the file
};

// Why an image was refused: the string-table text to show first, and the reason beneath it.
struct ImageRefusal {
  unsigned stringId;
  std::string reason;
  bool forceable = false;  // the file may be truncated: the console offers --force
};

// The box's flash blocks as the update erases them: block 0 at 0x0000-0x0FFF, blocks 2 to 11
// at 8 KiB each from 0x2000. Block 1 (0x1000-0x1FFF) holds the box's own data and is never
// erased, so an image must not reach into it.
struct FlashBlock {
  std::uint8_t number;
  std::uint32_t start;
  std::uint32_t end;  // one past the last byte
};
FlashBlock EraseBlockRange(std::uint8_t number);

// Where the image carries its version word.
inline constexpr std::uint32_t kImageVersionAddress = 0x2004;

// Loads the built-in image (container, descrambled).
std::optional<ImageRefusal> LoadBuiltInUpdateImage(UpdateImage& image);

// Reads a program file, choosing the reader by the name's extension or, where the name does not
// say, by the content. address is the load address of a raw binary file; force accepts a file
// whose end record is missing.
std::optional<ImageRefusal> LoadProgramFileImage(const std::string& path,
                                                 std::optional<std::uint32_t> address, bool force,
                                                 UpdateImage& image);

// Refuses an empty image and one with bytes outside the erased blocks; fills versionWord.
std::optional<ImageRefusal> CheckImage(UpdateImage& image);

// The version word the image carries at kImageVersionAddress ('LK' tag), 0 when none.
std::uint32_t ImageVersionWord(CProgramChunk& image);

// What an image takes to write: chunks, bytes, 128-byte pages.
struct ImageSize {
  std::uint32_t chunks = 0;
  std::uint32_t bytes = 0;
  std::uint32_t pages = 0;
};
ImageSize MeasureImage(const CProgramChunk& image);

}  // namespace brenvale
