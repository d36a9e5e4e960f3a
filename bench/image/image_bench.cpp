// Descrambling the built-in image, and reading and writing a 16 MiB image as S-records and as a
// program file. Files go to $BRENVALE_BENCH_DIR when set (and stay there, e.g. for comparing with
// other tools), else to a temporary folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/chunk_list.h"
#include "platform/config.h"
#include "tests/support/update_run.h"

using namespace brenvale;

namespace {

constexpr std::uint32_t kLargeImageBytes = 16u << 20;

class BenchFolder {
 public:
  BenchFolder() {
    if (const char* kept = std::getenv("BRENVALE_BENCH_DIR")) {
      m_path = kept;
      m_keep = true;
    } else {
      m_path = std::filesystem::temp_directory_path() / "brenvale-image-bench";
    }
    std::filesystem::create_directories(m_path);
  }
  ~BenchFolder() {
    std::error_code ignored;
    if (!m_keep) std::filesystem::remove_all(m_path, ignored);
  }
  std::string File(const char* name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
  bool m_keep = false;
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

// 16 MiB at address 0 of xorshift32 bytes: deterministic, and no run that compresses.
void FillLargeImage(CProgramChunk& image) {
  std::uint8_t* bytes = image.Reserve(0, kLargeImageBytes);
  std::uint32_t state = 0x2001u;
  for (std::uint32_t i = 0; i < kLargeImageBytes; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<std::uint8_t>(state);
  }
}

// Each pass turns the image between its plain and its scrambled bytes: the same work either way.
void BM_DescrambleBuiltin(benchmark::State& state) {
  CProgramChunk image;
  if (!brenvale::test::LoadBuiltInImage(image)) {
    state.SkipWithError("built-in container does not load");
    return;
  }
  for (auto _ : state) {
    image.Descramble(brenvale::config::kKeyText);
    benchmark::DoNotOptimize(image.GetFirstChunk()->GetData()[0]);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image.GetTotalLength());
}
BENCHMARK(BM_DescrambleBuiltin)->Unit(benchmark::kMicrosecond);

void BM_WriteSFormatFile16MiB(benchmark::State& state) {
  CProgramChunk image;
  FillLargeImage(image);
  const std::string path = Folder().File("large.mot");
  for (auto _ : state) {
    if (!image.WriteSFormatFile(path.c_str())) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_WriteSFormatFile16MiB)->Unit(benchmark::kMillisecond);

void BM_ReadSFormatFile16MiB(benchmark::State& state) {
  const std::string path = Folder().File("large.mot");
  {
    CProgramChunk image;
    FillLargeImage(image);
    if (!image.WriteSFormatFile(path.c_str())) state.SkipWithError("write failed");
  }
  for (auto _ : state) {
    CProgramChunk image;
    if (!image.ReadSFormatFile(path.c_str())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.GetTotalLength());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_ReadSFormatFile16MiB)->Unit(benchmark::kMillisecond);

void BM_WriteProgramFile16MiB(benchmark::State& state) {
  CProgramChunk image;
  FillLargeImage(image);
  const std::string path = Folder().File("large.bin");
  for (auto _ : state) {
    if (!image.WriteProgramFile(path.c_str())) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_WriteProgramFile16MiB)->Unit(benchmark::kMillisecond);

void BM_ReadProgramFile16MiB(benchmark::State& state) {
  const std::string path = Folder().File("large.bin");
  {
    CProgramChunk image;
    FillLargeImage(image);
    if (!image.WriteProgramFile(path.c_str())) state.SkipWithError("write failed");
  }
  for (auto _ : state) {
    CProgramChunk image;
    if (!image.ReadProgramFile(path.c_str())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.GetTotalLength());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_ReadProgramFile16MiB)->Unit(benchmark::kMillisecond);

}  // namespace
