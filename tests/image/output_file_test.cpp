// Writers never destroy: a failed write leaves the old target as it was, and targets that are
// not writable regular files are refused before anything is written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "image/file_result.h"
#include "image/image_file.h"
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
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

}  // namespace
