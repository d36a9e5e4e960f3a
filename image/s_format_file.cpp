// Program files in Motorola S-record text.
#include <cstring>

#include "image/chunk_list.h"
#include "image/file_handle.h"
#include "image/s_record.h"
#include "platform/error.h"

namespace brenvale {
namespace {

// "0".."9" give 0..9; any other character gives its code minus 0x37 ("A".."F" give 10..15).
// Lower-case and other characters give values that the checksum then rejects.
int HexDigit(char c) {
  const int code = static_cast<unsigned char>(c);
  return c >= '0' && c <= '9' ? code - '0' : code - 0x37;
}

std::uint8_t HexByte(const char* digits) {
  return static_cast<std::uint8_t>((HexDigit(digits[0]) * 16 + HexDigit(digits[1])) & 0xFF);
}

// Address width of the data record types 1, 2, 3; 0 for the types that carry no data.
int AddressWidth(char type) {
  switch (type) {
    case '1': return 2;
    case '2': return 3;
    case '3': return 4;
    case '0': case '7': case '8': case '9': return 0;
    default: return -1;
  }
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

char* PutHexByte(char* out, std::uint8_t byte) {
  out[0] = kHexDigits[byte >> 4];
  out[1] = kHexDigits[byte & 0x0F];
  return out + 2;
}

}  // namespace

bool ParseSRecordLine(const char* line, std::size_t n, SRecordHolder& holder) {
  if (n < 4 || line[0] != 'S') return false;
  const int width = AddressWidth(line[1]);
  if (width < 0) return false;
  const std::uint32_t count = HexByte(line + 2);
  if (count == 0 || n < 4 + 2 * std::size_t{count}) return false;  // no room for a checksum
  if (width > 0 && count < static_cast<std::uint32_t>(width) + 1) return false;

  // Bytes after the count field: address, data, checksum; byte k's digits start at 4 + 2k.
  const char* bytes = line + 4;
  unsigned sum = count;
  for (std::uint32_t k = 0; k + 1 < count; ++k) sum += HexByte(bytes + 2 * k);
  const std::uint8_t checksum = HexByte(bytes + 2 * (count - 1));
  if (static_cast<std::uint8_t>(~sum) != checksum) return false;

  if (width == 0) {
    holder.length = 0;
    return true;
  }
  const std::uint32_t length = count - static_cast<std::uint32_t>(width) - 1;
  if (length > sizeof holder.data) return false;
  std::uint32_t address = 0;
  for (int k = 0; k < width; ++k) address = (address << 8) | HexByte(bytes + 2 * k);
  holder.address = address;
  holder.length = length;
  for (std::uint32_t k = 0; k < length; ++k) {
    holder.data[k] = HexByte(bytes + 2 * (static_cast<std::uint32_t>(width) + k));
  }
  return true;
}

std::size_t FormatS3Line(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count,
                         char* line) {
  const auto recordCount = static_cast<std::uint8_t>(count + 5);
  unsigned sum = recordCount;
  char* out = line;
  *out++ = 'S';
  *out++ = '3';
  out = PutHexByte(out, recordCount);
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<std::uint8_t>(address >> shift);
    sum += byte;
    out = PutHexByte(out, byte);
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    sum += bytes[k];
    out = PutHexByte(out, bytes[k]);
  }
  out = PutHexByte(out, static_cast<std::uint8_t>(~sum));
  *out++ = '\n';
  return static_cast<std::size_t>(out - line);
}


namespace {

enum class LineRead { kLine, kEnd, kFailed };

// Reads one line of at most 127 characters. A line too long for the buffer fails outright (read
// in two pieces, its rest could otherwise pass for a line of its own).
LineRead ReadLine(std::FILE* file, char (&line)[kSRecordLineBuffer],
                  std::size_t& n) {
  if (std::fgets(line, sizeof line, file) == nullptr) {
    return std::ferror(file) != 0 ? LineRead::kFailed : LineRead::kEnd;
  }
  n = std::strlen(line);
  if (n == sizeof line - 1 && line[n - 1] != '\n') {
    const int next = std::fgetc(file);
    if (next != EOF) return LineRead::kFailed;
  }
  return LineRead::kLine;
}

void WriteOrThrow(std::FILE* file, const char* text, std::size_t length) {
  if (std::fwrite(text, 1, length, file) != length) throw CError(eFileWrite);
}

void WriteChunkRecords(std::FILE* file, const ChunkHeader* chunk) {
  char line[kSRecordLineBuffer];
  const std::uint32_t length = chunk->GetLength();
  for (std::uint32_t offset = 0; offset < length;) {
    const std::uint32_t count =
        length - offset < kSRecordBytesPerLine ? length - offset
                                                                : kSRecordBytesPerLine;
    const std::size_t size = FormatS3Line(chunk->GetAddress() + offset,
                                                           chunk->GetData() + offset, count, line);
    WriteOrThrow(file, line, size);
    offset += count;
  }
}

}  // namespace

bool CProgramChunk::ReadSFormatFile(const char* path) {
  FileHandle file = OpenFile(path, "r");
  if (!file) return false;
  SRecordHolder holder;
  char line[kSRecordLineBuffer];
  for (;;) {
    std::size_t n = 0;
    switch (ReadLine(file.get(), line, n)) {
      case LineRead::kEnd: return CloseFile(file);
      case LineRead::kFailed: return false;
      case LineRead::kLine: break;
    }
    if (!ParseSRecordLine(line, n, holder)) return false;
    if (!WriteAligned(holder.address, holder.length, holder.data)) return false;
  }
}

// Failures travel as CError (eFileOpen, eFileWrite) inside and come out as false. Once the file
// exists, the end record is still attempted and the file is closed on every path.
bool CProgramChunk::WriteSFormatFile(const char* path) {
  FileHandle file;
  try {
    file = OpenFile(path, "w");
    if (!file) throw CError(eFileOpen);
    for (const ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr;
         chunk = GetNextChunk(chunk)) {
      WriteChunkRecords(file.get(), chunk);
    }
    WriteOrThrow(file.get(), kSRecordEndLine,
                 sizeof kSRecordEndLine - 1);
    // Buffered lines reach the file only now; a failing close is a failed write too.
    if (!CloseFile(file)) throw CError(eFileWrite);
    return true;
  } catch (const CError&) {
    if (file) {
      std::fwrite(kSRecordEndLine, 1, sizeof kSRecordEndLine - 1,
                  file.get());
      CloseFile(file);
    }
    return false;
  }
}

}  // namespace brenvale
