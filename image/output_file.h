// A program file being written: the bytes go to a temporary file beside the target, which
// replaces the target only once it is complete and on disk, and the folder is synced after the
// rename so that the new name is on disk too. A failed write removes the temporary and leaves
// the target as it was; a target that is not a regular file (a device, a directory, a FIFO), that
// is read-only or that is a symbolic link to nothing is refused before anything is written. A
// symbolic link to a regular file is followed: the file it names is replaced, the link stays.
// The new file keeps the replaced one's mode, and its owner and group where this process may
// give them; a new target gets the mode the umask leaves of 0666.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/file_result.h"
#include "image/reason_text.h"

namespace brenvale {

struct TemporarySlot;

// What the output replaces: the file to rename over and what the new file takes from it.
struct OutputTarget {
  std::string path;       // a link resolved, so the temporary lies beside the file itself
  mode_t mode = 0;        // permission bits, with set-ID and sticky bits
  bool exists = false;    // false: a new file, owned by this process
  uid_t owner = 0;
  gid_t group = 0;
};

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

  // Flushes, syncs and closes the temporary, renames it over the target and syncs the folder;
  // false with the problem, the temporary removed.
  bool Commit(std::string& problem);

  // What the user should know about a write that succeeded: an owner that could not be kept, a
  // folder that could not be synced. Without the file's name.
  const std::vector<std::string>& Warnings() const { return m_warnings; }

 private:
  bool CreateTemporary(std::string& problem);
  void Discard();

  OutputTarget m_target;
  std::string m_temporary;
  TemporarySlot* m_slot = nullptr;  // where a signal handler finds the temporary
  std::FILE* m_stream = nullptr;
  int m_writeError = 0;
  std::vector<std::string> m_warnings;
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
  if (!result.ok) {
    result.reason = FileReason(path, problem);
    return false;
  }
  for (const std::string& warning : file.Warnings()) {
    result.warnings.push_back(FileReason(path, warning));
  }
  return true;
}

// Makes SIGHUP, SIGINT and SIGTERM remove the temporaries of the output files being written,
// write message to standard error and end the process with exitStatus: an interrupted program
// leaves no temporary behind. message must live as long as the process. For a program of one
// thread, or one whose other threads block these signals.
void RemoveTemporariesOnInterrupt(const char* message, int exitStatus);

}  // namespace brenvale
