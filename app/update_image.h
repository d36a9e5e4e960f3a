// The image an update writes: the built-in one or a program file, read and put through the
// pre-flight check before the box is touched. Everything that can be known before the erase is
// checked here, for every front end and for the dry run alike.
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
  bool forceable = false;  // --force writes it anyway (a possibly truncated file, a version word
                           // the box will refuse)
};

// How to read a program file.
struct ProgramFileRequest {
  std::string path;
  std::optional<std::uint32_t> address;  // the load address of a raw binary
  std::optional<ProgramFormat> format;   // take the file as this format (--from)
  bool force = false;                    // write what the pre-flight check would refuse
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

// Reads a program file, choosing the reader by the format given, else by the name's extension,
// else by the content. An address makes the file a raw binary only when it is not a format the
// readers know (by its name or its content): a text file read as raw bytes would erase the box
// for nothing. Then runs the pre-flight check.
std::optional<ImageRefusal> LoadProgramFileImage(const ProgramFileRequest& request,
                                                 UpdateImage& image);

// The pre-flight check: refuses an empty image; one with bytes outside the erased blocks
// (computed without wrap-around); and, unless forced, one that does not carry at
// kImageVersionAddress a version word the box accepts after the write (tagged LK, above
// 2.0.0.0), as the box reports exactly that word after the write. Fills versionWord; a forced
// refusal becomes a warning.
std::optional<ImageRefusal> PreflightImage(UpdateImage& image, bool force);

// The version word the image carries at kImageVersionAddress ('LK' tag), 0 when none.
std::uint32_t ImageVersionWord(CProgramChunk& image);

// The image in one line: "fw.mot (S-records), version word 4C 4B 20 01 (2.0.0.1)", or
// "the built-in image, version word ..."; the file name's control characters escaped.
std::string DescribeImage(UpdateImage& image);

// What an image takes to write: chunks, bytes, 128-byte pages.
struct ImageSize {
  std::uint32_t chunks = 0;
  std::uint32_t bytes = 0;
  std::uint32_t pages = 0;
};
ImageSize MeasureImage(const CProgramChunk& image);

}  // namespace brenvale
