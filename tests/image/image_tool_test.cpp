#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "firmware/builtin.h"
#include "platform/config.h"
#include "platform/deadline.h"
#include "platform/wait.h"
#include "tests/support/cli_process.h"
#include "tests/image/chunk_snapshot.h"
#include "tools/image_tool/image_tool.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

namespace tool = brenvale::image_tool;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunTool(std::vector<const char*> args,
            std::optional<std::span<const std::uint8_t>> builtin = std::nullopt) {
  std::ostringstream out, err;
  const int status = tool::Run(args, builtin, out, err);
  return {status, out.str(), err.str()};
}

std::span<const std::uint8_t> Builtin() { return brenvale::firmware::ImageContainer(); }

const std::string kPlainImage = std::string(BRENVALE_FIRMWARE_DIR) + "/tethra_monitor.bin";

TEST(ImageTool, ShowsTheBuiltinImageDescrambled) {
  const Outcome shown = RunTool({"show", "--builtin"}, Builtin());
  EXPECT_EQ(shown.status, tool::kExitOk);
  EXPECT_NE(shown.out.find("    1  0x00000000  0x00000100  256\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("    2  0x00002000  0x000101D8  57816\n"), std::string::npos);
  EXPECT_NE(shown.out.find("total  2 chunks, 58072 bytes"), std::string::npos);
  EXPECT_NE(shown.out.find("0x4C4B2001"), std::string::npos);
}

// Packing the committed plain image gives exactly the container the build embedded.
TEST(ImageTool, PackMakesTheBuiltinContainer) {
  TempFolder folder;
  const std::string container = folder.File("image.container");
  ASSERT_EQ(RunTool({"pack", kPlainImage.c_str(), container.c_str()}).status, tool::kExitOk);
  const std::vector<std::uint8_t> packed = ReadFileBytes(container);
  const auto builtin = Builtin();
  EXPECT_EQ(packed, std::vector<std::uint8_t>(builtin.begin(), builtin.end()));
}

TEST(ImageTool, ConvertsAndShowsSRecordFiles) {
  TempFolder folder;
  const std::string srec = folder.File("image.mot");
  ASSERT_EQ(RunTool({"convert", kPlainImage.c_str(), srec.c_str()}).status, tool::kExitOk);
  const Outcome shown = RunTool({"show", srec.c_str()});
  EXPECT_EQ(shown.status, tool::kExitOk);
  EXPECT_NE(shown.out.find("total  2 chunks, 58072 bytes"), std::string::npos) << shown.out;
}

// convert writes the format its output's name or --to names, and the reader takes it back.
TEST(ImageTool, ConvertChoosesTheOutputFormat) {
  TempFolder folder;
  struct Case {
    std::string output;
    std::vector<const char*> extra;
    std::string firstLine;  // how the written file begins
    const char* shownAs;
  };
  const Case cases[] = {
      {folder.File("a.hex"), {}, ":20000000", "(Intel HEX)"},
      {folder.File("a.S19"), {}, "S3", "(S-records)"},
      {folder.File("a.prg"), {}, std::string(4, '\0'), "(record format)"},
      {folder.File("a.out"), {"--to", "ihex"}, ":", "(Intel HEX)"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> args = {"convert", kPlainImage.c_str(), c.output.c_str()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(RunTool(args).status, tool::kExitOk) << c.output;
    EXPECT_EQ(ReadFile(c.output).rfind(c.firstLine, 0), 0u) << c.output;
    std::vector<const char*> show = {"show", c.output.c_str()};
    if (!c.extra.empty()) show.insert(show.end(), {"--from", "hex"});
    const Outcome shown = RunTool(show);
    EXPECT_NE(shown.out.find(c.shownAs), std::string::npos) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("total  2 chunks, 58072 bytes"), std::string::npos) << c.output;
  }
  const std::string unknown = folder.File("a.xyz");
  const Outcome refused = RunTool({"convert", kPlainImage.c_str(), unknown.c_str()});
  EXPECT_EQ(refused.status, tool::kExitUsage);
  EXPECT_NE(refused.err.find("cannot tell which format"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(unknown));
}

// An input without data is an error and writes nothing; the reason goes to standard error.
TEST(ImageTool, NothingSilentlyWrong) {
  TempFolder folder;
  const std::string empty = folder.File("empty.srec");
  WriteFile(empty, "S9030000FC\n");
  const std::string out = folder.File("out.bin");
  for (const char* command : {"pack", "convert"}) {
    const Outcome outcome = RunTool({command, empty.c_str(), out.c_str()});
    EXPECT_EQ(outcome.status, tool::kExitFailure);
    EXPECT_EQ(outcome.err, "brenvale-image: cannot read " + empty + ": no data records\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // A file cut short before its end record reads, with a warning.
  const std::string cut = folder.File("cut.srec");
  WriteFile(cut, "S1070100DEADBEEFBF\n");
  const Outcome shown = RunTool({"show", cut.c_str()});
  EXPECT_EQ(shown.status, tool::kExitOk);
  EXPECT_NE(shown.err.find("may have been cut short"), std::string::npos);
}

// The first lines of a file: a text program file cut short before its end record.
std::string FirstLines(const std::string& path, std::size_t count) {
  const std::string text = ReadFile(path);
  std::size_t end = 0;
  for (std::size_t line = 0; line < count && end != std::string::npos; ++line) {
    end = text.find('\n', end + (line == 0 ? 0 : 1));
  }
  return text.substr(0, end == std::string::npos ? text.size() : end + 1);
}

// The "total" line that show prints for a file.
std::string ShownTotal(const std::string& path) {
  const Outcome shown = RunTool({"show", path.c_str()});
  const std::size_t at = shown.out.find("total  ");
  if (at == std::string::npos) return shown.out + shown.err;
  return shown.out.substr(at, shown.out.find('\n', at) - at);
}

// pack and convert would give a cut file a complete look (an end record, or a container that
// needs none): they refuse it and leave an old output as it was, unless --force, which writes
// what was read and warns.
TEST(ImageTool, CutInputsAreRefusedUnlessForced) {
  TempFolder folder;
  struct Input {
    std::string path;
    const char* formatName;
  };
  std::vector<Input> inputs;
  for (const char* name : {"full.srec", "full.hex"}) {
    const std::string full = folder.File(name);
    ASSERT_EQ(RunTool({"convert", kPlainImage.c_str(), full.c_str()}).status, tool::kExitOk);
    const std::string cut = folder.File(std::string("cut-") + name);
    WriteFile(cut, FirstLines(full, 500));  // about a third of the image
    inputs.push_back({cut, std::string(name).ends_with("srec") ? "S-records" : "Intel HEX"});
  }
  struct Command {
    const char* name;
    const char* output;
  };
  const Command commands[] = {
      {"convert", "out.srec"}, {"convert", "out.hex"}, {"pack", "out.container"}};
  for (const Input& input : inputs) {
    for (const Command& c : commands) {
      const std::string output = folder.File(c.output);
      const std::string context = std::string(c.name) + " " + input.path + " " + output;
      WriteFile(output, "old");
      const Outcome refused = RunTool({c.name, input.path.c_str(), output.c_str()});
      EXPECT_EQ(refused.status, tool::kExitFailure) << context;
      EXPECT_EQ(refused.err, "brenvale-image: " + input.path + ": the " + input.formatName +
                                 " file has no end record and may be truncated; write it anyway "
                                 "with --force\n")
          << context;
      EXPECT_EQ(ReadFile(output), "old") << context;

      const Outcome forced = RunTool({c.name, input.path.c_str(), output.c_str(), "--force"});
      EXPECT_EQ(forced.status, tool::kExitOk) << context << forced.err;
      EXPECT_EQ(forced.err, "brenvale-image: warning: " + input.path +
                                ": no end record; the file may have been cut short; written as "
                                "read (--force)\n")
          << context;
      // What was read is written, no more and no less.
      EXPECT_EQ(ShownTotal(output), ShownTotal(input.path)) << context;
    }
  }
  EXPECT_EQ(folder.EntryCount(), 7);  // no temporary left behind
}

// The version word is shown only where the image layout puts it: behind the "TMON" magic.
TEST(ImageTool, VersionWordOnlyUnderTheImageMagic) {
  TempFolder folder;
  const std::string path = folder.File("data.bin");
  CProgramChunk image;
  const std::uint8_t bytes[] = {'D', 'A', 'T', 'A', 0x4C, 0x4B, 0x20, 0x01};
  ASSERT_TRUE(image.Write(0x2000, sizeof bytes, bytes));
  ASSERT_TRUE(image.WriteProgramFile(path.c_str()));
  EXPECT_EQ(RunTool({"show", path.c_str()}).out.find("version word"), std::string::npos);
  const Outcome plain = RunTool({"show", kPlainImage.c_str()});
  EXPECT_NE(plain.out.find("version word at 0x00002004: 0x4C4B2001 (version 2.0.0.1)"),
            std::string::npos) << plain.out;
}

TEST(ImageTool, UsageAndFailuresHaveTheirExitStatus) {
  struct Case {
    std::vector<const char*> args;
    int status;
  };
  const Case cases[] = {
      {{}, tool::kExitUsage},
      {{"frobnicate"}, tool::kExitUsage},
      {{"show"}, tool::kExitUsage},
      {{"pack", "only-one"}, tool::kExitUsage},
      {{"--help"}, tool::kExitOk},
      {{"show", "--help"}, tool::kExitOk},
      {{"convert", "in.bin", "-h"}, tool::kExitOk},
      {{"--version"}, tool::kExitOk},
      {{"show", "x.bin", "--from", "nonsense"}, tool::kExitUsage},
      {{"show", "x.bin", "--address", "0x100000000"}, tool::kExitUsage},
      {{"show", "x.bin", "--frobnicate"}, tool::kExitUsage},
      {{"show", "/no/such/file.bin"}, tool::kExitFailure},
      {{"show", "--builtin"}, tool::kExitFailure},  // a build without the image
      {{"pack", "/no/such/file.bin", "/tmp/never-written"}, tool::kExitFailure},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunTool(c.args);
    EXPECT_EQ(outcome.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]);
    if (c.status != tool::kExitOk) {
      EXPECT_FALSE(outcome.err.empty());
    }
  }
  EXPECT_NE(RunTool({"--help"}).out.find("brenvale-image pack <in> <out>"), std::string::npos);
  EXPECT_EQ(RunTool({"--version"}).out, "brenvale-image " + std::string(brenvale::config::kVersionText) + "\n");
}

// Waits for a file whose name begins with prefix to be created in the folder inotify watches.
bool WaitForCreated(int inotify, const std::string& prefix) {
  bool created = false;
  const auto readEvents = [&] {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(inotify, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name).starts_with(prefix)) created = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return created;
  };
  const auto pollEvents = [&](std::uint32_t remainingMs) {
    pollfd entry{inotify, POLLIN, 0};
    poll(&entry, 1, static_cast<int>(remainingMs));
  };
  return WaitUntil(Deadline(60000), readEvents, pollEvents);
}

// The program itself: SIGTERM while it writes a large output removes the temporary, says so and
// ends with status 4; the old output stays. The signal is sent once the temporary exists; a
// conversion that ends before the signal lands proves nothing and is skipped.
TEST(ImageToolProgram, TerminatedWhileWritingLeavesNoTemporary) {
  TempFolder folder;
  const std::string input = folder.File("large.bin");
  {
    CProgramChunk image;
    std::vector<std::uint8_t> bytes(16 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131);
    ASSERT_TRUE(image.Write(0, static_cast<std::uint32_t>(bytes.size()), bytes.data()));
    ASSERT_TRUE(image.WriteProgramFile(input.c_str()));
  }
  const std::string output = folder.File("large.srec");
  WriteFile(output, "old");
  const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  ASSERT_GE(inotify_add_watch(inotify, folder.Path().c_str(), IN_CREATE), 0);
  CliProcess program(BRENVALE_IMAGE_PATH, {"convert", input, output});
  const bool created = WaitForCreated(inotify, ".large.srec.");
  close(inotify);
  program.Signal(SIGTERM);
  const CliResult result = program.Finish();
  ASSERT_TRUE(created) << result.err;
  EXPECT_EQ(folder.EntryCount(), 2);
  if (result.status == tool::kExitOk || ReadFile(output) != "old") {
    GTEST_SKIP() << "the conversion was complete before the signal landed";
  }
  EXPECT_EQ(result.status, tool::kExitInterrupted);
  EXPECT_EQ(result.err, tool::kInterruptedMessage);
  EXPECT_EQ(result.out, "");
}

}  // namespace
