// Descrambling the built-in image; reading and writing a 16 MiB image as S-records, Intel HEX and
// a program file; reading 100,000 one-byte S-records in descending address order. Where srec_cat
// is installed, each text-format benchmark is followed by srec_cat doing the same on the same
// file, and the run ends with the yardstick: srec_cat's time over ours. Files go to
// $BRENVALE_BENCH_DIR when set (and stay there, e.g. for comparing with other tools), else to a
// temporary folder that is removed afterwards.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// The large image written once per run in the format a writer gives, so that every reader (ours
// or srec_cat) finds its file whichever benchmarks are selected.
std::string LargeFile(const char* name, const std::function<bool(CProgramChunk&, const char*)>& write) {
  static std::map<std::string, std::string> written;
  if (auto found = written.find(name); found != written.end()) return found->second;
  const std::string path = Folder().File(name);
  CProgramChunk image;
  FillLargeImage(image);
  if (!write(image, path.c_str())) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return written[name] = path;
}

std::string LargeSRecordFile() {
  return LargeFile("large.mot", [](CProgramChunk& image, const char* path) {
    return image.WriteSFormatFile(path);
  });
}

std::string LargeIntelHexFile() {
  return LargeFile("large.hex", [](CProgramChunk& image, const char* path) {
    WriteResult result;
    return image.WriteIntelHexFile(path, result);
  });
}

std::string LargeProgramFile() {
  return LargeFile("large.bin", [](CProgramChunk& image, const char* path) {
    return image.WriteProgramFile(path);
  });
}

// The plain bytes, for srec_cat's writes.
std::string LargeRawFile() {
  return LargeFile("large.raw", [](CProgramChunk& image, const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(image.GetFirstChunk()->GetData(), 1, kLargeImageBytes, file) ==
                         kLargeImageBytes;
    return std::fclose(file) == 0 && written;
  });
}

// 100,000 one-byte S1 records from 0xFFFF down, then below 0x10000 as S2: about 1.3 MB.
constexpr std::uint32_t kDescendingRecords = 100000;

std::string DescendingFile() {
  static const std::string path = [] {
    const std::string name = Folder().File("descending.srec");
    std::FILE* file = std::fopen(name.c_str(), "w");
    for (std::uint32_t i = 0; i < kDescendingRecords; ++i) {
      const std::uint32_t address = kDescendingRecords - 1 - i;
      const auto byte = static_cast<std::uint8_t>(address * 7);
      const unsigned sum = 5 + (address >> 16) + ((address >> 8) & 0xFF) + (address & 0xFF) + byte;
      std::fprintf(file, "S205%06X%02X%02X\n", address, byte, static_cast<std::uint8_t>(~sum));
    }
    std::fputs("S804000000FB\n", file);
    std::fclose(file);
    return name;
  }();
  return path;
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

void BM_WriteSFormatFile16MiB(benchmark::State& state) {
  CProgramChunk image;
  FillLargeImage(image);
  const std::string path = Folder().File("written.mot");
  for (auto _ : state) {
    if (!image.WriteSFormatFile(path.c_str())) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}

void BM_ReadSFormatFile16MiB(benchmark::State& state) {
  const std::string path = LargeSRecordFile();
  for (auto _ : state) {
    CProgramChunk image;
    if (!image.ReadSFormatFile(path.c_str())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.GetTotalLength());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}

void BM_WriteIntelHexFile16MiB(benchmark::State& state) {
  CProgramChunk image;
  FillLargeImage(image);
  const std::string path = Folder().File("written.hex");
  for (auto _ : state) {
    WriteResult result;
    if (!image.WriteIntelHexFile(path.c_str(), result)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}

void BM_ReadIntelHexFile16MiB(benchmark::State& state) {
  const std::string path = LargeIntelHexFile();
  for (auto _ : state) {
    CProgramChunk image;
    ReadResult result;
    if (!image.ReadIntelHexFile(path.c_str(), result)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.GetTotalLength());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}

void BM_WriteProgramFile16MiB(benchmark::State& state) {
  CProgramChunk image;
  FillLargeImage(image);
  const std::string path = Folder().File("written.bin");
  for (auto _ : state) {
    if (!image.WriteProgramFile(path.c_str())) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
}

void BM_ReadProgramFile16MiB(benchmark::State& state) {
  const std::string path = LargeProgramFile();
  for (auto _ : state) {
    CProgramChunk image;
    if (!image.ReadProgramFile(path.c_str())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(image.GetTotalLength());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeImageBytes);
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

// srec_cat runs as a process of its own, so its figures are wall time and include its start (a
// few milliseconds). A read is srec_cat converting the file to a binary in /dev/null; a write is
// srec_cat converting the plain 16 MiB into the format. Our writes include what srec_cat's do
// not: syncing the file and its folder to the disk.
bool HaveSrecCat() { return std::system("srec_cat -VERSion >/dev/null 2>&1") == 0; }

void RunSrecCat(benchmark::State& state, const std::string& arguments) {
  const std::string command = "srec_cat " + arguments + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("srec_cat failed");
  }
}

struct Pair {
  const char* what;  // for the yardstick
  void (*ours)(benchmark::State&);
  const char* oursName;
  const char* srecCatName;
  std::function<std::string()> srecCatArguments;
  bool countsRecords;  // the descending file: records per second, else bytes per second
};

std::vector<Pair> Pairs() {
  return {
      {"S-record read, 16 MiB", BM_ReadSFormatFile16MiB, "BM_ReadSFormatFile16MiB",
       "BM_SrecCatReadSRecords16MiB",
       [] { return LargeSRecordFile() + " -o /dev/null -binary"; }, false},
      {"S-record write, 16 MiB", BM_WriteSFormatFile16MiB, "BM_WriteSFormatFile16MiB",
       "BM_SrecCatWriteSRecords16MiB",
       [] { return LargeRawFile() + " -binary -o " + Folder().File("srec_cat.mot"); }, false},
      {"Intel HEX read, 16 MiB", BM_ReadIntelHexFile16MiB, "BM_ReadIntelHexFile16MiB",
       "BM_SrecCatReadIntelHex16MiB",
       [] { return LargeIntelHexFile() + " -intel -o /dev/null -binary"; }, false},
      {"Intel HEX write, 16 MiB", BM_WriteIntelHexFile16MiB, "BM_WriteIntelHexFile16MiB",
       "BM_SrecCatWriteIntelHex16MiB",
       [] { return LargeRawFile() + " -binary -o " + Folder().File("srec_cat.hex") + " -intel"; },
       false},
      {"100,000 descending S-records, read", BM_ReadDescending100k, "BM_ReadDescending100k",
       "BM_SrecCatReadDescending100k",
       [] { return DescendingFile() + " -o /dev/null -binary"; }, true},
  };
}

// The console output as usual, and each benchmark's real time kept for the yardstick: the median
// over repetitions where there are several (as an aggregate, or of the runs themselves).
class YardstickReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, as the library's own reporter prints by default.
  YardstickReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      Times& times = m_times[run.run_name.function_name];
      if (run.run_type == Run::RT_Iteration) times.runs.push_back(seconds);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") times.median = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds, or a negative value for a benchmark that did not run.
  double Seconds(const std::string& name) const {
    const auto found = m_times.find(name);
    if (found == m_times.end()) return -1;
    if (found->second.median >= 0) return found->second.median;
    std::vector<double> runs = found->second.runs;
    if (runs.empty()) return -1;
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
  }

 private:
  struct Times {
    std::vector<double> runs;
    double median = -1;
  };
  std::map<std::string, Times> m_times;
};

// One line for each pair whose both halves ran.
void PrintYardstick(const YardstickReporter& reporter, const std::vector<Pair>& pairs) {
  bool headed = false;
  for (const Pair& pair : pairs) {
    const double ours = reporter.Seconds(pair.oursName);
    const double theirs = reporter.Seconds(pair.srecCatName);
    if (ours <= 0 || theirs <= 0) continue;
    if (!headed) std::printf("\nYardstick: srec_cat's wall time over ours (above 1: we are faster)\n");
    headed = true;
    std::printf("  %-36s brenvale %9.2f ms   srec_cat %9.2f ms   %6.1fx\n", pair.what, ours * 1e3,
                theirs * 1e3, theirs / ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  benchmark::RegisterBenchmark("BM_DescrambleBuiltin", BM_DescrambleBuiltin)
      ->Unit(benchmark::kMicrosecond);
  const bool srecCat = HaveSrecCat();
  const std::vector<Pair> pairs = Pairs();
  for (const Pair& pair : pairs) {
    benchmark::RegisterBenchmark(pair.oursName, pair.ours)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (!srecCat) continue;
    benchmark::RegisterBenchmark(pair.srecCatName, [&pair](benchmark::State& state) {
      RunSrecCat(state, pair.srecCatArguments());
      const auto runs = static_cast<std::int64_t>(state.iterations());
      if (pair.countsRecords) {
        state.SetItemsProcessed(runs * kDescendingRecords);
      } else {
        state.SetBytesProcessed(runs * kLargeImageBytes);
      }
    })->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_WriteProgramFile16MiB", BM_WriteProgramFile16MiB)
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_ReadProgramFile16MiB", BM_ReadProgramFile16MiB)
      ->Unit(benchmark::kMillisecond)->UseRealTime();

  YardstickReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (srecCat) {
    PrintYardstick(reporter, pairs);
  } else {
    std::printf("\nsrec_cat is not installed: no yardstick\n");
  }
  benchmark::Shutdown();
  return 0;
}
