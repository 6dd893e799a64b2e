#ifndef ROS2__ROS2_TEST_SUPPORT_HPP_
#define ROS2__ROS2_TEST_SUPPORT_HPP_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/rclcpp.hpp"

namespace ros2_test
{

// A service type of the generated shape, local to the tests.
struct AddTwoInts
{
  struct Request
  {
    int64_t a = 0;
    int64_t b = 0;
    using SharedPtr = std::shared_ptr<Request>;
  };
  struct Response
  {
    int64_t sum = 0;
    using SharedPtr = std::shared_ptr<Response>;
  };
};

// Polls `predicate` until it holds or `timeout` passes.
inline bool WaitFor(
  const std::function<bool()> & predicate,
  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Initialises the default context for each test and shuts it down afterwards.
class RosTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!rclcpp::ok()) {
      rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    }
  }

  void TearDown() override
  {
    rclcpp::shutdown();
  }
};

// Spins an executor in a background thread for the lifetime of the object.
class SpinThread
{
public:
  explicit SpinThread(std::shared_ptr<rclcpp::Executor> executor)
  : executor_(std::move(executor)), thread_([this]() {executor_->spin();})
  {
    WaitFor([this]() {return executor_->is_spinning();});
  }

  ~SpinThread()
  {
    executor_->cancel();
    thread_.join();
  }

private:
  std::shared_ptr<rclcpp::Executor> executor_;
  std::thread thread_;
};

}  // namespace ros2_test

#endif  // ROS2__ROS2_TEST_SUPPORT_HPP_
