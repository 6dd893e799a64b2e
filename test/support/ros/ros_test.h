// Fixture for tests against the ROS 2 graph: ROS initialised once per process, a node named
// after the test, and an executor spinning it (and any node added) for the test's life, or
// spun by the test's own steps (stepped_).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "support/ros/executor_thread.h"

namespace velkaron_test {

inline void EnsureRosInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!rclcpp::ok()) rclcpp::init(0, nullptr);
  });
}

// A node of its own (not spun) with the given parameter overrides.
inline rclcpp::Node::SharedPtr MakeNodeWithParameters(
    const std::string& name, std::vector<rclcpp::Parameter> overrides = {}) {
  EnsureRosInit();
  rclcpp::NodeOptions options;
  options.parameter_overrides(std::move(overrides));
  return std::make_shared<rclcpp::Node>(name, options);
}

class RosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureRosInit();
    executor_ = std::make_unique<ExecutorThread>(
        threads_, stepped_ ? ExecutorThread::Mode::kStepped : ExecutorThread::Mode::kThread);
    node_ = MakeNode("test_node");
  }

  // The executor stops before the test's fakes go, so no callback runs into a dying fake.
  void TearDown() override { executor_.reset(); }

  // A node spun by the fixture's executor.
  rclcpp::Node::SharedPtr MakeNode(const std::string& name, const std::string& ns = "") {
    auto node = std::make_shared<rclcpp::Node>(name, ns);
    executor_->Add(node);
    return node;
  }

  size_t threads_ = 4;
  // No executor thread: the test's own thread delivers every message (executor_->SpinSome()).
  bool stepped_ = false;
  std::unique_ptr<ExecutorThread> executor_;
  rclcpp::Node::SharedPtr node_;
};

}  // namespace velkaron_test
