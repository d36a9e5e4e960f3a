// A program file being written: the bytes go to a temporary file beside the target, which
// replaces the target only once it is complete and on disk. A failed write removes the temporary
// and leaves the target as it was; a target that is not a regular file (a device, a directory, a
// FIFO) or that is read-only is refused before anything is written.
#pragma once

#include <cstdio>
#include <string>

namespace brenvale {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // removes the temporary unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks the target and creates the temporary; false with the problem.
  bool Open(const char* path, std::string& problem);
  std::FILE* Stream() const { return m_stream; }

  // Writes bytes; false (and the problem noted for Commit) when the write fails.
  bool Write(const void* bytes, std::size_t count);

  // Flushes, syncs and closes the temporary and renames it over the target; false with the
  // problem, the temporary removed.
  bool Commit(std::string& problem);

 private:
  void Discard();

  std::string m_target;
  std::string m_temporary;
  std::FILE* m_stream = nullptr;
  int m_writeError = 0;
};

}  // namespace brenvale
