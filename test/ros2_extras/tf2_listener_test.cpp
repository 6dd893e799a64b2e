#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_lifecycle/lifecycle_node.hpp"
#include "support/ros/delayed_runner.h"
#include "support/ros/ros_test.h"
#include "support/ros/topic_injector.h"
#include "tf2/exceptions.h"
#include "tf2/utils.h"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_msgs/msg/tf_message.hpp"
#include "tf2_ros/buffer.h"
#include "tf2_ros/qos.hpp"
#include "tf2_ros/transform_listener.h"

namespace {

using namespace std::chrono_literals;
using Injector = velkaron_test::TopicInjector<tf2_msgs::msg::TFMessage>;

geometry_msgs::msg::TransformStamped Link(const std::string& parent, const std::string& child,
                                          const rclcpp::Time& stamp, double x, double yaw) {
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = parent;
  t.header.stamp = stamp;
  t.child_frame_id = child;
  t.transform.translation.x = x;
  tf2::Quaternion q;
  q.setRPY(0, 0, yaw);
  t.transform.rotation = tf2::toMsg(q);
  return t;
}

tf2_msgs::msg::TFMessage Message(const geometry_msgs::msg::TransformStamped& t) {
  tf2_msgs::msg::TFMessage message;
  message.transforms.push_back(t);
  return message;
}

class TransformListenerTest : public velkaron_test::RosTest {
 protected:
  void SetUp() override {
    RosTest::SetUp();
    buffer_ = std::make_shared<tf2_ros::Buffer>(node_->get_clock(), tf2::durationFromSec(10.0));
    dynamic_ = std::make_unique<Injector>(node_, "/tf", tf2_ros::DynamicBroadcasterQoS());
    static_ = std::make_unique<Injector>(node_, "/tf_static", tf2_ros::StaticBroadcasterQoS());
  }

  std::shared_ptr<tf2_ros::Buffer> buffer_;
  std::unique_ptr<Injector> dynamic_;
  std::unique_ptr<Injector> static_;
};

TEST_F(TransformListenerTest, OwnThreadFillsTheBufferAndLookupsWait) {
  // A static transform published before the listener exists still reaches it.
  static_->Publish(Message(Link("map", "odom", rclcpp::Time(0, 0), 10.0, 0.0)));
  tf2_ros::TransformListener listener(*buffer_);
  ASSERT_TRUE(dynamic_->WaitForSubscribers());

  const rclcpp::Time stamp(100, 0);
  velkaron_test::DelayedRunner publisher;
  publisher.RunAfter(100ms, [this, stamp] {
    dynamic_->Publish(Message(Link("odom", "base_footprint", stamp, 2.0, M_PI / 2)));
  });
  const auto t = buffer_->lookupTransform("map", "base_footprint", tf2::TimePointZero, 5s);
  EXPECT_NEAR(t.transform.translation.x, 12.0, 1e-9);
  EXPECT_NEAR(tf2::getYaw(t.transform.rotation), M_PI / 2, 1e-9);
  EXPECT_EQ(rclcpp::Time(t.header.stamp).nanoseconds(), stamp.nanoseconds());

  std::string error;
  EXPECT_FALSE(buffer_->canTransform("map", "base_footprint", stamp + rclcpp::Duration(1s),
                                     rclcpp::Duration(50ms), &error));
  EXPECT_NE(error.find("Lookup would require extrapolation"), std::string::npos) << error;
  EXPECT_THROW(buffer_->lookupTransform("map", "base_footprint", stamp + rclcpp::Duration(1s)),
               tf2::ExtrapolationException);
}

TEST_F(TransformListenerTest, ListenerOnANodeIsServedByThatNodesExecutor) {
  tf2_ros::TransformListener listener(*buffer_, node_, false);
  ASSERT_TRUE(dynamic_->WaitForSubscribers());
  dynamic_->Publish(Message(Link("map", "base_footprint", rclcpp::Time(5, 0), 1.0, 0.0)));
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] { return buffer_->canTransform("map", "base_footprint", tf2::TimePointZero); }));
  // Without a listener thread of its own the buffer does not wait.
  std::string error;
  EXPECT_FALSE(buffer_->canTransform("map", "laser", tf2::TimePointZero, 1s, &error));
  EXPECT_NE(error.find("dedicated"), std::string::npos) << error;
}

TEST_F(TransformListenerTest, ListenerOnALifecycleNodeSpinsItsOwnGroup) {
  // The node is in no executor: only the listener's thread serves its subscriptions.
  auto lifecycle = std::make_shared<rclcpp_lifecycle::LifecycleNode>("tf_lifecycle");
  tf2_ros::TransformListener listener(*buffer_, lifecycle, true);
  ASSERT_TRUE(dynamic_->WaitForSubscribers());
  dynamic_->Publish(Message(Link("map", "base_footprint", rclcpp::Time(7, 0), 3.0, 0.0)));
  const auto t = buffer_->lookupTransform("map", "base_footprint", tf2::TimePointZero, 5s);
  EXPECT_NEAR(t.transform.translation.x, 3.0, 1e-9);
}

TEST_F(TransformListenerTest, LatestLookupOfAMissingFrameFailsWithItsName) {
  tf2_ros::TransformListener listener(*buffer_);
  try {
    buffer_->lookupTransform("map", "base_footprint", tf2::TimePointZero);
    FAIL() << "expected a transform exception";
  } catch (const tf2::TransformException& error) {
    EXPECT_NE(std::string(error.what()).find("\"map\" passed to lookupTransform"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
