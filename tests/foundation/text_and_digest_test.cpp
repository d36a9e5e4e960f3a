// The small helpers every front end leans on: outside text made printable, and SHA-256.
#include <gtest/gtest.h>

#include <string>

#include "platform/printable_text.h"
#include "platform/sha256.h"

using namespace brenvale;

namespace {

// C0 controls and DEL become \xHH with uppercase hex, and well-formed multi-byte UTF-8 passes
// through unchanged. Every byte of a sequence that is a C1 control, Latin-1, overlong, a surrogate
// or cut short is escaped one byte at a time.
TEST(PrintableText, EscapesControlsAndBrokenUtf8AndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"KS000001", "KS000001"},
      {"fw\n\x1b[31m.mot", "fw\\x0A\\x1B[31m.mot"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6"},
      {"c1 \xc2\x9b" "2J", "c1 \\xC2\\x9B2J"},   // U+009B, a terminal's CSI
      {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9"},
      {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
      {"cut \xe2\x82", "cut \\xE2\\x82"},
  };
  // Streaming the expected text names the failing case in the output.
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.out;
}

// The empty input checks padding of a zero-length message alone, "abc" fits one block, and the
// 56-byte message forces the length into a second block.
TEST(Sha256, GivesTheStandardsKnownDigests) {
  const auto digest = [](const std::string& text) {
    Sha256 sha;
    sha.Add(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return sha.FinishHex();
  };
  EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes added in uneven pieces, across many blocks.
  Sha256 sha;
  // 997 does not divide the 64-byte block size, so the pieces start at shifting offsets within
  // blocks.
  const std::string piece(997, 'a');
  std::size_t added = 0;
  while (added < 1000000) {
    // The last piece is cut to fit: 1003 full pieces make 999991 bytes, leaving 9 for the 1004th
    // Add.
    const std::size_t take = std::min<std::size_t>(piece.size(), 1000000 - added);
    sha.Add(reinterpret_cast<const std::uint8_t*>(piece.data()), take);
    added += take;
  }
  EXPECT_EQ(sha.FinishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
