#include "image/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "image/reason_text.h"

namespace brenvale {
namespace {

constexpr std::size_t kStreamBuffer = 1 << 20;

// The process's file-creation mask, read without changing it (umask() would, for a moment, for
// every thread).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Umask:") {
      std::string value;
      status >> value;
      return static_cast<mode_t>(std::strtoul(value.c_str(), nullptr, 8));
    }
  }
  return 022;
}

// A target that exists must be a writable regular file; one that does not is created. A
// symbolic link is followed, so that the file it names is replaced and the link kept.
bool CheckTarget(const char* path, std::string& target, mode_t& mode, std::string& problem) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    if (errno != ENOENT) {
      problem = ErrnoText(errno);
      return false;
    }
    target = path;
    mode = 0666 & ~CurrentUmask();
    return true;
  }
  if (S_ISDIR(status.st_mode)) {
    problem = ErrnoText(EISDIR);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    problem = "is not a regular file";
    return false;
  }
  if ((status.st_mode & 0222) == 0 || access(path, W_OK) != 0) {
    problem = "is read-only";
    return false;
  }
  char resolved[PATH_MAX];
  target = realpath(path, resolved) != nullptr ? resolved : path;
  mode = status.st_mode & 07777;
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (m_stream != nullptr) std::fclose(m_stream);
  m_stream = nullptr;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
  m_temporary.clear();
}

bool OutputFile::Open(const char* path, std::string& problem) {
  if (path == nullptr || *path == '\0') {
    problem = "no file name given";
    return false;
  }
  mode_t mode = 0;
  if (!CheckTarget(path, m_target, mode, problem)) return false;
  const std::size_t slash = m_target.rfind('/');
  const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
  std::string temporary = FolderOf(m_target) + "/." + name + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    problem = errno == ENOENT ? "no such folder" : ErrnoText(errno);
    return false;
  }
  m_temporary = temporary;
  if (fchmod(fd, mode) != 0 || (m_stream = fdopen(fd, "wb")) == nullptr) {
    problem = ErrnoText(errno);
    if (m_stream == nullptr) close(fd);
    Discard();
    return false;
  }
  std::setvbuf(m_stream, nullptr, _IOFBF, kStreamBuffer);
  return true;
}

bool OutputFile::Write(const void* bytes, std::size_t count) {
  if (m_writeError != 0) return false;
  if (std::fwrite(bytes, 1, count, m_stream) == count) return true;
  m_writeError = errno != 0 ? errno : EIO;
  return false;
}

bool OutputFile::Commit(std::string& problem) {
  int error = m_writeError;
  if (error == 0 && std::fflush(m_stream) != 0) error = errno;
  if (error == 0 && fsync(fileno(m_stream)) != 0) error = errno;
  const int closed = std::fclose(m_stream);
  m_stream = nullptr;
  if (error == 0 && closed != 0) error = errno;
  if (error == 0 && rename(m_temporary.c_str(), m_target.c_str()) != 0) error = errno;
  if (error != 0) {
    problem = ErrnoText(error);
    Discard();
    return false;
  }
  m_temporary.clear();
  return true;
}

}  // namespace brenvale
