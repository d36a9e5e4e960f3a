// Raw binary program files: the file's bytes, the first at a base address the user gives.
#include <new>

#include "image/chunk_list.h"
#include "image/file_result.h"
#include "image/input_file.h"
#include "image/reason_text.h"
#include "image/record_collector.h"

namespace brenvale {

bool CProgramChunk::ReadRawBinaryFile(const char* path, std::uint32_t baseAddress,
                                      ReadResult& result) {
  InputFile file;
  if (!OpenForRead(file, path, ProgramFormat::kRawBinary, result)) return false;
  const std::uint64_t size = file.Size();
  // The size is checked against 32 bits before the cast, so a file of 2^32 bytes or more is
  // refused, not cut down; Fits then decides whether the bytes from baseAddress stay below the top
  // of the address space.
  if (size > 0xFFFFFFFFu || !RecordCollector::Fits(baseAddress, static_cast<std::uint32_t>(size))) {
    result.reason = FileReason(path, GroupedNumber(size) + " bytes from " +
                                         HexAddressText(baseAddress) +
                                         " run past the top of the 32-bit address space");
    return false;
  }
  try {
    RecordCollector records(*this, "offset");
    const auto length = static_cast<std::uint32_t>(size);
    // An empty file adds no record, so dataRecords stays 0 and Finish sees nothing to merge.
    if (length != 0) {
      std::uint8_t* bytes = records.Add(baseAddress, length, 0);
      const std::int64_t got = file.Read(bytes, length);
      // A short count with no error means the file shrank after its size was taken; Withdraw
      // undoes the Add, so the list keeps no bytes that were never read.
      if (got != static_cast<std::int64_t>(length)) {
        records.Withdraw();
        result.reason = FileReason(path, got < 0 ? "read error: " + ErrnoText(file.Error())
                                                 : std::string("file shrank while being read"));
        return false;
      }
      result.dataRecords = 1;
    }
    return records.Finish(path, result);
  } catch (const std::bad_alloc&) {
    result.reason = FileReason(path, "out of memory");
    return false;
  }
}

}  // namespace brenvale
