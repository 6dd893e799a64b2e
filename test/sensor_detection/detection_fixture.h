// A sensor detection center started with given parameters, a peer node that publishes sensor
// data and FSM status and records "exception_handle", all spun by one executor.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/laser_scan.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>

#include "sensor_detection/sensor_data.h"
#include "sensor_detection/sensor_detection_center.h"
#include "support/ros/executor_thread.h"
#include "support/ros/log_capture.h"
#include "support/ros/ros_test.h"
#include "support/ros/topic_recorder.h"

namespace sensor_detection_test
{

using ExceptionHandle = velkaron_protocol::msg::ExceptionHandle;
using LaserScan = sensor_msgs::msg::LaserScan;
using Samples = std::vector<std::shared_ptr<sensor_detection::SensorData>>;

// The same number opens the "ErrorCode:" log lines of the laser rules, so a test can match a fault
// on the topic and in the log.
constexpr int kFaultCode = 100600005;

// A laser sample with these readings and limits.
inline std::shared_ptr<sensor_detection::SensorData> Scan(
  std::vector<float> ranges, float range_min = 0.0f, float range_max = 30.0f)
{
  // Only the readings and the two limits are set; the header, angles and intensities keep their
  // message defaults.
  auto sample = std::make_shared<sensor_detection::SensorData>();
  sample->laser = std::make_shared<LaserScan>();
  sample->laser->ranges = std::move(ranges);
  sample->laser->range_min = range_min;
  sample->laser->range_max = range_max;
  return sample;
}

class DetectionTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    velkaron_test::EnsureRosInit();
    // Comes first because both the peer and, later, the center are added to it.
    executor_ = std::make_unique<velkaron_test::ExecutorThread>(executor_threads_);
    peer_ = std::make_shared<rclcpp::Node>("sensor_peer");
    executor_->Add(peer_);
    // The recorder exists before a test makes its center, so it is already in place when the first
    // fault is published.
    faults_ = std::make_unique<velkaron_test::TopicRecorder<ExceptionHandle>>(
      peer_, "exception_handle");
  }

  void TearDown() override
  {
    // The executor goes before the center, so that the center is not torn down while its callbacks
    // may still be spun.
    executor_.reset();
    if (center_) {
      center_.reset();
    }
  }

  // Makes the center with these parameter overrides, adds it to the executor and, when asked,
  // starts it through Init.
  std::shared_ptr<sensor_detection::SensorDetectionCenter> MakeCenter(
    const std::vector<rclcpp::Parameter> & parameters, bool init = true,
    std::shared_ptr<common_util::SteadyClock> clock = nullptr)
  {
    rclcpp::NodeOptions options;
    options.parameter_overrides(parameters);
    center_ = std::make_shared<sensor_detection::SensorDetectionCenter>(options);
    // The clock must be in place before Init starts the detectors, or their first times would come
    // from another clock.
    if (clock) {
      center_->SetSteadyClock(clock);
    }
    executor_->Add(center_);
    // A failed start is reported with the captured log but does not end the test: the center is
    // still returned. With init false the caller brings it up itself.
    if (init && !center_->Init()) {
      std::string lines;
      for (const auto & line : logs_.All()) {
        lines += line + "\n";
      }
      ADD_FAILURE() << "the center did not start:\n" << lines;
    }
    return center_;
  }

  size_t FaultCount() const {return faults_->Count();}
  bool WaitForFaults(size_t count) const {return faults_->WaitForCount(count);}

  // SetUp reads this, so a derived fixture has to change it before calling DetectionTest::SetUp.
  size_t executor_threads_ = 4;
  // Declared ahead of the nodes, so it is built before them and destroyed after them.
  velkaron_test::LogCapture logs_;
  std::unique_ptr<velkaron_test::ExecutorThread> executor_;
  rclcpp::Node::SharedPtr peer_;
  std::unique_ptr<velkaron_test::TopicRecorder<ExceptionHandle>> faults_;
  std::shared_ptr<sensor_detection::SensorDetectionCenter> center_;
};

}  // namespace sensor_detection_test
