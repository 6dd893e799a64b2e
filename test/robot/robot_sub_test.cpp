// What the robot monitor follows of other nodes: wheel lock, obstacles, people, localization,
// brightness, the local path, backing off the bumper, and the network check.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <geometry_msgs/msg/pose_stamped.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>

#include "robot_fixture.h"
#include "support/ros/log_capture.h"
#include "support/ros/topic_injector.h"
#include "support/ros/topic_recorder.h"

namespace
{

using robot_test::RobotNodeTest;
using velkaron_test::LogCapture;
using velkaron_test::WaitUntil;
using ExceptionHandle = velkaron_protocol::msg::ExceptionHandle;
using BottomInteractSrv = velkaron_protocol::srv::BottomInteractSrv;

// How often an internal event reached its handler.
size_t Raised(const LogCapture & log, int32_t event_id)
{
  return log.Count("event_id : " + std::to_string(event_id));
}

size_t Reports(const velkaron_test::TopicRecorder<ExceptionHandle> & recorder, int32_t code)
{
  size_t count = 0;
  for (const auto & message : recorder.Messages()) {
    count += message.error_code == code ? 1 : 0;
  }
  return count;
}

class RobotSubscriptions : public RobotNodeTest {};

// A data update with the bumper pressed on a charged battery.
robot::RobotInfo PressedBumperInfo()
{
  robot::RobotInfo info;
  robot_test::SetBattery(info, 80);
  info.mutable_clean_robot_report()->set_bumper_status(
    static_cast<cleaning_component::BumperStatus>(2));
  return info;
}

TEST_F(RobotSubscriptions, AWheelLockRequestIsReportedOncePerRisingEdge)
{
  StartRobot();
  velkaron_test::TopicRecorder<ExceptionHandle> reports(node_, "exception_handle");
  velkaron_test::TopicInjector<velkaron_protocol::msg::CloudLockWheel> lock(node_,
    "/cloud_lock_wheel");
  ASSERT_TRUE(lock.WaitForSubscribers());
  velkaron_protocol::msg::CloudLockWheel request;
  request.lock_wheel = true;
  lock.Publish(request);
  ASSERT_TRUE(WaitUntil([&] {return Reports(reports, robot::kErrorCloudLockWheel) == 1;}));
  // Then true, false, true: the held request is not reported again, the new one is.
  for (const bool value : {true, false, true}) {
    request.lock_wheel = value;
    robot_->CloudLockWheelCallback(request);
  }
  ASSERT_TRUE(WaitUntil([&] {return Reports(reports, robot::kErrorCloudLockWheel) == 2;}));
}

TEST_F(RobotSubscriptions, AWaitForAMovingObstacleRaisesItsEventWhileWorking)
{
  StartRobot();
  LogCapture log;
  // Through the topic first.
  velkaron_test::TopicInjector<std_msgs::msg::Int8> obstacle(node_, "wait_for_dynamic_obstacle");
  ASSERT_TRUE(obstacle.WaitForSubscribers());
  SetFsm(2, 5);
  std_msgs::msg::Int8 waiting;
  waiting.data = 1;
  obstacle.Publish(waiting);
  ASSERT_TRUE(WaitUntil([&] {return Raised(log, 10012) == 1;}));

  struct Case
  {
    int32_t status;
    int32_t sub_status;
    int8_t data;
    int32_t event;  // 0: none
    bool logged;
  };
  const Case cases[] = {
    {2, 400, 1, 10032, true},   // going to the elevator waiting point
    {2, 403, 1, 0, true},       // riding into the elevator: logged only
    {2, 407, 1, 0, true},
    {2, 2, 1, 0, false},        // mapping
    {2, 5, 0, 0, false},        // not waiting
    {1, 5, 1, 0, false},        // idle
    {2, 201, 1, 10012, true},
  };
  for (const Case & c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.sub_status) + "/" +
      std::to_string(c.data));
    const size_t logged = log.Count("AroundObstacleCall");
    const size_t e10012 = Raised(log, 10012);
    const size_t e10032 = Raised(log, 10032);
    SetFsm(c.status, c.sub_status);
    waiting.data = c.data;
    robot_->AroundPersonCallback(waiting);
    EXPECT_EQ(logged + (c.logged ? 1 : 0), log.Count("AroundObstacleCall"));
    EXPECT_EQ(e10012 + (c.event == 10012 ? 1 : 0), Raised(log, 10012));
    EXPECT_EQ(e10032 + (c.event == 10032 ? 1 : 0), Raised(log, 10032));
  }
}

TEST_F(RobotSubscriptions, ALostLocalizationIsRaisedOncePerLoss)
{
  StartRobot();
  LogCapture log;
  velkaron_protocol::msg::TrackingLocalization score;
  // The default threshold is 0.3 as a float, a little above 0.3.
  for (const double value : {0.1, 0.1, 0.5, 0.1}) {
    score.score = value;
    robot_->LocationLostCallback(score);
  }
  EXPECT_EQ(2u, Raised(log, 10014));
  EXPECT_TRUE(robot_->CurrentStrategyState().location_lost);
  score.score = 0.31;
  robot_->LocationLostCallback(score);
  EXPECT_FALSE(robot_->CurrentStrategyState().location_lost);
}

// A score that is no number says nothing about the localization: the loss stays as it was and
// a low score after it is no new loss.
TEST_F(RobotSubscriptions, AScoreThatIsNoNumberChangesNothing)
{
  StartRobot();
  LogCapture log;
  velkaron_protocol::msg::TrackingLocalization score;
  score.score = 0.1;
  robot_->LocationLostCallback(score);
  ASSERT_EQ(1u, Raised(log, 10014));
  for (const double value : {std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(), 0.1})
  {
    score.score = value;
    robot_->LocationLostCallback(score);
    EXPECT_TRUE(robot_->CurrentStrategyState().location_lost) << value;
  }
  EXPECT_EQ(1u, Raised(log, 10014));
}

velkaron_protocol::msg::ObjectList People(std::vector<std::pair<double, int32_t>> at)
{
  velkaron_protocol::msg::ObjectList list;
  for (const auto & [x, label] : at) {
    velkaron_protocol::msg::DetectedObject object;
    object.position.x = x;
    object.label = label;
    list.objects.push_back(object);
  }
  return list;
}

TEST_F(RobotSubscriptions, PeopleCloseByAreAnnouncedOncePerInterval)
{
  StartRobot();
  LogCapture log;
  SetFsm(2, 5);
  // Not close enough, not a person: nothing.
  robot_->PeopleInfoCallback(People({{2.0, 1}, {0.5, 2}}));
  EXPECT_EQ(0u, Raised(log, 10052));
  // Two cameras see a person within the same second: announced once.
  robot_->PeopleInfoCallback(People({{0.5, 2}, {1.0, 1}}));
  robot_->PeopleInfoCallback(People({{1.0, 1}}));
  EXPECT_EQ(1u, Raised(log, 10052));
  clock_->Advance(std::chrono::milliseconds(2999));
  robot_->PeopleInfoCallback(People({{1.0, 1}}));
  EXPECT_EQ(1u, Raised(log, 10052));
  clock_->Advance(std::chrono::milliseconds(1));
  robot_->PeopleInfoCallback(People({{1.0, 1}}));
  EXPECT_EQ(2u, Raised(log, 10052));
  // Not while mapping.
  clock_->Advance(std::chrono::seconds(10));
  SetFsm(2, 2);
  robot_->PeopleInfoCallback(People({{1.0, 1}}));
  EXPECT_EQ(2u, Raised(log, 10052));
}

TEST_F(RobotSubscriptions, BrightnessFollowsTheThresholds)
{
  StartRobot();
  const std::pair<int32_t, int32_t> cases[] = {{35, 1}, {36, 0}, {44, 0}, {45, -1}, {0, 1}};
  for (const auto & [brightness, state] : cases) {
    velkaron_protocol::msg::Brightness message;
    message.brightness = brightness;
    robot_->BrightnessCallback(message);
    EXPECT_EQ(state, robot_->BrightnessState()) << brightness;
  }
}

nav_msgs::msg::Path PathOf(double x0, double y0, double yaw, double x1, double y1)
{
  nav_msgs::msg::Path path;
  geometry_msgs::msg::PoseStamped first;
  first.pose.position.x = x0;
  first.pose.position.y = y0;
  first.pose.orientation.z = std::sin(yaw / 2);
  first.pose.orientation.w = std::cos(yaw / 2);
  geometry_msgs::msg::PoseStamped last;
  last.pose.position.x = x1;
  last.pose.position.y = y1;
  path.poses = {first, geometry_msgs::msg::PoseStamped(), last};
  return path;
}

TEST_F(RobotSubscriptions, TheLocalPathGivesTheTurnDirection)
{
  StartRobot();
  struct Case
  {
    const char * name;
    nav_msgs::msg::Path path;
    int32_t turn;
  };
  const Case cases[] = {
    {"straight along +x", PathOf(0, 0, 0, 2, 0), 0},
    {"end to the left", PathOf(1, 1, 0, 1, 2), 1},
    {"end to the right", PathOf(1, 1, 0, 1, 0), -1},
    {"diagonal, heading straight", PathOf(0, 0, 0, 1, 1), 0},
    {"diagonal, heading a little left", PathOf(0, 0, 0.5, 1, 1), 1},
    {"start and end coincide", PathOf(1, 1, 0, 1, 1), 0},
  };
  for (const Case & c : cases) {
    robot_->LocalPlanningPathCallback(c.path);
    EXPECT_EQ(c.turn, robot_->CurrentStrategyState().turn_direction) << c.name;
  }
  // A path without poses changes nothing; the clear timer then sets the direction back to 0.
  robot_->LocalPlanningPathCallback(PathOf(1, 1, 0, 1, 2));
  robot_->LocalPlanningPathCallback(nav_msgs::msg::Path());
  EXPECT_EQ(1, robot_->CurrentStrategyState().turn_direction);
  EXPECT_TRUE(WaitUntil([&] {return robot_->CurrentStrategyState().turn_direction == 0;}));
}

TEST_F(RobotSubscriptions, BackingOffThePressedBumperUnlocksItAfterTheUnlockTime)
{
  velkaron_test::ScriptedService<BottomInteractSrv> bottom(node_, "bottom_operate");
  StartRobot();
  ASSERT_EQ(0, Send(PressedBumperInfo()));
  robot_->HandleRobotData();
  ASSERT_TRUE(robot_->BumperTriggered());

  auto drive = [this](double speed) {
      geometry_msgs::msg::Twist twist;
      twist.linear.x = speed;
      robot_->CmdVelCallback(twist);
    };
  drive(-0.1);  // backing starts
  clock_->Advance(std::chrono::milliseconds(999));
  drive(-0.1);
  drive(0.1);   // forward again: the wait starts anew
  drive(-0.1);
  clock_->Advance(std::chrono::milliseconds(999));
  drive(-0.1);
  drive(0.0);
  EXPECT_EQ(0u, bottom.RequestCount());
  clock_->Advance(std::chrono::milliseconds(1));
  drive(-0.1);
  ASSERT_EQ(1u, bottom.RequestCount());
  EXPECT_EQ(BottomInteractSrv::Request::OPERATE_BUMPER_UNLOCK,
    bottom.Requests().front().operate_type);
  // Unlocked: backing further sends nothing.
  clock_->Advance(std::chrono::seconds(5));
  drive(-0.1);
  EXPECT_EQ(1u, bottom.RequestCount());
}

// The bumper's unlock time comes from a setting: one no clock can count (NaN, negative) must
// not unlock the pressed bumper the moment the robot starts backing; it is refused, naming the
// parameter, and the backing waits its time as with the default.
TEST_F(RobotSubscriptions, AnUnlockTimeNoClockCanCountDoesNotUnlockTheBumperAtOnce)
{
  velkaron_test::ScriptedService<BottomInteractSrv> bottom(node_, "bottom_operate");
  StartRobot({rclcpp::Parameter("robot_bump_unlock_time",
      std::numeric_limits<double>::quiet_NaN())});
  ASSERT_EQ(0, Send(PressedBumperInfo()));
  robot_->HandleRobotData();
  ASSERT_TRUE(robot_->BumperTriggered());
  geometry_msgs::msg::Twist back;
  back.linear.x = -0.1;
  robot_->CmdVelCallback(back);  // backing starts
  clock_->Advance(std::chrono::milliseconds(1));
  robot_->CmdVelCallback(back);
  EXPECT_EQ(0u, bottom.RequestCount()) << "the bumper was unlocked 1 ms into the backing";
}

// The distances and the unlock time read on first use: a value that is no number, or none of a
// floor's distances or a day's seconds, is refused with a line naming the parameter and the
// default is used (a NaN speaking distance would silence the announcement of people for good).
struct RealSettingCase
{
  std::string name;
  double value;
};

void PrintTo(const RealSettingCase & c, std::ostream * out) {*out << c.name << " = " << c.value;}

class RealSettingRefused
  : public RobotSubscriptions, public ::testing::WithParamInterface<RealSettingCase>
{
};

TEST_P(RealSettingRefused, RefusedNamingItAndTheDefaultIsUsed)
{
  StartRobot({rclcpp::Parameter(GetParam().name, GetParam().value)});
  LogCapture log;
  SetFsm(2, 5);
  robot_->AroundPersonCallback(std_msgs::msg::Int8());
  robot_->PeopleInfoCallback(People({{1.0, 1}}));
  robot_->CmdVelCallback(geometry_msgs::msg::Twist());
  EXPECT_EQ(1u, log.Count("ErrorCode: 101500029, parameter " + GetParam().name + " is "));
  EXPECT_EQ(1u, Raised(log, 10052)) << "a person 1 m away within the default 2 m";
}

INSTANTIATE_TEST_SUITE_P(
  OnUse, RealSettingRefused,
  ::testing::Values(
    RealSettingCase{"around_obs_distance", std::numeric_limits<double>::quiet_NaN()},
    RealSettingCase{"around_obs_distance", -1.0},
    RealSettingCase{"people_speak_distance", std::numeric_limits<double>::quiet_NaN()},
    RealSettingCase{"people_speak_distance", std::numeric_limits<double>::infinity()},
    RealSettingCase{"people_speak_distance", 1.0e12},
    RealSettingCase{"robot_bump_unlock_time", -1.0},
    RealSettingCase{"robot_bump_unlock_time", 1.0e12}),
  [](const ::testing::TestParamInfo<RealSettingCase> & info) {
    return info.param.name + "_" + std::to_string(info.index);
  });

TEST_F(RobotSubscriptions, AFailedBumperUnlockIsRetriedOnTheNextBackingCommand)
{
  velkaron_test::ScriptedService<BottomInteractSrv> bottom(node_, "bottom_operate");
  bottom.Remove();
  StartRobot();
  LogCapture log;
  ASSERT_EQ(0, Send(PressedBumperInfo()));
  robot_->HandleRobotData();
  geometry_msgs::msg::Twist back;
  back.linear.x = -0.2;
  robot_->CmdVelCallback(back);
  clock_->Advance(std::chrono::seconds(1));
  robot_->CmdVelCallback(back);
  EXPECT_EQ(1u, log.Count("ErrorCode: 101500004, Unlock bumper failed, try again later"));
  bottom.Restore();
  robot_->CmdVelCallback(back);
  EXPECT_EQ(1u, bottom.RequestCount());
  EXPECT_EQ(1u, log.Count("Unlock bumper success"));
}

TEST_F(RobotSubscriptions, TheNetworkCheckRunsItsCommandsWithoutAShellForThePingTarget)
{
  runner_->status = [](const std::vector<std::string> & argv) {
      return argv.front() == "ping" ? 1 : 0;
    };
  StartRobot({rclcpp::Parameter("ping_ip", "127.0.0.1")});
  robot_->NetworkCheck();
  const std::vector<std::vector<std::string>> expected = {
    {"/bin/sh", "-c", "iw dev wlan0 info | grep AP"},
    {"ping", "-w", "3", "127.0.0.1"},
  };
  EXPECT_EQ(expected, runner_->commands.Get());
  EXPECT_EQ(0, robot_->AccessPointStatus());
  EXPECT_EQ(1, robot_->PingStatus());
}

TEST_F(RobotSubscriptions, APingTargetThatIsNoPlainHostIsRefused)
{
  StartRobot();
  LogCapture log;
  struct Case
  {
    std::string target;
    bool pinged;
  };
  const Case cases[] = {
    {"localhost", true},
    {"host-1.example.", true},
    {"::1", true},
    {"127.0.0.1; reboot", false},
    {"$(reboot)", false},
    {"-f", false},
    {"a..b", false},
    {"", false},
    {"-host", false},
  };
  for (const Case & c : cases) {
    runner_->commands.Update([](auto & all) {all.clear();});
    robot_->set_parameter(rclcpp::Parameter("ping_ip", c.target));
    robot_->NetworkCheck();
    robot_->NetworkCheck();
    const auto commands = runner_->commands.Get();
    size_t pings = 0;
    for (const auto & argv : commands) {
      pings += argv.front() == "ping" ? 1 : 0;
    }
    EXPECT_EQ(c.pinged ? 2u : 0u, pings) << c.target;
    if (!c.pinged) {
      EXPECT_EQ(-1, robot_->PingStatus()) << c.target;
      // Reported once, not on every run.
      EXPECT_EQ(1u, log.Count("holds \"" + c.target + "\", not a host name")) << c.target;
    }
  }
}

// The robot monitor reads its settings once, at its start, but for the light's period and the
// ping target, which it reads again at every use. A peer's set is judged as that use judges it:
// a ping target the network check refuses is refused by the set, with its reason, and a setting
// the running robot never reads again is refused rather than answered "successful" for a value
// nothing takes.
TEST_F(RobotSubscriptions, APeerSetTheRunningRobotWouldNotTakeIsRefused)
{
  StartRobot();
  // A ping target that is no plain host is taken by the set and refused where it is used
  // (APingTargetThatIsNoPlainHostIsRefused): the check then stops pinging instead of keeping
  // the target before it.
  const std::vector<rclcpp::Parameter> refused{
    rclcpp::Parameter("robot_sleep_cd", int64_t{30}),
    rclcpp::Parameter("low_power_threshold", int64_t{30})};
  for (const rclcpp::Parameter & parameter : refused) {
    SCOPED_TRACE(parameter.get_name() + " = " + parameter.value_to_string());
    const rclcpp::Parameter before = robot_->get_parameter(parameter.get_name());
    const auto result = robot_->set_parameter(parameter);
    EXPECT_FALSE(result.successful);
    EXPECT_NE(std::string::npos, result.reason.find(parameter.get_name())) << result.reason;
    EXPECT_EQ(before, robot_->get_parameter(parameter.get_name()));
  }
  // The live ones in range are taken.
  EXPECT_TRUE(robot_->set_parameter(rclcpp::Parameter("ping_ip", std::string("localhost")))
    .successful);
  EXPECT_TRUE(robot_->set_parameter(
      rclcpp::Parameter("robot_light_check_period", int64_t{2000})).successful);
}

}  // namespace
