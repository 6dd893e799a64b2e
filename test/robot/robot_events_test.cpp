// Robot events: which source may raise which event, the handlers' flags, and the reactions spoken.
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include <velkaron_protocol/msg/robot_event.hpp>

#include "robot_fixture.h"
#include "support/ros/topic_injector.h"

namespace
{

using robot_test::RobotNodeTest;
using RobotEvent = velkaron_protocol::msg::RobotEvent;

// A few event strategies with texts; the catch-all says `catch_all`.
std::vector<rclcpp::Parameter> SpeakingStrategies(const std::string & catch_all)
{
  return robot_test::SpeechStrategyParameters({
    {"in_no_status", 1000, catch_all},
    {"in_around_obstacle", 10, "obstacle"},
    {"in_sweep_task_start", 10, "start"},
    {"in_pause", 10, "paused"},
    {"exception_handle_triggered", 10, "[%0]"},
    {"hardware_detect_success", 10, "self check ok"},
    {"in_self_check_failed", 10, "self check failed"},
    {"take_a_big_turn", 10, "turning"},
  });
}

class RobotEvents : public RobotNodeTest
{
protected:
  void Start(const std::string & catch_all = "") {StartRobot(SpeakingStrategies(catch_all));}
};

TEST_F(RobotEvents, EventsFromOtherNodesAreMatchedBySourceAndId)
{
  Start();
  velkaron_test::TopicInjector<RobotEvent> events(node_, "robot_event");
  ASSERT_TRUE(events.WaitForSubscribers());
  struct Case
  {
    int32_t source;
    int32_t id;
    std::vector<std::string> params;
    const char * spoken;  // null: refused or silent
  };
  const Case cases[] = {
    {0, 10012, {}, nullptr},         // registered for this node only
    {2, 10012, {}, "obstacle"},
    {9, 10000, {}, nullptr},         // unknown source
    {0, 10000, {}, "start"},
    {0, 10015, {}, nullptr},         // an id no source may raise
    {3, 60000, {"please wait"}, "please wait"},
    {5, 70000, {}, "turning"},
    {6, 70000, {}, nullptr},
  };
  std::vector<std::string> expected;
  for (const Case & c : cases) {
    RobotEvent event;
    event.source = c.source;
    event.event_id = c.id;
    event.params = c.params;
    events.Publish(event);
    if (c.spoken != nullptr) {
      expected.push_back(c.spoken);
    }
  }
  // Events are handled in order, so the last expected speech closes the list.
  ASSERT_TRUE(speak_->WaitForRequests(expected.size()));
  EXPECT_EQ(expected, Spoken());
  EXPECT_EQ(0, robot_->CurrentEventId());
}

TEST_F(RobotEvents, TheObstacleStopIsSpokenOncePerStop)
{
  Start("please step aside");  // 10004 has no strategy of its own: the catch-all answers
  for (int id : {10004, 10004, 10005, 10004}) {
    Event(0, id);
  }
  EXPECT_EQ(2u, Spoken().size());
}

TEST_F(RobotEvents, StationEventsMoveTheStationFlags)
{
  Start();
  Event(0, 10046);
  Event(0, 10045);
  robot::StationFlags flags = robot_->GetStationFlags();
  EXPECT_TRUE(flags.station_task_error);
  EXPECT_TRUE(flags.docking);
  Event(0, 10050);  // cancelled: the error goes, docking stays
  flags = robot_->GetStationFlags();
  EXPECT_FALSE(flags.station_task_error);
  EXPECT_TRUE(flags.docking);
  Event(0, 10045);
  Event(0, 10047);  // out of docking clears both
  flags = robot_->GetStationFlags();
  EXPECT_FALSE(flags.station_task_error);
  EXPECT_FALSE(flags.docking);
  Event(0, 10054);
  EXPECT_TRUE(robot_->GetStationFlags().wake_up);
}

TEST_F(RobotEvents, HardwareDetectionFailureLastsUntilASuccessfulDetection)
{
  Start();
  Event(1, 20000);
  EXPECT_TRUE(robot_->CurrentStrategyState().hardware_detect_failed);
  Event(1, 20001);
  EXPECT_FALSE(robot_->CurrentStrategyState().hardware_detect_failed);
  EXPECT_EQ((std::vector<std::string>{"self check failed", "self check ok"}), Spoken());
}

TEST_F(RobotEvents, LiftLightEventsSwitchTheLampFlag)
{
  Start();
  Event(0, 10041);
  EXPECT_TRUE(robot_->CurrentStrategyState().lift_light_off);
  Event(0, 10042);
  EXPECT_FALSE(robot_->CurrentStrategyState().lift_light_off);
  Event(3, 10041);  // not from the exception center
  EXPECT_FALSE(robot_->CurrentStrategyState().lift_light_off);
}

TEST_F(RobotEvents, InternalEventsComeFromThisNode)
{
  Start();
  robot_->RaiseEvent(10012);
  EXPECT_EQ((std::vector<std::string>{"obstacle"}), Spoken());
}

TEST_F(RobotEvents, ASlowSpeechServiceDoesNotHoldOtherEvents)
{
  Start();
  speak_->HoldAnswers(Speak::Response());
  std::atomic<bool> spoken{false};
  std::thread speaking([&] {
      Event(0, 10000);
      spoken = true;
    });
  ASSERT_TRUE(speak_->WaitForRequests(1));
  // The station flags are handled while the speech is still under way.
  Event(0, 10046);
  EXPECT_TRUE(robot_->GetStationFlags().docking);
  EXPECT_FALSE(spoken.load());
  EXPECT_EQ(1u, speak_->RequestCount());
  speak_->Release();
  speaking.join();
}

}  // namespace
