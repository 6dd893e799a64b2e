// Every generated header, included dependents first so a header missing one of its own includes
// fails to compile here.
#include <all_interfaces.hpp>

#include <gtest/gtest.h>

TEST(AllInterfaces, EveryHeaderCompilesAndEveryTypeDefaultConstructs)
{
  // A sample from each package, to make sure the aggregate header really pulled them in.
  EXPECT_EQ(builtin_interfaces::msg::Time{}, builtin_interfaces::msg::Time{});
  EXPECT_EQ(std_msgs::msg::Float64MultiArray{}, std_msgs::msg::Float64MultiArray{});
  EXPECT_EQ(geometry_msgs::msg::PolygonStamped{}, geometry_msgs::msg::PolygonStamped{});
  EXPECT_EQ(nav_msgs::msg::Odometry{}, nav_msgs::msg::Odometry{});
  EXPECT_EQ(sensor_msgs::msg::PointCloud2{}, sensor_msgs::msg::PointCloud2{});
  EXPECT_EQ(visualization_msgs::msg::MarkerArray{}, visualization_msgs::msg::MarkerArray{});
  EXPECT_EQ(lifecycle_msgs::msg::TransitionEvent{}, lifecycle_msgs::msg::TransitionEvent{});
  EXPECT_EQ(rcl_interfaces::msg::ParameterEvent{}, rcl_interfaces::msg::ParameterEvent{});
  EXPECT_EQ(action_msgs::msg::GoalStatusArray{}, action_msgs::msg::GoalStatusArray{});
  EXPECT_EQ(nav2_msgs::srv::LoadMap::Response{}, nav2_msgs::srv::LoadMap::Response{});
  EXPECT_EQ(tf2_msgs::msg::TFMessage{}, tf2_msgs::msg::TFMessage{});
  EXPECT_EQ(rmw_dds_common::msg::ParticipantEntitiesInfo{}, rmw_dds_common::msg::ParticipantEntitiesInfo{});
  EXPECT_EQ(rcl_interfaces::srv::DescribeParameters::Response{}, rcl_interfaces::srv::DescribeParameters::Response{});
}
