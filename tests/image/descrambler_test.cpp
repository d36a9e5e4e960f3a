/*
 * Checks the Mersenne Twister generator against the standard engine and known outputs, the key
 * buffer built from the upper-cased key and the pad table, and the descramble pass and container
 * loading of CProgramChunk. Descrambling draws one output and discards it, then XORs each byte of
 * each chunk, in chunk-list order, with the folded next output. So zero bytes reveal the
 * keystream, and a second pass with the same key restores the data. Containers are built here byte
 * by byte, so each load test controls its exact input.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "image/chunk_list.h"
#include "image/descrambler.h"
#include "image/mt19937.h"
#include "platform/config.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

using brenvale::FoldOutput;
using brenvale::KeyBufferWord;
using brenvale::KeyBufferWordCount;
using brenvale::SeedKeystream;

// Seeding from a four-word array must give these five first outputs in this order.
TEST(Mt19937, ArraySeedingMatchesThePublishedOutputs) {
  const std::uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
  CMt19937 generator{std::span<const std::uint32_t>(key)};
  const std::uint32_t expected[] = {1067595299u, 955945823u, 477289528u, 4107218783u,
                                    4228976476u};
  for (std::uint32_t value : expected) EXPECT_EQ(generator.Next(), value);
}

// init_genrand is what the standard library's mt19937 does with one seed; compare across several
// regenerations of the state.
TEST(Mt19937, SingleSeedMatchesTheStandardEngine) {
  // Zero and all ones are the edges of the 32-bit seed range; 5489 is the standard engine's
  // default seed.
  for (std::uint32_t seed : {5489u, 0u, 0x12345678u, 0xFFFFFFFFu}) {
    CMt19937 ours(seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(ours.Next(), reference()) << seed << " at " << i;
  }
}

TEST(Mt19937, LongArrayKeysCycleThroughEveryWord) {
  // 700 words is more than the 624-word state, so seeding must wrap around to take in the last
  // words.
  std::vector<std::uint32_t> key(700);
  for (std::uint32_t i = 0; i < key.size(); ++i) key[i] = i * 2654435761u;
  CMt19937 a{std::span<const std::uint32_t>(key)};
  key[699] ^= 1;  // a word beyond the 624th still changes the stream
  CMt19937 b{std::span<const std::uint32_t>(key)};
  EXPECT_NE(a.Next(), b.Next());
}

// Word j of the pad table, little-endian: byte 4j is the lowest. For j = 2 this takes bytes 8 to
// 11.
std::uint32_t PadWord(std::uint32_t j) {
  const std::uint8_t* pad = brenvale::config::kPadTable;
  return std::uint32_t{pad[4 * j]} | std::uint32_t{pad[4 * j + 1]} << 8 |
         std::uint32_t{pad[4 * j + 2]} << 16 | std::uint32_t{pad[4 * j + 3]} << 24;
}

TEST(KeyBuffer, IsTheUpperCasedKeyCompletedFromThePadTable) {
  EXPECT_EQ(KeyBufferWordCount(""), 3u);
  for (std::uint32_t j = 0; j < 3; ++j) EXPECT_EQ(KeyBufferWord("", j), PadWord(j));

  // "abcd" fills word 0 exactly, so words 1 to 3 are pad words 0 to 2: the pad starts over right
  // after the key bytes.
  EXPECT_EQ(KeyBufferWordCount("abcd"), 4u);
  EXPECT_EQ(KeyBufferWord("abcd", 0), 0x44434241u);  // "ABCD", little-endian
  EXPECT_EQ(KeyBufferWord("abcd", 1), PadWord(0));
  EXPECT_EQ(KeyBufferWord("abcd", 3), PadWord(2));

  // 18 characters: 28 bytes, 18 of key and the first 10 of the pad table.
  EXPECT_EQ(KeyBufferWordCount("abcdefghijklmnopqr"), 7u);
  const std::uint8_t* pad = brenvale::config::kPadTable;
  // Word 4 covers buffer bytes 16 to 19: key characters 16 and 17, upper-cased, then pad bytes 0
  // and 1.
  EXPECT_EQ(KeyBufferWord("abcdefghijklmnopqr", 4),
            std::uint32_t{'Q'} | std::uint32_t{'R'} << 8 | std::uint32_t{pad[0]} << 16 |
                std::uint32_t{pad[1]} << 24);
  // Word 6 covers buffer bytes 24 to 27, the last of the 28, which are pad bytes 6 to 9.
  EXPECT_EQ(KeyBufferWord("abcdefghijklmnopqr", 6),
            std::uint32_t{pad[6]} | std::uint32_t{pad[7]} << 8 | std::uint32_t{pad[8]} << 16 |
                std::uint32_t{pad[9]} << 24);
}

// The generator is taken by value, so the caller's generator does not advance; returns its first
// count outputs.
std::vector<std::uint32_t> Stream(CMt19937 generator, int count) {
  std::vector<std::uint32_t> outputs;
  for (int i = 0; i < count; ++i) outputs.push_back(generator.Next());
  return outputs;
}

TEST(KeyBuffer, OnlyLettersAToZAreFoldedToUpperCase) {
  EXPECT_EQ(Stream(SeedKeystream("az-Key{`}"), 8), Stream(SeedKeystream("AZ-KEY{`}"), 8));
  // '{' and '`' sit next to 'z' and 'a', and '[' and '@' next to 'Z' and 'A'. They must stay
  // distinct, so the fold touches only a to z.
  EXPECT_NE(Stream(SeedKeystream("a{`"), 8), Stream(SeedKeystream("A[@"), 8));
  // Bytes above 127 are left as they are, even where they look like accented capitals.
  EXPECT_NE(Stream(SeedKeystream("\xE9t\xE9"), 8), Stream(SeedKeystream("\xC9T\xC9"), 8));
  const std::array<std::uint32_t, 3> padOnly = {PadWord(0), PadWord(1), PadWord(2)};
  // An empty key seeds from the three pad words alone, and a null key acts as empty.
  EXPECT_EQ(Stream(SeedKeystream(""), 8), Stream(CMt19937(std::span(padOnly)), 8));
  EXPECT_EQ(Stream(SeedKeystream(nullptr), 8), Stream(SeedKeystream(""), 8));
}

// Zero bytes XOR to the keystream itself. After the discarded first output, byte i must equal the
// folded output i + 2.
TEST(Descramble, FirstByteTakesTheSecondOutput) {
  CProgramChunk image;
  const std::uint8_t zero[4] = {};
  ASSERT_TRUE(image.Write(0x100, 4, zero));
  image.Descramble("Key");
  CMt19937 stream = SeedKeystream("Key");
  stream.Next();
  const auto chunks = Snapshot(image);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(chunks[0].bytes[i], FoldOutput(stream.Next())) << i;
}

TEST(Descramble, TwiceGivesBackTheBytes) {
  CProgramChunk image;
  TestRandom random(7);
  // Twenty writes of 1 to 300 bytes below 0x10000 can overlap or touch, so the list holds merged
  // chunks.
  for (int i = 0; i < 20; ++i) {
    std::vector<std::uint8_t> bytes(random() % 300 + 1);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(image.Write(random() % 0x10000, static_cast<std::uint32_t>(bytes.size()), bytes.data()));
  }
  const auto plain = Snapshot(image);
  image.Descramble(brenvale::config::kKeyText);
  EXPECT_NE(Snapshot(image), plain);
  image.Descramble(brenvale::config::kKeyText);
  EXPECT_EQ(Snapshot(image), plain);
}

// Each record is a 4-byte big-endian address, a 4-byte big-endian length, then the data. {0x100,
// {1, 2}} gives 00 00 01 00 00 00 00 02 01 02.
std::vector<std::uint8_t> Container(
    std::initializer_list<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records) {
  std::vector<std::uint8_t> bytes;
  for (const auto& [address, data] : records) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(address >> shift));
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(length >> shift));
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
  return bytes;
}

// EXPECT_TRUE reports a failed load but still returns the snapshot, so the comparison runs anyway.
std::vector<ChunkValue> LoadAndDescramble(const std::vector<std::uint8_t>& container) {
  CProgramChunk image;
  EXPECT_TRUE(image.LoadContainer(container.data(), static_cast<std::uint32_t>(container.size())));
  image.Descramble("key");
  return Snapshot(image);
}

TEST(Descramble, KeystreamFollowsTheChunkListNotTheContainer) {
  const std::vector<std::uint8_t> a = {1, 2, 3, 4}, b = {5, 6, 7, 8};
  // Records out of address order give the same bytes, because the stream runs over the sorted
  // chunk list.
  EXPECT_EQ(LoadAndDescramble(Container({{0x100, b}, {0x0, a}})),
            LoadAndDescramble(Container({{0x0, a}, {0x100, b}})));
  // Touching records are one chunk and one run of the stream.
  EXPECT_EQ(LoadAndDescramble(Container({{0x4, b}, {0x0, a}})),
            LoadAndDescramble(Container({{0x0, {1, 2, 3, 4, 5, 6, 7, 8}}})));
}

TEST(LoadContainer, PadsUnalignedRecordsWithFF) {
  CProgramChunk image;
  // Address 0x1001 with 2 bytes becomes the chunk [0x1000, 0x1004). The start is rounded down and
  // the end up to a multiple of 4, and the gaps are filled with 0xFF.
  const auto container = Container({{0x1001, {0xAA, 0xBB}}});
  ASSERT_TRUE(image.LoadContainer(container.data(), static_cast<std::uint32_t>(container.size())));
  EXPECT_EQ(Snapshot(image), (std::vector<ChunkValue>{{0x1000, 0x1004, {0xFF, 0xAA, 0xBB, 0xFF}}}));
  // The pad bytes use up keystream like any other byte.
  image.Descramble("key");
  CMt19937 stream = SeedKeystream("key");
  // Skip the discarded first output; byte 0 is the 0xFF pad byte at 0x1000.
  stream.Next();
  EXPECT_EQ(Snapshot(image)[0].bytes[0], 0xFF ^ FoldOutput(stream.Next()));
}

struct ContainerCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool loads;
};

class LoadContainerInput : public ::testing::TestWithParam<ContainerCase> {};

// The input sits in a heap block of exactly its size, so a read past it is caught by the
// address sanitizer. A failing load leaves what the list held before.
TEST_P(LoadContainerInput, LoadsOrFailsWithoutReadingPastTheEnd) {
  CProgramChunk image;
  const std::uint8_t held[4] = {9, 9, 9, 9};
  ASSERT_TRUE(image.Write(0x5000, 4, held));
  const auto before = Snapshot(image);
  const std::vector<std::uint8_t>& input = GetParam().bytes;
  auto exact = std::make_unique<std::uint8_t[]>(input.size() + (input.empty() ? 1 : 0));
  std::copy(input.begin(), input.end(), exact.get());
  EXPECT_EQ(image.LoadContainer(exact.get(), static_cast<std::uint32_t>(input.size())),
            GetParam().loads);
  // On failure only the held bytes are checked, since records before the faulty one may stay.
  if (!GetParam().loads) {
    // Only records before the faulty one may have been added; held bytes keep their values.
    EXPECT_EQ(image.GetPointer(0x5000, 4)[0], 9);
  } else if (input.empty()) {
    EXPECT_EQ(Snapshot(image), before);
  }
}

// Erased rather than resized: resize's fill path trips GCC's -Wstringop-overflow under the
// sanitizer build.
std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> bytes, std::size_t cut) {
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(cut), bytes.end());
  return bytes;
}

// HeadCutShort is one byte short of an 8-byte head. SecondHeadCutShort leaves 5 of the second
// head's 8 bytes. HugeLength claims 0xFFFFFFF0 bytes but gives 2. In WrapsPastTop, 0xFFFFFFFE plus
// 4 bytes passes the 32-bit top.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadContainerInput,
    ::testing::Values(
        ContainerCase{"Empty", {}, true},
        ContainerCase{"OneRecord", Container({{0x0, {1, 2, 3, 4}}}), true},
        ContainerCase{"ZeroLengthRecord", Container({{0x8000, {}}}), true},
        ContainerCase{"HeadCutShort", {0, 0, 0x10, 0, 0, 0, 0}, false},
        ContainerCase{"DataCutShort", Truncated(Container({{0x5000, {1, 2, 3, 4, 5, 6}}}), 1), false},
        ContainerCase{"SecondHeadCutShort", Truncated(Container({{0x0, {1, 2, 3, 4}}, {0x10, {}}}), 3), false},
        ContainerCase{"HugeLength", {0, 0, 0x50, 0, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2}, false},
        ContainerCase{"WrapsPastTop", Container({{0xFFFFFFFE, {1, 2, 3, 4}}}), false}),
    [](const auto& test) { return std::string(test.param.name); });

// A null pointer with length 0 is an empty container; with length 8 the load fails and adds no
// chunk.
TEST(LoadContainer, NullDataLoadsOnlyWhenEmpty) {
  CProgramChunk image;
  EXPECT_TRUE(image.LoadContainer(nullptr, 0));
  EXPECT_FALSE(image.LoadContainer(nullptr, 8));
  EXPECT_EQ(image.GetFirstChunk(), nullptr);
}

// Every reallocation fails while failing is alive, so the 64-byte record cannot be stored and the
// list stays empty.
TEST(LoadContainer, FailingGrowthFailsTheLoad) {
  CProgramChunk image(TestRealloc);
  const auto container = Container({{0x0, std::vector<std::uint8_t>(64, 1)}});
  FailingAllocation failing;
  EXPECT_FALSE(image.LoadContainer(container.data(), static_cast<std::uint32_t>(container.size())));
  EXPECT_EQ(image.GetFirstChunk(), nullptr);
}

}  // namespace
