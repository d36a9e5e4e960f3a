// What a program-file read or write reports beside its boolean result: why it failed and where,
// and what a user should know about a read that succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/program_format.h"

namespace brenvale {

struct ReadResult {
  bool ok = false;
  ProgramFormat format = ProgramFormat::kRecordFormat;
  // Why the read failed, with the file and the place: "fw.srec: line 34: checksum 0x5A,
  // expected 0xA5". Empty after a success.
  std::string reason;
  // A text file that ended without its end record: it reads, but may have been cut short.
  bool possiblyTruncated = false;
  // Things that did not stop the read, such as records that overlap with different data.
  std::vector<std::string> warnings;
  // Data records taken from the file (a record of 0 bytes counts).
  std::uint64_t dataRecords = 0;
};

struct WriteResult {
  bool ok = false;
  std::string reason;  // "out.hex: no space left on device"; empty after a success
  // Things a user should know about a write that succeeded, such as an owner that could not be
  // kept ("out.hex: could not keep the owner alice ...").
  std::vector<std::string> warnings;
};

}  // namespace brenvale
