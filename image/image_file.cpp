/*
 * Chooses the format of a file to read from the options, the name or the first byte, then hands
 * the file to the chunk list's reader or writer for that format. Reading adds checks the readers
 * do not make: a file with no data records fails, and a failed read whose format was only guessed
 * from the content gets a hint about raw binary.
 */
#include "image/image_file.h"

#include "image/input_file.h"
#include "image/reason_text.h"

namespace brenvale {
namespace {

// The first byte of the file, or -1 when there is none or it cannot be read (the reader then
// says why).
int FirstByte(const char* path) {
  InputFile file;
  std::string ignored;
  std::uint8_t byte = 0;
  // A failed open and an empty file both give -1; the problem text is dropped because the chosen
  // reader opens the file again and reports it.
  if (!file.Open(path, ignored) || file.Read(&byte, 1) != 1) return -1;
  return byte;
}

}  // namespace

ChosenFormat ChooseReadFormat(const char* path, const ReadOptions& options) {
  // The order of these tests is the precedence, so a given format wins even over a base address,
  // which is then never used.
  if (options.format) return {*options.format, FormatChoice::kGiven};
  if (options.baseAddress) return {ProgramFormat::kRawBinary, FormatChoice::kBaseAddress};
  if (path != nullptr) {
    if (auto format = FormatFromExtension(path)) return {*format, FormatChoice::kExtension};
  }
  return {FormatFromFirstByte(path != nullptr ? FirstByte(path) : -1), FormatChoice::kContent};
}

ReadResult ReadImageFile(CProgramChunk& image, const char* path, const ReadOptions& options) {
  const ChosenFormat chosen = ChooseReadFormat(path, options);
  ReadResult result;
  switch (chosen.format) {
    case ProgramFormat::kRecordFormat: image.ReadProgramFile(path, result); break;
    case ProgramFormat::kSRecords: image.ReadSFormatFile(path, result); break;
    case ProgramFormat::kIntelHex: image.ReadIntelHexFile(path, result); break;
    case ProgramFormat::kRawBinary:
      // Reached when raw binary was chosen without a base address, such as by options.format.
      if (!options.baseAddress) {
        result.format = ProgramFormat::kRawBinary;
        result.reason = FileReason(path, "a raw binary needs a base address");
        return result;
      }
      image.ReadRawBinaryFile(path, *options.baseAddress, result);
      break;
  }
  // A reader can succeed on a file that holds no data; this turns that into a failure.
  if (result.ok && result.dataRecords == 0) {
    result.ok = false;
    result.reason = FileReason(path, "no data records");
  }
  // A file guessed to be in the record format may well be a raw binary instead.
  if (!result.ok && chosen.choice == FormatChoice::kContent &&
      chosen.format == ProgramFormat::kRecordFormat && FirstByte(path) >= 0) {
    result.reason += " (read as the record format; a raw binary needs its base address)";
  }
  return result;
}

WriteResult WriteImageFile(CProgramChunk& image, const char* path, ProgramFormat format) {
  WriteResult result;
  switch (format) {
    case ProgramFormat::kRecordFormat: image.WriteProgramFile(path, result); break;
    case ProgramFormat::kSRecords: image.WriteSFormatFile(path, result); break;
    case ProgramFormat::kIntelHex: image.WriteIntelHexFile(path, result); break;
    case ProgramFormat::kRawBinary:
      result.reason = FileReason(path, "raw binary is read only, not written");
      break;
  }
  return result;
}

}  // namespace brenvale
