// Descrambling the built-in image; reading and writing a 16 MiB image as S-records, Intel HEX and
// a program file; reading 100,000 one-byte S-records in descending address order; and srec_cat
// reading and writing the same files in the same run (wall time, as srec_cat runs as its own
// process). Files go to $BRENVALE_BENCH_DIR when set (and stay there, e.g. for comparing with
// other tools), else to a temporary folder that is removed afterwards.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/chunk_list.h"
#include "image/file_result.h"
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
BENCHMARK(BM_WriteSFormatFile16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_ReadSFormatFile16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteProgramFile16MiB(benchmark::State& state) {
  CProgramChunk image;
  FillLargeImage(image);
  const std::string path = Folder().File("large.bin");
  for (auto _ : state) {
    if (!image.WriteProgramFile(path.c_str())) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_WriteProgramFile16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK(BM_ReadProgramFile16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();


void BM_WriteIntelHexFile16MiB(benchmark::State& state) {
  CProgramChunk image;
  FillLargeImage(image);
  const std::string path = Folder().File("large.hex");
  for (auto _ : state) {
    WriteResult result;
    if (!image.WriteIntelHexFile(path.c_str(), result)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_WriteIntelHexFile16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadIntelHexFile16MiB(benchmark::State& state) {
  const std::string path = Folder().File("large.hex");
  {
    CProgramChunk image;
    FillLargeImage(image);
    WriteResult result;
    if (!image.WriteIntelHexFile(path.c_str(), result)) state.SkipWithError("write failed");
  }
  for (auto _ : state) {
    CProgramChunk image;
    ReadResult result;
    if (!image.ReadIntelHexFile(path.c_str(), result)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.GetTotalLength());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_ReadIntelHexFile16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100,000 one-byte S1 records from 0xFFFF down, then below 0x10000 as S2: about 1.3 MB.
constexpr std::uint32_t kDescendingRecords = 100000;

std::string DescendingFile() {
  const std::string path = Folder().File("descending.srec");
  std::FILE* file = std::fopen(path.c_str(), "w");
  for (std::uint32_t i = 0; i < kDescendingRecords; ++i) {
    const std::uint32_t address = kDescendingRecords - 1 - i;
    const auto byte = static_cast<std::uint8_t>(address * 7);
    const unsigned sum = 5 + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF) + byte;
    std::fprintf(file, "S205%06X%02X%02X\n", address, byte, static_cast<std::uint8_t>(~sum));
  }
  std::fputs("S804000000FB\n", file);
  std::fclose(file);
  return path;
}

void BM_ReadDescending100k(benchmark::State& state) {
  const std::string path = DescendingFile();
  for (auto _ : state) {
    CProgramChunk image;
    if (!image.ReadSFormatFile(path.c_str())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.GetTotalLength());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kDescendingRecords);
}
BENCHMARK(BM_ReadDescending100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// srec_cat on the same files. Reading is timed as converting to a binary in /dev/null, writing
// as converting the plain 16 MiB to the format.
void RunSrecCat(benchmark::State& state, const std::string& arguments) {
  const std::string command = "srec_cat " + arguments + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("srec_cat failed or is missing");
  }
}

std::string LargeRawFile() {
  const std::string path = Folder().File("large.raw");
  CProgramChunk image;
  FillLargeImage(image);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(image.GetFirstChunk()->GetData(), 1, kLargeImageBytes, file);
  std::fclose(file);
  return path;
}

void BM_SrecCatReadSRecords16MiB(benchmark::State& state) {
  RunSrecCat(state, Folder().File("large.mot") + " -o /dev/null -binary");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_SrecCatReadSRecords16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatWriteSRecords16MiB(benchmark::State& state) {
  RunSrecCat(state, LargeRawFile() + " -binary -o " + Folder().File("srec_cat.mot"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_SrecCatWriteSRecords16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatReadIntelHex16MiB(benchmark::State& state) {
  RunSrecCat(state, Folder().File("large.hex") + " -intel -o /dev/null -binary");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_SrecCatReadIntelHex16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatWriteIntelHex16MiB(benchmark::State& state) {
  RunSrecCat(state, LargeRawFile() + " -binary -o " + Folder().File("srec_cat.hex") + " -intel");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}
BENCHMARK(BM_SrecCatWriteIntelHex16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SrecCatReadDescending100k(benchmark::State& state) {
  RunSrecCat(state, DescendingFile() + " -o /dev/null -binary");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kDescendingRecords);
}
BENCHMARK(BM_SrecCatReadDescending100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
