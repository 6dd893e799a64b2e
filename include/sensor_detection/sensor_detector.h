#ifndef SENSOR_DETECTION_SENSOR_DETECTOR_H
#define SENSOR_DETECTION_SENSOR_DETECTOR_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/steady_clock.h"
#include "sensor_detection/rule_factory.h"
#include "sensor_detection/sensor_data.h"
#include "sensor_detection/sensor_rule.h"

namespace sensor_detection
{

class SensorDetectionCenter;

// Watches one configured sensor: folds each sample into one batch per rule while it runs and
// judges the batches every separate_time_ seconds.
class SensorDetector : public std::enable_shared_from_this<SensorDetector>
{
public:
  // Keeps node and name and declares the sensor's eight parameters.
  void init(const std::shared_ptr<SensorDetectionCenter> & node, const std::string & name);
  // The rule names of the sensor's list, in their order (after init).
  std::vector<std::string> RuleNames() const;
  // Reads the parameters, registers with the topic manager and loads the rules; false only when
  // the data type is unknown (error 100600003).
  bool on_configure();
  // Starts (or restarts) the judge timer; samples are taken from now on.
  bool start();
  // Ends the judge timer; a running detector judges its last batch when that batch covers more
  // than cd_ whole seconds. Both always return true.
  bool stop();

  // One judgement: the batches collected so far go to the rules whose cool-down has passed.
  void judgeCallback();
  void dataCallback(const std::shared_ptr<SensorData> & sample);

  bool isRunning() const {return is_running_.load();}
  bool onWork() const {return on_work_;}
  const std::string & name() const {return name_;}
  const std::vector<std::shared_ptr<SensorRule>> & rules() const {return rules_;}

private:
  std::vector<std::unique_ptr<RuleBatch>> NewBatches() const;
  void DropBatches();
  long WholeSecondsSinceLastJudge();

  std::weak_ptr<SensorDetectionCenter> node_;
  std::string name_;
  // Read once by on_configure and fixed afterwards.
  bool enabled_ = true;
  std::string topic_;
  int data_type_ = 0;
  double separate_time_ = 0.0;
  double sample_time_ = 0.0;
  std::atomic<bool> is_running_{false};
  bool on_work_ = false;
  double cd_ = 0.0;
  std::shared_ptr<common_util::SteadyClock> clock_ = common_util::SystemSteadyClock();
  std::shared_ptr<RuleFactory> rule_factory_;
  std::vector<std::shared_ptr<SensorRule>> rules_;

  // One batch per rule, same order as rules_; a disabled rule's batch stays empty.
  std::vector<std::unique_ptr<RuleBatch>> batches_;
  std::mutex samples_mutex_;

  // Serialises judgements (timer and stop) and guards last_judge_time_ and the rules' cool-downs.
  std::mutex judge_mutex_;
  common_util::SteadyClock::TimePoint last_judge_time_{};

  // Serialises start and stop, which come from lifecycle transitions and the FSM status callback.
  std::mutex state_mutex_;
  rclcpp::CallbackGroup::SharedPtr callback_group_;
  rclcpp::TimerBase::SharedPtr judge_timer_;
};

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_DETECTOR_H
