// The queries of model 101: the exact bytes of each reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <velkaron_protocol/msg/robot_info_level_zero.hpp>
#include <velkaron_protocol/msg/tracking_localization.hpp>

#include "map_files/map_dir_fixture.h"
#include "support/task_center/do_task_fixture.h"
#include "robot/task_center.pb.h"
#include "support/ros/topic_injector.h"
#include "support/ros/wait.h"
#include "task_center/log_capture.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/topic_sub_manager.h"

namespace task_handler_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace
{

// A length-delimited field: tag byte, length, then the text.
Bytes Text(uint8_t tag, const std::string & text)
{
  Bytes bytes = FromString(text);
  bytes.insert(bytes.begin(), {tag, static_cast<uint8_t>(text.size())});
  return bytes;
}

Bytes Concat(Bytes a, const Bytes & b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(DoTaskTest, FsmQueryOfIdleTaskCenter)
{
  const DoTaskSrv::Response response = Call(101, 1001);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "success!");
  // FSM_IDLE with sub status 0: the single field 1 = 1.
  EXPECT_EQ(response.reply, (Bytes{0x08, 0x01}));
}

TEST_F(DoTaskTest, FsmQueryOfPausedTask)
{
  auto task = std::make_unique<ControlTask>(2, "nav");
  task->fsm_sub_status = task_center::FSM_SUB_STATUS_NAVIGATION;
  Queue(std::move(task), true);
  ASSERT_EQ(Call(7, 504).code, 0);
  const DoTaskSrv::Response response = Call(101, 1001);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.reply, (Bytes{0x08, 0x06, 0x10, 0x07}));
}

TEST_F(DoTaskTest, FsmQueryInTeleControl)
{
  EnterStatus(task_center::TASK_CENTER_TELECONTROL);
  // FSM_WORKING, FSM_SUB_STATUS_TELE.
  EXPECT_EQ(Call(101, 1001).reply, (Bytes{0x08, 0x02, 0x10, 0x01}));
}

TEST_F(DoTaskTest, CurrentTaskIdQuery)
{
  DoTaskSrv::Response response = Call(101, 1005);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "success!");
  EXPECT_TRUE(response.reply.empty());

  QueueCurrent(4, "job-1");
  task_center::CurrentMapId.Set("map_a");
  response = Call(101, 1005);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "success!");
  // task_id (1) and map_id_str (3); map_id (2) is never set.
  EXPECT_EQ(response.reply, Concat(Text(0x0a, "job-1"), Text(0x1a, "map_a")));

  // Without a current map id the history file names the map.
  task_center::CurrentMapId.Set("");
  ASSERT_TRUE(task_center::ResetHistoryMapInfo("history_map"));
  response = Call(101, 1005);
  EXPECT_EQ(response.reply, Concat(Text(0x0a, "job-1"), Text(0x1a, "history_map")));
  task_center::RemoveHistoryMapInfo();
}

TEST_F(DoTaskTest, CurrentTaskIdQueryLeavesOutAHistoryIdThatIsNotText)
{
  QueueCurrent(4, "job-1");
  task_center::CurrentMapId.Set("");
  // Not written by the controller, whose writer refuses such an id: a damaged file.
  map_files_test::WriteFile("/history.map", "map\xff");
  const DoTaskSrv::Response response = Call(101, 1005);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.reply, Text(0x0a, "job-1"));
  task_center::RemoveHistoryMapInfo();
}

TEST(SerializeReply, RefusesAMessageThatWouldNotParseBack)
{
  DoTaskSrv::Response response;
  task_center::TaskIdInfo reply;
  reply.set_task_id("job-1");
  ASSERT_TRUE(task_center::SerializeReply(reply, response));
  EXPECT_EQ(response.reply, Text(0x0a, "job-1"));

  reply.set_map_id_str("map\xff");
  EXPECT_FALSE(task_center::SerializeReply(reply, response));
  EXPECT_TRUE(response.reply.empty());
}

TEST_F(DoTaskTest, MoveTraceQueryOutsideACleaningJob)
{
  QueueCurrent(2, "nav");
  task_center_test::LogCapture logs;
  const DoTaskSrv::Response response = Call(101, 1004);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "success!");
  EXPECT_TRUE(response.reply.empty());
  EXPECT_EQ(logs.Count("current task is null or current task is not sweep task"), 1u);
}

// Only a cleaning job has a trace: another task of model 4 gets the plain answer. The trace of
// a running job is tested with the jobs themselves.
TEST_F(DoTaskTest, MoveTraceQueryOfATaskThatIsNoCleaningJob)
{
  QueueCurrent(4, "job");
  const DoTaskSrv::Response response = Call(101, 1004);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "success!");
  EXPECT_TRUE(response.reply.empty());
}

class TopicQueryTest : public DoTaskTest
{
protected:
  task_center::TopicSubManager & Subs() {return *task_center::TopicSubManager::GetInstance();}
};

TEST_F(TopicQueryTest, ScoreQuery)
{
  velkaron_test::TopicInjector<velkaron_protocol::msg::TrackingLocalization> scores(
    client_node_, "tracking_localization_score");
  ASSERT_TRUE(scores.WaitForSubscribers());

  velkaron_protocol::msg::TrackingLocalization msg;
  msg.score = 0.75;
  scores.Publish(msg);
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] {return Subs().topic_sub_track_location->GetScore() == 0.75;}));
  DoTaskSrv::Response response = Call(101, 1006);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "success!");
  Bytes expected{0x09};
  const double score = 0.75;
  uint8_t raw[sizeof(score)];
  std::memcpy(raw, &score, sizeof(score));
  expected.insert(expected.end(), raw, raw + sizeof(raw));
  EXPECT_EQ(response.reply, expected);

  // A negative score is answered as 0, which leaves the reply without fields.
  msg.score = -0.5;
  scores.Publish(msg);
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] {return Subs().topic_sub_track_location->GetScore() == -0.5;}));
  response = Call(101, 1006);
  EXPECT_EQ(response.code, 0);
  EXPECT_TRUE(response.reply.empty());

  // A score that is no number is refused where it enters: the query answers the last one kept.
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity()})
  {
    auto good = std::make_shared<velkaron_protocol::msg::TrackingLocalization>();
    good->score = 0.75;
    Subs().topic_sub_track_location->subCallBack(good);
    auto spoilt = std::make_shared<velkaron_protocol::msg::TrackingLocalization>();
    spoilt->score = bad;
    Subs().topic_sub_track_location->subCallBack(spoilt);
    response = Call(101, 1006);
    EXPECT_EQ(response.code, 0);
    EXPECT_EQ(response.reply, expected) << bad;
  }
}

TEST_F(TopicQueryTest, RobotInfoQueryTakesFieldsByPosition)
{
  velkaron_test::TopicInjector<velkaron_protocol::msg::RobotInfoLevelZero> infos(
    client_node_, "robot_info_level_zero");
  ASSERT_TRUE(infos.WaitForSubscribers());

  velkaron_protocol::msg::RobotInfoLevelZero msg;
  msg.power = 1;
  msg.clean_water_can = 2;
  msg.water_volume = 3;  // not answered
  msg.dirty_water_can = 4;
  msg.dust_box = 5;
  msg.mop_water_speed = 6;
  msg.in_charge = true;
  msg.voltage = 7;
  msg.current = 8;
  msg.charge_circle = 9;
  msg.emergency_stop = false;
  msg.bumper_trig = true;
  msg.spare_flag = true;  // not answered
  infos.Publish(msg);
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] {return Subs().topic_sub_robot_info_level_zero->GetMsg().charge_circle == 9;}));

  task_center_test::LogCapture logs;
  const DoTaskSrv::Response response = Call(101, 1007);
  EXPECT_EQ(response.code, 0);
  EXPECT_EQ(response.message, "success!");
  EXPECT_EQ(logs.Count("HandleQueryRobotInfo"), 1u);
  const Bytes expected{
    0x08, 1,   // power
    0x10, 2,   // clean_water_can
    0x18, 4,   // dirty_water_can: the fourth integer
    0x20, 5,   // dust_box
    0x28, 6,   // mop_water_speed
    0x30, 1,   // in_charge as 0 or 1
    0x38, 7,   // voltage
    0x40, 8,   // current
    0x48, 9,   // charge_circle
    0x58, 1,   // bumper_trig; emergency_stop false is not written
  };
  EXPECT_EQ(response.reply, expected);

  // Back to the default message, as before the first one arrived.
  infos.Publish(velkaron_protocol::msg::RobotInfoLevelZero());
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] {return Subs().topic_sub_robot_info_level_zero->GetMsg().charge_circle == 0;}));
  EXPECT_TRUE(Call(101, 1007).reply.empty());
}

}  // namespace
}  // namespace task_handler_test
