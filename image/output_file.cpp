#include "image/output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "image/reason_text.h"

namespace brenvale {

// A temporary that a signal handler may have to remove. The slots are read by the handler
// without locks, so each goes through states that are changed only by compare-and-swap: the
// writing thread claims a free slot, copies the path in and arms it; the handler takes each
// armed slot for itself before it unlinks the path, so no thread refills a slot under it. A slot
// the handler took is never given back: the process is ending.
struct TemporarySlot {
  enum State : int { kFree, kFilling, kArmed, kTakenByHandler };
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

constexpr std::size_t kStreamBuffer = 1 << 20;
constexpr int kInterruptSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Room for the outputs one process writes at a time; a temporary beyond them is still removed
// on every other path, only not by the signal handler.
TemporarySlot g_temporaries[8];

// What the signal handler writes and exits with, set before it is installed.
const char* g_interruptMessage = "";
std::size_t g_interruptMessageLength = 0;
int g_interruptStatus = 1;

TemporarySlot* ArmSlot(const std::string& temporary) {
  if (temporary.size() >= PATH_MAX) return nullptr;
  for (TemporarySlot& slot : g_temporaries) {
    int free = TemporarySlot::kFree;
    if (!slot.state.compare_exchange_strong(free, TemporarySlot::kFilling)) continue;
    std::memcpy(slot.path, temporary.c_str(), temporary.size() + 1);
    slot.state.store(TemporarySlot::kArmed);
    return &slot;
  }
  return nullptr;
}

// Gives the slot back, unless the handler has taken it.
void DisarmSlot(TemporarySlot* slot) {
  if (slot == nullptr) return;
  int armed = TemporarySlot::kArmed;
  slot->state.compare_exchange_strong(armed, TemporarySlot::kFree);
}

// Async-signal-safe calls only: atomics that are lock-free, unlink, write and _exit. The
// handler never returns, so whatever the interrupted code was doing is not resumed.
void RemoveTemporariesAndExit(int) {
  for (TemporarySlot& slot : g_temporaries) {
    int armed = TemporarySlot::kArmed;
    if (slot.state.compare_exchange_strong(armed, TemporarySlot::kTakenByHandler)) {
      unlink(slot.path);
    }
  }
  [[maybe_unused]] const ssize_t written =
      write(STDERR_FILENO, g_interruptMessage, g_interruptMessageLength);
  _exit(g_interruptStatus);
}

sigset_t InterruptSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptSignals) sigaddset(&set, signal);
  return set;
}

// Holds the interrupt signals off in this thread while a temporary and its slot change
// together (created and armed, renamed or removed and disarmed), so that the handler never
// meets a temporary that its slot does not name yet or a slot whose temporary is already the
// target. A signal that arrives meanwhile is handled when they are let through again.
class InterruptSignalsHeld {
 public:
  InterruptSignalsHeld() {
    const sigset_t set = InterruptSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &m_saved);
  }
  ~InterruptSignalsHeld() { pthread_sigmask(SIG_SETMASK, &m_saved, nullptr); }
  InterruptSignalsHeld(const InterruptSignalsHeld&) = delete;
  InterruptSignalsHeld& operator=(const InterruptSignalsHeld&) = delete;

 private:
  sigset_t m_saved{};
};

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

// A link to nothing would be replaced by a regular file, or would create a file wherever it
// points: neither is what the user asked for, so it is refused.
bool IsDanglingLink(const char* path, std::string& problem) {
  struct stat status {};
  if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return false;
  char linked[PATH_MAX];
  const ssize_t length = readlink(path, linked, sizeof linked - 1);
  problem = length > 0 ? "is a symbolic link to '" + std::string(linked, static_cast<std::size_t>(length)) +
                             "', which does not exist"
                       : "is a symbolic link to a file that does not exist";
  return true;
}

// A target that exists must be a writable regular file; one that does not is created. A
// symbolic link is followed, so that the file it names is replaced and the link kept.
bool CheckTarget(const char* path, OutputTarget& target, std::string& problem) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    if (errno != ENOENT) {
      problem = ErrnoText(errno);
      return false;
    }
    if (IsDanglingLink(path, problem)) return false;
    target = {.path = path, .mode = static_cast<mode_t>(0666 & ~CurrentUmask())};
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
  target = {.path = realpath(path, resolved) != nullptr ? resolved : path,
            .mode = static_cast<mode_t>(status.st_mode & 07777),
            .exists = true,
            .owner = status.st_uid,
            .group = status.st_gid};
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string UserName(uid_t user) {
  passwd entry {};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

std::string GroupName(gid_t group) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[1024];
  if (getgrgid_r(group, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(group);
}

// The temporary belongs to this process's user (and group, or the folder's where the folder
// says so); it takes the replaced file's owner and group where this process may give them: root
// may give any, another user only a group it belongs to. What cannot be kept is said in one
// warning. A set-user-ID or set-group-ID bit is kept only with its owner or group, so the new
// file never carries someone else's bit. Returns the mode for the new file.
mode_t TakeOwnerAndGroup(int fd, const OutputTarget& target, std::vector<std::string>& warnings) {
  mode_t mode = target.mode;
  struct stat created {};
  if (!target.exists || fstat(fd, &created) != 0) return mode;
  if (created.st_uid == target.owner && created.st_gid == target.group) return mode;
  if (fchown(fd, target.owner, target.group) == 0) return mode;
  const int error = errno;  // the failed call changed nothing
  // Without the owner, the group may still be given.
  if (created.st_gid != target.group && fchown(fd, static_cast<uid_t>(-1), target.group) == 0) {
    created.st_gid = target.group;
  }
  std::string lost;
  if (created.st_uid != target.owner) {
    lost = "owner " + UserName(target.owner);
    if ((mode & S_ISUID) != 0) lost += " (and the set-user-ID bit)";
    mode &= ~S_ISUID;
  }
  if (created.st_gid != target.group) {
    lost += (lost.empty() ? "group " : " and group ") + GroupName(target.group);
    if ((mode & S_ISGID) != 0) lost += " (and the set-group-ID bit)";
    mode &= ~S_ISGID;
  }
  if (!lost.empty()) {
    warnings.push_back("could not keep the " + lost + " (" + ErrnoText(error) +
                       "); the new file belongs to " + UserName(created.st_uid) + ":" +
                       GroupName(created.st_gid));
  }
  return mode;
}

// The rename changed the folder: until the folder is synced, a power cut may bring the old
// file back under the name. A file system that cannot sync a folder (EINVAL) keeps nothing
// back to sync.
int SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  close(fd);
  return error;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (m_stream != nullptr) std::fclose(m_stream);
  m_stream = nullptr;
  if (m_temporary.empty()) return;
  const InterruptSignalsHeld held;
  unlink(m_temporary.c_str());
  DisarmSlot(m_slot);
  m_slot = nullptr;
  m_temporary.clear();
}

bool OutputFile::CreateTemporary(std::string& problem) {
  std::string temporary = FolderOf(m_target.path) + "/." + NameOf(m_target.path) + ".XXXXXX";
  int fd = -1;
  {
    const InterruptSignalsHeld held;
    fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
      problem = errno == ENOENT ? "no such folder" : ErrnoText(errno);
      return false;
    }
    m_temporary = std::move(temporary);
    m_slot = ArmSlot(m_temporary);
  }
  const mode_t mode = TakeOwnerAndGroup(fd, m_target, m_warnings);
  // The mode after the owner: a change of owner clears the set-ID bits.
  if (fchmod(fd, mode) != 0 || (m_stream = fdopen(fd, "wb")) == nullptr) {
    problem = ErrnoText(errno);
    if (m_stream == nullptr) close(fd);
    Discard();
    return false;
  }
  return true;
}

bool OutputFile::Open(const char* path, std::string& problem) {
  if (path == nullptr || *path == '\0') {
    problem = "no file name given";
    return false;
  }
  if (!CheckTarget(path, m_target, problem) || !CreateTemporary(problem)) return false;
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
  if (error == 0) {
    const InterruptSignalsHeld held;
    if (rename(m_temporary.c_str(), m_target.path.c_str()) == 0) {
      DisarmSlot(m_slot);
      m_slot = nullptr;
      m_temporary.clear();
    } else {
      error = errno;
    }
  }
  if (error != 0) {
    problem = ErrnoText(error);
    Discard();
    return false;
  }
  if (const int syncError = SyncFolder(FolderOf(m_target.path)); syncError != 0) {
    m_warnings.push_back("the new name may not survive a power cut: cannot sync its folder (" +
                         ErrnoText(syncError) + ")");
  }
  return true;
}

void RemoveTemporariesOnInterrupt(const char* message, int exitStatus) {
  g_interruptMessage = message;
  g_interruptMessageLength = std::strlen(message);
  g_interruptStatus = exitStatus;
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndExit;
  action.sa_mask = InterruptSignalSet();  // one handler at a time
  for (int signal : kInterruptSignals) {
    // A signal ignored from the start (nohup, a background job) stays ignored.
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace brenvale
