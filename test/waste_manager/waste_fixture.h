// An active task center with its waste manager, a scripted "MoveToGrab" and a robot pose the
// test sets in the waste manager's transform buffer.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <geometry_msgs/msg/transform_stamped.hpp>
#include <velkaron_protocol/msg/detected_wastes.hpp>
#include <velkaron_protocol/srv/move_to_grab.hpp>

#include "support/ros/log_capture.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_injector.h"
#include "support/task_center/do_task_fixture.h"
#include "task_center/neighbour_links.h"
#include "waste_manager/waste_manager.h"

namespace waste_manager_test
{

using MoveToGrab = velkaron_protocol::srv::MoveToGrab;
using DetectedWastes = velkaron_protocol::msg::DetectedWastes;
using task_center::WasteObject;

// One detection of a message.
struct Detection
{
  int id;
  int class_name;
  double x;
  double y;
  double z;
  double distance;
};

class WasteTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    velkaron_test::DoTaskTest::SetUp();
    wastes_ = task_center::g_waste_manager.Get();
    ASSERT_NE(wastes_, nullptr);
    grab_ = std::make_unique<velkaron_test::ScriptedService<MoveToGrab>>(node_, "MoveToGrab");
    AnswerPose(-1, 0.0, 0.0);
    SetRobotPose(0.0, 0.0, 0.0);
  }

  void TearDown() override
  {
    velkaron_test::DoTaskTest::TearDown();
    grab_.reset();
    task_center::g_waste_manager.Set(nullptr);
    task_center::GetNeighbourLinks() = task_center::NeighbourLinks();
  }

  // Every best-pose request is answered with this flag and position.
  void AnswerPose(int32_t flag, double x, double y)
  {
    MoveToGrab::Response response;
    response.flag = flag;
    response.best_work_pose.position.x = x;
    response.best_work_pose.position.y = y;
    response.best_work_pose.orientation.w = 1.0;
    grab_->Answer(response);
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

  static DetectedWastes Message(const std::vector<Detection> & detections)
  {
    DetectedWastes message;
    for (const auto & d : detections) {
      message.ids.push_back(d.id);
      message.class_names.push_back(d.class_name);
      geometry_msgs::msg::Pose pose;
      pose.position.x = d.x;
      pose.position.y = d.y;
      pose.position.z = d.z;
      pose.orientation.w = 1.0;
      message.poses.push_back(pose);
      message.distances.push_back(d.distance);
    }
    return message;
  }

  // A waste placed in the dictionary as the intake and a best-pose answer would leave it.
  void Place(int id, int kind, double x, double y, double best_x, double best_y, double z = 0.0)
  {
    WasteObject waste;
    waste.kind = kind;
    waste.class_name = kind == 0 ? 10 : (kind == 1 ? 60 : (kind == 2 ? 150 : 250));
    waste.waste_pose.position.x = x;
    waste.waste_pose.position.y = y;
    waste.waste_pose.position.z = z;
    waste.best_work_pose.position.x = best_x;
    waste.best_work_pose.position.y = best_y;
    waste.best_work_pose_updated_flag = true;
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

  // A straight path along x from x0 to x1 with a point every `step`, headings set.
  task_center::Path2d StraightPath(double x0, double x1, double step = 0.1, double y = 0.0)
  {
    task_center::Path2d path;
    for (double x = x0; x <= x1 + 1e-9; x += step) {
      geometry_msgs::msg::Pose2D point;
      point.x = x;
      point.y = y;
      path.push_back(point);
    }
    wastes_->ComputePathPointAngle(path);
    return path;
  }

  std::shared_ptr<task_center::WasteManager> wastes_;
  std::unique_ptr<velkaron_test::ScriptedService<MoveToGrab>> grab_;
};

}  // namespace waste_manager_test
