/*
 * Opens a program file only after fstat shows a regular file within the size limit, then serves
 * reads from a 64 KiB buffer made on first need, or straight into the caller's memory for large
 * requests. OpenForRead joins this to a ReadResult, so every reader starts from a cleared result
 * that names its format.
 */
#include "image/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/reason_text.h"

namespace brenvale {

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

InputFile::~InputFile() {
  if (m_fd >= 0) close(m_fd);
}

bool InputFile::Open(const char* path, std::string& problem) {
  if (path == nullptr || *path == '\0') {
    problem = "no file name given";
    return false;
  }
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  m_fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (m_fd < 0) {
    problem = ErrnoText(errno);
    return false;
  }
  struct stat status {};
  // On this and the later failures m_fd stays open; the destructor closes it.
  if (fstat(m_fd, &status) != 0) {
    problem = ErrnoText(errno);
    return false;
  }
  // Linux opens a directory for reading; only the first read would fail.
  if (S_ISDIR(status.st_mode)) {
    problem = ErrnoText(EISDIR);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem = std::string("is not a regular file (") + KindOf(status.st_mode) + ")";
    return false;
  }
  m_size = static_cast<std::uint64_t>(status.st_size);
  // A 17 GiB file, for example, is refused here, above the 16 GiB limit, before any byte is read.
  if (m_size > kLargestProgramFile) {
    problem = "is " + GroupedNumber(m_size) + " bytes, larger than any program file for the box's "
              "32-bit address space (at most " + GroupedNumber(kLargestProgramFile) + ")";
    return false;
  }
  // Reads of a regular file never wait; blocking reads all the same, as every reader expects.
  fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
  return true;
}

std::int64_t InputFile::ReadFromFile(void* bytes, std::size_t count) {
  // Retries while a signal interrupts the call; any other error is kept for Error() and gives -1,
  // and 0 means end of file.
  for (;;) {
    const ssize_t got = read(m_fd, bytes, count);
    if (got >= 0) return got;
    if (errno != EINTR) {
      m_error = errno;
      return -1;
    }
  }
}

std::int64_t InputFile::Read(void* bytes, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    // Buffered bytes are served first, so the file's order is kept when small and large reads are
    // mixed.
    if (m_bufferBegin < m_bufferEnd) {
      const std::size_t take = std::min(count - done, m_bufferEnd - m_bufferBegin);
      std::memcpy(out + done, m_buffer.get() + m_bufferBegin, take);
      m_bufferBegin += take;
      done += take;
      continue;
    }
    // Large reads go straight into the caller's bytes; small ones through the buffer.
    const bool direct = count - done >= kBufferSize;
    if (!direct && !m_buffer) m_buffer = std::make_unique<std::uint8_t[]>(kBufferSize);
    const std::int64_t got = direct ? ReadFromFile(out + done, count - done)
                                    : ReadFromFile(m_buffer.get(), kBufferSize);
    if (got < 0) return -1;
    // End of file: the short count is returned, which may be 0.
    if (got == 0) break;
    if (direct) {
      done += static_cast<std::size_t>(got);
    } else {
      m_bufferBegin = 0;
      m_bufferEnd = static_cast<std::size_t>(got);
    }
  }
  return static_cast<std::int64_t>(done);
}

bool OpenForRead(InputFile& file, const char* path, ProgramFormat format, ReadResult& result) {
  result = {};
  result.format = format;
  std::string problem;
  if (!file.Open(path, problem)) {
    result.reason = FileReason(path, problem);
    return false;
  }
  return true;
}

}  // namespace brenvale
