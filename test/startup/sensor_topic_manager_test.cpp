// The sensor detection center's creator table.
#include <memory>

#include <gtest/gtest.h>
#include <rclcpp/rclcpp.hpp>

#include "sensor_detection/sensor_detection_center.h"
#include "sensor_detection/sensor_detection_constants.h"
#include "sensor_detection/sensor_topic_manager.h"

namespace
{

// True when the object is a `KindT` or derived from it; a null pointer gives false, so a creator
// that returns nothing fails too.
template <typename KindT>
bool IsKind(const std::shared_ptr<sensor_detection::SensorTopicSubscriber> & subscriber)
{
  return std::dynamic_pointer_cast<KindT>(subscriber) != nullptr;
}

TEST(SensorTopicManager, CreatorTableAnswersExactlyTheFourDataTypes)
{
  sensor_detection::SensorTopicManager manager;
  // These assertions stop the test before the lookups below, where `at` would throw for a missing
  // number.
  ASSERT_EQ(4u, manager.subscriber_factory_map_.size());
  for (const auto & [name, number] : sensor_detection::DataTypeNumbers) {
    ASSERT_EQ(1u, manager.subscriber_factory_map_.count(number)) << name;
  }
  // Calls the creator stored under `number`, so the checks below tie each number to the concrete
  // class it must produce.
  const auto make = [&manager](int number) {
      return manager.subscriber_factory_map_.at(number)("scan", 1.0);
    };
  EXPECT_TRUE(IsKind<sensor_detection::LaserTopicSubscriber>(make(0)));
  EXPECT_TRUE(IsKind<sensor_detection::PclTopicSubscriber>(make(1)));
  EXPECT_TRUE(IsKind<sensor_detection::UInt16MultiArrayTopicSubscriber>(make(2)));
  EXPECT_TRUE(IsKind<sensor_detection::ImageTopicSubscriber>(make(3)));
  // The numbers just outside the range 0 to 3 must have no creator.
  EXPECT_EQ(0u, manager.subscriber_factory_map_.count(4));
  EXPECT_EQ(0u, manager.subscriber_factory_map_.count(-1));
  EXPECT_TRUE(manager.subscribers_.empty()) << "creating registers nothing";
}

TEST(SensorDetectionCenter, InitGivesTheNodeItsTopicManagerAndStartsIt)
{
  // Nodes need an initialised context, and a second initialisation would throw if an earlier test
  // had made one.
  if (!rclcpp::ok()) {
    rclcpp::init(0, nullptr);
  }
  auto node = std::make_shared<sensor_detection::SensorDetectionCenter>();
  // Read before `Init`, so the parameter must already be declared by the constructor, with an
  // empty list as its default.
  EXPECT_TRUE(node->get_parameter("sensors").as_string_array().empty());
  ASSERT_TRUE(node->Init());
  ASSERT_TRUE(node->topic_manager_);
  // The manager refers back to its node through a weak pointer, so it does not keep the node that
  // holds it alive.
  EXPECT_EQ(node, node->topic_manager_->node_.lock());
  // The test requests no lifecycle transition itself, so `Init` has to bring the node to the
  // active state.
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE, node->get_current_state().id());
  EXPECT_TRUE(node->exception_pub_);
}

}  // namespace
