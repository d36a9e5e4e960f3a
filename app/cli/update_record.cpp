#include "app/cli/update_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/printable_text.h"
#include "platform/sha256.h"

namespace brenvale {

namespace {

std::string IsoTime(std::time_t when) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string Field(const char* name, const std::string& value) {
  return std::string("\"") + name + "\": " + JsonString(value);
}

std::string Field(const char* name, std::uint64_t value) {
  return std::string("\"") + name + "\": " + std::to_string(value);
}

}  // namespace

std::string ImageSha256(const CProgramChunk& image) {
  Sha256 sha;
  for (const ChunkHeader* chunk = image.GetFirstChunk(); chunk != nullptr;
       chunk = image.GetNextChunk(chunk)) {
    sha.Add(chunk->GetData(), chunk->GetLength());
  }
  return sha.FinishHex();
}

std::string UpdateRecordLine(const UpdateRecord& record, const std::string& host) {
  std::string line = "{";
  line += Field("schema", kUpdateRecordSchema) + ", ";
  line += Field("time", IsoTime(record.started)) + ", ";
  line += Field("host", host) + ", ";
  line += Field("transport", record.transport) + ", ";
  line += Field("box", record.box) + ", ";
  line += Field("version_before", record.versionBefore) + ", ";
  line += Field("version_after", record.versionAfter) + ", ";
  line += "\"image\": {" + Field("file", record.imageFile) + ", " +
          Field("format", record.imageFormat) + ", " + Field("sha256", record.imageSha256) + "}, ";
  line += Field("bytes", record.bytes) + ", ";
  line += Field("pages", record.pages) + ", ";
  line += Field("duration_ms", record.durationMs) + ", ";
  line += Field("result", record.result) + ", ";
  line += Field("message", record.message) + ", ";
  line += Field("cause", record.cause);
  return line + "}\n";
}

UpdateRecordFile::~UpdateRecordFile() {
  if (m_fd >= 0) close(m_fd);
}

bool UpdateRecordFile::Open(const std::string& path, std::string& problem) {
  // O_NONBLOCK: a FIFO without a reader would hold the open for ever; it fails at once instead
  // (ENXIO), and one with a reader is refused below like every file that is not regular. Writes
  // to a regular file do not heed the flag.
  m_fd = open(path.c_str(),
              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_DSYNC | O_NOCTTY | O_NONBLOCK, 0644);
  if (m_fd < 0) {
    problem = PrintableText(path) + ": " +
              (errno == ENXIO ? "not a regular file" : std::strerror(errno));
    return false;
  }
  struct stat status {};
  if (fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = PrintableText(path) + ": not a regular file";
    close(m_fd);
    m_fd = -1;
    return false;
  }
  return true;
}

bool UpdateRecordFile::Append(const UpdateRecord& record, std::string& problem) {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  const std::string line = UpdateRecordLine(record, host);
  // One write: with O_APPEND the kernel places it whole at the end, between other writers' lines.
  const ssize_t written = write(m_fd, line.data(), line.size());
  if (written == static_cast<ssize_t>(line.size())) return true;
  problem = written < 0 ? std::strerror(errno) : "the line was cut short (disk full?)";
  return false;
}

}  // namespace brenvale
