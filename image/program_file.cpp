// Program files in the record format: big-endian address and length, then the plain bytes.
#include <new>

#include "image/chunk_list.h"
#include "image/file_result.h"
#include "image/input_file.h"
#include "image/output_file.h"
#include "image/reason_text.h"
#include "image/record_collector.h"
#include "platform/big_endian.h"

namespace brenvale {
namespace {

constexpr char kOffset[] = "offset";
constexpr std::size_t kHeadBytes = 8;

std::string ReadErrorText(const InputFile& file) { return "read error: " + ErrnoText(file.Error()); }

// Reads the records into records; the problem and the offset of the record it lies in when a
// record is malformed. A length is checked against what is left of the file before any memory
// is taken for it.
bool ReadRecords(InputFile& file, RecordCollector& records, ReadResult& result,
                 std::string& problem, std::uint64_t& offset) {
  const std::uint64_t size = file.Size();
  for (offset = 0; offset < size;) {
    std::uint8_t head[kHeadBytes];
    const std::int64_t got = file.Read(head, sizeof head);
    if (got < 0) {
      problem = ReadErrorText(file);
      return false;
    }
    if (static_cast<std::size_t>(got) < sizeof head) {
      problem = "record head cut short (" + std::to_string(got) + " of 8 bytes)";
      return false;
    }
    const std::uint32_t address = ReadBigEndian32(head);
    const std::uint32_t length = ReadBigEndian32(head + 4);
    const std::uint64_t left = size - offset - sizeof head;
    if (length > left) {
      problem = "record of " + HexAddressText(length) + " bytes runs past the end of the file (" +
                GroupedNumber(left) + (left == 1 ? " byte left)" : " bytes left)");
      return false;
    }
    if (!RecordCollector::Fits(address, length)) {
      problem = "record of " + HexAddressText(length) + " bytes at " + HexAddressText(address) +
                " runs past the top of the 32-bit address space";
      return false;
    }
    std::uint8_t* bytes = records.Add(address, length, offset);
    if (length != 0 && file.Read(bytes, length) != static_cast<std::int64_t>(length)) {
      records.Withdraw();  // its bytes were not all read
      problem = file.Error() != 0 ? ReadErrorText(file) : "record cut short";
      return false;
    }
    if (length != 0) ++result.dataRecords;
    offset += sizeof head + length;
  }
  return true;
}

bool WriteRecords(const CProgramChunk& image, OutputFile& file) {
  for (const ChunkHeader* chunk = image.GetFirstChunk(); chunk != nullptr;
       chunk = image.GetNextChunk(chunk)) {
    std::uint8_t head[kHeadBytes];
    WriteBigEndian32(head, chunk->GetAddress());
    WriteBigEndian32(head + 4, chunk->GetLength());
    if (!file.Write(head, sizeof head) || !file.Write(chunk->GetData(), chunk->GetLength())) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool CProgramChunk::ReadProgramFile(const char* path) {
  ReadResult result;
  return ReadProgramFile(path, result);
}

bool CProgramChunk::ReadProgramFile(const char* path, ReadResult& result) {
  InputFile file;
  if (!OpenForRead(file, path, ProgramFormat::kRecordFormat, result)) return false;
  std::string problem;
  try {
    RecordCollector records(*this, kOffset);
    records.ExpectBytes(file.Size());
    std::uint64_t offset = 0;
    if (!ReadRecords(file, records, result, problem, offset)) {
      result.reason = PlaceReason(path, kOffset, offset, problem);
    }
    return records.Finish(path, result);
  } catch (const std::bad_alloc&) {
    result.reason = FileReason(path, "out of memory");
    return false;
  }
}

bool CProgramChunk::WriteProgramFile(const char* path) {
  WriteResult result;
  return WriteProgramFile(path, result);
}

bool CProgramChunk::WriteProgramFile(const char* path, WriteResult& result) {
  // A failed write stops WriteRecords; the commit reports it.
  return WriteWholeFile(path, result, [this](OutputFile& file) { WriteRecords(*this, file); });
}

}  // namespace brenvale
