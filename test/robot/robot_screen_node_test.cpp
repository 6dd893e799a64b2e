// The status screen driven by the robot monitor node, read at the far end of a pseudo-terminal.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/msg/task_progress.hpp>

#include "robot_fixture.h"
#include "support/ros/log_capture.h"
#include "support/ros/topic_injector.h"
#include "support/serial/pty_pair.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using robot::RobotScreen;
using robot_test::RobotNodeTest;
using velkaron_test::LogCapture;
using velkaron_test::WaitUntil;

constexpr int kScreen = 0;

class RobotScreenNode : public RobotNodeTest
{
protected:
  // Starts the node on the pty with small view lists and the exception display's alarm text;
  // the ping fails, the access-point query succeeds.
  void StartOnPty()
  {
    runner_->status = [](const std::vector<std::string> & argv) {
        return argv.front() == "ping" ? 1 : 0;
      };
    StartRobot({
        rclcpp::Parameter("screen_port.device", pty_.path()),
        rclcpp::Parameter("status_element_list", std::vector<int64_t>{30}),
        rclcpp::Parameter("task_element_list", std::vector<int64_t>{40}),
        rclcpp::Parameter("alarm_element_list", std::vector<int64_t>{50}),
        rclcpp::Parameter("exception_display_priority", int64_t{1}),
        rclcpp::Parameter("exception_display_screen_alarm_content", "alarm [%0]"),
        rclcpp::Parameter("dirty_water_threshold", int64_t{90}),
      });
  }

  // Reads frames until `expected` arrives; false when it does not within the time-out.
  bool SeeFrame(const Bytes & expected)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pty_.NextFrame(std::chrono::seconds(1)) == expected) {
        return true;
      }
    }
    return false;
  }

  velkaron_test::PtyPair pty_;
};

TEST_F(RobotScreenNode, TheNodeShowsItsStateTaskProgressAndAlarmsOnTheScreen)
{
  StartOnPty();
  ASSERT_NE(nullptr, robot_->Screen());
  ASSERT_TRUE(robot_->Screen()->IsConnected());
  // The clock comes first, then the periodic refresh of the idle robot.
  const Bytes clock = pty_.NextFrame();
  ASSERT_EQ(13u, clock.size());
  EXPECT_EQ(0x81, clock[1]);
  EXPECT_TRUE(SeeFrame(RobotScreen::TextFrame(kScreen, 4, "机器空闲中…")));
  EXPECT_TRUE(SeeFrame(RobotScreen::ShowFrame(kScreen, 30, 1)));
  EXPECT_TRUE(SeeFrame(RobotScreen::TextFrame(kScreen, 13, "正常")));

  // The network check's statuses: no internet, access point on.
  robot_->NetworkCheck();
  EXPECT_TRUE(SeeFrame(RobotScreen::ShowFrame(kScreen, 20, 1)));
  EXPECT_TRUE(SeeFrame(RobotScreen::ShowFrame(kScreen, 27, 1)));

  velkaron_test::TopicInjector<velkaron_protocol::msg::TaskProgress> progress(node_,
    "task_progress");
  ASSERT_TRUE(progress.WaitForSubscribers());
  velkaron_protocol::msg::TaskProgress step;
  step.task_name = "zone A";
  step.finished = 1;
  step.total = 4;
  progress.Publish(step);
  EXPECT_TRUE(SeeFrame(RobotScreen::TextFrame(kScreen, 21, "zone A")));
  EXPECT_TRUE(SeeFrame(RobotScreen::ValueFrame(kScreen, 22, 0, 25)));
  EXPECT_TRUE(SeeFrame(RobotScreen::TextFrame(kScreen, 23, "25%")));
  EXPECT_TRUE(SeeFrame(RobotScreen::ShowFrame(kScreen, 40, 1)));

  velkaron_test::TopicInjector<velkaron_protocol::msg::RobotEvent> events(node_, "robot_event");
  ASSERT_TRUE(events.WaitForSubscribers());
  velkaron_protocol::msg::RobotEvent alarm;
  alarm.source = robot::kEventSourceExceptionCenter;
  alarm.event_id = 60001;
  alarm.params = {"E42"};
  events.Publish(alarm);
  EXPECT_TRUE(SeeFrame(RobotScreen::TextFrame(kScreen, 15, "alarm E42")));
  EXPECT_TRUE(SeeFrame(RobotScreen::ShowFrame(kScreen, 50, 1)));
  EXPECT_TRUE(robot_->Screen()->alarm_active());
}

TEST_F(RobotScreenNode, AScreenThatGoesAwayStopsTheScreenServiceAndTheNodeGoesOn)
{
  StartOnPty();
  LogCapture log;
  ASSERT_TRUE(robot_->Screen()->IsConnected());
  ASSERT_FALSE(pty_.NextFrame().empty());
  pty_.CloseDevice();
  ASSERT_TRUE(WaitUntil([&] {return log.Count("Screen service stop!") == 1;},
    std::chrono::seconds(10)));
  EXPECT_FALSE(robot_->Screen()->IsConnected());
  // An alarm for a screen that is gone is only logged.
  Event(robot::kEventSourceExceptionCenter, 60001, {"E1"});
  EXPECT_EQ(1u, log.Count("HandleEventScreenAlarm call, event_id : 60001"));
  EXPECT_EQ(0u, log.Count("Screen Alarm strategy"));
  EXPECT_EQ(1u, log.Count("Screen service stop!"));
}

TEST_F(RobotScreenNode, AScreenPortThatDoesNotOpenLeavesTheNodeRunning)
{
  LogCapture log;
  StartRobot({rclcpp::Parameter("screen_port.device", std::string("/nonexistent/screen"))});
  EXPECT_EQ(1u, log.Count("ErrorCode: 101500014, Open screen port failed, status"));
  EXPECT_FALSE(robot_->Screen()->IsConnected());
  EXPECT_EQ(1u, log.Count("Screen service stop!"));
}

}  // namespace
