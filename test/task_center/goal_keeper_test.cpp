// The keepers of goals nobody owns: a keeper ends once its client has gone, and whoever owns the
// robot state (a test, the process at its exit) ends and joins the keepers before it goes.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/clock/manual_clock.h"
#include "support/ros/wait.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/task/action_goal_link.h"

namespace task_center_test
{
namespace
{

using task_center::UnownedGoalStop;

// What a keeper is given of its goal: cancels are counted (and never answered), and the test
// says when the goal's client has gone.
struct KeptGoal
{
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> cancels = std::make_shared<std::atomic<int>>(0);

  // Starts a keeper of this goal on `clock`; `cancel_taken` as the task left it.
  std::shared_ptr<UnownedGoalStop> Keep(
    std::shared_ptr<const common_util::SteadyClock> clock, bool cancel_taken) const
  {
    UnownedGoalStop::Standing standing;
    standing.since = clock->Now();
    standing.cancel_taken = cancel_taken;
    standing.retry = task_center::kFirstStopRetry;
    standing.next_cancel_at = standing.since + task_center::kFirstStopRetry;
    auto cancels_sent = cancels;
    auto client_gone = gone;
    return UnownedGoalStop::Start(std::move(clock), task_center::kDefaultStopLimit, standing,
             [cancels_sent, client_gone](std::function<void(common_util::CancelAnswer)>) {
               ++*cancels_sent;
               return !client_gone->load();
             },
             [client_gone] {return client_gone->load();});
  }
};

class GoalKeeperTest : public ::testing::Test
{
protected:
  velkaron_test::ScopedFakeRobotState robot_;
};

// The keeper waits for a cancel's answer or its next cancel: its clock stands still, and its
// goal's client goes. Nothing is left to stop; the keeper must end and let the robot go, not
// wait for a time its clock may never reach.
class ClientGoneTable : public GoalKeeperTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClientGoneTable, AKeeperWhoseClientWentEndsWithoutItsClockMoving)
{
  const KeptGoal goal;
  const auto clock = std::make_shared<test_support::StillClock>();
  const auto keeper = goal.Keep(clock, GetParam());
  ASSERT_TRUE(clock->WaitForSleeper());
  ASSERT_EQ(0.0, robot_->effective_speed.load());
  goal.gone->store(true);
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return robot_->effective_speed.load() == 1.0;}))
    << "a keeper whose client went holds the robot until its clock moves";
}

INSTANTIATE_TEST_SUITE_P(Table, ClientGoneTable, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> & info) {
    return std::string(info.param ? "CancelTaken" : "CancelDue");
  });

// A test owns the keepers it started: ended and joined, the robot let go, before EndAll returns,
// whatever the goal does.
TEST_F(GoalKeeperTest, EndingTheKeepersJoinsOneThatStillWaitsAndLetsTheRobotGo)
{
  const KeptGoal goal;
  const auto clock = std::make_shared<test_support::ManualClock>();
  const auto keeper = goal.Keep(clock, true);
  ASSERT_TRUE(clock->WaitForSleeper(clock->Now()));
  ASSERT_EQ(0.0, robot_->effective_speed.load());
  EXPECT_EQ(0u, UnownedGoalStop::EndAll());
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  EXPECT_EQ(0, goal.cancels->load());
}

// The robot state the process's exit destroys: it says on standard error when a hold is let go
// and when it goes.
class ExitRobotState : public velkaron_test::FakeRobotState
{
public:
  ~ExitRobotState() override {Say("gone;");}
  void ReleaseRobotSpeed(const void * owner) override
  {
    FakeRobotState::ReleaseRobotSpeed(owner);
    Say("released;");
  }

private:
  static void Say(const char * what)
  {
    (void)!write(STDERR_FILENO, what, std::char_traits<char>::length(what));
  }
};

// The process ends while a keeper waits for its goal's end: the keeper is joined and its hold
// let go before the robot state goes, never after (or never).
TEST_F(GoalKeeperTest, TheProcessEndEndsAWaitingKeeperBeforeTheRobotStateGoes)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
      task_center::SetRobotState(std::make_shared<ExitRobotState>());
      const KeptGoal goal;
      const auto clock = std::make_shared<test_support::ManualClock>();
      goal.Keep(clock, true);
      clock->WaitForSleeper(clock->Now());
      std::exit(0);
    }, ::testing::ExitedWithCode(0), "released;gone;");
}

}  // namespace
}  // namespace task_center_test
