// A file opened for reading by the program-file readers: says why it cannot be opened, knows its
// size, and buffers small reads so that many short records cost few system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "image/file_result.h"

namespace brenvale {

// The largest program file read: four times the box's 4 GiB address space, more than any of the
// formats needs to describe all of it once; a larger file is refused by its size, unread.
inline constexpr std::uint64_t kLargestProgramFile = std::uint64_t{4} << 32;

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens path, a regular file of at most kLargestProgramFile bytes; false with the problem
  // ("no such file", "is a directory", "permission denied", "is not a regular file (a FIFO)").
  // A FIFO or a device is refused before it is read, and without waiting for a writer: it may
  // never end (/dev/zero) or never begin.
  bool Open(const char* path, std::string& problem);

  std::uint64_t Size() const { return m_size; }

  // Reads up to count bytes (fewer only at the end of the file); the count read, or -1 on a read
  // error, whose errno Error() keeps.
  std::int64_t Read(void* bytes, std::size_t count);
  int Error() const { return m_error; }

 private:
  std::int64_t ReadFromFile(void* bytes, std::size_t count);

  static constexpr std::size_t kBufferSize = 1 << 16;
  int m_fd = -1;
  std::uint64_t m_size = 0;
  int m_error = 0;
  std::unique_ptr<std::uint8_t[]> m_buffer;
  std::size_t m_bufferBegin = 0;
  std::size_t m_bufferEnd = 0;
};

// The start of every reader: clears result, names the format it reads, and opens path into
// file. False, with the reason in result, when the file cannot be opened.
bool OpenForRead(InputFile& file, const char* path, ProgramFormat format, ReadResult& result);

}  // namespace brenvale
