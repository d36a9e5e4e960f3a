#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "firmware/builtin.h"
#include "platform/config.h"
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

}  // namespace
