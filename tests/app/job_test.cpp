// Whole updates through the simulated D2XX library by the job on its own, with no window.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/messages.h"
#include "app/update_job.h"
#include "link/monitor_stub.h"
#include "sim_box.h"
#include "transport/driver_table.h"

using namespace brenvale;
using namespace brenvale::test;

namespace {

// A host that records what the job does, on the job's own thread.
class RecordingHost : public CUpdateHost {
 public:
  // Each status is kept in the order the job sets it. With failOnStatus the first status throws
  // instead, which gives the job an exception that is neither a driver error nor a step error.
  void SetStatusText(const std::string& text) override {
    if (failOnStatus) throw std::runtime_error("host failure");
    statuses.push_back(text);
  }
  IProgressMonitor& GetProgressMonitor() override { return m_monitor; }
  std::string GetProgramFileName() const override { return programFileName; }
  // Each post's message and success flag are kept. DrvIsOpen is sampled at the moment of posting,
  // so a test can tell whether the result went out before or after the transport was closed.
  void PostResult(const UpdateResult& result) override {
    posts.emplace_back(result.stringId, result.succeeded);
    transportOpenAtPost = DrvIsOpen();
  }

  bool failOnStatus = false;
  std::string programFileName;
  std::vector<std::string> statuses;
  std::vector<std::pair<unsigned, bool>> posts;  // message, succeeded
  bool transportOpenAtPost = false;

 private:
  // Handed out by GetProgressMonitor; the job reports its progress here, and nothing reads it
  // back.
  _CMonitorStub m_monitor;
};

class JobTest : public SimBoxTest {};

// A whole update on one attached box is both returned and posted exactly once. The last status is
// FormatCompletedStatus of the program file name, and the flash ends up holding every chunk of the
// built-in image.
TEST_F(JobTest, SucceedsWithZeroAndPostsBeforeTheTransportCloses) {
  Attach("device");
  RecordingHost host;
  host.programFileName = "tethra.bin";
  const UpdateResult result = RunUpdateJob(host);
  EXPECT_TRUE(result.succeeded);
  EXPECT_EQ(result.stringId, unsigned{IDS_COMPLETED});
  ASSERT_EQ(host.posts.size(), 1u);
  EXPECT_EQ(host.posts[0], std::make_pair(unsigned{IDS_COMPLETED}, true));
  EXPECT_TRUE(host.transportOpenAtPost) << "success is posted before the programmer ends the link";
  EXPECT_FALSE(DrvIsOpen());
  EXPECT_EQ(host.statuses.back(), "Completed tethra.bin.");
  ExpectFlashHoldsTheBuiltInImage();
}

TEST_F(JobTest, AFailureReturnsItsCauseAndPostsOneErrorAfterClosing) {
  // The configuration makes the box refuse a data step, as the step and address checks below
  // confirm.
  Attach("device refuse=D:10");
  RecordingHost host;
  const UpdateResult result = RunUpdateJob(host);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.stringId, unsigned{IDS_FLASH_WRITE});
  ASSERT_TRUE(result.stepError.has_value());
  EXPECT_EQ(result.stepError->GetStep(), stepDataRefused);
  ASSERT_TRUE(result.stepError->HasAddress());
  // A page address is a multiple of 128. For example, 0x2080 % 128 == 0, while 0x2081 would fail
  // this check.
  EXPECT_EQ(result.stepError->GetAddress() % 128, 0u) << "the refused page's address";
  EXPECT_EQ(result.cause, DescribeStepError(*result.stepError));
  ASSERT_EQ(host.posts.size(), 1u);
  EXPECT_EQ(host.posts[0], std::make_pair(unsigned{IDS_FLASH_WRITE}, false));
  // A failure is posted only after the link is gone, the opposite of the success order checked
  // above.
  EXPECT_FALSE(host.transportOpenAtPost);
}

TEST_F(JobTest, AnExceptionOfAnyOtherKindStillEndsInTheErrorMessage) {
  Attach("device");
  // Recording is turned on so that BytesReceived can show whether anything at all reached the box.
  Sim().Model(0)->Config().recordReceived = true;
  RecordingHost host;
  host.failOnStatus = true;
  EXPECT_FALSE(RunUpdateJob(host).succeeded);
  ASSERT_EQ(host.posts.size(), 1u);
  EXPECT_EQ(host.posts[0], std::make_pair(unsigned{IDS_ERROR}, false));
  // An empty record means the first status is set before any byte is sent, so the throwing host
  // stops the job before the box is touched.
  EXPECT_TRUE(Sim().Model(0)->BytesReceived().empty()) << "the box was touched";
}

// The name is inserted verbatim: an empty name leaves "Completed ." and printf-style specifiers
// come through as plain text.
TEST(CompletedStatus, TakesTheFileNameAsItIs) {
  EXPECT_EQ(FormatCompletedStatus(""), "Completed .");
  EXPECT_EQ(FormatCompletedStatus("%s%n.bin"), "Completed %s%n.bin.");
}

}  // namespace
