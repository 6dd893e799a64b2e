// Sleep after the idle time and wake-up on a driven clock against a scripted sleep manager and
// task center; the fill light and the lamp loop against a scripted chassis controller.
#include <atomic>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <lifecycle_msgs/srv/change_state.hpp>
#include <lifecycle_msgs/srv/get_state.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>

#include "robot_fixture.h"
#include "support/ros/log_capture.h"

namespace
{

using robot_test::RobotNodeTest;
using velkaron_test::LogCapture;
using velkaron_test::WaitUntil;
using ChangeState = lifecycle_msgs::srv::ChangeState;
using GetState = lifecycle_msgs::srv::GetState;
using BottomInteractSrv = velkaron_protocol::srv::BottomInteractSrv;
using Pair = std::pair<int32_t, int32_t>;

constexpr uint8_t kActive = 3;
constexpr uint8_t kInactive = 2;

// A sleep manager whose state follows the transitions it accepts.
class FakeSleepManager
{
public:
  explicit FakeSleepManager(const rclcpp::Node::SharedPtr & node)
  : get_state_(node, "/monitor/sleep_manager/get_state"),
    change_state_(node, "/monitor/sleep_manager/change_state")
  {
    get_state_.AnswerWith([this](const GetState::Request &) {
        GetState::Response response;
        response.current_state.id = state.load();
        return response;
      });
    change_state_.AnswerWith([this](const ChangeState::Request & request) {
        ChangeState::Response response;
        response.success = accept.load();
        if (response.success) {
          state = request.transition.id == 3 ? kActive : kInactive;
        }
        return response;
      });
  }

  std::vector<int> Transitions() const
  {
    std::vector<int> ids;
    for (const auto & request : change_state_.Requests()) {
      ids.push_back(request.transition.id);
    }
    return ids;
  }

  std::atomic<uint8_t> state{kActive};
  std::atomic<bool> accept{true};

private:
  velkaron_test::ScriptedService<GetState> get_state_;
  velkaron_test::ScriptedService<ChangeState> change_state_;
};

class RobotSleep : public RobotNodeTest
{
protected:
  void SetUp() override
  {
    RobotNodeTest::SetUp();
    sleep_manager_ = std::make_unique<FakeSleepManager>(node_);
  }
  void TearDown() override
  {
    RobotNodeTest::TearDown();
    sleep_manager_.reset();
  }

  std::vector<Pair> DoTasks() const
  {
    std::vector<Pair> pairs;
    for (const auto & request : do_task_->Requests()) {
      pairs.emplace_back(request.model, request.cmd);
    }
    return pairs;
  }

  // One run of the check at the clock's time; the node's own 3 s timer may run it as well, which
  // does the same at the same time.
  void Check() {ASSERT_TRUE(robot_->RobotStatusCheck());}

  std::unique_ptr<FakeSleepManager> sleep_manager_;
};

TEST_F(RobotSleep, AnIdleRobotSleepsAfterTheCoolDownAndWakesOnRequest)
{
  StartRobot();
  LogCapture log;
  // At start the task center counts as asleep; work wakes it.
  SetFsm(2, 5);
  Check();
  EXPECT_EQ(robot::kRobotAwake, robot_->GetRobotStatus());
  EXPECT_EQ((std::vector<Pair>{{200, 702}}), DoTasks());

  SetFsm(1);
  Check();  // the idle time starts
  clock_->Advance(std::chrono::seconds(300));
  Check();  // exactly the cool-down: not yet
  EXPECT_EQ(robot::kRobotAwake, robot_->GetRobotStatus());
  EXPECT_EQ(0u, log.Count("Try sleep"));
  clock_->Advance(std::chrono::seconds(1));
  Check();
  EXPECT_EQ(robot::kRobotAsleep, robot_->GetRobotStatus());
  EXPECT_EQ((std::vector<Pair>{{200, 702}, {200, 701}}), DoTasks());
  EXPECT_EQ((std::vector<int>{4}), sleep_manager_->Transitions());
  EXPECT_GE(log.Count("Try sleep"), 1u);

  // Asleep and idle: nothing more is sent.
  clock_->Advance(std::chrono::seconds(600));
  Check();
  EXPECT_EQ(2u, DoTasks().size());

  // The task center asks to wake: sleep manager first, then the task center.
  Event(0, 10054);
  Check();
  EXPECT_EQ(robot::kRobotAwake, robot_->GetRobotStatus());
  EXPECT_EQ((std::vector<Pair>{{200, 702}, {200, 701}, {200, 702}}), DoTasks());
  EXPECT_EQ((std::vector<int>{4, 3}), sleep_manager_->Transitions());

  // Still idle: the idle clock starts again at the next run, so the next sleep comes a full
  // cool-down later.
  Check();
  clock_->Advance(std::chrono::seconds(300));
  Check();
  EXPECT_EQ(3u, DoTasks().size());
  clock_->Advance(std::chrono::seconds(1));
  Check();
  EXPECT_EQ(robot::kRobotAsleep, robot_->GetRobotStatus());
  EXPECT_EQ(4u, DoTasks().size());
}

TEST_F(RobotSleep, WorkArrivingWakesASleepingRobotAndARefusalIsRetried)
{
  sleep_manager_->state = kInactive;
  sleep_manager_->accept = false;
  StartRobot();
  LogCapture log;
  SetFsm(1);
  Check();
  EXPECT_EQ(robot::kRobotAsleep, robot_->GetRobotStatus());
  SetFsm(9, 500);  // going to a docking point is work
  Check();
  EXPECT_EQ(robot::kRobotAsleep, robot_->GetRobotStatus());
  EXPECT_GE(log.Count("ErrorCode: 101500016, call sleep service ret failed, id : 3"), 1u);
  EXPECT_TRUE(DoTasks().empty());
  sleep_manager_->accept = true;
  Check();
  EXPECT_EQ(robot::kRobotAwake, robot_->GetRobotStatus());
  EXPECT_EQ((std::vector<Pair>{{200, 702}}), DoTasks());
}

TEST_F(RobotSleep, StoppingAtADockingPointCountsAsIdle)
{
  StartRobot();
  SetFsm(2, 5);
  Check();
  ASSERT_EQ(robot::kRobotAwake, robot_->GetRobotStatus());
  SetFsm(9, 501);
  Check();
  clock_->Advance(std::chrono::seconds(301));
  Check();
  EXPECT_EQ(robot::kRobotAsleep, robot_->GetRobotStatus());
  EXPECT_EQ((std::vector<Pair>{{200, 702}, {200, 701}}), DoTasks());
}

TEST_F(RobotSleep, AnUnexpectedSleepManagerStateChangesNothing)
{
  sleep_manager_->state = 1;  // unconfigured
  StartRobot();
  LogCapture log;
  SetFsm(2, 5);
  EXPECT_FALSE(robot_->RobotStatusCheck());
  EXPECT_GE(log.Count("sleep node status unexpected : 1, stop change robot status"), 1u);
  EXPECT_EQ(robot::kRobotAsleep, robot_->GetRobotStatus());
  EXPECT_TRUE(DoTasks().empty());
  EXPECT_TRUE(sleep_manager_->Transitions().empty());
}

TEST_F(RobotSleep, AnAbsentSleepManagerIsLoggedAndRetried)
{
  sleep_manager_.reset();
  StartRobot();
  LogCapture log;
  EXPECT_FALSE(robot_->RobotStatusCheck());
  EXPECT_GE(log.Count("ErrorCode: 101500015, get sleep status failed"), 1u);
  EXPECT_EQ(robot::kRobotAsleep, robot_->GetRobotStatus());
}

// The fill light against a chassis controller that accepts every command.
class RobotFillLight : public RobotNodeTest
{
protected:
  void SetUp() override
  {
    RobotNodeTest::SetUp();
    bottom_ = std::make_unique<velkaron_test::ScriptedService<BottomInteractSrv>>(
      node_, "bottom_operate");
  }
  void TearDown() override
  {
    RobotNodeTest::TearDown();
    bottom_.reset();
  }

  // The fill-light commands sent so far: true on, false off.
  std::vector<bool> FillLight() const
  {
    std::vector<bool> commands;
    for (const auto & request : bottom_->Requests()) {
      if (request.operate_type == BottomInteractSrv::Request::OPERATE_FILL_LIGHT) {
        commands.push_back(request.fill_light.mode == 1);
      }
    }
    return commands;
  }

  void Brightness(int32_t value)
  {
    velkaron_protocol::msg::Brightness message;
    message.brightness = value;
    robot_->BrightnessCallback(message);
  }

  std::unique_ptr<velkaron_test::ScriptedService<BottomInteractSrv>> bottom_;
};

TEST_F(RobotFillLight, DarknessSwitchesTheLightOnOnceItHasLastedTheSmoothTime)
{
  StartRobot();
  robot_->SetRobotStatus(robot::kRobotAwake);
  SetFsm(2, 5);
  Brightness(20);
  clock_->Advance(std::chrono::seconds(4));
  robot_->FillLightCheck();
  EXPECT_TRUE(FillLight().empty());
  EXPECT_FALSE(robot_->FillLightOn());
  clock_->Advance(std::chrono::seconds(1));
  robot_->FillLightCheck();
  EXPECT_EQ((std::vector<bool>{true}), FillLight());
  EXPECT_TRUE(robot_->FillLightOn());
  const auto on = bottom_->Requests().back();
  EXPECT_EQ(1, on.fill_light.rgb);

  // Idle and no longer dark: off at once.
  SetFsm(1);
  Brightness(40);
  robot_->FillLightCheck();
  EXPECT_EQ((std::vector<bool>{true, false}), FillLight());
  EXPECT_FALSE(robot_->FillLightOn());
}

TEST_F(RobotFillLight, AnEventHeldLightIsSwitchedOffAtAStation)
{
  StartRobot();
  robot_->SetRobotStatus(robot::kRobotAwake);
  SetFsm(7, 301);
  Event(7, 70004);
  EXPECT_TRUE(robot_->FillLightOn());
  robot_->FillLightCheck();
  EXPECT_EQ((std::vector<bool>{false}), FillLight());
  EXPECT_FALSE(robot_->FillLightOn());
  robot_->FillLightCheck();
  EXPECT_EQ(1u, FillLight().size());
  // Away from the station the event's request switches it on again.
  SetFsm(1);
  robot_->FillLightCheck();
  EXPECT_EQ((std::vector<bool>{false, true}), FillLight());
}

TEST_F(RobotFillLight, EventsAndBrightnessDoNotWaitForTheChassisControllerAndWinOverTheCheck)
{
  StartRobot();
  robot_->SetRobotStatus(robot::kRobotAwake);
  SetFsm(7, 301);
  Event(7, 70004);
  bottom_->HoldAnswers(BottomInteractSrv::Response());
  std::atomic<bool> done{false};
  std::thread check([&] {
      robot_->FillLightCheck();  // switches off, answered once released
      done = true;
    });
  ASSERT_TRUE(bottom_->WaitForRequests(1));
  // Meanwhile the light lock and the brightness lock are free.
  Brightness(60);
  Event(7, 70004);
  EXPECT_FALSE(done.load());
  bottom_->Release();
  check.join();
  // The event came after the check decided: its "on" stands.
  EXPECT_TRUE(robot_->FillLightOn());
  EXPECT_EQ((std::vector<bool>{false}), FillLight());
}

TEST_F(RobotFillLight, TheLampLoopSendsEachStrategyOnceAndResendsARefusal)
{
  StartRobot();
  BottomInteractSrv::Response refused;
  refused.result = 1;
  bottom_->Answer(refused);
  robot_->PeriodicLightOnce();
  robot_->PeriodicLightOnce();
  ASSERT_EQ(2u, bottom_->RequestCount());
  bottom_->Answer(BottomInteractSrv::Response());
  robot_->PeriodicLightOnce();
  robot_->PeriodicLightOnce();
  ASSERT_EQ(3u, bottom_->RequestCount());
  for (const auto & request : bottom_->Requests()) {
    EXPECT_EQ(BottomInteractSrv::Request::OPERATE_LIGHT, request.operate_type);
  }
}

}  // namespace
