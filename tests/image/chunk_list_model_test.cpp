// Drives the chunk list with many seeded random operations and compares it after each one with a
// plain model: a byte map of a window of the address space and the list of merged ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "image/chunk_list.h"
#include "tests/image/chunk_snapshot.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// One past the highest 32-bit address; a chunk ending there reports end 0, which the model maps
// back to this value.
constexpr std::uint64_t kTop = std::uint64_t{1} << 32;
constexpr std::uint32_t kWindow = 0x2000;

// Half-open range in 64 bits, so an end of 2^32 can be held.
struct Range {
  std::uint64_t start, end;
};

// Keeps the window's bytes and held flags starting at the base, plus the sorted merged ranges;
// Clear leaves bytes stale because only held bytes are ever compared.
class Model {
 public:
  explicit Model(std::uint64_t base) : m_base(base), m_bytes(kWindow), m_held(kWindow) {}

  // Adds [start, end): every range it meets or touches merges into one.
  void Add(std::uint64_t start, std::uint64_t end) {
    Range merged{start, end};
    std::vector<Range> kept;
    for (const Range& r : m_ranges) {
      // Touching counts as meeting, so [0,4) and [4,8) merge into [0,8), the way the list joins
      // adjacent chunks.
      if (r.start <= end && start <= r.end) {
        merged.start = std::min(merged.start, r.start);
        merged.end = std::max(merged.end, r.end);
      } else {
        kept.push_back(r);
      }
    }
    kept.push_back(merged);
    std::sort(kept.begin(), kept.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    m_ranges = kept;
    for (std::uint64_t a = start; a < end; ++a) m_held[a - m_base] = true;
  }
  void Set(std::uint64_t address, std::uint8_t value) { m_bytes[address - m_base] = value; }
  bool Held(std::uint64_t address) const { return m_held[address - m_base]; }
  std::uint8_t Byte(std::uint64_t address) const { return m_bytes[address - m_base]; }
  void Clear() {
    m_ranges.clear();
    std::fill(m_held.begin(), m_held.end(), false);
  }
  const std::vector<Range>& Ranges() const { return m_ranges; }

 private:
  std::uint64_t m_base;
  std::vector<std::uint8_t> m_bytes;
  std::vector<bool> m_held;
  std::vector<Range> m_ranges;
};

// Compares the chunk count, each start, and each end cut to 32 bits so that 2^32 matches the
// list's 0. It then checks every byte against the model, and the list's total length against the
// sum of chunk sizes.
void ExpectSame(const CMemoryChunk& list, const Model& model, int step) {
  const auto chunks = Snapshot(list);
  ASSERT_EQ(chunks.size(), model.Ranges().size()) << "step " << step;
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const Range& r = model.Ranges()[i];
    ASSERT_EQ(chunks[i].start, r.start) << "step " << step;
    ASSERT_EQ(chunks[i].end, static_cast<std::uint32_t>(r.end)) << "step " << step;
    for (std::size_t k = 0; k < chunks[i].bytes.size(); ++k) {
      ASSERT_EQ(chunks[i].bytes[k], model.Byte(r.start + k)) << "step " << step << " at " << r.start + k;
    }
    total += static_cast<std::uint32_t>(chunks[i].bytes.size());
  }
  ASSERT_EQ(list.GetTotalLength(), total);
}

class ChunkListModel : public ::testing::TestWithParam<std::uint64_t> {
 protected:
  // Resets the failure switch so a failing step does not leak into later tests.
  void TearDown() override { g_allocationFails = false; }
};

TEST_P(ChunkListModel, RandomOperationsMatchTheModel) {
  const std::uint64_t base = GetParam();
  // Seeded from the base, so each window replays its own fixed sequence.
  TestRandom random(static_cast<std::uint32_t>(base) ^ 0xB5E1u);
  CMemoryChunk list(TestRealloc);
  Model model(base);

  for (int step = 0; step < 4000; ++step) {
    // About one step in eight runs with allocation failing, to check that a failed operation
    // leaves the list exactly as before.
    g_allocationFails = random() % 8 == 0;
    // 0 clears, 1 fills gaps, 2 to 11 use Reserve, 12 to 15 use ReserveAligned and 16 to 19 use
    // WriteAligned.
    const std::uint32_t op = random() % 20;
    // Short ranges mostly, some long ones; the window's top is 2^32 for the high base.
    std::uint32_t length = random() % 4 == 0 ? random() % 600 : random() % 24;
    const std::uint64_t offset = random() % kWindow;
    // The clamp keeps the range inside the window; at the high base a range can then end exactly
    // at 2^32.
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, kWindow - offset));
    const auto address = static_cast<std::uint32_t>(base + offset);
    const auto before = Snapshot(list);

    if (op == 0) {
      list.RemoveAll();
      model.Clear();
    } else if (op == 1) {
      const bool filled = list.FillGaps();
      std::uint64_t first = 0;
      std::uint64_t last = 0;
      if (filled) {
        // An empty list fills trivially, leaving the model nothing to change.
        if (model.Ranges().empty()) {
          ExpectSame(list, model, step);
          continue;
        }
        first = model.Ranges().front().start;
        last = model.Ranges().back().end;
      } else {
        // The gaps merged before the failure stay merged: the list's first chunk tells how far.
        ASSERT_TRUE(g_allocationFails);
        const auto after = Ranges(list);
        ASSERT_FALSE(after.empty());
        first = after[0].first;
        // A first chunk ending at 0 runs to the top of the address space.
        last = after[0].second == 0 ? kTop : after[0].second;
      }
      // Gap bytes that were not held become 0xFF, as FillGaps pads them.
      for (std::uint64_t a = first; a < last; ++a) {
        if (!model.Held(a)) model.Set(a, 0xFF);
      }
      model.Add(first, last);
    } else if (address == 0 && length == 0) {
      continue;  // adds nothing; covered by the table
    } else {
      const bool aligned = op >= 12;
      const bool keepPads = op >= 16;  // WriteAligned keeps held pad bytes
      std::vector<std::uint8_t> bytes(length);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      std::uint64_t start = address;
      std::uint64_t end = std::uint64_t{address} + length;
      bool ok = false;
      if (!aligned) {
        std::uint8_t* p = list.Reserve(address, length);
        ok = p != nullptr;
        if (ok && length != 0) std::memcpy(p, bytes.data(), length);
      } else if (!keepPads) {
        std::uint8_t* p = list.ReserveAligned(address, length);
        ok = p != nullptr;
        if (ok && length != 0) std::memcpy(p, bytes.data(), length);
      } else {
        ok = list.WriteAligned(address, length, bytes.data());
        // A zero-length WriteAligned must succeed and change nothing, while ReserveAligned still
        // pads a word.
        if (length == 0) {
          ASSERT_TRUE(ok);
          ASSERT_EQ(Snapshot(list), before);
          continue;
        }
      }
      if (aligned) {
        // Widening to whole 4-byte words: address 0x1001 with length 2 covers [0x1000, 0x1004).
        start = start / 4 * 4;
        end = (end + 3) / 4 * 4;
      }
      if (!ok) {
        ASSERT_TRUE(g_allocationFails) << "step " << step;
        ASSERT_EQ(Snapshot(list), before) << "step " << step;
        continue;
      }
      for (std::uint64_t a = start; a < end; ++a) {
        // Pads are the widened bytes outside [address, address + length). ReserveAligned sets them
        // to 0xFF even over held bytes, while WriteAligned does so only where nothing was held.
        const bool isPad = a < address || a >= std::uint64_t{address} + length;
        if (!isPad) {
          model.Set(a, bytes[a - address]);
        } else if (!(keepPads && model.Held(a))) {
          model.Set(a, 0xFF);
        }
      }
      model.Add(start, end);
    }
    ExpectSame(list, model, step);
    // Stops at the first fatal mismatch in ExpectSame, so one divergence does not flood later
    // steps with errors.
    if (HasFatalFailure()) return;
  }
}

// A window at the bottom and one that reaches the top of the address space.
INSTANTIATE_TEST_SUITE_P(Windows, ChunkListModel,
                         ::testing::Values(std::uint64_t{0x1000}, kTop - kWindow));

}  // namespace
