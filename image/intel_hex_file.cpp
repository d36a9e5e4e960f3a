// Program files in Intel HEX text.
#include <algorithm>
#include <new>

#include "image/chunk_list.h"
#include "image/file_result.h"
#include "image/input_file.h"
#include "image/intel_hex.h"
#include "image/line_reader.h"
#include "image/output_file.h"
#include "image/reason_text.h"
#include "image/record_collector.h"
#include "image/text_writer.h"

namespace brenvale {
namespace {

// The unit name that RecordCollector and PlaceReason use when they report where a record or a
// problem is.
constexpr char kLine[] = "line";

// Carried from line to line of one read: the record buffer is reused, base lasts until the next
// extended-address record, and sawEnd stops the loop.
struct IntelHexRead {
  IntelHexRecord record;
  std::uint32_t base = 0;  // from the last extended segment or linear address record
  bool sawEnd = false;
};

// Takes one line; false with the problem.
bool TakeLine(const LineReader& lines, IntelHexRead& read, RecordCollector& records,
              ReadResult& result, std::string& problem) {
  if (lines.TooLong()) {
    problem = "too long for a record";
    return false;
  }
  IntelHexRecord& record = read.record;
  if (!ParseIntelHexLine(lines.Text(), record, problem)) return false;
  // Computed for every record, but used only by the extended-address types, whose length check in
  // ParseIntelHexLine guarantees two data bytes.
  const auto value16 = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]);
  switch (record.type) {
    case IntelHexType::kData: {
      // An empty data record adds nothing and is not counted.
      if (record.length == 0) return true;
      // Example: segment 0x8000 gives base 0x80000, and offset 0x0010 then gives 0x80010.
      const std::uint32_t address = read.base + record.offset;
      if (!RecordCollector::Fits(address, record.length)) {
        problem = "record at " + HexAddressText(address) +
                  " runs past the top of the 32-bit address space";
        return false;
      }
      // Add reserves length bytes at the address, tagged with the line number, and the data is
      // copied into them.
      std::copy_n(record.data, record.length, records.Add(address, record.length, lines.Number()));
      ++result.dataRecords;
      return true;
    }
    // Segment 0x1234 gives base 0x12340; a linear value of 0x0800 gives base 0x08000000.
    case IntelHexType::kExtendedSegmentAddress: read.base = value16 << 4; return true;
    case IntelHexType::kExtendedLinearAddress: read.base = value16 << 16; return true;
    case IntelHexType::kEndOfFile: read.sawEnd = true; return true;
    case IntelHexType::kStartSegmentAddress:
    // Start addresses are accepted but their values are ignored.
    case IntelHexType::kStartLinearAddress: return true;
  }
  return true;
}

// Data lines of up to 32 bytes that never cross a 64 KiB boundary, each preceded by an extended
// linear address record where the upper 16 address bits change (they start as 0).
void WriteChunkRecords(TextWriter& out, const ChunkHeader* chunk, std::uint32_t& upper) {
  const std::uint32_t length = chunk->GetLength();
  for (std::uint32_t offset = 0; offset < length;) {
    const std::uint32_t address = chunk->GetAddress() + offset;
    // upper persists across chunks, so a chunk in the same 64 KiB window as the previous line
    // needs no new record, and addresses below 0x10000 never get one.
    if (address >> 16 != upper) {
      upper = address >> 16;
      const std::uint8_t value[] = {static_cast<std::uint8_t>(upper >> 8),
                                    static_cast<std::uint8_t>(upper)};
      out.Commit(FormatIntelHexLine(IntelHexType::kExtendedLinearAddress, 0, value, 2,
                                    out.Room(kIntelHexMaxLine)));
    }
    // The offset field holds only the low 16 bits, so a line must end at the window's edge: at
    // address 0x1FFF0 only 16 bytes fit.
    const std::uint32_t toBoundary = 0x10000 - (address & 0xFFFF);
    const std::uint32_t count = std::min({length - offset, kIntelHexBytesPerLine, toBoundary});
    out.Commit(FormatIntelHexLine(IntelHexType::kData, static_cast<std::uint16_t>(address),
                                  chunk->GetData() + offset, count, out.Room(kIntelHexMaxLine)));
    offset += count;
  }
}

}  // namespace

bool CProgramChunk::ReadIntelHexFile(const char* path, ReadResult& result) {
  InputFile file;
  if (!OpenForRead(file, path, ProgramFormat::kIntelHex, result)) return false;
  std::string problem;
  try {
    RecordCollector records(*this, kLine);
    // Half the file size is used here because each data byte takes two hex digits.
    records.ExpectBytes(file.Size() / 2);
    LineReader lines(file);
    IntelHexRead read;
    // The end-of-file record ends the file: whatever follows it is not read.
    while (!read.sawEnd) {
      const LineReader::Status status = lines.Next();
      // The end of input without an end-of-file record leaves sawEnd false, which marks the result
      // as possibly truncated.
      if (status == LineReader::Status::kEnd) break;
      if (status == LineReader::Status::kFailed) {
        result.reason = FileReason(path, "read error: " + ErrnoText(file.Error()));
        break;
      }
      if (!TakeLine(lines, read, records, result, problem)) {
        result.reason = PlaceReason(path, kLine, lines.Number(), problem);
        break;
      }
    }
    result.possiblyTruncated = !read.sawEnd;
    // Reached after a read or parse error too, with result.reason already set.
    return records.Finish(path, result);
  } catch (const std::bad_alloc&) {
    result.reason = FileReason(path, "out of memory");
    return false;
  }
}

bool CProgramChunk::WriteIntelHexFile(const char* path, WriteResult& result) {
  return WriteWholeFile(path, result, [this](OutputFile& file) {
    TextWriter out(file);
    std::uint32_t upper = 0;
    for (const ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr; chunk = GetNextChunk(chunk)) {
      WriteChunkRecords(out, chunk, upper);
    }
    // The end record is written even when there is no chunk, so an empty program still gives a
    // complete file.
    out.Append(kIntelHexEndLine);
  });
}

}  // namespace brenvale
