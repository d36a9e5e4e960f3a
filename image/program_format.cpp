/*
 * Turns program formats into display names and --from/--to words, and turns a word, a file name's
 * extension or a file's first byte back into a format. Words are lowered and looked up in two
 * tables: the extension table serves both lookups, the other table only the words.
 */
#include "image/program_format.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string>

namespace brenvale {
namespace {

// Lowers byte by byte through std::tolower; the cast to unsigned char keeps bytes above 0x7F from
// reaching it as negative values.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

struct FormatWord {
  std::string_view word;
  ProgramFormat format;
};

// Extensions double as the words --from and --to take.
constexpr FormatWord kExtensions[] = {
    {"bin", ProgramFormat::kRecordFormat}, {"prg", ProgramFormat::kRecordFormat},
    {"mot", ProgramFormat::kSRecords},     {"s", ProgramFormat::kSRecords},
    {"srec", ProgramFormat::kSRecords},    {"s19", ProgramFormat::kSRecords},
    {"s28", ProgramFormat::kSRecords},     {"s37", ProgramFormat::kSRecords},
    {"hex", ProgramFormat::kIntelHex},     {"ihex", ProgramFormat::kIntelHex},
};

constexpr FormatWord kOtherWords[] = {
    {"record", ProgramFormat::kRecordFormat}, {"raw", ProgramFormat::kRawBinary},
    {"binary", ProgramFormat::kRawBinary},
};

std::optional<ProgramFormat> Find(std::span<const FormatWord> table, std::string_view word) {
  for (const FormatWord& entry : table) {
    if (entry.word == word) return entry.format;
  }
  return std::nullopt;
}

}  // namespace

const char* FormatName(ProgramFormat format) {
  switch (format) {
    case ProgramFormat::kRecordFormat: return "record format";
    case ProgramFormat::kSRecords: return "S-records";
    case ProgramFormat::kIntelHex: return "Intel HEX";
    case ProgramFormat::kRawBinary: return "raw binary";
  }
  return "unknown";
}

// A value outside the enum gives "raw" here, where FormatName gives "unknown".
const char* FormatWord(ProgramFormat format) {
  switch (format) {
    case ProgramFormat::kRecordFormat: return "record";
    case ProgramFormat::kSRecords: return "srec";
    case ProgramFormat::kIntelHex: return "ihex";
    case ProgramFormat::kRawBinary: return "raw";
  }
  return "raw";
}

std::optional<ProgramFormat> FormatFromWord(std::string_view word) {
  const std::string lower = Lower(word);
  // "record", "raw" and "binary" live only in the second table, so FormatFromExtension never gives
  // raw binary.
  if (auto format = Find(kExtensions, lower)) return format;
  return Find(kOtherWords, lower);
}

std::optional<ProgramFormat> FormatFromExtension(std::string_view path) {
  // Only the name after the last slash counts, so "out.d/fw" has no extension, while "fw.tar.S19"
  // gives "s19", S-records.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;  // ".hex" alone is hidden
  return Find(kExtensions, Lower(name.substr(dot + 1)));
}

// Raw binary is never guessed from content: any byte but 'S' or ':' gives the record format.
ProgramFormat FormatFromFirstByte(int firstByte) {
  if (firstByte == 'S') return ProgramFormat::kSRecords;
  if (firstByte == ':') return ProgramFormat::kIntelHex;
  return ProgramFormat::kRecordFormat;
}

}  // namespace brenvale
