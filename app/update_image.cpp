#include "app/update_image.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/failure_explanation.h"
#include "app/messages.h"
#include "image/image_file.h"
#include "link/box_control.h"
#include "link/built_in_image.h"
#include "link/flash_programmer.h"
#include "platform/big_endian.h"
#include "platform/printable_text.h"

namespace brenvale {

namespace {

constexpr std::uint32_t kFirstBlockSize = 0x1000;
constexpr std::uint32_t kLaterBlockSize = 0x2000;

ImageRefusal Refuse(std::string reason) { return {IDS_PROGRAM_FILE_READ, std::move(reason)}; }

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Whether [start, end) lies inside erased blocks; it may span neighbouring ones.
bool InsideErasedBlocks(std::uint32_t start, std::uint32_t end) {
  std::uint32_t at = start;
  while (at < end) {
    const auto* block = std::find_if(std::begin(kEraseBlockList), std::end(kEraseBlockList),
                                     [at](std::uint8_t number) {
                                       const FlashBlock range = EraseBlockRange(number);
                                       return at >= range.start && at < range.end;
                                     });
    if (block == std::end(kEraseBlockList)) return false;
    at = EraseBlockRange(*block).end;
  }
  return true;
}

std::string WordBytes(const std::uint8_t* word) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", word[0], word[1], word[2], word[3]);
  return text;
}

// Why the word the image carries at kImageVersionAddress would fail the box's check after the
// write; empty when it passes.
std::string VersionWordProblem(CProgramChunk& chunks) {
  const std::uint8_t* word = chunks.GetPointer(kImageVersionAddress, 4);
  const std::string where = " at " + Hex(kImageVersionAddress);
  if (word == nullptr) return "the image carries no version word" + where;
  const std::uint32_t value = ReadBigEndian32(word);
  if ((value >> 16) != kVersionTag) {
    return "the image carries " + WordBytes(word) + where + ", not a version word tagged LK";
  }
  const auto digits = static_cast<std::uint16_t>(value);
  if (digits < kLowestAcceptedVersion) {
    return "the image carries version " + FormatVersionDigits(digits) + " (" + WordBytes(word) +
           ")" + where;
  }
  return {};
}

// The version word check: the box reports the image's word after the write and accepts only
// a version above 2.0.0.0 tagged LK, so an image that fails it leaves the box without firmware.
std::optional<ImageRefusal> CheckVersionWord(UpdateImage& image, bool force) {
  const std::string problem = VersionWordProblem(image.chunks);
  if (problem.empty()) return std::nullopt;
  const std::string rule = "; the box reports that word after the write, and its version " +
                           std::string(kVersionRuleText);
  if (force) {
    image.warnings.push_back(problem + rule + "; written anyway (--force): the box will most "
                             "likely end without firmware");
    return std::nullopt;
  }
  return ImageRefusal{IDS_VERSION, problem + rule, true};
}

// The format the readers know that a file given with an address is in, by its name or by a
// whole read of its content; nothing for what reads as no known format (a raw binary).
std::optional<ProgramFormat> KnownFormatOf(const std::string& path) {
  if (const auto named = FormatFromExtension(path)) return named;
  for (const ProgramFormat format :
       {ProgramFormat::kSRecords, ProgramFormat::kIntelHex, ProgramFormat::kRecordFormat}) {
    CProgramChunk scratch;
    ReadOptions options;
    options.format = format;
    if (ReadImageFile(scratch, path.c_str(), options).ok) return format;
  }
  return std::nullopt;
}

// A raw binary is read only when the user says so: --from raw, or an address with a file that
// is no known format.
std::optional<ImageRefusal> CheckRawRequest(const ProgramFileRequest& request) {
  if (!request.address || request.format) return std::nullopt;
  const auto known = KnownFormatOf(request.path);
  if (!known) return std::nullopt;
  const char* how = FormatFromExtension(request.path) ? "by its name" : "by its content";
  return Refuse(PrintableText(request.path) + ": --address is for a raw binary, but the file is " +
                FormatName(*known) + " (" + how + "); give --from raw to write its bytes as they are");
}

}  // namespace

FlashBlock EraseBlockRange(std::uint8_t number) {
  if (number < 2) {
    const std::uint32_t start = number * kFirstBlockSize;
    return {number, start, start + kFirstBlockSize};
  }
  const std::uint32_t start = 2 * kFirstBlockSize + (number - 2u) * kLaterBlockSize;
  return {number, start, start + kLaterBlockSize};
}

std::optional<ImageRefusal> LoadBuiltInUpdateImage(UpdateImage& image) {
  try {
    LoadBuiltInImage(image.chunks);
  } catch (const CError& error) {
    return Refuse(error.GetCode() == eNoChunks ? "the built-in image holds no data"
                                               : "the built-in image container does not load");
  }
  return PreflightImage(image, false);
}

std::optional<ImageRefusal> LoadProgramFileImage(const ProgramFileRequest& request,
                                                 UpdateImage& image) {
  image.fileName = std::filesystem::path(request.path).filename().string();
  const std::string shownName = PrintableText(image.fileName);
  if (auto refusal = CheckRawRequest(request)) return refusal;
  ReadOptions options;
  options.format = request.format;
  options.baseAddress = request.address;  // a base address alone means a raw binary
  const ReadResult read = ReadImageFile(image.chunks, request.path.c_str(), options);
  image.format = read.format;
  image.warnings = read.warnings;
  if (!read.ok) return Refuse(read.reason);
  if (read.possiblyTruncated && !request.force) {
    ImageRefusal refusal = Refuse(shownName + ": the " + FormatName(read.format) +
                                  " file has no end record and may be truncated");
    refusal.forceable = true;
    return refusal;
  }
  if (read.possiblyTruncated) {
    image.warnings.push_back(shownName + ": no end record; written as read (--force)");
  }
  return PreflightImage(image, request.force);
}

std::optional<ImageRefusal> PreflightImage(UpdateImage& image, bool force) {
  if (image.chunks.GetFirstChunk() == nullptr || image.chunks.GetTotalLength() == 0) {
    return Refuse("the image holds no data; nothing would be written");
  }
  for (const ChunkHeader* chunk = image.chunks.GetFirstChunk(); chunk != nullptr;
       chunk = image.chunks.GetNextChunk(chunk)) {
    if (chunk->GetLength() == 0) continue;  // writes nothing
    // Pages are written whole, so the check covers the 128-byte pages the chunk touches. The
    // end is counted in 64 bits: a chunk that ends at the top of the address space must not
    // wrap round to 0 and pass.
    const std::uint64_t first = chunk->GetAddress();
    const std::uint64_t last = first + chunk->GetLength() - 1;
    const std::uint64_t start = first & ~std::uint64_t{kPageSize - 1};
    const std::uint64_t end = (last | (kPageSize - 1)) + 1;
    if (end > 0xFFFFFFFFu || !InsideErasedBlocks(static_cast<std::uint32_t>(start),
                                                 static_cast<std::uint32_t>(end))) {
      return Refuse("the image does not fit the box's flash blocks: bytes " + Hex(first) + "-" + Hex(last) +
                    " lie outside the erased blocks (0x0-0xFFF and 0x2000-0x15FFF; block 1 "
                    "holds the box's own data)");
    }
  }
  if (auto refusal = CheckVersionWord(image, force)) return refusal;
  image.versionWord = ImageVersionWord(image.chunks);
  return std::nullopt;
}

std::uint32_t ImageVersionWord(CProgramChunk& image) {
  const std::uint8_t* word = image.GetPointer(kImageVersionAddress, 4);
  if (word == nullptr) return 0;
  const std::uint32_t value = ReadBigEndian32(word);
  return (value >> 16) == kVersionTag ? value : 0;
}

std::string DescribeImage(UpdateImage& image) {
  std::string text = image.fileName.empty()
                         ? std::string("the built-in image")
                         : PrintableText(image.fileName) + " (" + FormatName(image.format) + ")";
  const std::uint8_t* word = image.chunks.GetPointer(kImageVersionAddress, 4);
  if (word == nullptr) return text + ", no version word at " + Hex(kImageVersionAddress);
  text += ", version word " + WordBytes(word);
  const std::uint32_t value = ReadBigEndian32(word);
  if ((value >> 16) == kVersionTag) {
    text += " (" + FormatVersionDigits(static_cast<std::uint16_t>(value)) + ")";
  }
  return text;
}

ImageSize MeasureImage(const CProgramChunk& image) {
  ImageSize size;
  std::set<std::uint32_t> pages;
  for (const ChunkHeader* chunk = image.GetFirstChunk(); chunk != nullptr;
       chunk = image.GetNextChunk(chunk)) {
    ++size.chunks;
    size.bytes += chunk->GetLength();
    if (chunk->GetLength() == 0) continue;
    for (std::uint32_t page = chunk->GetAddress() / kPageSize;
         page <= (chunk->GetEndAddress() - 1) / kPageSize; ++page) {
      pages.insert(page);
    }
  }
  size.pages = static_cast<std::uint32_t>(pages.size());
  return size;
}

}  // namespace brenvale
