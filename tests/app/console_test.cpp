// The console front end's pieces: the terminal bar and the host of the job.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "app/cli/console_host.h"
#include "app/cli/terminal_progress.h"

using namespace brenvale;

namespace {

TEST(TerminalBar, FillsInProportionAndStaysInsideItsRange) {
  struct Case {
    std::uint32_t position, low, high;
    const char* bar;
  };
  const Case cases[] = {
      {0, 0, 11, "[----------]   0%"},
      {1, 0, 11, "[----------]   9%"},
      {6, 0, 11, "[#####-----]  54%"},
      {11, 0, 11, "[##########] 100%"},
      {99, 0, 11, "[##########] 100%"},  // past the end stays full
      {5, 0, 0, "[----------]   0%"},    // an empty range shows an empty bar
      {58072, 0, 58072, "[##########] 100%"},
      {0xFFFFFFFE, 0, 0xFFFFFFFF, "[#########-]  99%"},  // no overflow near the top
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderProgressBar(c.position, c.low, c.high, 10), c.bar) << c.position;
  }
}

class BarProbe : public CTerminalProgress {
 public:
  using CTerminalProgress::CTerminalProgress;
};

TEST(TerminalBar, DrawsInPlaceOnATerminalAndNothingElsewhere) {
  std::ostringstream terminal, pipe;
  BarProbe onTerminal(terminal, true), onPipe(pipe, false);
  for (IProgressMonitor* monitor : {static_cast<IProgressMonitor*>(&onTerminal),
                                    static_cast<IProgressMonitor*>(&onPipe)}) {
    monitor->Start(11);
    monitor->SetPosition(11);
  }
  onTerminal.FinishLine();
  onPipe.FinishLine();
  EXPECT_EQ(pipe.str(), "");
  const std::string drawn = terminal.str();
  EXPECT_EQ(drawn.front(), '\r');
  // Each drawing clears what a longer line before it left (ESC [K).
  EXPECT_NE(drawn.find("100%\x1b[K\n"), std::string::npos);
  EXPECT_EQ(drawn.back(), '\n');
}

TEST(ConsoleHost, PrintsStatusLinesAndTheResultLast) {
  struct Case {
    std::optional<UpdateResult> result;
    const char* last;
    int status;
  };
  const Case cases[] = {{UpdateResult::Succeeded(), "Completed.", 0},
                        {UpdateResult::Failed(CStepError(stepEraseRefused, 0x15, 3)),
                         "Flash ROM erase error.", 1},
                        {std::nullopt, "Error", 1}};  // no result posted at all
  for (const Case& c : cases) {
    std::ostringstream out;
    CConsoleHost host(out, true);
    host.SetStatusText("Erasing Flash.");
    host.GetProgressMonitor().Start(11);
    host.GetProgressMonitor().SetPosition(5);
    if (c.result) host.PostResult(*c.result);
    EXPECT_EQ(host.ReportResult(), c.status) << c.last;
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("Erasing Flash.\n", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(std::string("%\x1b[K\n") + c.last + "\n")) << text;
    // The cause stays on the result for diagnostics; the output is the message alone.
    ASSERT_EQ(host.Result().has_value(), c.result.has_value());
    if (c.result && !c.result->cause.empty()) {
      EXPECT_EQ(host.Result()->cause, c.result->cause);
      EXPECT_EQ(text.find(c.result->cause), std::string::npos) << text;
    }
  }
}

}  // namespace
