// The recovery conditions over their subscribers, driven by a manual clock.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "exception_handle_center/recovery_condition.h"
#include "support/clock/manual_clock.h"

namespace
{

using namespace exception_handle_center;

class Conditions : public ::testing::Test
{
protected:
  void SetUp() override
  {
    node = std::make_shared<rclcpp_lifecycle::LifecycleNode>(
      "conditions_" + std::to_string(counter++));
    clock = std::make_shared<test_support::ManualClock>();
  }

  // Moves the clock to a whole second relative to its start.
  void At(int64_t second)
  {
    const auto target = start + std::chrono::seconds(second);
    clock->Advance(target - clock->Now());
  }

  static inline int counter = 0;
  std::shared_ptr<rclcpp_lifecycle::LifecycleNode> node;
  std::shared_ptr<test_support::ManualClock> clock;
  common_util::SteadyClock::TimePoint start = std::chrono::time_point_cast<std::chrono::seconds>(
    test_support::ManualClock().Now());
};

TEST_F(Conditions, ScoreStableAndScoreValid)
{
  auto sub = std::make_shared<TrackLocationSub>(*node, clock);
  LocationScoreStable stable(sub);
  LocalizationScoreDataRecovery valid(sub);
  At(0);
  EXPECT_TRUE(stable.IsSatisfied());  // no score ever
  EXPECT_FALSE(valid.IsSatisfied());  // no score yet
  auto score = [&](double value) {
      auto msg = std::make_shared<velkaron_protocol::msg::TrackingLocalization>();
      msg->score = value;
      sub->SubCallBack(msg);
    };
  At(100);
  score(0.3);
  EXPECT_FALSE(stable.IsSatisfied());
  EXPECT_TRUE(valid.IsSatisfied());
  At(101);
  EXPECT_TRUE(valid.IsSatisfied());
  At(102);
  EXPECT_FALSE(valid.IsSatisfied());
  At(105);
  score(0.5);
  At(107);
  EXPECT_FALSE(stable.IsSatisfied());
  At(108);
  EXPECT_TRUE(stable.IsSatisfied());
  score(0.9);  // same side: the change time stays
  EXPECT_EQ(sub->low_score_change_time.load() % 1000, (105 + (start.time_since_epoch() /
    std::chrono::seconds(1))) % 1000);
}

// A localization score that is no usable number (NaN, infinite) is no score: it neither
// counts as the stable good score a paused task waits for nor as data that came back.
class UnusableScore : public Conditions, public ::testing::WithParamInterface<double> {};

TEST_P(UnusableScore, NeitherStableNorValid)
{
  auto sub = std::make_shared<TrackLocationSub>(*node, clock);
  LocationScoreStable stable(sub);
  LocalizationScoreDataRecovery valid(sub);
  auto score = [&](double value) {
      auto msg = std::make_shared<velkaron_protocol::msg::TrackingLocalization>();
      msg->score = value;
      sub->SubCallBack(msg);
    };
  At(100);
  score(0.3);  // localization lost
  for (int64_t second = 101; second <= 110; ++second) {
    At(second);
    score(GetParam());
  }
  EXPECT_FALSE(stable.IsSatisfied()) << "the task would resume on score " << GetParam();
  EXPECT_FALSE(valid.IsSatisfied()) << "score data taken as back on " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableScore,
  ::testing::Values(std::numeric_limits<double>::quiet_NaN(),
  std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()));

TEST_F(Conditions, LocalizationStatusStable)
{
  auto sub = std::make_shared<LocalizationStatusSub>(*node, clock);
  LocalizationStatusStable stable(sub);
  auto status = [&](uint8_t value) {
      auto msg = std::make_shared<velkaron_localization_ros_msgs::msg::LocalizationStatus>();
      msg->status = value;
      sub->SubCallBack(msg);
    };
  EXPECT_FALSE(stable.IsSatisfied());
  status(3);
  At(200);
  status(1);
  At(202);
  status(2);
  EXPECT_FALSE(stable.IsSatisfied());
  At(203);
  EXPECT_TRUE(stable.IsSatisfied());
  status(3);
  EXPECT_FALSE(stable.IsSatisfied());
}

TEST_F(Conditions, EmergencyReleaseAndCloudLock)
{
  auto state = std::make_shared<RobotInfoLevelZeroSub>();
  EmergencyRelease released(state);
  EXPECT_FALSE(released.IsSatisfied());
  auto msg = std::make_shared<velkaron_protocol::msg::RobotInfoLevelZero>();
  msg->emergency_stop = true;
  state->SubCallBack(msg);
  EXPECT_FALSE(released.IsSatisfied());
  msg->emergency_stop = false;
  state->SubCallBack(msg);
  EXPECT_TRUE(released.IsSatisfied());

  auto cloud = std::make_shared<CloudLockWheelSub>();
  CloudLockWheelRecovery unlocked(cloud);
  EXPECT_TRUE(unlocked.IsSatisfied());
  auto lock = std::make_shared<velkaron_protocol::msg::CloudLockWheel>();
  lock->lock_wheel = true;
  cloud->SubCallBack(lock);
  EXPECT_FALSE(unlocked.IsSatisfied());
  lock->lock_wheel = false;
  cloud->SubCallBack(lock);
  EXPECT_TRUE(unlocked.IsSatisfied());
}

}  // namespace
