#include <gtest/gtest.h>

#include <sstream>

#include "firmware/builtin.h"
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
}

}  // namespace
