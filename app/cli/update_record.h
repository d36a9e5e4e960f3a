// The record of every box an update touched: one JSON line per box, appended to a file that
// several stations, or several update processes, may share. Each line is written whole with
// one write(2) to a file opened with O_APPEND, so lines from different writers never interleave,
// and is on disk before the write returns (O_DSYNC).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "image/chunk_list.h"

namespace brenvale {

// The version of the record's layout; a reader checks it before it reads on.
inline constexpr int kUpdateRecordSchema = 1;

struct UpdateRecord {
  std::time_t started = 0;
  std::string transport;      // "d2xx", "winusb", "tcp"; empty when none was reached
  std::string box;            // its serial number, port or endpoint; empty when not known
  std::string versionBefore;  // "1.0.0.0"; empty when the box did not answer
  std::string versionAfter;   // empty unless the box answered after the write
  std::string imageFile;      // the program file's name; empty for the built-in image
  std::string imageFormat;    // "S-records", ...; "built-in" for the built-in image
  std::string imageSha256;    // of the image's bytes in address order, as they were written
  std::uint32_t bytes = 0;
  std::uint32_t pages = 0;
  std::uint32_t durationMs = 0;
  std::string result;   // "updated", "already current", "failed", "interrupted"
  std::string message;  // a failure's message (the first line the console prints)
  std::string cause;    // and its cause, when one is known
};

// The image's digest: SHA-256 of every chunk's bytes in address order (the fill bytes of the
// pages are not the image's and are left out).
std::string ImageSha256(const CProgramChunk& image);

// The record as one JSON line (with its newline): schema, time (UTC, ISO 8601), host and the
// fields above.
std::string UpdateRecordLine(const UpdateRecord& record, const std::string& host);

// A record file held open from before the box is touched, so that a file that cannot be written
// stops the run before anything else.
class UpdateRecordFile {
 public:
  UpdateRecordFile() = default;
  ~UpdateRecordFile();
  UpdateRecordFile(const UpdateRecordFile&) = delete;
  UpdateRecordFile& operator=(const UpdateRecordFile&) = delete;

  // Opens path for appending (created with mode 0644 when missing); false with the problem.
  bool Open(const std::string& path, std::string& problem);
  bool IsOpen() const { return m_fd >= 0; }
  // Appends the record as one line; false with the problem.
  bool Append(const UpdateRecord& record, std::string& problem);

 private:
  int m_fd = -1;
};

}  // namespace brenvale
