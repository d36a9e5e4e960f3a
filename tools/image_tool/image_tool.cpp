#include "tools/image_tool/image_tool.h"

#include <cstdio>
#include <iomanip>
#include <string>
#include <string_view>

#include "platform/big_endian.h"
#include "image/chunk_list.h"
#include "platform/config.h"

using namespace brenvale;

namespace brenvale::image_tool {
namespace {

constexpr char kUsage[] =
    "Usage:\n"
    "  brenvale-image show <file>        show the chunks of a program file or container\n"
    "                                    (S-record text for .mot, .s, .srec, .s19/.s28/.s37)\n"
    "  brenvale-image show --builtin     show the built-in image container, descrambled\n"
    "  brenvale-image pack <in> <out>    scramble a program file into an image container\n"
    "                                    with the build's key settings\n"
    "  brenvale-image convert <in> <out> copy an image between the record format and S-records\n"
    "  brenvale-image --help             show this text\n";

constexpr std::uint32_t kVersionAddress = 0x2004;

bool IsSRecordPath(std::string_view path) {
  for (std::string_view extension : {".mot", ".s", ".srec", ".s19", ".s28", ".s37"}) {
    if (path.size() > extension.size() && path.ends_with(extension)) return true;
  }
  return false;
}

// Reads the file in the format its name tells; says so on err when it cannot.
bool ReadImage(CProgramChunk& image, const char* path, std::ostream& err) {
  const bool ok = IsSRecordPath(path) ? image.ReadSFormatFile(path) : image.ReadProgramFile(path);
  if (!ok) err << "brenvale-image: cannot read " << path << "\n";
  return ok;
}

int WriteImage(CProgramChunk& image, const char* path, bool sRecords, std::ostream& err) {
  if (sRecords ? image.WriteSFormatFile(path) : image.WriteProgramFile(path)) return kExitOk;
  std::remove(path);  // leave no half-written file behind
  err << "brenvale-image: cannot write " << path << "\n";
  return kExitFailure;
}

std::string Hex32(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

void PrintChunks(CProgramChunk& image, std::string_view title, std::ostream& out) {
  out << "image: " << title << "\n";
  out << "chunk  address     end         length\n";
  unsigned count = 0;
  for (const ChunkHeader* chunk = image.GetFirstChunk(); chunk != nullptr;
       chunk = image.GetNextChunk(chunk)) {
    out << std::setw(5) << ++count << "  " << Hex32(chunk->GetAddress()) << "  "
        << Hex32(chunk->GetEndAddress()) << "  " << chunk->GetLength() << "\n";
  }
  out << "total  " << count << (count == 1 ? " chunk, " : " chunks, ") << image.GetTotalLength()
      << " bytes\n";
  if (const std::uint8_t* word = image.GetPointer(kVersionAddress, 4)) {
    out << "version word at " << Hex32(kVersionAddress) << ": "
        << Hex32(brenvale::ReadBigEndian32(word)) << "\n";
  }
}

int ShowBuiltin(std::optional<std::span<const std::uint8_t>> builtin, std::ostream& out,
                std::ostream& err) {
  if (!builtin) {
    err << "brenvale-image: this build carries no built-in image\n";
    return kExitFailure;
  }
  CProgramChunk image;
  if (builtin->empty() ||
      !image.LoadContainer(builtin->data(), static_cast<std::uint32_t>(builtin->size()))) {
    err << "brenvale-image: the built-in image container cannot be read\n";
    return kExitFailure;
  }
  image.Descramble(config::kKeyText);
  PrintChunks(image,
              "built-in container (" + std::to_string(builtin->size()) + " bytes), descrambled",
              out);
  return kExitOk;
}

int ShowFile(const char* path, std::ostream& out, std::ostream& err) {
  CProgramChunk image;
  if (!ReadImage(image, path, err)) return kExitFailure;
  PrintChunks(image, path, out);
  return kExitOk;
}

// A container is a program file with scrambled bytes, whatever the output's name.
int Pack(const char* input, const char* output, std::ostream& err) {
  CProgramChunk image;
  if (!ReadImage(image, input, err)) return kExitFailure;
  // Scrambling is the descrambler run over the plain bytes: the operation is its own inverse.
  image.Descramble(config::kKeyText);
  return WriteImage(image, output, false, err);
}

int Convert(const char* input, const char* output, std::ostream& err) {
  CProgramChunk image;
  if (!ReadImage(image, input, err)) return kExitFailure;
  return WriteImage(image, output, IsSRecordPath(output), err);
}

int Usage(std::ostream& err, std::string_view problem) {
  err << "brenvale-image: " << problem << "\n" << kUsage;
  return kExitUsage;
}

}  // namespace

int Run(std::span<const char* const> args, std::optional<std::span<const std::uint8_t>> builtin,
        std::ostream& out, std::ostream& err) {
  if (args.empty()) return Usage(err, "no command given");
  const std::string_view command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << kUsage;
    return kExitOk;
  }
  if (command == "show") {
    if (args.size() != 2) return Usage(err, "show takes one file or --builtin");
    if (std::string_view(args[1]) == "--builtin") return ShowBuiltin(builtin, out, err);
    return ShowFile(args[1], out, err);
  }
  if (command == "pack") {
    if (args.size() != 3) return Usage(err, "pack takes an input and an output file");
    return Pack(args[1], args[2], err);
  }
  if (command == "convert") {
    if (args.size() != 3) return Usage(err, "convert takes an input and an output file");
    return Convert(args[1], args[2], err);
  }
  return Usage(err, "unknown command '" + std::string(command) + "'");
}

}  // namespace brenvale::image_tool
