/*
 * Checks the resource lookup and the firmware built into the program. FindResource matches a type
 * name in any case but needs the exact id and language, and entries made by static
 * ResourceRegistration objects are found the same way. The built-in container loads into a
 * CProgramChunk whose bytes, after Descramble with the configured key text, equal the plain
 * firmware file in BRENVALE_FIRMWARE_DIR. The loader from firmware::Loader is compared byte for
 * byte with the committed loader file.
 */
#include <gtest/gtest.h>

#include "firmware/builtin.h"
#include "image/chunk_list.h"
#include "platform/config.h"
#include "platform/resources.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

using brenvale::FindResource;
namespace firmware = brenvale::firmware;

std::span<const std::uint8_t> BuiltinContainer() {
  return FindResource(firmware::kImageResourceType, firmware::kImageResourceId,
                      firmware::kImageResourceLanguage);
}

const std::string kFirmwareDir = BRENVALE_FIRMWARE_DIR;

TEST(Resources, LookupMatchesTypeInAnyCaseAndExactIdAndLanguage) {
  // The container is 58088 bytes; it loads to 58072 data bytes (256 in the first chunk plus 0xE1D8
  // = 57816 in the second), 16 fewer.
  EXPECT_EQ(BuiltinContainer().size(), 58088u);
  // An equal data pointer shows the lookup hands back a view of the stored bytes whatever the case
  // of the type.
  EXPECT_EQ(FindResource("bin", 131, 1033).data(), BuiltinContainer().data());
  EXPECT_EQ(FindResource("BIN", 131, 1033).size(), 58088u);
  EXPECT_EQ(FindResource("Bin", 132, 1033).size(), 0u);
  EXPECT_EQ(FindResource("Bin", 131, 1031).size(), 0u);
  EXPECT_EQ(FindResource("Bim", 131, 1033).size(), 0u);
  // A null type name gives an empty span rather than a match.
  EXPECT_EQ(FindResource(nullptr, 131, 1033).size(), 0u);
}

const std::uint8_t kTestBytes[] = {1, 2, 3};
const brenvale::ResourceRegistration kTestResource({"TestData", 7, 1033, kTestBytes, 3});
// A null data pointer with a nonzero length must be found as empty, as the last check of the next
// test requires.
const brenvale::ResourceRegistration kEmptyResource({"TestData", 8, 1033, nullptr, 5});

TEST(Resources, RegisteredResourcesAreFound) {
  const auto found = FindResource("testdata", 7, 1033);
  EXPECT_EQ(found.data(), kTestBytes);
  EXPECT_EQ(found.size(), 3u);
  EXPECT_EQ(FindResource("TestData", 8, 1033).size(), 0u);
}

TEST(BuiltinImage, LoadsIntoTwoChunksAndDescramblesToThePlainImage) {
  const auto container = BuiltinContainer();
  CProgramChunk image;
  ASSERT_TRUE(image.LoadContainer(container.data(), static_cast<std::uint32_t>(container.size())));
  EXPECT_EQ(Ranges(image), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                               {0x00000000, 0x00000100}, {0x00002000, 0x000101D8}}));
  EXPECT_EQ(image.GetTotalLength(), 58072u);

  CProgramChunk plain;
  ASSERT_TRUE(plain.ReadProgramFile((kFirmwareDir + "/tethra_monitor.bin").c_str()));
  // Before Descramble the bytes must differ from the plain file, so the equality after it proves
  // the descrambling changed them.
  EXPECT_NE(Snapshot(image), Snapshot(plain));  // stored scrambled
  image.Descramble(brenvale::config::kKeyText);
  EXPECT_EQ(Snapshot(image), Snapshot(plain));

  // GetPointer gives null unless all four bytes lie inside one chunk; 0x2004 is in the second
  // chunk, which starts at 0x2000.
  const std::uint8_t* version = image.GetPointer(0x2004, 4);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(version, version + 4),
            (std::vector<std::uint8_t>{0x4C, 0x4B, 0x20, 0x01}));
}

TEST(BuiltinImage, LoaderIsTheCommittedLoader) {
  const std::vector<std::uint8_t> committed = ReadFileBytes(kFirmwareDir + "/loader.bin");
  const auto loader = firmware::Loader();
  EXPECT_EQ(loader.size(), firmware::kLoaderSize);
  EXPECT_EQ(std::vector<std::uint8_t>(loader.begin(), loader.end()), committed);
}

}  // namespace
