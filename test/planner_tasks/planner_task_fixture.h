// An active task center serving "do_task" beside a scripted planner, with a fake robot state.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>

#include "support/clock/manual_clock.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/task/move_task.h"

namespace planner_tasks_test
{

using Planner = velkaron_protocol::action::Planner;

// Values no request may carry as a coordinate or a heading.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
using PlannerServer = velkaron_test::ScriptedActionServer<Planner>;
using task_center::TaskStatus;

// A move task that records the results its steps apply.
class RecordingMoveTask : public task_center::MoveTask
{
public:
  RecordingMoveTask()
  : MoveTask(2, 1, task_center::TaskPriority::NAVIGATION, kKind, "move") {}
  ~RecordingMoveTask() override {DetachGoalCallbacks();}

  bool DoTask() override
  {
    ApplyGoalAnswers();
    return true;
  }
  void ResultCallback(const WrappedResult & result) override
  {
    ClearGoalHandle();
    results.Update([&result](std::vector<rclcpp_action::ResultCode> & all) {
        all.push_back(result.code);
      });
  }

  // Adds `count` action points at (i, 0) with angle `angle`.
  void AddPoints(int count, double angle = 0.0)
  {
    auto * data = action_zone_.mutable_action_data();
    for (int i = 0; i < count; ++i) {
      auto * point = data->add_action_pts();
      point->set_x(i);
      point->set_angle(angle);
    }
    data->set_num_of_points(data->action_pts_size());
  }

  static constexpr int32_t kKind = task_center::TaskKind::NAVIGATION;
  velkaron_test::Watched<std::vector<rclcpp_action::ResultCode>> results;
};

class PlannerTaskTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    events_ = std::make_unique<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>>(
      node_, "robot_event");
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
    PaceScheduler();
  }

  void TearDown() override
  {
    planner_->ReleaseResponses();
    DoTaskTest::TearDown();
    planner_.reset();
  }

  // Sends the task's goal as the scheduler would, holding the task-center mutex.
  bool SendLocked(task_center::MoveTask & task, int32_t timeout_ms = 4000)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return task.SendNavRequest(false, timeout_ms);
  }

  // The task holds its goal's handle, and the server holds every goal it accepted: the server
  // answers a goal before it keeps its handle, and a test ends goals through the handles it keeps.
  bool WaitForHandle(const task_center::MoveTask & task)
  {
    return velkaron_test::WaitUntil([this, &task] {
        return task.GetGoalHandle() != nullptr &&
               planner_->Handles().size() >= planner_->Goals().size();
      });
  }

  // Runs `call` with the task's waits for the planner's answers on a manual clock, moved on past
  // their time-outs once `sent` has seen the request go out, until `call` has given up; the task
  // waits on the system's clock again afterwards.
  bool PastAnswerTimeout(task_center::MoveTask & task, const std::function<bool()> & sent,
    const std::function<bool()> & call)
  {
    auto clock = std::make_shared<test_support::ManualClock>();
    task.SetAnswerClock(clock);
    const auto [result, seen] = clock->RunPastTimeouts(std::chrono::seconds(10), sent, call);
    task.SetAnswerClock(nullptr);
    EXPECT_TRUE(seen);
    return result;
  }

  // Steps the task as the scheduler does, under the task-center mutex: one that has not ended
  // and does not run on its own (an answer of the planner waits to be applied).
  void SchedulerStep(task_center::TaskInterface & task)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    if (task.IsAlive() && !task.IsRunning()) {
      task.DoTask();
    }
  }

  // Steps the task as the scheduler does until `done` holds.
  bool StepUntil(task_center::TaskInterface & task, const std::function<bool()> & done)
  {
    return velkaron_test::WaitUntil([this, &task, &done] {
               SchedulerStep(task);
               return done();
             });
  }

  bool WaitForStatus(task_center::TaskInterface & task, TaskStatus status)
  {
    return StepUntil(task, [&task, status] {return task.OwnStatus() == status;});
  }

  // Steps the recording task until the results it applied are `expected`.
  bool WaitForResults(
    RecordingMoveTask & task, const std::vector<rclcpp_action::ResultCode> & expected)
  {
    return StepUntil(task, [&task, &expected] {return task.results.Get() == expected;});
  }

  velkaron_test::ScopedFakeRobotState robot_;
  std::unique_ptr<PlannerServer> planner_;
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>> events_;
};

}  // namespace planner_tasks_test
