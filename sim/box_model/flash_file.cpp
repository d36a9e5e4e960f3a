#include "sim/box_model/flash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/box_model/box_model.h"

namespace brenvale::sim {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

// Closes the descriptor when it goes out of scope.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string NotRegularText(const std::string& path, const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "'" + path + "' is a directory";
  return "'" + path + "' is not a regular file";
}

std::string TooLargeText(const std::string& path) {
  return "'" + path + "' is larger than the flash (" + std::to_string(kFlashSize) + " bytes)";
}

// Reads the whole file, but never more than one byte past the flash's size (a file that grows
// while it is read is caught by that byte).
bool ReadAtMostFlash(int fd, const std::string& path, std::vector<std::uint8_t>& bytes,
                     std::string& error) {
  bytes.assign(kFlashSize + 1, 0);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read '" + path + "': " + ErrnoText(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kFlashSize) {
    error = TooLargeText(path);
    return false;
  }
  bytes.resize(got);
  return true;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadFlashFile(const std::string& path,
                                                       std::string& error) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) {
    error = "cannot open '" + path + "': " + ErrnoText(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    error = "cannot read '" + path + "': " + ErrnoText(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = NotRegularText(path, info);
    return std::nullopt;
  }
  if (info.st_size > static_cast<off_t>(kFlashSize)) {
    error = TooLargeText(path);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadAtMostFlash(file.fd, path, bytes, error)) return std::nullopt;
  return bytes;
}

void OverlayFlash(const std::vector<std::uint8_t>& image, std::vector<std::uint8_t>& flash) {
  std::copy_n(image.begin(), std::min(image.size(), flash.size()), flash.begin());
}

std::string WhyFlashFileUnwritable(const std::string& path) {
  if (path.empty()) return "needs a file name";
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    // A FIFO or a device could hold the writer or swallow the flash.
    if (!S_ISREG(info.st_mode)) return NotRegularText(path, info);
    if (::access(path.c_str(), W_OK) != 0) {
      return "cannot write '" + path + "': " + ErrnoText(errno);
    }
    return {};
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot create '" + path + "': " + ErrnoText(errno);
  }
  return {};
}

bool WriteFlashFile(const std::string& path, const std::vector<std::uint8_t>& flash,
                    FlashWrite mode, std::string& error) {
  // O_NONBLOCK: a FIFO put there since the check makes the open fail instead of wait.
  const int how = mode == FlashWrite::kCreateOnly ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
  const FileDescriptor file{::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | how, 0666)};
  if (file.fd < 0) {
    if (mode == FlashWrite::kCreateOnly && errno == EEXIST) return true;  // left as it is
    error = "cannot write '" + path + "': " + ErrnoText(errno);
    return false;
  }
  if (!WriteAll(file.fd, flash)) {
    error = "cannot write '" + path + "': " + ErrnoText(errno);
    return false;
  }
  return true;
}

}  // namespace brenvale::sim
