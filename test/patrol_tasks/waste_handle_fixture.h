// An active task center with its waste manager, a scripted planner, arm controller and
// "MoveToGrab", and a robot pose the test sets: what waste handling meets on a robot.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <geometry_msgs/msg/transform_stamped.hpp>
#include <velkaron_protocol/action/arm_task_decision.hpp>
#include <velkaron_protocol/action/planner.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>
#include <velkaron_protocol/srv/move_to_grab.hpp>

#include "support/ros/scripted_action_server.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/patrol_cleaning_composite_task.h"
#include "waste_manager/waste_manager.h"

namespace patrol_tasks_test
{

using Planner = velkaron_protocol::action::Planner;
using PlannerServer = velkaron_test::ScriptedActionServer<Planner>;
using ArmAction = velkaron_protocol::action::ArmTaskDecision;
using ArmServer = velkaron_test::ScriptedActionServer<ArmAction>;
using MoveToGrab = velkaron_protocol::srv::MoveToGrab;
using Bottom = velkaron_protocol::srv::BottomInteractSrv;
using RobotEvent = velkaron_protocol::msg::RobotEvent;

// An arm action script: how the grasp ends, its error code, and whether the goal is accepted
// and answered at all.
inline ArmServer::Script ArmScript(ArmServer::Outcome outcome, int32_t code, bool accept = true,
  bool withhold = false)
{
  ArmServer::Script script;
  script.outcome = outcome;
  script.result.success = outcome == ArmServer::Outcome::kSucceed;
  script.result.error_code = code;
  script.accept = accept;
  script.withhold_goal_response = withhold;
  return script;
}


class WasteHandleTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    wastes_ = task_center::g_waste_manager.Get();
    ASSERT_NE(wastes_, nullptr);
    events_ = std::make_unique<velkaron_test::TopicRecorder<RobotEvent>>(node_, "robot_event");
    PlannerServer::Script plan;
    plan.outcome = PlannerServer::Outcome::kHold;
    planner_ = std::make_unique<PlannerServer>(node_, "planner", plan);
    ArmServer::Script grasp;
    grasp.outcome = ArmServer::Outcome::kHold;
    // On a node of its own: a goal answer it holds back does not hold up the planner's answers.
    arm_node_ = MakeNode("arm_node");
    arm_ = std::make_unique<ArmServer>(arm_node_, "/velkaronpro_action/arm_task", grasp);
    // Best working poses stay as the test placed them.
    grab_ = std::make_unique<velkaron_test::ScriptedService<MoveToGrab>>(node_, "MoveToGrab");
    MoveToGrab::Response keep;
    keep.flag = -1;
    grab_->Answer(keep);
    bottom_ = std::make_unique<velkaron_test::ScriptedService<Bottom>>(node_, "bottom_operate");
    SetRobotPose(0.0, 0.0, 0.0);
    PaceScheduler();
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }

  void TearDown() override
  {
    planner_->ReleaseResponses();
    arm_->ReleaseResponses();
    DoTaskTest::TearDown();
    planner_.reset();
    arm_.reset();
    grab_.reset();
    bottom_.reset();
    task_center::g_waste_manager.Set(nullptr);
    task_center::GetNeighbourLinks() = task_center::NeighbourLinks();
    task_center::SetDefaultPatrolStepMakers(task_center::PatrolStepMakers());
  }

  void SetRobotPose(double x, double y, double yaw)
  {
    geometry_msgs::msg::TransformStamped transform;
    transform.header.frame_id = "map";
    transform.child_frame_id = "base_footprint";
    transform.transform.translation.x = x;
    transform.transform.translation.y = y;
    transform.transform.rotation.z = std::sin(yaw / 2);
    transform.transform.rotation.w = std::cos(yaw / 2);
    ASSERT_TRUE(wastes_->tf_buffer_->setTransform(transform, "test", true));
  }

  // A waste as the intake and a best-pose answer leave it; kind 0 and 1 the base sweeps, 2 the
  // arm grasps.
  void Place(int id, int kind, double x, double y, double best_x, double best_y,
    bool reliable = true)
  {
    task_center::WasteObject waste;
    waste.kind = kind;
    waste.class_name = kind == 0 ? 10 : (kind == 1 ? 60 : 150);
    waste.waste_pose.position.x = x;
    waste.waste_pose.position.y = y;
    waste.best_work_pose.position.x = best_x;
    waste.best_work_pose.position.y = best_y;
    waste.best_work_pose_updated_flag = true;
    waste.reliable_flag = reliable;
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    wastes_->waste_dict_[id] = waste;
  }

  std::vector<int> Ids()
  {
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    std::vector<int> ids;
    for (const auto & entry : wastes_->waste_dict_) {
      ids.push_back(entry.first);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  void SetCleanMode(int32_t mode)
  {
    std::lock_guard<std::mutex> lock(center_->waste_clean_mode_mutex_);
    center_->waste_clean_mode_ = mode;
  }

  bool EventSeen(int32_t id)
  {
    return events_->WaitForMessage([id](const RobotEvent & event) {return event.event_id == id;});
  }

  size_t EventCount(int32_t id)
  {
    const auto all = events_->Messages();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(),
             [id](const RobotEvent & event) {return event.event_id == id;}));
  }

  // Ends the planner's goal number `count` (1-based) as succeeded once it is held.
  void SucceedGoal(size_t count)
  {
    ASSERT_TRUE(planner_->WaitForGoals(count));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= count;}));
    planner_->SucceedAll(Planner::Result());
  }

  velkaron_test::ScopedFakeRobotState robot_;
  std::shared_ptr<task_center::WasteManager> wastes_;
  std::unique_ptr<velkaron_test::TopicRecorder<RobotEvent>> events_;
  std::unique_ptr<PlannerServer> planner_;
  rclcpp::Node::SharedPtr arm_node_;
  std::unique_ptr<ArmServer> arm_;
  std::unique_ptr<velkaron_test::ScriptedService<MoveToGrab>> grab_;
  std::unique_ptr<velkaron_test::ScriptedService<Bottom>> bottom_;
};

}  // namespace patrol_tasks_test
