// Time, Duration, Clock and the simulated-time seam: timers on a node's ROS-time clock follow
// "/clock" when use_sim_time is set.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "./ros2_test_support.hpp"
#include "rclcpp/detail/deadline.hpp"
#include "rosgraph_msgs/msg/clock.hpp"

using namespace std::chrono_literals;
using ros2_test::RosTest;
using ros2_test::WaitFor;

namespace
{

// A node on simulated time plus a "/clock" publisher and a single-threaded executor.
class SimTimeTest : public RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    node_ = std::make_shared<rclcpp::Node>(
      "sim", rclcpp::NodeOptions().parameter_overrides({rclcpp::Parameter("use_sim_time", true)}));
    clock_pub_ = node_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", 10);
    executor_.add_node(node_);
  }

  void SetTime(double seconds)
  {
    rosgraph_msgs::msg::Clock msg;
    msg.clock = rclcpp::Time(static_cast<int64_t>(seconds * 1e9), RCL_ROS_TIME);
    clock_pub_->publish(msg);
    executor_.spin_some();
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp::Publisher<rosgraph_msgs::msg::Clock>::SharedPtr clock_pub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
};

}  // namespace

TEST_F(SimTimeTest, NowFollowsClockTopic)
{
  EXPECT_TRUE(node_->get_clock()->ros_time_is_active());
  EXPECT_EQ(node_->now().nanoseconds(), 0);
  SetTime(5.5);
  EXPECT_DOUBLE_EQ(node_->now().seconds(), 5.5);
  EXPECT_EQ(node_->now().get_clock_type(), RCL_ROS_TIME);
  ASSERT_TRUE(node_->set_parameter(rclcpp::Parameter("use_sim_time", false)).successful);
  EXPECT_FALSE(node_->get_clock()->ros_time_is_active());
  EXPECT_GT(node_->now().seconds(), 1e9);
}

// Steps of simulated time against a 1 s timer: calls, cancel, reset.
TEST_F(SimTimeTest, RosTimeTimerFollowsClock)
{
  int calls = 0;
  auto timer = rclcpp::create_timer(node_, node_->get_clock(), rclcpp::Duration(1s), [&]() {++calls;});
  struct Step
  {
    double time;
    enum {kNone, kCancel, kReset} action;
    int expected_calls;
  };
  const Step steps[] = {
    {0.5, Step::kNone, 0},
    {1.0, Step::kNone, 1},
    {1.5, Step::kNone, 1},
    {3.2, Step::kNone, 2},  // missed periods are not replayed
    {4.0, Step::kNone, 3},
    {4.5, Step::kCancel, 3},
    {6.0, Step::kNone, 3},
    {6.2, Step::kReset, 3},  // next call one period after the reset
    {7.0, Step::kNone, 3},
    {7.2, Step::kNone, 4},
  };
  for (const auto & step : steps) {
    SetTime(step.time);
    if (step.action == Step::kCancel) {
      timer->cancel();
    } else if (step.action == Step::kReset) {
      timer->reset();
    }
    executor_.spin_some();
    EXPECT_EQ(calls, step.expected_calls) << "at t=" << step.time;
  }
}

// Wall timers keep running on the steady clock while simulated time stands still.
TEST_F(SimTimeTest, WallTimerIgnoresSimTime)
{
  std::atomic<int> calls{0};
  auto timer = node_->create_wall_timer(1ms, [&]() {++calls;});
  auto executor = std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  executor_.remove_node(node_);
  executor->add_node(node_);
  ros2_test::SpinThread spin(executor);
  EXPECT_TRUE(WaitFor([&]() {return calls >= 2;}));
}

// A timer made before simulated time starts restarts its period from the simulated time.
TEST_F(RosTest, SimTimeSwitchedOnLater)
{
  auto node = std::make_shared<rclcpp::Node>("late_sim");
  int calls = 0;
  auto timer = node->create_timer(2s, [&]() {++calls;});
  auto clock_pub = node->create_publisher<rosgraph_msgs::msg::Clock>("/clock", 10);
  ASSERT_TRUE(node->set_parameter(rclcpp::Parameter("use_sim_time", true)).successful);
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  rosgraph_msgs::msg::Clock msg;
  msg.clock.sec = 1;
  clock_pub->publish(msg);
  executor.spin_some();
  EXPECT_EQ(calls, 0);
  msg.clock.sec = 2;
  clock_pub->publish(msg);
  executor.spin_some();
  EXPECT_EQ(calls, 1);
}

TEST_F(SimTimeTest, ClockSleepUntilWakesOnClockTopic)
{
  std::atomic<bool> woke{false};
  std::thread sleeper([&]() {
      woke = node_->get_clock()->sleep_until(rclcpp::Time(3, 0, RCL_ROS_TIME));
    });
  SetTime(1.0);
  EXPECT_FALSE(woke);
  SetTime(3.0);
  sleeper.join();
  EXPECT_TRUE(woke);
}

// A time-out too long to add to now is a wait without end; none overflows into the past.
TEST(DeadlineAfter, ClampsInsteadOfOverflowing)
{
  using rclcpp::detail::DeadlineAfter;
  using SteadyTime = std::chrono::steady_clock::time_point;
  using Seconds = std::chrono::duration<double>;
  const SteadyTime now = std::chrono::steady_clock::now();
  const auto left = SteadyTime::max() - now;
  EXPECT_EQ(DeadlineAfter(std::chrono::nanoseconds::max(), now), SteadyTime::max());
  EXPECT_EQ(DeadlineAfter(std::chrono::hours::max(), now), SteadyTime::max());
  EXPECT_EQ(DeadlineAfter(Seconds(std::numeric_limits<double>::infinity()), now), SteadyTime::max());
  EXPECT_EQ(DeadlineAfter(left, now), SteadyTime::max());
  EXPECT_EQ(DeadlineAfter(left - 1ns, now), SteadyTime::max() - 1ns);
  EXPECT_EQ(DeadlineAfter(1500ms, now), now + 1500ms);
  EXPECT_EQ(DeadlineAfter(Seconds(0.25), now), now + 250ms);
  EXPECT_EQ(DeadlineAfter(0ns, now), now);
  EXPECT_EQ(DeadlineAfter(std::chrono::nanoseconds::min(), now), now);
  EXPECT_EQ(DeadlineAfter(Seconds(std::numeric_limits<double>::quiet_NaN()), now), now);
}

TEST(TimeConversion, MessagesAndArithmetic)
{
  builtin_interfaces::msg::Time stamp;
  stamp.sec = 12;
  stamp.nanosec = 500000000u;
  rclcpp::Time time(stamp);
  EXPECT_EQ(time.get_clock_type(), RCL_ROS_TIME);
  EXPECT_EQ(time.nanoseconds(), 12500000000);
  builtin_interfaces::msg::Time back = time + rclcpp::Duration::from_seconds(0.75);
  EXPECT_EQ(back.sec, 13);
  EXPECT_EQ(back.nanosec, 250000000u);

  builtin_interfaces::msg::Duration negative = rclcpp::Duration::from_nanoseconds(-1500000000);
  EXPECT_EQ(negative.sec, -2);
  EXPECT_EQ(negative.nanosec, 500000000u);
  EXPECT_EQ(rclcpp::Duration(negative).nanoseconds(), -1500000000);

  EXPECT_EQ((rclcpp::Time(5, 0) - rclcpp::Time(3, 0)).seconds(), 2.0);
  EXPECT_EQ(rclcpp::Duration(std::chrono::milliseconds(1500)).to_chrono<std::chrono::seconds>(), 1s);
  EXPECT_THROW(
    (void)(rclcpp::Time(1, 0, RCL_ROS_TIME) < rclcpp::Time(1, 0, RCL_SYSTEM_TIME)),
    std::runtime_error);
  EXPECT_THROW(rclcpp::Time(-1, 0), std::runtime_error);
  EXPECT_THROW(
    rclcpp::Time(std::numeric_limits<int64_t>::max()) + rclcpp::Duration(1s), std::overflow_error);
}
