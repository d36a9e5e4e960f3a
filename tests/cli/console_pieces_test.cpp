// brenvale-cli's pieces without a box: the command line, the progress line, the image checks,
// the report and the summary of update --all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/update_image.h"
#include "app/cli/console_options.h"
#include "app/cli/console_update.h"
#include "app/failure_explanation.h"
#include "app/cli/terminal_progress.h"
#include "app/cli/traffic_log.h"
#include "app/cli/update_all.h"
#include "app/cli/update_record.h"
#include "app/messages.h"
#include "platform/wait.h"

using namespace brenvale;

namespace {

ParsedCommandLine Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "brenvale-cli");
  std::ostringstream out, err;
  return ParseConsoleCommandLine(static_cast<int>(arguments.size()), arguments.data(), out, err);
}

TEST(ConsoleCommandLine, ParsesIntoTheOptionsEachCommandNeeds) {
  const ParsedCommandLine none = Parse({});
  ASSERT_TRUE(none.options);
  EXPECT_EQ(none.options->command, ConsoleCommand::kUpdate);
  EXPECT_EQ(none.options->transport, FindTransport("d2xx")) << "today's default driver";
  EXPECT_EQ(none.options->file, "");

  const ParsedCommandLine raw =
      Parse({"update", "fw.raw", "--address", "0x2000", "--force", "-vv", "--serial", "KS2"});
  ASSERT_TRUE(raw.options);
  EXPECT_EQ(raw.options->file, "fw.raw");
  EXPECT_EQ(raw.options->address, 0x2000u);
  EXPECT_TRUE(raw.options->force);
  EXPECT_EQ(raw.options->verbosity, 2);
  EXPECT_EQ(NamedBox(*raw.options, *FindTransport("d2xx")), "KS2");

  const ParsedCommandLine host = Parse({"--host", "box.local:5000", "info"});
  ASSERT_TRUE(host.options);
  EXPECT_EQ(host.options->command, ConsoleCommand::kInfo);
  EXPECT_EQ(host.options->transport, FindTransport("tcp")) << "an endpoint means the network";
  const ParsedCommandLine port = Parse({"--port", "1-2.3"});
  ASSERT_TRUE(port.options);
  EXPECT_EQ(port.options->transport, FindTransport("winusb")) << "a USB port means bulk USB";

  const ParsedCommandLine list = Parse({"list", "--json", "--transport", "AUTO"});
  ASSERT_TRUE(list.options);
  EXPECT_EQ(list.options->command, ConsoleCommand::kList);
  EXPECT_TRUE(list.options->json);
  EXPECT_EQ(list.options->transport, nullptr) << "auto: the detection order";
  EXPECT_TRUE(list.options->transportGiven);

  // Transports by name only: not by the number behind the name, not by an unknown name; a box
  // option names a box on its own transport only, and one box unless several are updated.
  for (const std::vector<const char*>& arguments :
       {std::vector<const char*>{"update", "--json"}, {"--transport", "3"}, {"--transport", "usb"},
        {"--transport", "tcp", "--serial", "KS1"}, {"--serial", "KS1", "--port", "1-2"},
        {"--port", "1-2", "--port", "1-3"}, {"update", "--all", "--port", "1-2"},
        {"--port", ""}}) {
    const ParsedCommandLine wrong = Parse(arguments);
    EXPECT_FALSE(wrong.options) << arguments.back();
    EXPECT_EQ(wrong.exitStatus, 2) << arguments.back();
  }
}

TEST(ConsoleProgressLine, FitsEveryTerminalWidthAndCountsTheUnits) {
  for (int columns = 1; columns <= 200; ++columns) {
    for (const ProgressPhase phase : {ProgressPhase::kErase, ProgressPhase::kWrite}) {
      const std::string line =
          ComposeProgressLine(12800, 58072, phase, DescribeWait(phase, 4), columns);
      // The ellipsis is one column wide but three bytes long.
      const std::size_t shown = line.size() - (line.find("\u2026") != std::string::npos ? 2 : 0);
      EXPECT_LE(static_cast<int>(shown), std::max(columns - 1, 1)) << columns;
    }
  }
  EXPECT_EQ(ComposeProgressLine(12800, 58072, ProgressPhase::kWrite, "", 80),
            "[" + std::string(11, '#') + std::string(39, '-') + "]  22%  12800/58072 bytes");
  EXPECT_EQ(ComposeProgressLine(3, 11, ProgressPhase::kErase, "", 30), " 27%   3/11 blocks")
      << "no room for a bar of ten: percent and count only";
  EXPECT_EQ(DescribeWait(ProgressPhase::kErase, 4), "waiting for the box to erase block 5\u2026")
      << "block 1 is skipped, so the fifth erase is block 5";
}

// The ticker names the wait once the bar has not moved for a while (a bounded wait for it, no
// timing asserted).
TEST(ConsoleProgressLine, ALongSilenceIsNamed) {
  std::ostringstream terminal;
  std::recursive_mutex lock;
  CTerminalProgress bar(terminal, true, 80, &lock);
  bar.SetPhase(ProgressPhase::kErase);
  IProgressMonitor& monitor = bar;
  monitor.Start(11);
  monitor.SetPosition(4);
  auto drawn = [&] {
    std::lock_guard guard(lock);
    return terminal.str();
  };
  const bool named = WaitUntil(Deadline(30000), [&] {
    return drawn().find("waiting for the box to erase block 5\u2026") != std::string::npos;
  }, SleepPause{50});
  EXPECT_TRUE(named) << drawn();
  bar.FinishLine();
  EXPECT_TRUE(drawn().ends_with("\x1b[K\n"));
}

TEST(UpdateImage, RefusesWhatCannotBeWrittenBeforeTheBoxIsTouched) {
  struct Case {
    std::uint32_t address;
    std::uint32_t length;
    bool accepted;
  };
  const Case cases[] = {
      {0x0000, 0x1000, true},        // block 0 whole
      {0x2000, 0x14000, true},       // blocks 2 to 11 whole
      {0x0FF0, 0x20, false},         // runs into block 1
      {0x1000, 0x10, false},         // inside block 1
      {0x15FF0, 0x20, false},        // past block 11
      {0x0F90, 0x10, true},          // the page it pads to stays in block 0
      {0xFFFFFFF0, 0x10, false},     // ends at the top of the address space: no wrap to 0
      {0xFFFFFFE0, 0x10, false},
  };
  for (const Case& c : cases) {
    UpdateImage image;
    const std::vector<std::uint8_t> bytes(c.length, 0x11);
    ASSERT_TRUE(image.chunks.Write(c.address, c.length, bytes.data()));
    // Forced: these images carry no version word, and only the fit is looked at here.
    const auto refusal = PreflightImage(image, true);
    EXPECT_EQ(!refusal.has_value(), c.accepted) << std::hex << c.address;
    if (refusal) {
      EXPECT_FALSE(refusal->forceable) << "--force never writes outside the flash";
    }
  }
  UpdateImage empty;
  const auto refusal = PreflightImage(empty, true);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->reason.find("holds no data"), std::string::npos);
}

// The box reports the word at 0x2004 after the write and accepts only an LK-tagged version
// above 2.0.0.0: an image that fails that would leave the box without firmware.
TEST(UpdateImage, AVersionWordTheBoxWillRefuseIsRefusedUnlessForced) {
  struct Case {
    std::vector<std::uint8_t> word;  // at 0x2004; empty: none
    const char* reason;               // empty: accepted
  };
  const Case cases[] = {
      {{0x4C, 0x4B, 0x20, 0x01}, ""},
      {{0x4C, 0x4B, 0x2F, 0x00}, ""},
      {{0x4C, 0x4B, 0x15, 0x00}, "the image carries version 1.5.0.0 (4C 4B 15 00) at 0x2004"},
      {{0x4C, 0x4B, 0x20, 0x00}, "the image carries version 2.0.0.0 (4C 4B 20 00) at 0x2004"},
      {{0x12, 0x34, 0x56, 0x78}, "the image carries 12 34 56 78 at 0x2004, not a version word"},
      {{}, "the image carries no version word at 0x2004"},
  };
  for (const Case& c : cases) {
    for (const bool force : {false, true}) {
      UpdateImage image;
      std::vector<std::uint8_t> bytes(0x100, 0x22);
      std::copy(c.word.begin(), c.word.end(), bytes.begin() + 4);
      // Without a word the data starts past it.
      ASSERT_TRUE(image.chunks.Write(c.word.empty() ? 0x2010 : 0x2000, 0x100, bytes.data()));
      const auto refusal = PreflightImage(image, force);
      const bool refused = *c.reason != '\0';
      EXPECT_EQ(refusal.has_value(), refused && !force) << c.reason;
      if (refusal) {
        EXPECT_EQ(refusal->stringId, unsigned{IDS_VERSION});
        EXPECT_TRUE(refusal->forceable);
        EXPECT_EQ(refusal->reason.rfind(c.reason, 0), 0u) << refusal->reason;
        EXPECT_NE(refusal->reason.find("must be above 2.0.0.0 and tagged LK"), std::string::npos);
      }
      if (refused && force) {
        ASSERT_EQ(image.warnings.size(), 1u);
        EXPECT_NE(image.warnings[0].find("most likely end without firmware"), std::string::npos);
      }
    }
  }
}

TEST(UpdateImage, TheBuiltInImageCarriesItsVersionWord) {
  UpdateImage image;
  ASSERT_FALSE(LoadBuiltInUpdateImage(image));
  EXPECT_EQ(image.versionWord, 0x4C4B2001u);
  const ImageSize size = MeasureImage(image.chunks);
  EXPECT_EQ(size.bytes, 58072u);
  EXPECT_EQ(size.pages, 454u);
}

TEST(ConsoleReport, NamesTheBoxTheVersionsTheBytesAndTheRate) {
  UpdateFacts facts;
  facts.serial = "KS1";
  facts.connectWord = 0x4C4B1000;
  facts.versionAfter = 0x02000001;
  facts.size = {2, 58072, 454};
  facts.elapsedMs = 2000;
  EXPECT_EQ(FormatUpdateReport(facts),
            "box:      KS1\nversion:  1.0.0.0 -> 2.0.0.1\nwritten:  58,072 bytes in 454 pages\n"
            "time:     2.00 s, 28.4 KiB/s\n");
  EXPECT_EQ(GatherVersionDigits(0x02000001), 0x2001);
  EXPECT_EQ(FormatVersionDigits(0x1FFF), "1.F.F.F");
}

TEST(UpdateAll, EachBoxGetsAChildOfItsOwnTheirLinesAndOneSummary) {
  ConsoleOptions options;
  options.file = "fw.mot";
  options.skipCurrent = true;
  EXPECT_EQ(ChildArguments(options, {"d2xx", "KS2", "Corvintaler SH", BoxState::kPresent, "KS2"}),
            (std::vector<std::string>{"brenvale-cli", "update", "fw.mot", "--skip-current",
                                      "--transport", "d2xx", "--serial", "KS2"}));
  EXPECT_EQ(ChildArguments(options, {"winusb", "", "/dev/bus/usb/001/004:0", BoxState::kPresent,
                                     "1-2.3"}),
            (std::vector<std::string>{"brenvale-cli", "update", "fw.mot", "--skip-current",
                                      "--transport", "winusb", "--port", "1-2.3"}));

  const std::vector<BoxOutcome> outcomes = {
      {"d2xx KS1", {0, 0}, "Completed fw.mot.\n", ""},
      {"winusb 1-2", {1, 0}, "", "Flash ROM erase error.\n  the box refused a block erase\n"},
      {"tcp 127.0.0.1:50001", {0, 0}, "already up to date (2.0.0.1)\n", ""},
      // A child a signal killed did not stop at the user's word: it crashed or was killed.
      {"d2xx KS4", {1, 11}, "", "Writing to Flash.\n"},
      {"d2xx KS\x1b[2J5", {3, 0}, "", "USB Driver can not open.\n"},
  };
  const char* lines[] = {
      "d2xx KS1: Completed fw.mot.", "winusb 1-2: Flash ROM erase error.",
      "tcp 127.0.0.1:50001: already up to date (2.0.0.1)", "d2xx KS4: crashed (signal 11)",
      "d2xx KS\\x1B[2J5: USB Driver can not open."};
  for (std::size_t i = 0; i < outcomes.size(); ++i) EXPECT_EQ(OutcomeLine(outcomes[i]), lines[i]);
  EXPECT_EQ(SummaryLine(outcomes),
            "2 of 5 boxes updated; winusb 1-2 failed: Flash ROM erase error.; d2xx KS4 crashed "
            "(signal 11); d2xx KS\\x1B[2J5 failed: USB Driver can not open.");
}

// The record file is opened before the box is touched: anything but a regular file is refused
// there, at once. A FIFO nobody reads would otherwise hold the open for ever.
TEST(UpdateRecordFile, AppendsWholeLinesToARegularFileAndRefusesTheRest) {
  char folderTemplate[] = "/tmp/brenvale-records-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  const std::string folder = folderTemplate;
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> refusals[] = {
      {fifo, fifo + ": not a regular file"}, {folder, folder + ": Is a directory"}};
  for (const auto& [path, why] : refusals) {
    UpdateRecordFile file;
    std::string problem;
    EXPECT_FALSE(file.Open(path, problem)) << path;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(problem, why);
  }

  const std::string records = folder + "/records.jsonl";
  UpdateRecord record;
  record.box = "KS1";
  record.result = "updated";
  for (int i = 0; i < 2; ++i) {
    UpdateRecordFile file;
    std::string problem;
    ASSERT_TRUE(file.Open(records, problem)) << problem;
    ASSERT_TRUE(file.Append(record, problem)) << problem;
  }
  std::ifstream in(records);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_TRUE(line.starts_with("{\"schema\": 1, ") && line.ends_with("}")) << line;
    EXPECT_NE(line.find("\"box\": \"KS1\""), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 2);
  unlink(records.c_str());
  unlink(fifo.c_str());
  rmdir(folder.c_str());
}

TEST(TrafficLog, DumpsBytesSixteenToALine) {
  std::vector<std::uint8_t> bytes(18);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(HexDump(bytes.data(), 18, "  "),
            "  00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n  10 21");
}

}  // namespace
