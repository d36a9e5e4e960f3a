// One way in and out of program files of every known format, for the tools and the console:
// the format is chosen, the file read or written, and the result says how it went.
#pragma once

#include <cstdint>
#include <optional>

#include "image/chunk_list.h"
#include "image/file_result.h"
#include "image/program_format.h"

namespace brenvale {

struct ReadOptions {
  std::optional<ProgramFormat> format;       // take the file as this, whatever its name says
  std::optional<std::uint32_t> baseAddress;  // a raw binary's first address
};

// How the format of a file to read is chosen: the format given; else raw binary when a base
// address is given; else the name's extension; else the first byte ('S' S-records, ':' Intel HEX,
// else the record format).
enum class FormatChoice { kGiven, kBaseAddress, kExtension, kContent };
struct ChosenFormat {
  ProgramFormat format;
  FormatChoice choice;
};
ChosenFormat ChooseReadFormat(const char* path, const ReadOptions& options);

// Reads path into image in the chosen format. Beyond the format's own reader, a file that yields
// no data is refused ("no data records"), and result.format tells which format was taken.
ReadResult ReadImageFile(CProgramChunk& image, const char* path, const ReadOptions& options = {});

// Writes image to path in format. Every format but raw binary can be written.
WriteResult WriteImageFile(CProgramChunk& image, const char* path, ProgramFormat format);

}  // namespace brenvale
