// What the waste display topics carry.
#include <gtest/gtest.h>

#include <geometry_msgs/msg/polygon_stamped.hpp>
#include <geometry_msgs/msg/pose_array.hpp>
#include <visualization_msgs/msg/marker_array.hpp>

#include "support/ros/topic_recorder.h"
#include "waste_fixture.h"

namespace waste_manager_test
{
namespace
{

using MarkerArray = visualization_msgs::msg::MarkerArray;
using PoseArray = geometry_msgs::msg::PoseArray;
using Polygon = geometry_msgs::msg::PolygonStamped;

class WasteDisplayTest : public WasteTest
{
protected:
  std::vector<rclcpp::Parameter> ExtraParameters() const override
  {
    return {rclcpp::Parameter("waste_pose_array_timer_rate_ms", 50)};
  }
};

TEST_F(WasteDisplayTest, TopicsCarryTheWastesTheTargetAndTheHandleRegion)
{
  velkaron_test::TopicRecorder<MarkerArray> markers(node_, "waste_marker_array");
  velkaron_test::TopicRecorder<PoseArray> poses(node_, "waste_pose_array");
  velkaron_test::TopicRecorder<PoseArray> best(node_, "waste_best_work_pose_array");
  velkaron_test::TopicRecorder<PoseArray> target(node_, "cur_target_best_work_pose");
  velkaron_test::TopicRecorder<Polygon> region(node_, "handle_region_polygon");

  // Empty manager: no markers and no poses, one target pose, an empty region.
  ASSERT_TRUE(target.WaitForMessage([](const PoseArray & m) {return m.poses.size() == 1;}));
  ASSERT_TRUE(markers.WaitForCount(1));
  EXPECT_TRUE(markers.Last().markers.empty());
  ASSERT_TRUE(poses.WaitForCount(1));
  EXPECT_TRUE(poses.Last().poses.empty());
  EXPECT_EQ(poses.Last().header.frame_id, "map");
  ASSERT_TRUE(region.WaitForCount(1));
  EXPECT_TRUE(region.Last().polygon.points.empty());

  Place(7, 2, 1.0, 2.0, 3.0, 4.0);
  {
    std::lock_guard<std::mutex> lock(wastes_->target_mutex_);
    wastes_->target_id_ = 7;
    wastes_->target_object_.best_work_pose.position.x = 3.0;
  }
  center_->ResetHandleRegionPolygon();
  ASSERT_TRUE(markers.WaitForMessage([](const MarkerArray & m) {return m.markers.size() == 2;}));
  MarkerArray shown;
  for (const auto & m : markers.Messages()) {
    if (m.markers.size() == 2) {
      shown = m;
    }
  }
  EXPECT_EQ(shown.markers[0].ns, "waste_pose");
  EXPECT_EQ(shown.markers[1].ns, "best_work_pose");
  for (const auto & marker : shown.markers) {
    EXPECT_EQ(marker.id, 7);
    EXPECT_EQ(marker.text, "7,150");
    EXPECT_EQ(marker.type, visualization_msgs::msg::Marker::TEXT_VIEW_FACING);
    EXPECT_FLOAT_EQ(marker.color.r, 1.0f);
  }
  EXPECT_DOUBLE_EQ(shown.markers[1].pose.position.x, 3.0);
  EXPECT_TRUE(best.WaitForMessage([](const PoseArray & m) {
      return m.poses.size() == 1 && m.poses[0].position.y == 4.0;
    }));
  EXPECT_TRUE(target.WaitForMessage([](const PoseArray & m) {
      return m.poses.size() == 1 && m.poses[0].position.x == 3.0;
    }));
  ASSERT_TRUE(region.WaitForMessage([](const Polygon & m) {return m.polygon.points.size() == 4;}));
  for (const auto & m : region.Messages()) {
    if (m.polygon.points.size() == 4) {
      EXPECT_EQ(m.header.frame_id, "map");
      EXPECT_FLOAT_EQ(m.polygon.points[0].x, 0.01f);
      EXPECT_FLOAT_EQ(m.polygon.points[2].y, -0.01f);
    }
  }
}

}  // namespace
}  // namespace waste_manager_test
