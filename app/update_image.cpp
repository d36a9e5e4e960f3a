#include "app/update_image.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/messages.h"
#include "image/image_file.h"
#include "link/box_control.h"
#include "link/built_in_image.h"
#include "link/flash_programmer.h"
#include "platform/big_endian.h"

namespace brenvale {

namespace {

constexpr std::uint32_t kFirstBlockSize = 0x1000;
constexpr std::uint32_t kLaterBlockSize = 0x2000;

ImageRefusal Refuse(std::string reason) { return {IDS_PROGRAM_FILE_READ, std::move(reason)}; }

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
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
  return CheckImage(image);
}

std::optional<ImageRefusal> LoadProgramFileImage(const std::string& path,
                                                 std::optional<std::uint32_t> address, bool force,
                                                 UpdateImage& image) {
  image.fileName = std::filesystem::path(path).filename().string();
  ReadOptions options;
  options.baseAddress = address;  // a base address means a raw binary
  const ReadResult read = ReadImageFile(image.chunks, path.c_str(), options);
  image.format = read.format;
  image.warnings = read.warnings;
  if (!read.ok) return Refuse(read.reason);
  if (read.possiblyTruncated && !force) {
    ImageRefusal refusal = Refuse(image.fileName + ": the " + FormatName(read.format) +
                                  " file has no end record and may be truncated");
    refusal.forceable = true;
    return refusal;
  }
  if (read.possiblyTruncated) {
    image.warnings.push_back(image.fileName + ": no end record; written as read (--force)");
  }
  return CheckImage(image);
}

std::optional<ImageRefusal> CheckImage(UpdateImage& image) {
  if (image.chunks.GetFirstChunk() == nullptr || image.chunks.GetTotalLength() == 0) {
    return Refuse("the image holds no data; nothing would be written");
  }
  for (const ChunkHeader* chunk = image.chunks.GetFirstChunk(); chunk != nullptr;
       chunk = image.chunks.GetNextChunk(chunk)) {
    // Pages are written whole, so the check covers the 128-byte pages the chunk touches.
    const std::uint32_t start = chunk->GetAddress() & ~(kPageSize - 1);
    const std::uint64_t end =
        (std::uint64_t{chunk->GetEndAddress()} + kPageSize - 1) & ~std::uint64_t{kPageSize - 1};
    if (end > 0xFFFFFFFFu || !InsideErasedBlocks(start, static_cast<std::uint32_t>(end))) {
      return Refuse("the image does not fit the box's flash blocks: bytes " +
                    Hex(chunk->GetAddress()) + "-" + Hex(chunk->GetEndAddress() - 1) +
                    " lie outside the erased blocks (0x0-0xFFF and 0x2000-0x15FFF; block 1 "
                    "holds the box's own data)");
    }
  }
  image.versionWord = ImageVersionWord(image.chunks);
  return std::nullopt;
}

std::uint32_t ImageVersionWord(CProgramChunk& image) {
  const std::uint8_t* word = image.GetPointer(kImageVersionAddress, 4);
  if (word == nullptr) return 0;
  const std::uint32_t value = ReadBigEndian32(word);
  return (value >> 16) == kVersionTag ? value : 0;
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
