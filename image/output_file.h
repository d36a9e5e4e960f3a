// A program file being written: the bytes go to a temporary file beside the target, which
// replaces the target only once it is complete and on disk. A failed write removes the temporary
// and leaves the target as it was; a target that is not a regular file (a device, a directory, a
// FIFO) or that is read-only is refused before anything is written.
#pragma once

#include <cstdio>
#include <string>

#include "image/file_result.h"
#include "image/reason_text.h"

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

// Writes one whole file at path: writeBody(file) fills it, then it is committed. result says
// why it failed (the file named) and the target stays as it was.
template <typename WriteBody>
bool WriteWholeFile(const char* path, WriteResult& result, WriteBody&& writeBody) {
  result = {};
  OutputFile file;
  std::string problem;
  if (file.Open(path, problem)) {
    writeBody(file);
    result.ok = file.Commit(problem);
  }
  if (!result.ok) result.reason = FileReason(path, problem);
  return result.ok;
}

}  // namespace brenvale
