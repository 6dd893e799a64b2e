// A task center node for tests that need the node only as the owner of clients, groups and
// subscriptions: made, never configured.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "task_center/task_center.h"
#include "support/task_center/task_records.h"

namespace task_maps_test
{

inline std::shared_ptr<task_center::TaskCenter> MakeTaskCenterNode()
{
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
  return std::make_shared<task_center::TaskCenter>(options, velkaron_test::MakeTaskRecords());
}

// Whether `group` holds `entity`. The stand-in's visitor stands in for
// CallbackGroup::find_client_ptrs_if, which it does not offer.
template<typename EntityT>
bool GroupHolds(const rclcpp::CallbackGroup::SharedPtr & group, const std::shared_ptr<EntityT> & entity)
{
  bool found = false;
  group->ForEachEntity([&](const std::shared_ptr<rclcpp::detail::Executable> & member) {
      found = std::dynamic_pointer_cast<EntityT>(member) == entity;
      return found;
    });
  return found;
}

inline size_t GroupSize(const rclcpp::CallbackGroup::SharedPtr & group)
{
  size_t count = 0;
  group->ForEachEntity([&](const std::shared_ptr<rclcpp::detail::Executable> &) {
      ++count;
      return false;
    });
  return count;
}

}  // namespace task_maps_test
