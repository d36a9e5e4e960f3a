// brenvale-cli as a process against the simulated D2XX library: a table of command lines, each
// with the exit status, the result on standard output and the explanation on standard error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image_file.h"
#include "sim_box.h"
#include "tests/support/cli_process.h"
#include "tests/support/file_bytes.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// Each search restarts one character past the last match, so overlapping matches count: "aaa"
// holds "aa" twice. The tests use it to demand that a line appears exactly once.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Without a newline, find returns npos and substr takes the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory carries the process id, so test processes running side by side use separate
    // directories; TearDown removes it along with everything in it.
    m_dir = std::filesystem::temp_directory_path() /
            ("brenvale_cli_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Runs the program with the simulated libraries: D2XX configured by box, bulk USB by
  // bulkUsb (no device unless given).
  CliResult Run(const std::string& box, const std::vector<std::string>& arguments = {},
                const std::string& bulkUsb = "devices=0") {
    // box.conf is rewritten on every call, so each run sees only its own D2XX configuration. The
    // bulk-USB setting travels inline in the environment, and its default devices=0 presents no
    // bulk-USB box.
    const auto config = m_dir / "box.conf";
    std::ofstream(config) << box << '\n';
    return RunCli(BRENVALE_CLI_PATH, arguments,
                  {"BRENVALE_SIM_D2XX=" + config.string(), "BRENVALE_WINUSB_SIM=" + bulkUsb});
  }
  std::string Path(const char* name) const { return (m_dir / name).string(); }

  // A program file holding the built-in image, written by the image library's writer.
  std::string WriteBuiltInImageAs(const char* name, ProgramFormat format) {
    CProgramChunk image;
    // EXPECT rather than ASSERT, because the helper returns a value: a failure is recorded and the
    // path is still returned.
    EXPECT_TRUE(test::LoadBuiltInImage(image));
    const std::string path = Path(name);
    EXPECT_TRUE(WriteImageFile(image, path.c_str(), format).ok) << name;
    return path;
  }

  // A program file of one chunk at address.
  std::string WriteChunkAs(const char* name, ProgramFormat format, std::uint32_t address,
                           const std::vector<std::uint8_t>& bytes) {
    CProgramChunk image;
    // Writes bytes.size() bytes at address as the image's only chunk.
    EXPECT_TRUE(image.Write(address, static_cast<std::uint32_t>(bytes.size()), bytes.data()));
    const std::string path = Path(name);
    EXPECT_TRUE(WriteImageFile(image, path.c_str(), format).ok) << name;
    return path;
  }

  // A box whose flash starts as a pattern and is written to a file when the library lets it go;
  // FlashTouched() tells whether anything was erased or written.
  std::string PatternedBox(const std::string& extra = {}) {
    const std::string before = Path("before.bin");
    // Fills 0x16000 bytes with 0xA5, then removes any after.bin left by an earlier run in this
    // test, so that FlashTouched judges this run alone.
    std::ofstream(before, std::ios::binary) << std::string(0x16000, '\xA5');
    std::filesystem::remove(Path("after.bin"));
    return "device serial=KS9 flash-in=" + before + " flash-out=" + Path("after.bin") + extra;
  }
  bool FlashTouched() {
    const std::string after = Path("after.bin");
    // True only when after.bin exists and differs from the pattern. If nothing was written, or the
    // flash was written back unchanged, the box counts as untouched.
    return std::filesystem::exists(after) && ReadFileBytes(after) != ReadFileBytes(Path("before.bin"));
  }

  std::filesystem::path m_dir;
};

std::vector<std::uint8_t> ChunkWithWord(std::vector<std::uint8_t> word) {
  // 0x200 bytes of 0x3C with the word copied at offset 4. Placed at 0x2000, the word lands at
  // 0x2004, where the preflight messages look for the version word; an empty word leaves only
  // filler there.
  std::vector<std::uint8_t> bytes(0x200, 0x3C);
  std::copy(word.begin(), word.end(), bytes.begin() + 4);
  return bytes;
}

TEST_F(CliTest, WithoutArgumentsTheBuiltInImageIsWrittenAsBefore) {
  const std::string flash = Path("flash.bin");
  const CliResult run = Run("device serial=KS7 flash-out=" + flash);
  EXPECT_EQ(run.status, 0) << run.err;
  // rfind at position 0 tests that standard output starts with these three lines.
  EXPECT_EQ(run.out.rfind("Initializing Target\nErasing Flash.\nWriting to Flash.\n", 0), 0u)
      << "a pipe gets plain lines, no bar:\n" << run.out;
  EXPECT_TRUE(run.out.ends_with("\nCompleted.\n")) << run.out;
  EXPECT_EQ(Count(run.out, "Completed"), 1u) << "no doubled result line:\n" << run.out;
  EXPECT_NE(run.out.find("box:      KS7\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("version:  1.0.0.0 -> 2.0.0.1\n"), std::string::npos) << run.out;
  // 454 pages of 128 bytes hold up to 58,112 bytes, so the last page of the 58,072 bytes is only
  // partly filled.
  EXPECT_NE(run.out.find("written:  58,072 bytes in 454 pages\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  ExpectHoldsTheBuiltInImage(ReadFileBytes(flash));
}

// Each failure: its exit status, the string-table text as the first line on standard error,
// the explanation beneath it, and as its last line what the box's flash now holds, told by what
// the box acknowledged (no such line where no box was reached).
TEST_F(CliTest, FailuresSayWhatWentWrongAndWhatToDo) {
  struct Case {
    const char* box;
    std::vector<std::string> arguments;
    int status;
    const char* firstLine;
    std::vector<std::string> explained;
    const char* firmware;  // the last line, without its indent; empty: none
  };
  // Each case must end with its own one of these four lines and contain none of the others (the
  // loop further down), so the state of the firmware is told exactly once.
  const char* kUntouched = "the box's firmware was not touched";
  const char* kMaybe =
      "the box may hold no firmware (it stopped answering during the first block erase); run "
      "brenvale-cli update again";
  const char* kNoFirmware = "the box holds no firmware now; run brenvale-cli update again";
  const char* kWritten =
      "the whole image was written, but the box failed the check after the write and may not "
      "start it; run brenvale-cli update again";
  // Cases with status 3 never reach a box and expect no firmware line. Status 1 cases stop at a
  // stage that decides the last line: before the erase, during the first block erase, after the
  // erase, or after the whole write.
  const Case cases[] = {
      {"device serial=KS1\ndevice serial=KS2", {}, 3, "USB Driver can not open.",
       {"several boxes are attached (KS1, KS2)", "--serial"}, ""},
      {"device serial=KS1 held", {}, 3, "USB Driver can not open.",
       {"the box KS1 is held by another program"}, ""},
      {"device id=0x04036001 description=\"FT232R USB UART\"", {}, 3, "USB Driver can not open.",
       {"no box is attached"}, ""},
      {"device serial=KS1\ndevice serial=KS2", {"--serial", "KS3"}, 3, "USB Driver can not open.",
       {"no box with serial number KS3 is attached (attached: KS1, KS2)"}, ""},
      {"list-fails", {}, 3, "USB Driver can not open.",
       {"  cause: FT_ListDevices returned FT_IO_ERROR (4)\n"}, ""},
      {"device fail=FT_SetTimeouts", {}, 3, "USB Driver can not open.",
       {"  cause: FT_SetTimeouts returned FT_IO_ERROR (4)\n", "could not be set up"}, ""},
      {"device serial=KS1 fail=FT_Open", {}, 3, "USB Driver can not open.",
       {"  cause: FT_Open returned FT_DEVICE_NOT_OPENED (3)\n"}, ""},
      {"device bad-tag", {"info"}, 1, "Communication error with target.", {"out of step"},
       kUntouched},
      {"device cut-after=40", {}, 1, "Communication error with target.", {}, kUntouched},
      {"device refuse=R", {}, 1, "Communication error", {"the start of the erase"}, kUntouched},
      {"device silent=R", {}, 1, "Communication error with target.", {}, kUntouched},
      {"device refuse=B", {}, 1, "Flash ROM erase error.", {"a block erase"}, kUntouched},
      {"device silent=B", {}, 1, "Communication error with target.", {}, kMaybe},
      {"device refuse=B:3", {}, 1, "Flash ROM erase error.",
       {"a block erase", "cause: 'B' refused with 0x15 for block 3"}, kNoFirmware},
      {"device refuse=X", {}, 1, "Communication error", {}, kNoFirmware},
      {"device refuse=W", {}, 1, "Communication error", {}, kNoFirmware},
      {"device refuse=A", {}, 1, "Flash ROM write error.", {"a page address"}, kNoFirmware},
      {"device refuse=D:7", {}, 1, "Flash ROM write error.", {"a page's data"}, kNoFirmware},
      {"device refuse=S", {}, 1, "Flash ROM write error.", {"the checksum"}, kNoFirmware},
      {"device refuse=E", {}, 1, "Communication error", {}, kNoFirmware},
      // The version check: the version reported and the rule it broke, never an "expected"
      // value equal to what was reported.
      {"device version-after=0x1FFF", {}, 1, "Version error.",
       {"the box reports version 1.F.F.F after the write; it must be above 2.0.0.0 and tagged LK "
        "(the image carries 2.0.0.1)"},
       kWritten},
  };
  for (const Case& c : cases) {
    // Each case runs as a separate child process with its own box.conf.
    const CliResult run = Run(c.box, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.box << "\n" << run.err;
    EXPECT_EQ(FirstLine(run.err), c.firstLine) << c.box;
    for (const std::string& part : c.explained) {
      EXPECT_NE(run.err.find(part), std::string::npos) << c.box << ": no '" << part << "' in\n"
                                                       << run.err;
    }
    // A leading newline and a two-space indent make the expected text a whole last line, not just
    // the tail of another line.
    const std::string firmwareLine = std::string("\n  ") + c.firmware + "\n";
    if (*c.firmware != '\0') {
      EXPECT_TRUE(run.err.ends_with(firmwareLine)) << c.box << ": not '" << c.firmware
                                                   << "' last in\n" << run.err;
    }
    for (const char* line : {kUntouched, kMaybe, kNoFirmware, kWritten}) {
      // This compares pointers: c.firmware is either one of these same constants or the empty
      // literal, and the empty literal matches none of them.
      if (line == c.firmware) continue;
      EXPECT_EQ(run.err.find(line), std::string::npos) << c.box << ": '" << line << "' in\n"
                                                       << run.err;
    }
    // Errors go to standard error only, so the first line must not also show on standard output.
    EXPECT_EQ(run.out.find(c.firstLine), std::string::npos) << "errors go to standard error";
  }
}

TEST_F(CliTest, SerialChoosesOneBoxAndAllUpdatesEachInAProcessOfItsOwn) {
  const std::string ks1 = Path("ks1.bin");
  const std::string ks2 = Path("ks2.bin");
  const std::string before = Path("before.bin");
  std::ofstream(before, std::ios::binary) << std::string(0x16000, '\x5A');
  // Only KS2 is chosen. KS1 starts from the pattern file and has a flash-out, and ks1.bin must
  // still not exist afterwards, because KS1 was never opened.
  const CliResult chosen = Run("device serial=KS1 flash-in=" + before + " flash-out=" + ks1 +
                                   "\ndevice serial=KS2 flash-out=" + ks2,
                               {"--serial", "KS2"});
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_NE(chosen.out.find("box:      KS2\n"), std::string::npos) << chosen.out;
  ExpectHoldsTheBuiltInImage(ReadFileBytes(ks2));
  // The other box was not even opened: the simulated library writes no flash for it.
  EXPECT_FALSE(std::filesystem::exists(ks1)) << "the other box was opened";

  // Each child process has its own simulated boxes, so only the lines are looked at here.
  const CliResult all = Run("device serial=KS1\ndevice serial=KS2 refuse=B\ndevice serial=KS3 held",
                            {"update", "--all"});
  EXPECT_EQ(all.status, 1) << "a failed box is a failed run\n" << all.err;
  EXPECT_NE(all.out.find("d2xx KS1: Completed.\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("d2xx KS2: Flash ROM erase error.\n"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("d2xx KS3: USB Driver can not open.\n"), std::string::npos) << all.out;
  // The two failures may be listed in either order in the summary line, so both orders are
  // accepted.
  EXPECT_TRUE(all.out.ends_with("1 of 3 boxes updated; d2xx KS3 failed: USB Driver can not "
                                "open.; d2xx KS2 failed: Flash ROM erase error.\n") ||
              all.out.ends_with("1 of 3 boxes updated; d2xx KS2 failed: Flash ROM erase error.; "
                                "d2xx KS3 failed: USB Driver can not open.\n"))
      << all.out;
  // The failures' causes and what to do, under each box's name.
  EXPECT_NE(all.err.find("d2xx KS3:\n  USB Driver can not open.\n"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("the box KS3 is held by another program"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("d2xx KS2:\n  Flash ROM erase error.\n"), std::string::npos) << all.err;

  const CliResult allGood = Run("device serial=KS1\ndevice serial=KS2", {"update", "--all"});
  EXPECT_EQ(allGood.status, 0) << allGood.out << allGood.err;
  EXPECT_TRUE(allGood.out.ends_with("2 of 2 boxes updated\n")) << allGood.out;
  // The only device has the vendor id and FT232R description and is not a box, so --all finds
  // nothing and exits with status 3.
  const CliResult none = Run("device id=0x04036001 description=\"FT232R USB UART\"", {"update", "--all"});
  EXPECT_EQ(none.status, 3) << none.out << none.err;
}

TEST_F(CliTest, AVersionOtherThanTheImagesAfterTheWriteIsASuccessWithAWarning) {
  const CliResult run = Run("device version-after=0x2100");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("Completed.\n"));
  EXPECT_EQ(run.err,
            "warning: the box reports version 2.1.0.0 after writing an image of version 2.0.0.1\n");
}

TEST_F(CliTest, SkipCurrentStopsOnlyWhenTheBoxRunsTheImagesVersion) {
  const CliResult current = Run("device firmware=0x2001", {"update", "--skip-current"});
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(current.out, "Initializing Target\nalready up to date (2.0.0.1)\n");

  const CliResult older = Run("device firmware=0x1000", {"update", "--skip-current"});
  EXPECT_EQ(older.status, 0) << older.err;
  EXPECT_NE(older.out.find("Erasing Flash."), std::string::npos);
  EXPECT_TRUE(older.out.ends_with("Completed.\n"));
}

TEST_F(CliTest, InfoConnectsButLeavesTheFlashAsItWas) {
  // info connects and reports, and after.bin must stay absent or equal to the pattern.
  const CliResult run = Run(PatternedBox(), {"info"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Initializing Target\nserial:   KS9\nversion:  1.0.0.0\nidentity: CVSH-SIM-0001\n");
  EXPECT_FALSE(FlashTouched());
}

TEST_F(CliTest, ListShowsEveryBoxWithoutWritingToIt) {
  const std::string before = Path("before.bin");
  std::ofstream(before, std::ios::binary) << std::string(0x16000, '\x5A');
  const std::string box =
      "device serial=KS1 flash-in=" + before + " flash-out=" + Path("ks1.bin") +
      "\ndevice id=0x04036001 serial=OTHER description=\"FT232R USB UART\"\ndevice serial=KS3 held";
  // The device that is not a box is left out, and KS3 is listed as held. ks1.bin must afterwards
  // hold the same bytes as its flash-in.
  const CliResult text = Run(box, {"list", "--transport", "d2xx"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "d2xx\tKS1\tCorvintaler SH\tfree\nd2xx\tKS3\tCorvintaler SH\theld\n");
  EXPECT_EQ(ReadFileBytes(Path("ks1.bin")), ReadFileBytes(before)) << "listing wrote to the box";
  const CliResult json = Run(box, {"list", "--transport", "d2xx", "--json"});
  EXPECT_EQ(json.out,
            "{\"schema\": 1, \"boxes\": [\n"
            "  {\"transport\": \"d2xx\", \"serial\": \"KS1\", \"description\": \"Corvintaler SH\", "
            "\"state\": \"free\", \"choice\": \"KS1\"},\n"
            "  {\"transport\": \"d2xx\", \"serial\": \"KS3\", \"description\": \"Corvintaler SH\", "
            "\"state\": \"held\", \"choice\": \"KS3\"}\n]}\n");

  // A serial of 8-bit characters that is not UTF-8 still makes valid JSON, read back with a real
  // parser; the state words are the documented ones.
  const CliResult latin1 = Run("device serial=KS\xE9\xFF description=\"Corvintaler SH\"",
                               {"list", "--json", "--transport", "d2xx"});
  EXPECT_EQ(latin1.status, 0) << latin1.err;
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, which
  // the ASSERT then reports along with the output.
  const auto parsed = nlohmann::json::parse(latin1.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << latin1.out;
  EXPECT_EQ(parsed["schema"], 1);
  ASSERT_EQ(parsed["boxes"].size(), 1u);
  EXPECT_EQ(parsed["boxes"][0]["serial"], "KS\u00e9\u00ff");
  EXPECT_EQ(parsed["boxes"][0]["state"], "free");

  const CliResult none = Run("device id=0x04036001", {"list", "--transport", "d2xx"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "");
}

// The bulk-USB transport by name, and first in the detection order of --transport auto (which
// therefore never goes on to the network).
TEST_F(CliTest, TheBulkUsbTransportIsReachedByNameAndByDetection) {
  // The D2XX side holds only a device that is not a box, so success under both winusb and auto
  // must come from the bulk-USB box. Its firmware=0x1000 is older than the image, so the update
  // runs.
  const std::string bulkUsb = "devices=1;firmware=0x1000";
  for (const char* transport : {"winusb", "auto"}) {
    const CliResult run = Run("device id=0x04036001", {"--transport", transport}, bulkUsb);
    EXPECT_EQ(run.status, 0) << transport << run.err;
    EXPECT_TRUE(run.out.ends_with("\nCompleted.\n")) << run.out;
  }
  const CliResult list = Run("device id=0x04036001", {"list", "--transport", "winusb"}, bulkUsb);
  EXPECT_EQ(list.status, 0) << list.err;
  // The fields are transport, serial ("-": the bulk-USB box reports none here), port path and
  // state.
  EXPECT_EQ(list.out, "winusb\t-\tsim-winusb:0\tpresent\n");
  // No bulk-USB setting is passed, so the default devices=0 applies and no box is found.
  const CliResult none = Run("device", {"--transport", "winusb"});
  EXPECT_EQ(none.status, 3);
  EXPECT_NE(none.err.find("no box is attached on its bulk-USB interface"), std::string::npos)
      << none.err;
}

// Every bulk-USB failure says what went wrong (its cause) and what to do, as D2XX's do; several
// boxes are refused as D2XX refuses them, and --port chooses one.
TEST_F(CliTest, BulkUsbFailuresHaveACauseAndAnAdviceAndSeveralBoxesAChoice) {
  struct Case {
    const char* bulkUsb;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> explained;
  };
  // Only the fail=pipe case reaches the box, giving status 1; the others fail before the box
  // (status 3), apart from choosing sim-winusb:1, which succeeds.
  const Case cases[] = {
      {"devices=1;open=fail", {}, 3, {"cause: UsbSetup_OpenDeviceFile: errno", "plug it in again"}},
      {"devices=1;init=fail", {}, 3, {"cause: WinUsb_Initialize: errno 16", "held by another program"}},
      {"devices=1;endpoints=bulk:0x02", {}, 3,
       {"cause: the device's interface has no bulk OUT and bulk IN endpoint pair",
        "try --transport d2xx"}},
      {"devices=1;fail=pipe", {}, 1,
       {"cause: WinUsb_WritePipe: libusb error -9 (LIBUSB_ERROR_PIPE)", "check its cable"}},
      {"devices=0", {}, 3, {"no box is attached on its bulk-USB interface"}},
      {"devices=2", {}, 3,
       {"several boxes are attached (sim-winusb:0, sim-winusb:1); choose one with --port PORT"}},
      {"devices=2", {"--port", "sim-winusb:7"}, 3,
       {"no box with port sim-winusb:7 is attached (attached: sim-winusb:0, sim-winusb:1)"}},
      {"devices=2", {"--port", "sim-winusb:1"}, 0, {}},
  };
  for (const Case& c : cases) {
    // --transport winusb is forced in every case, so the D2XX side cannot satisfy a run.
    std::vector<std::string> arguments{"--transport", "winusb"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliResult run = Run("device id=0x04036001", arguments, c.bulkUsb);
    EXPECT_EQ(run.status, c.status) << c.bulkUsb << "\n" << run.err;
    for (const std::string& part : c.explained) {
      EXPECT_NE(run.err.find(part), std::string::npos) << c.bulkUsb << ": no '" << part << "' in\n"
                                                       << run.err;
    }
  }
}

TEST_F(CliTest, ProgramFilesUpdateTheBoxAndAreNamedInTheResult) {
  struct Case {
    const char* name;
    ProgramFormat format;
  };
  // firmware.txt is written as Intel HEX under an extension that names no format, so the program
  // must tell the format from the content.
  for (const Case c : {Case{"fw.bin", ProgramFormat::kRecordFormat},
                       Case{"fw.mot", ProgramFormat::kSRecords},
                       Case{"fw.s19", ProgramFormat::kSRecords},
                       Case{"fw.hex", ProgramFormat::kIntelHex},
                       Case{"firmware.txt", ProgramFormat::kIntelHex}}) {  // the content says
    const std::string file = WriteBuiltInImageAs(c.name, c.format);
    const std::string flash = Path("flash.bin");
    const CliResult run = Run("device flash-out=" + flash, {"update", file});
    EXPECT_EQ(run.status, 0) << c.name << run.err;
    // The result line names the file given on the command line.
    EXPECT_TRUE(run.out.ends_with(std::string("\nCompleted ") + c.name + ".\n")) << run.out;
    ExpectHoldsTheBuiltInImage(ReadFileBytes(flash));
  }
}

// A raw binary holds no address: --address gives it. Here the built-in image's chunk at 0x2000.
TEST_F(CliTest, ARawBinaryIsWrittenAtTheAddressGiven) {
  CProgramChunk image;
  ASSERT_TRUE(test::LoadBuiltInImage(image));
  const ChunkHeader* chunk = image.GetFirstChunk();
  while (chunk != nullptr && chunk->GetAddress() != 0x2000) chunk = image.GetNextChunk(chunk);
  ASSERT_NE(chunk, nullptr);
  const std::string raw = Path("fw.raw");
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(chunk->GetData()), chunk->GetLength());
  const std::string flash = Path("flash.bin");
  const CliResult run = Run("device flash-out=" + flash, {"update", raw, "--address", "0x2000"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("\nCompleted fw.raw.\n")) << run.out;
  const auto bytes = ReadFileBytes(flash);
  // This guards the comparison below, which would otherwise read past the end of a flash file that
  // is too short.
  ASSERT_GE(bytes.size(), chunk->GetEndAddress());
  EXPECT_TRUE(std::equal(chunk->GetData(), chunk->GetData() + chunk->GetLength(),
                         bytes.begin() + 0x2000));
}

// A text file without its end record may have been cut short: refused unless --force.
TEST_F(CliTest, APossiblyTruncatedFileNeedsForce) {
  const std::string full = WriteBuiltInImageAs("fw.mot", ProgramFormat::kSRecords);
  std::string text;
  {
    std::ifstream file(full);
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  // The end record, the last line, goes.
  text.erase(text.rfind('\n', text.size() - 2) + 1);
  // The same step shows that the new last line starts with "S3", a data record, so the file looks
  // cut off mid-stream.
  ASSERT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, 2), "S3") << "a data record is last";
  std::ofstream(Path("cut.mot")) << text;
  const CliResult refused = Run("device", {"update", Path("cut.mot")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(FirstLine(refused.err), "Program File can not read.");
  EXPECT_NE(refused.err.find("may be truncated; write it anyway with --force"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
  // No tool turns the cut file into a complete-looking one that update would then take.
  const CliResult converted = RunCli(BRENVALE_IMAGE_PATH, {"convert", Path("cut.mot"), Path("cut.srec")});
  EXPECT_EQ(converted.status, 1) << converted.err;
  EXPECT_FALSE(std::filesystem::exists(Path("cut.srec")));
  const CliResult forced = Run("device", {"update", Path("cut.mot"), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(forced.out.ends_with("\nCompleted cut.mot.\n"));
  EXPECT_NE(forced.err.find("warning: cut.mot: no end record"), std::string::npos) << forced.err;
}

TEST_F(CliTest, AnImageThatCannotBeWrittenIsRefusedBeforeTheBoxIsTouched) {
  // Holds only a header and an end record: no data records.
  std::ofstream(Path("empty.mot")) << "S0030000FC\nS9030000FC\n";
  // Data at 0x1000, in block 1, which the update never erases.
  std::ofstream(Path("block1.mot")) << "S0030000FC\nS1051000AABB85\nS9030000FC\n";
  struct Case {
    std::string file;
    const char* reason;
  };
  for (const Case& c : {Case{Path("empty.mot"), "no data records"},
                        Case{Path("block1.mot"), "does not fit the box's flash blocks"},
                        Case{Path("missing.mot"), "no such file"}}) {
    const CliResult run = Run("device", {"update", c.file});
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_EQ(FirstLine(run.err), "Program File can not read.") << c.file;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // Nothing on standard output, not even "Initializing Target", shows that no connection to the
    // box was begun.
    EXPECT_EQ(run.out, "") << "the box was touched for " << c.file;
  }
}

// Everything that can be known before the erase is refused before it, by the real run and by the
// dry run alike, with the same message and status; the box's flash stays as it was.
TEST_F(CliTest, PreflightRefusalsComeBeforeTheEraseAndTheDryRunGivesTheSame) {
  struct Case {
    std::string file;
    std::vector<std::string> arguments;
    const char* firstLine;
    const char* reason;
  };
  const std::string builtInAsSrec = WriteBuiltInImageAs("fw.mot", ProgramFormat::kSRecords);
  const Case cases[] = {
      {WriteChunkAs("old.mot", ProgramFormat::kSRecords, 0x2000, ChunkWithWord({0x4C, 0x4B, 0x15, 0x00})),
       {}, "Version error.", "the image carries version 1.5.0.0 (4C 4B 15 00) at 0x2004"},
      {WriteChunkAs("untagged.hex", ProgramFormat::kIntelHex, 0x2000, ChunkWithWord({1, 2, 3, 4})),
       {}, "Version error.", "the image carries 01 02 03 04 at 0x2004, not a version word tagged LK"},
      {WriteChunkAs("noword.mot", ProgramFormat::kSRecords, 0x3000, ChunkWithWord({})), {},
       "Version error.", "the image carries no version word at 0x2004"},
      {builtInAsSrec, {"--address", "0x2000"}, "Program File can not read.",
       "--address is for a raw binary, but the file is S-records (by its name); give --from raw"},
      {WriteBuiltInImageAs("fw.txt", ProgramFormat::kIntelHex), {"--address", "0x2000"},
       "Program File can not read.", "but the file is Intel HEX (by its content)"},
      {WriteBuiltInImageAs("fw.bin", ProgramFormat::kRecordFormat), {"--address", "0"},
       "Program File can not read.", "but the file is record format (by its name)"},
      {WriteChunkAs("top.mot", ProgramFormat::kSRecords, 0xFFFFFFF0, std::vector<std::uint8_t>(16, 1)),
       {"--force"}, "Program File can not read.",
       "bytes 0xFFFFFFF0-0xFFFFFFFF lie outside the erased blocks"},
      {[&] {
         // The lambda writes empty.mot while the array is built. The file of the same name from
         // the earlier test is gone, since each test's TearDown removes the directory.
         std::ofstream(Path("empty.mot")) << "S0030000FC\nS9030000FC\n";
         return Path("empty.mot");
       }(),
       {}, "Program File can not read.", "no data records"},
  };
  for (const Case& c : cases) {
    std::string messages[2];
    // Each case runs once for real and once as a dry run. The bool indexes messages (false 0, true
    // 1), and the two must be identical.
    for (const bool dryRun : {false, true}) {
      std::vector<std::string> arguments{"update", c.file};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      if (dryRun) arguments.push_back("--dry-run");
      // PatternedBox removes after.bin each time, so FlashTouched judges this single run.
      const CliResult run = Run(PatternedBox(), arguments);
      EXPECT_EQ(run.status, 1) << c.file << (dryRun ? " --dry-run\n" : "\n") << run.err;
      EXPECT_EQ(FirstLine(run.err), c.firstLine) << c.file;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.file << ":\n" << run.err;
      EXPECT_TRUE(run.err.ends_with("\n  the box's firmware was not touched\n")) << run.err;
      EXPECT_FALSE(FlashTouched()) << c.file;
      messages[dryRun] = run.err;
    }
    EXPECT_EQ(messages[0], messages[1]) << "the dry run refuses " << c.file << " as the real run does";
  }
  // --from raw says the bytes are meant as they are: the file's own text would go to the box.
  const CliResult raw = Run(PatternedBox(), {"update", cases[0].file, "--from", "raw",
                                             "--address", "0x2000", "--force", "--dry-run"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_NE(raw.out.find("image:    old.mot (raw binary), version word "), std::string::npos)
      << raw.out;
}

// The dry run shows what the real run would do: the image and its version word, the box and
// its version, the blocks, bytes and pages; and that nothing was erased or written.
TEST_F(CliTest, TheDryRunShowsTheImageTheBoxAndWhatWouldBeWritten) {
  const CliResult run = Run(PatternedBox(), {"update", "--dry-run"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Initializing Target\n"
            "image:    the built-in image, version word 4C 4B 20 01 (2.0.0.1)\n"
            "box:      KS9, version 1.0.0.0\n"
            "would erase 11 blocks and write 2 chunks, 58,072 bytes in 454 pages of 128 bytes\n"
            "dry run: the update would run; nothing was erased or written\n");
  EXPECT_FALSE(FlashTouched());
  // A forced image runs as the real run would, with the warning the real run gives.
  const std::string old =
      WriteChunkAs("old.mot", ProgramFormat::kSRecords, 0x2000, ChunkWithWord({0x4C, 0x4B, 0x15, 0x00}));
  const CliResult forced = Run(PatternedBox(), {"update", old, "--force", "--dry-run"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.err.find("warning: the image carries version 1.5.0.0"), std::string::npos);
  EXPECT_NE(forced.out.find("image:    old.mot (S-records), version word 4C 4B 15 00 (1.5.0.0)"),
            std::string::npos) << forced.out;
  EXPECT_FALSE(FlashTouched());
}

// Inputs that would write the wrong image or never end are refused at once: an empty name (an
// unset variable in a script), a FIFO nobody writes, a link to an endless device.
TEST_F(CliTest, InputsThatWouldLieOrNeverEndAreRefusedAtOnce) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"update", ""}, {"update", "--serial", ""}, {"--host", ""}}) {
    const CliResult run = Run(PatternedBox(), arguments);
    EXPECT_EQ(run.status, 2) << arguments.back();
    EXPECT_NE(run.err.find(" is empty"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A FIFO with no writer and a link to /dev/zero would never finish reading. Both must be refused
  // by their file type, with and without --from raw, and with status 1.
  ASSERT_EQ(mkfifo(Path("fifo.mot").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", Path("zero.mot"));
  struct Case {
    const char* name;
    const char* kind;
  };
  for (const Case c : {Case{"fifo.mot", "(a FIFO)"}, Case{"zero.mot", "(a character device)"}}) {
    for (const char* address : {"", "0x2000"}) {
      std::vector<std::string> arguments{"update", Path(c.name), "--dry-run"};
      if (*address != '\0') arguments.insert(arguments.end(), {"--from", "raw", "--address", address});
      const CliResult run = Run(PatternedBox(), arguments);
      EXPECT_EQ(run.status, 1) << c.name;
      EXPECT_NE(run.err.find(std::string(c.name) + ": is not a regular file " + c.kind),
                std::string::npos) << run.err;
    }
  }
}

// A name holding control characters reaches the terminal escaped, never as control codes.
TEST_F(CliTest, ControlCharactersInAFileNameArePrintedEscaped) {
  // The name holds a newline and an escape sequence; standard output must show them as \x0A and
  // \x1B.
  const std::string name = "fw\n\x1b[31m.mot";
  std::filesystem::copy_file(WriteBuiltInImageAs("fw.mot", ProgramFormat::kSRecords), Path(name.c_str()));
  const CliResult run = Run("device", {"update", Path(name.c_str())});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("\nCompleted fw\\x0A\\x1B[31m.mot.\n")) << run.out;
  const CliResult missing = Run("device", {"update", Path("gone\x1b[2J.mot")});
  EXPECT_NE(missing.err.find("gone\\x1B[2J.mot: no such file"), std::string::npos) << missing.err;
  // No raw escape byte may reach standard error at all.
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos);
}

// A pipeline's reader that ends (tee after a Ctrl-C) must not end the update half-way: the
// writes to the closed pipes fail, the Ctrl-C during the erase only warns, and the box gets its
// firmware.
TEST_F(CliTest, ClosedPipesAndACtrlCToTheGroupDuringTheEraseLeaveTheBoxUpdated) {
  const std::string config = Path("box.conf");
  // The box is given latency=2 and a flash-out. The test waits until the erase has begun, then
  // closes the child's output pipe and sends SIGINT to its whole process group.
  std::ofstream(config) << "device serial=KS1 latency=2 flash-out=" << Path("flash.bin") << '\n';
  CliProcess cli(BRENVALE_CLI_PATH, {"-v"},
                 {"BRENVALE_SIM_D2XX=" + config, "BRENVALE_WINUSB_SIM=devices=0"});
  ASSERT_TRUE(cli.WaitForOut("Erasing Flash.\n"));
  cli.CloseOutput();
  cli.SignalGroup(SIGINT);
  const CliResult run = cli.Finish();
  // Despite the closed pipe and the interrupt, the exit status is 0 and flash.bin holds the
  // built-in image.
  EXPECT_EQ(run.status, 0) << "the exit status tells what happened to the box";
  ExpectHoldsTheBuiltInImage(ReadFileBytes(Path("flash.bin")));
}

TEST_F(CliTest, WrongCommandLinesExitWithStatusTwoAndTouchNoBox) {
  // Each line is wrong on its own: an unknown option or command, extra or conflicting arguments, a
  // bad number, an unknown format or transport, a port above 65535, or -q together with -v.
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate"},
      {"flash"},
      {"update", "a.bin", "b.bin"},
      {"update", "--address", "0xZZ", "fw.raw"},
      {"update", "--address", "0x2000"},
      {"update", "fw.raw", "--from", "raw"},
      {"update", "fw.mot", "--from", "srec", "--address", "0x2000"},
      {"update", "fw.mot", "--from", "elf"},
      {"--transport", "serial"},
      {"--serial", "KS1", "--transport", "tcp"},
      {"update", "--all", "--serial", "KS1"},
      {"update", "--dry-run", "--skip-current"},
      {"--host", "127.0.0.1:99999"},
      {"-q", "-v"},
  };
  for (const auto& arguments : cases) {
    const CliResult run = Run("device", arguments);
    EXPECT_EQ(run.status, 2) << arguments[0];
    EXPECT_NE(run.err, "") << arguments[0];
    // The absence of "Initializing Target" shows that no connection to the box was begun.
    EXPECT_EQ(run.out.find("Initializing Target"), std::string::npos) << arguments[0];
  }
}

TEST_F(CliTest, HelpListsTheExitStatusesAndVersionNamesTheRelease) {
  const CliResult help = Run("device", {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* line : {"0  success", "1  update failed", "2  wrong command line",
                           "3  no box", "4  interrupted by the user", "update", "list", "info"}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(help.out.find("Initializing Target"), std::string::npos) << "help must not update";
  const CliResult version = Run("device", {"--version"});
  EXPECT_EQ(version.status, 0);
  // The program's version matches the built-in image's 2.0.0.1.
  EXPECT_EQ(version.out, "brenvale-cli 2.0.0.1\n");
}

TEST_F(CliTest, VeryVerboseLogsTheTransportCallsAndTheTraffic) {
  const CliResult run = Run("device", {"-vv", "info"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("] DrvOpen\n"), std::string::npos) << run.err;
  // The connect sequence's last byte goes out; the box answers with its version word.
  EXPECT_NE(run.err.find("DrvWrite 1 byte, 1 taken\n    c0\n"), std::string::npos);
  EXPECT_NE(run.err.find("4c 4b 10 00"), std::string::npos);
  EXPECT_NE(run.err.find("] DrvClose\n"), std::string::npos);
}

TEST_F(CliTest, QuietLeavesOnlyTheResult) {
  const CliResult run = Run("device", {"-q"});
  EXPECT_EQ(run.status, 0) << run.err;
  // With -q, standard output keeps only the result line.
  EXPECT_EQ(run.out, "Completed.\n");
}

}  // namespace
