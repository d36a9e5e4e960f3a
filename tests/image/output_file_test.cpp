// Writers never destroy: a failed or interrupted write leaves the old target as it was and no
// temporary, and targets that are not writable regular files are refused before anything is
// written. A replaced file keeps its mode, and its owner and group where the writer may give them.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "image/file_result.h"
#include "image/image_file.h"
#include "image/output_file.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

constexpr ProgramFormat kWritten[] = {ProgramFormat::kRecordFormat, ProgramFormat::kSRecords,
                                      ProgramFormat::kIntelHex};

void FillImage(CProgramChunk& image, std::uint32_t bytes) {
  std::vector<std::uint8_t> data(bytes, 0x5A);
  ASSERT_TRUE(image.Write(0x1000, bytes, data.data()));
}

// Lets a file grow to `limit` bytes at most while alive; a write beyond fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = m_saved;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    signal(SIGXFSZ, m_oldHandler);
  }

 private:
  rlimit m_saved{};
  sighandler_t m_oldHandler;
};

// The user and group that own nothing, for files given away and privileges dropped.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

TEST(Writers, FailingWriteLeavesTheOldTargetAndNoTemporary) {
  CProgramChunk image;
  FillImage(image, 1 << 20);
  for (ProgramFormat format : kWritten) {
    TempFolder folder;
    const std::string target = folder.File("target");
    WriteFile(target, "old contents");
    WriteResult result;
    {
      FileSizeLimit limit(64 * 1024);
      result = WriteImageFile(image, target.c_str(), format);
    }
    EXPECT_FALSE(result.ok) << FormatName(format);
    EXPECT_NE(result.reason.find("file too large"), std::string::npos) << result.reason;
    EXPECT_EQ(ReadFile(target), "old contents");
    EXPECT_EQ(folder.EntryCount(), 1);
  }
}

TEST(Writers, RefuseTargetsThatAreNotWritableRegularFiles) {
  TempFolder folder;
  CProgramChunk image;
  FillImage(image, 64);
  const std::string directory = folder.File("dir");
  std::filesystem::create_directory(directory);
  const std::string readOnly = folder.File("ro.srec");
  WriteFile(readOnly, "keep");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string problem;
  };
  for (const Case& c : {Case{directory, "is a directory"}, Case{readOnly, "is read-only"},
                        Case{fifo, "is not a regular file"}, Case{"/dev/null", "is not a regular file"},
                        Case{folder.File("no/such/folder.hex"), "no such folder"}}) {
    for (ProgramFormat format : kWritten) {
      const WriteResult result = WriteImageFile(image, c.path.c_str(), format);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.reason, c.path + ": " + c.problem);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_EQ(ReadFile(readOnly), "keep");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// A successful write replaces the target and keeps its permissions.
TEST(Writers, ReplaceTheTargetKeepingItsMode) {
  TempFolder folder;
  CProgramChunk image;
  FillImage(image, 64);
  const std::string target = folder.File("t.bin");
  WriteFile(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(image.WriteProgramFile(target.c_str()));
  CProgramChunk read;
  ASSERT_TRUE(read.ReadProgramFile(target.c_str()));
  EXPECT_EQ(Snapshot(read), Snapshot(image));
  struct stat status {};
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// A symbolic link to a regular file is written through: the file it names is replaced and the
// link stays. A link to nothing is refused: writing would either replace the link with a regular
// file or create a file wherever it points.
TEST(Writers, FollowLinksToFilesAndRefuseLinksToNothing) {
  TempFolder folder;
  CProgramChunk image;
  FillImage(image, 64);
  const std::string file = folder.File("real.bin");
  WriteFile(file, "old");
  const std::string toFile = folder.File("to-file.bin");
  ASSERT_EQ(symlink("real.bin", toFile.c_str()), 0);
  ASSERT_TRUE(image.WriteProgramFile(toFile.c_str()));
  EXPECT_TRUE(std::filesystem::is_symlink(toFile));
  CProgramChunk read;
  ASSERT_TRUE(read.ReadProgramFile(file.c_str()));
  EXPECT_EQ(Snapshot(read), Snapshot(image));

  struct Case {
    const char* link;
    const char* pointsTo;
    std::string problem;
  };
  const Case cases[] = {
      {"dangling.bin", "missing.bin", "is a symbolic link to 'missing.bin', which does not exist"},
      {"into-nothing.bin", "no/such/folder.bin",
       "is a symbolic link to 'no/such/folder.bin', which does not exist"},
      {"loop.bin", "loop.bin", "too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    const std::string link = folder.File(c.link);
    ASSERT_EQ(symlink(c.pointsTo, link.c_str()), 0);
    for (ProgramFormat format : kWritten) {
      const WriteResult result = WriteImageFile(image, link.c_str(), format);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.reason, link + ": " + c.problem);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.link;
  }
  // Nothing was created where the links point, and no temporary is left.
  EXPECT_EQ(folder.EntryCount(), 5);
}

// Root gives the new file the replaced one's owner and group, with the set-ID bits.
TEST(Writers, KeepTheOwnerAndGroupAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  TempFolder folder;
  CProgramChunk image;
  FillImage(image, 64);
  for (ProgramFormat format : kWritten) {
    const std::string target = folder.File("owned");
    WriteFile(target, "old");
    ASSERT_EQ(chown(target.c_str(), kNobody, kNoGroup), 0);
    ASSERT_EQ(chmod(target.c_str(), 06751), 0);
    const WriteResult result = WriteImageFile(image, target.c_str(), format);
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
    const struct stat status = StatusOf(target);
    EXPECT_EQ(status.st_uid, kNobody) << FormatName(format);
    EXPECT_EQ(status.st_gid, kNoGroup);
    EXPECT_EQ(status.st_mode & 07777, 06751u);
    EXPECT_GT(status.st_size, 64);
  }
}

// A user who may not give the file away writes it anyway: one warning names the owner and group
// that could not be kept, and the set-ID bits, which would now belong to someone else, are gone.
TEST(WritersDeathTest, SayWhichOwnershipCouldNotBeKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file owned by another user";
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder folder;
  ASSERT_EQ(chmod(folder.Path().c_str(), 0777), 0);
  const std::string target = folder.File("shared.hex");
  WriteFile(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 06666), 0);  // owned by root, writable by all
  const auto writeAsNobody = [&] {
    if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) std::_Exit(3);
    CProgramChunk image;
    FillImage(image, 64);
    const WriteResult result = WriteImageFile(image, target.c_str(), ProgramFormat::kIntelHex);
    for (const std::string& warning : result.warnings) std::cerr << warning << "\n";
    std::_Exit(result.ok && result.warnings.size() == 1 ? 0 : 1);
  };
  EXPECT_EXIT(writeAsNobody(), testing::ExitedWithCode(0),
              "^[^\n]*shared.hex: could not keep the owner root \\(and the set-user-ID bit\\) and "
              "group root \\(and the set-group-ID bit\\) \\(permission denied\\); the new file "
              "belongs to [^\n]+\n$");
  const struct stat status = StatusOf(target);
  EXPECT_EQ(status.st_uid, kNobody);
  EXPECT_EQ(status.st_gid, kNoGroup);
  EXPECT_EQ(status.st_mode & 07777, 0666u);
  EXPECT_NE(ReadFile(target), "old");
}

// A signal in the middle of a write ends the process with the status given, and the handler
// removes the temporary first; the old target stays as it was.
TEST(WritersDeathTest, InterruptRemovesTheTemporary) {
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TempFolder folder;
    const std::string target = folder.File("target.srec");
    WriteFile(target, "old contents");
    const auto writeThenSignal = [&] {
      std::signal(signal, SIG_DFL);  // as in a program started from a terminal, even under nohup
      RemoveTemporariesOnInterrupt("stopped by a signal\n", 4);
      WriteResult result;
      WriteWholeFile(target.c_str(), result, [&](OutputFile& file) {
        file.Write("new contents", 12);
        if (folder.EntryCount() != 2) std::_Exit(99);  // no temporary: the test would prove nothing
        raise(signal);
      });
      std::_Exit(98);  // the handler did not end the process
    };
    EXPECT_EXIT(writeThenSignal(), testing::ExitedWithCode(4), "^stopped by a signal\n$")
        << strsignal(signal);
    EXPECT_EQ(ReadFile(target), "old contents") << strsignal(signal);
    EXPECT_EQ(folder.EntryCount(), 1) << strsignal(signal);
  }
}

// A signal that was ignored when the program started (nohup, a background job) stays ignored.
TEST(WritersDeathTest, InterruptKeepsSignalsIgnoredFromTheStart) {
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder folder;
  const std::string target = folder.File("target.srec");
  const auto writeThroughHangUp = [&] {
    signal(SIGHUP, SIG_IGN);
    RemoveTemporariesOnInterrupt("stopped by a signal\n", 4);
    WriteResult result;
    WriteWholeFile(target.c_str(), result, [](OutputFile& file) {
      raise(SIGHUP);
      file.Write("written", 7);
    });
    std::_Exit(result.ok ? 0 : 1);
  };
  EXPECT_EXIT(writeThroughHangUp(), testing::ExitedWithCode(0), "^$");
  EXPECT_EQ(ReadFile(target), "written");
}

}  // namespace
