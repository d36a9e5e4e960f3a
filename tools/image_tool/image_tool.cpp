/*
 * Runs the image tool's command line. Run answers help and version itself, turns the other words
 * into Options, and hands them to RunCommand, which picks show, pack or convert by the command
 * word and the count of file words. Any UsageError thrown while parsing becomes the usage text on
 * err and kExitUsage. Every command reads through ReadImage, which prints warnings and decides
 * what a missing end record means for that command; pack and convert then write through
 * WriteImage. show prints a chunk table and, when the image holds the magic and a tagged version
 * word, that word.
 */
#include "tools/image_tool/image_tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <string>
#include <string_view>
#include <vector>

#include "image/chunk_list.h"
#include "image/image_file.h"
#include "platform/big_endian.h"
#include "platform/config.h"
#include "platform/printable_text.h"

using namespace brenvale;

namespace brenvale::image_tool {
namespace {

// Printed alone on out for help, and after a one-line problem on err for every usage error.
constexpr char kUsage[] =
    "Usage:\n"
    "  brenvale-image show <file> [options]       show the chunks of a program file\n"
    "  brenvale-image show --builtin              show the built-in image container, descrambled\n"
    "  brenvale-image pack <in> <out> [options]   scramble a program file into an image container\n"
    "                                             with the build's key settings\n"
    "  brenvale-image convert <in> <out> [options]\n"
    "                                             copy an image into another program file format\n"
    "  brenvale-image --version | --help\n"
    "Options:\n"
    "  --from FORMAT   read the input as FORMAT, whatever its name says\n"
    "  --to FORMAT     write the output of convert as FORMAT, whatever its name says\n"
    "  --address ADDR  the input is a raw binary whose first byte belongs at ADDR\n"
    "  --force         pack or convert an input that has no end record and may be truncated\n"
    "Formats: bin/prg (record format), srec/mot/s19/s28/s37 (S-records), hex/ihex (Intel HEX),\n"
    "raw (raw binary, input only). Without --from or --address the input's format comes from its\n"
    "name's extension, else from its first byte ('S' S-records, ':' Intel HEX, else record format);\n"
    "the output's from --to, else from its name.\n"
    "Exit status: 0 success, 1 a file not read or not written, 2 wrong command line,\n"
    "4 interrupted (the output left as it was).\n";

// Where the image layout puts the image's magic and its version word: "TMON" at 0x2000, then a
// word whose upper half is the version tag 0x4C4B.
constexpr std::uint32_t kMagicAddress = 0x2000;
// Four bytes at 0x2000, so the version word at 0x2004 sits right after them.
constexpr std::uint8_t kMagic[] = {'T', 'M', 'O', 'N'};
constexpr std::uint32_t kVersionAddress = 0x2004;
constexpr std::uint32_t kVersionTag = 0x4C4B;

// files keeps every word that is not an option, "--builtin" among them, in order. read goes to
// ReadImageFile as it is, and to is looked at only by convert.
struct Options {
  std::vector<const char*> files;
  ReadOptions read;
  std::optional<ProgramFormat> to;
  bool force = false;  // write from an input that may be truncated
};

// What a command does with an input that has no end record: show only warns, while pack and
// convert would turn it into a complete-looking file (with an end record, or as a container
// that has none), so they refuse it unless forced.
enum class CutInput { kWarn, kRefuseUnlessForced };

// Thrown by the parsers below and caught only in Run. It does not derive from std::exception, so
// only a catch of this type handles it.
class UsageError {
 public:
  explicit UsageError(std::string text) : m_text(std::move(text)) {}
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
};

std::uint32_t ParseAddress(std::string_view text) {
  // strtoull needs a terminated string, which a string_view need not be.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  // Base 0 takes 0x2000, 8192 and octal 020000 alike.
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
  // strtoull accepts a sign and wraps it, so "-0" would give 0 without the leading '-' check;
  // "0x100000000" passes strtoull but fails the 32-bit bound.
  if (copy.empty() || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull || copy[0] == '-') {
    throw UsageError("'" + copy + "' is not a 32-bit address");
  }
  return static_cast<std::uint32_t>(value);
}

ProgramFormat ParseFormat(std::string_view word) {
  if (auto format = FormatFromWord(word)) return *format;
  throw UsageError("unknown format '" + std::string(word) + "'");
}

Options ParseOptions(std::span<const char* const> args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The count check comes before any ++i, so "--to" as the last word throws instead of reading
    // past the end.
    const bool takesValue = arg == "--from" || arg == "--to" || arg == "--address";
    if (takesValue && i + 1 == args.size()) throw UsageError(std::string(arg) + " needs a value");
    if (arg == "--from") {
      options.read.format = ParseFormat(args[++i]);
    } else if (arg == "--to") {
      options.to = ParseFormat(args[++i]);
    } else if (arg == "--address") {
      options.read.baseAddress = ParseAddress(args[++i]);
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg.starts_with("--") && arg != "--builtin") {
      throw UsageError("unknown option '" + std::string(arg) + "'");
    } else {
      options.files.push_back(args[i]);
    }
  }
  return options;
}

std::string Hex32(std::uint32_t value) {
  // Ten characters for "0x" and eight hex digits, plus the terminator.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Reads the input and says on err why it cannot, or what the user should know about it.
bool ReadImage(CProgramChunk& image, const char* path, const Options& options, CutInput cutInput,
               std::ostream& err, ProgramFormat& format) {
  const ReadResult result = ReadImageFile(image, path, options.read);
  // format is set before the result is checked, so the caller has it even when reading fails.
  format = result.format;
  if (!result.ok) {
    err << "brenvale-image: cannot read " << result.reason << "\n";
    return false;
  }
  for (const std::string& warning : result.warnings) {
    err << "brenvale-image: warning: " << PrintableText(path) << ": " << warning << "\n";
  }
  // A missing end record is the only case left: show only warns, while pack and convert refuse it
  // without --force and warn when forced.
  if (!result.possiblyTruncated) return true;
  if (cutInput == CutInput::kWarn) {
    err << "brenvale-image: warning: " << PrintableText(path)
        << ": no end record; the file may have been cut short\n";
    return true;
  }
  if (!options.force) {
    err << "brenvale-image: " << PrintableText(path) << ": the " << FormatName(format)
        << " file has no end record and may be truncated; write it anyway with --force\n";
    return false;
  }
  err << "brenvale-image: warning: " << PrintableText(path)
      << ": no end record; the file may have been cut short; written as read (--force)\n";
  return true;
}

int WriteImage(CProgramChunk& image, const char* path, ProgramFormat format, std::ostream& err) {
  const WriteResult result = WriteImageFile(image, path, format);
  // Warnings are printed even when the write then fails.
  for (const std::string& warning : result.warnings) {
    err << "brenvale-image: warning: " << warning << "\n";
  }
  if (result.ok) return kExitOk;
  err << "brenvale-image: cannot write " << result.reason << "\n";
  return kExitFailure;
}

// "version 2.0.0.1" from the version word's lower half, one digit per nibble.
std::string VersionText(std::uint32_t word) {
  std::string text = "version ";
  for (int shift = 12; shift >= 0; shift -= 4) {
    text += std::to_string((word >> shift) & 0xF);
    if (shift != 0) text += '.';
  }
  return text;
}

void PrintVersionWord(CProgramChunk& image, std::ostream& out) {
  const std::uint8_t* magic = image.GetPointer(kMagicAddress, sizeof kMagic);
  const std::uint8_t* word = image.GetPointer(kVersionAddress, 4);
  // Prints nothing unless both ranges come back non-null, the magic matches and the upper half is
  // the tag; otherwise the table ends without a version line.
  if (magic == nullptr || word == nullptr || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return;
  const std::uint32_t version = ReadBigEndian32(word);
  if (version >> 16 != kVersionTag) return;
  out << "version word at " << Hex32(kVersionAddress) << ": " << Hex32(version) << " ("
      << VersionText(version) << ")\n";
}

void PrintChunks(CProgramChunk& image, std::string_view title, std::ostream& out) {
  out << "image: " << title << "\n";
  out << "chunk  address     end         length\n";
  // Chunks are numbered from 1 in list order. The total line uses the same count, with "chunk" for
  // exactly one.
  unsigned count = 0;
  for (const ChunkHeader* chunk = image.GetFirstChunk(); chunk != nullptr;
       chunk = image.GetNextChunk(chunk)) {
    out << std::setw(5) << ++count << "  " << Hex32(chunk->GetAddress()) << "  "
        << Hex32(chunk->GetEndAddress()) << "  " << chunk->GetLength() << "\n";
  }
  out << "total  " << count << (count == 1 ? " chunk, " : " chunks, ") << image.GetTotalLength()
      << " bytes\n";
  PrintVersionWord(image, out);
}

int ShowBuiltin(std::optional<std::span<const std::uint8_t>> builtin, std::ostream& out,
                std::ostream& err) {
  // nullopt is what a build without the built-in image passes, as the bootstrap entry point does.
  if (!builtin) {
    err << "brenvale-image: this build carries no built-in image\n";
    return kExitFailure;
  }
  CProgramChunk image;
  // An empty container is refused before LoadContainer is called; the size is narrowed to 32 bits
  // for that call.
  if (builtin->empty() ||
      !image.LoadContainer(builtin->data(), static_cast<std::uint32_t>(builtin->size()))) {
    err << "brenvale-image: the built-in image container cannot be read\n";
    return kExitFailure;
  }
  // The container holds scrambled bytes; descrambling with the build's key lets the table and the
  // magic check in PrintVersionWord see plain data.
  image.Descramble(config::kKeyText);
  PrintChunks(image,
              "built-in container (" + std::to_string(builtin->size()) + " bytes), descrambled",
              out);
  return kExitOk;
}

int ShowFile(const char* path, const Options& options, std::ostream& out, std::ostream& err) {
  CProgramChunk image;
  ProgramFormat format{};
  // CutInput::kWarn: a file without an end record is still shown.
  if (!ReadImage(image, path, options, CutInput::kWarn, err, format)) return kExitFailure;
  PrintChunks(image, PrintableText(path) + " (" + FormatName(format) + ")", out);
  return kExitOk;
}

// A container is a program file with scrambled bytes, whatever the output's name.
int Pack(const char* input, const char* output, const Options& options, std::ostream& out,
         std::ostream& err) {
  CProgramChunk image;
  ProgramFormat format{};
  if (!ReadImage(image, input, options, CutInput::kRefuseUnlessForced, err, format)) {
    return kExitFailure;
  }
  // Scrambling is the descrambler run over the plain bytes: the operation is its own inverse.
  image.Descramble(config::kKeyText);
  // Always the record format, whatever the output's name or --to says.
  const int status = WriteImage(image, output, ProgramFormat::kRecordFormat, err);
  if (status == kExitOk) {
    out << PrintableText(input) << " (" << FormatName(format) << ") -> " << PrintableText(output)
        << " (image container)\n";
  }
  return status;
}

int Convert(const char* input, const char* output, const Options& options, std::ostream& out,
            std::ostream& err) {
  // The output format is settled before the input is read, so a bad output name fails with
  // kExitUsage and no read. raw is refused because it is input only.
  const std::optional<ProgramFormat> to = options.to ? options.to : FormatFromExtension(output);
  if (!to || *to == ProgramFormat::kRawBinary) {
    err << "brenvale-image: cannot tell which format to write " << PrintableText(output)
        << " in; name it .srec, .hex or .bin, or give --to srec, hex or bin\n";
    return kExitUsage;
  }
  CProgramChunk image;
  ProgramFormat from{};
  if (!ReadImage(image, input, options, CutInput::kRefuseUnlessForced, err, from)) {
    return kExitFailure;
  }
  const int status = WriteImage(image, output, *to, err);
  if (status == kExitOk) {
    out << PrintableText(input) << " (" << FormatName(from) << ") -> " << PrintableText(output)
        << " (" << FormatName(*to)
        << ")\n";
  }
  return status;
}

// Every usage failure goes through here: the problem line, then the full usage text, and
// kExitUsage.
int Usage(std::ostream& err, std::string_view problem) {
  err << "brenvale-image: " << problem << "\n" << kUsage;
  return kExitUsage;
}

int RunCommand(std::string_view command, const Options& options,
               std::optional<std::span<const std::uint8_t>> builtin, std::ostream& out,
               std::ostream& err) {
  // show takes "--builtin" as its file word; pack and convert would treat it as a path.
  const auto& files = options.files;
  if (command == "show") {
    if (files.size() != 1) return Usage(err, "show takes one file or --builtin");
    if (std::string_view(files[0]) == "--builtin") return ShowBuiltin(builtin, out, err);
    return ShowFile(files[0], options, out, err);
  }
  if (command == "pack") {
    if (files.size() != 2) return Usage(err, "pack takes an input and an output file");
    return Pack(files[0], files[1], options, out, err);
  }
  if (command == "convert") {
    if (files.size() != 2) return Usage(err, "convert takes an input and an output file");
    return Convert(files[0], files[1], options, out, err);
  }
  return Usage(err, "unknown command '" + std::string(command) + "'");
}

}  // namespace

int Run(std::span<const char* const> args, std::optional<std::span<const std::uint8_t>> builtin,
        std::ostream& out, std::ostream& err) {
  if (args.empty()) return Usage(err, "no command given");
  const std::string_view command = args[0];
  // Help wins wherever it stands, as in "brenvale-image convert --help".
  const auto asksForHelp = [](std::string_view arg) { return arg == "--help" || arg == "-h"; };
  // Any word equal to --help or -h wins, even one meant as an option's value, as in "--from -h".
  if (command == "help" || std::any_of(args.begin(), args.end(), asksForHelp)) {
    out << kUsage;
    return kExitOk;
  }
  // --version counts only as the first word.
  if (command == "--version") {
    out << "brenvale-image " << config::kVersionText << "\n";
    return kExitOk;
  }
  try {
    // Only UsageError is caught. ParseOptions runs inside the try, so a bad format or address ends
    // as usage text.
    return RunCommand(command, ParseOptions(args.subspan(1)), builtin, out, err);
  } catch (const UsageError& error) {
    return Usage(err, error.Text());
  }
}

}  // namespace brenvale::image_tool
