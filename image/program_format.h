// The program-file formats the image readers and writers know, and how a file's format is chosen:
// by the name's extension where it tells, else by the first byte of the content.
#pragma once

#include <optional>
#include <string_view>

namespace brenvale {

enum class ProgramFormat {
  kRecordFormat,  // big-endian address and length, then the bytes (.bin, .prg)
  kSRecords,      // Motorola S-records (.mot, .s, .srec, .s19, .s28, .s37)
  kIntelHex,      // Intel HEX (.hex, .ihex)
  kRawBinary,     // plain bytes from a base address the user gives
};

// "record format", "S-records", "Intel HEX", "raw binary".
const char* FormatName(ProgramFormat format);

// The word --from and --to take for a format: "record", "srec", "ihex", "raw".
const char* FormatWord(ProgramFormat format);

// The format a --from/--to word names: "bin"/"prg"/"record", "srec"/"mot"/"s19"..., "hex"/"ihex",
// "raw"/"binary"; nothing for a word that names none.
std::optional<ProgramFormat> FormatFromWord(std::string_view word);

// The format a file name's extension tells (case-insensitive); nothing when it tells none.
std::optional<ProgramFormat> FormatFromExtension(std::string_view path);

// The format the first byte of a file suggests: 'S' S-records, ':' Intel HEX, else the record
// format.
ProgramFormat FormatFromFirstByte(int firstByte);

}  // namespace brenvale
