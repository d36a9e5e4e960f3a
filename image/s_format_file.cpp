// Program files in Motorola S-record text.
#include <algorithm>
#include <new>

#include "image/chunk_list.h"
#include "image/file_result.h"
#include "image/input_file.h"
#include "image/line_reader.h"
#include "image/output_file.h"
#include "image/reason_text.h"
#include "image/record_collector.h"
#include "image/s_record.h"
#include "image/text_writer.h"

namespace brenvale {
namespace {

constexpr char kLine[] = "line";

// What the reader has seen so far.
struct SRecordRead {
  SRecordHolder holder;
  std::uint64_t dataLines = 0;  // S1, S2, S3 lines, for the S5 and S6 counts
  bool sawEnd = false;
  // A count line that matched, with no data line after it: srec_cat, given no start address,
  // ends its files so, without an end record, and such a file is whole.
  bool countedToEnd = false;
};

// Takes one line; false with the problem.
bool TakeLine(const LineReader& lines, SRecordRead& read, RecordCollector& records,
              ReadResult& result, std::string& problem) {
  if (lines.TooLong() || lines.CountedLength() > kSRecordMaxLine) {
    problem = "longer than " + std::to_string(kSRecordMaxLine) + " characters";
    return false;
  }
  if (!ParseSRecordLine(lines.Text(), read.holder, problem)) return false;
  const SRecordHolder& holder = read.holder;
  switch (holder.kind) {
    case SRecordKind::kData:
      ++read.dataLines;
      read.countedToEnd = false;
      if (holder.length == 0) return true;  // adds nothing, as WriteAligned of 0 bytes
      if (!RecordCollector::Fits(holder.address, holder.length)) {
        problem = "record at " + HexAddressText(holder.address) +
                  " runs past the top of the 32-bit address space";
        return false;
      }
      std::copy_n(holder.data, holder.length, records.Add(holder.address, holder.length, lines.Number()));
      ++result.dataRecords;
      return true;
    case SRecordKind::kCount:
      if (holder.recordCount != read.dataLines) {
        problem = "record count " + GroupedNumber(holder.recordCount) + ", but " +
                  GroupedNumber(read.dataLines) + " data records were read";
        return false;
      }
      read.countedToEnd = true;
      return true;
    case SRecordKind::kEnd:
      read.sawEnd = true;  // reading goes on: lines after the end record are still read
      return true;
    case SRecordKind::kHeader:
      return true;
  }
  return true;
}

void WriteChunkRecords(TextWriter& out, const ChunkHeader* chunk) {
  const std::uint32_t length = chunk->GetLength();
  for (std::uint32_t offset = 0; offset < length;) {
    const std::uint32_t count = std::min(length - offset, kSRecordBytesPerLine);
    char* line = out.Room(kSRecordLineBuffer);
    out.Commit(FormatS3Line(chunk->GetAddress() + offset, chunk->GetData() + offset, count, line));
    offset += count;
  }
}

}  // namespace

bool CProgramChunk::ReadSFormatFile(const char* path) {
  ReadResult result;
  return ReadSFormatFile(path, result);
}

bool CProgramChunk::ReadSFormatFile(const char* path, ReadResult& result) {
  InputFile file;
  if (!OpenForRead(file, path, ProgramFormat::kSRecords, result)) return false;
  std::string problem;
  try {
    RecordCollector records(*this, kLine);
    records.ExpectBytes(file.Size() / 2);
    LineReader lines(file);
    SRecordRead read;
    for (;;) {
      const LineReader::Status status = lines.Next();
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
    result.possiblyTruncated = !read.sawEnd && !read.countedToEnd;
    return records.Finish(path, result);
  } catch (const std::bad_alloc&) {
    result.reason = FileReason(path, "out of memory");
    return false;
  }
}

bool CProgramChunk::WriteSFormatFile(const char* path) {
  WriteResult result;
  return WriteSFormatFile(path, result);
}

bool CProgramChunk::WriteSFormatFile(const char* path, WriteResult& result) {
  return WriteWholeFile(path, result, [this](OutputFile& file) {
    TextWriter out(file);
    for (const ChunkHeader* chunk = GetFirstChunk(); chunk != nullptr; chunk = GetNextChunk(chunk)) {
      WriteChunkRecords(out, chunk);
    }
    out.Append(kSRecordEndLine);
  });
}

}  // namespace brenvale
