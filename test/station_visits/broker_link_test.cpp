// A broker that cannot be reached, never acknowledges or refuses the visit's subscription.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

TEST_F(VisitTest, CancelWhileTheBrokerConnectionIsPendingLeavesTheTaskCenterFree)
{
  MqttClientOptions options;
  options.connect_timeout = 30s;
  ASSERT_TRUE(UseMuteBroker(velkaron_test::MuteBroker::Mode::kSilent, options));
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("Waiting for MQTT Connect.") >= 2;}));
  // Cancelled through "do_task": the visit is dropped under the task-center mutex, and the
  // request is answered within its time-out, as is the next one.
  EXPECT_EQ(0, Call(7, 503).code);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(10009, Call(200, 30003).code);
  ReleaseVisit();
  EXPECT_TRUE(planner_->Goals().empty());
}

// A broker that never acknowledges the station report subscription: the task center answers
// meanwhile, and the visit gives up after the wait on its clock.
TEST_F(VisitTest, UnacknowledgedReportSubscriptionLeavesTheTaskCenterFreeAndFailsTheVisit)
{
  MqttClientOptions options;
  options.subscribe_timeout = 30s;
  auto mute = UseMuteBroker(velkaron_test::MuteBroker::Mode::kConnectOnly, options);
  ASSERT_TRUE(mute);
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  ASSERT_TRUE(WaitUntil([this] {return mute_broker_->Received(8) >= 1;}));
  EXPECT_EQ(0, Call(101, 1001).code);
  ASSERT_TRUE(WaitUntil([&log] {
      return log.Count("Waiting for the station report subscription.") >= 2;
    }));
  auto visit = Visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(StationVisit::SET_UP, visit->CurrentStep());
  clock_->Advance(10s);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(30003, Last().errornum);
  EXPECT_TRUE(planner_->Goals().empty());
  EXPECT_TRUE(mute->SubscribedTopics().empty());
}

// A broker that refuses the station report subscription: the visit does not go on deaf.
TEST_F(VisitTest, RefusedReportSubscriptionFailsTheVisitBeforeTheDrive)
{
  auto client = UseMuteBroker(velkaron_test::MuteBroker::Mode::kRefuseSubscriptions);
  ASSERT_TRUE(client);
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(30003, Last().errornum);
  EXPECT_EQ(1u, log.Count("cannot hear its station's reports."));
  EXPECT_TRUE(planner_->Goals().empty());
  EXPECT_TRUE(client->SubscribedTopics().empty());
}

// A visit that cannot reach the broker at its start fails before the drive, and its error line
// says why.
TEST_F(VisitTest, AVisitThatCannotReachTheBrokerSaysWhyItFailed)
{
  ASSERT_NO_FATAL_FAILURE(DropTheLink());
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(90s));
  EXPECT_TRUE(planner_->Goals().empty());
  // The job's failure carries a number, as every other failed visit's does.
  EXPECT_NE(0, Last().errornum);
  const std::string code = "ErrorCode: 100500117, ";
  std::vector<std::string> texts;
  for (const auto & line : log.All()) {
    const auto at = line.find(code);
    if (at != std::string::npos) {
      texts.push_back(line.substr(at + code.size()));
    }
  }
  ASSERT_FALSE(texts.empty());
  for (const auto & text : texts) {
    EXPECT_NE(std::string::npos, text.find_first_not_of(" \r\n")) << "an error line without a text";
  }
  EXPECT_TRUE(broker_.Start());
}

}  // namespace
}  // namespace station_visits_test
