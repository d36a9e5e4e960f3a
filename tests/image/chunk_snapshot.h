// Test helpers: a chunk list as plain values, so lists can be compared and printed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "image/chunk_list.h"

namespace brenvale::test {

struct ChunkValue {
  std::uint32_t start;
  std::uint32_t end;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ChunkValue&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ChunkValue& chunk) {
  return out << std::hex << "[0x" << chunk.start << ", 0x" << chunk.end << ") " << std::dec
             << chunk.bytes.size() << " bytes";
}

// Bytes from small integers, for writing binary files inline.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

inline std::vector<ChunkValue> Snapshot(const CMemoryChunk& list) {
  std::vector<ChunkValue> chunks;
  for (const ChunkHeader* c = list.GetFirstChunk(); c != nullptr; c = list.GetNextChunk(c)) {
    chunks.push_back({c->GetAddress(), c->GetEndAddress(),
                      std::vector<std::uint8_t>(c->GetData(), c->GetData() + c->GetLength())});
  }
  return chunks;
}

// Start and end of every chunk, without the bytes.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> Ranges(const CMemoryChunk& list) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (const ChunkHeader* c = list.GetFirstChunk(); c != nullptr; c = list.GetNextChunk(c)) {
    ranges.emplace_back(c->GetAddress(), c->GetEndAddress());
  }
  return ranges;
}

// A seeded source of 32-bit values, so runs are repeatable.
class TestRandom {
 public:
  explicit TestRandom(std::uint32_t seed) : m_engine(seed) {}
  std::uint32_t operator()() { return static_cast<std::uint32_t>(m_engine()); }

 private:
  std::mt19937 m_engine;
};

// Reads the internals that no public operation shows.
class ChunkListAccess {
 public:
  static std::size_t Capacity(const CMemoryChunk& list) {
    return static_cast<std::size_t>(list.m_capacityEnd - list.m_areaBegin);
  }
};

// The allocator for lists under test: std::realloc, except while a FailingAllocation is alive.
inline bool g_allocationFails = false;
inline void* TestRealloc(void* block, std::size_t size) {
  return g_allocationFails ? nullptr : std::realloc(block, size);
}

// Makes every reallocation of lists built with TestRealloc fail while alive.
class FailingAllocation {
 public:
  FailingAllocation() { g_allocationFails = true; }
  ~FailingAllocation() { g_allocationFails = false; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

// A whole file as text, or as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A folder of its own for each test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenvale-image-XXXXXX").string();
    m_path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return (m_path / name).string(); }
  const std::filesystem::path& Path() const { return m_path; }
  // How many files the folder holds: a temporary left behind shows here.
  std::ptrdiff_t EntryCount() const {
    return std::distance(std::filesystem::directory_iterator(m_path), {});
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace brenvale::test
