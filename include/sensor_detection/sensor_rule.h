#ifndef SENSOR_DETECTION_SENSOR_RULE_H
#define SENSOR_DETECTION_SENSOR_RULE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/steady_clock.h"
#include "sensor_detection/sensor_data.h"
#include "sensor_detection/sensor_settings.h"

struct UsableRange;
struct UsableRealRange;

namespace sensor_detection
{

class SensorDetectionCenter;

// What a rule keeps of the samples of one batch. Samples are folded in as they arrive, so a
// batch costs memory in proportion to one sample (per-beam statistics, say), never to the number
// of samples.
class RuleBatch
{
public:
  virtual ~RuleBatch() = default;

  void Add(const SensorData & sample)
  {
    ++samples_;
    AddSample(sample);
  }
  // Number of samples added, of any kind.
  std::size_t samples() const {return samples_;}

protected:
  // Called after the count has grown, so samples() - 1 is this sample's position in the batch.
  virtual void AddSample(const SensorData &) {}

private:
  std::size_t samples_ = 0;
};

// A plug-in rule that judges one sensor's batches. A judgement reads the rule's parameters and
// the batch only, so rules of different sensors may judge at the same time.
class SensorRule
{
public:
  virtual ~SensorRule() = default;

  // Keeps node and name, declares and reads "<name>.enabled" and "<name>.judge_cd", then onInit.
  void init(const std::shared_ptr<SensorDetectionCenter> & node, const std::string & name);

  // An empty batch for this rule; the detector adds each sample as it arrives.
  virtual std::unique_ptr<RuleBatch> newBatch() const;
  // True when the batch passes; false after the fault has been logged and published.
  virtual bool judgeBatch(const RuleBatch & batch) const = 0;
  // The same judgement over a list of samples in arrival order (null entries are skipped).
  bool judge(const std::vector<std::shared_ptr<SensorData>> & samples) const;

  bool enabled_ = true;
  std::weak_ptr<SensorDetectionCenter> node_;
  std::string name_;
  // Steady time of the last failed judgement; written only by the owning detector.
  std::optional<common_util::SteadyClock::TimePoint> last_fail_time_;
  double judge_cd_ = 0.0;

protected:
  // The rule's own parameters; empty by default.
  virtual void onInit() {}

  // Declares the rule's setting "<name_><key>" of the node's table with its default, then reads
  // it (bool, int64_t, double, text).
  template<typename T>
  T declareAndRead(T SensorSettings::* setting);
  // As declareAndRead, for a limit held to its row's range: a value out of it (NaN and
  // infinities are out of every range) is reported naming the limit, and the default is used
  // instead, so the rule keeps judging with a limit it can use.
  double declareAndReadWithin(double SensorSettings::* setting);
  // The same rule for an integer limit already read as `value`.
  int64_t keepWithin(int64_t SensorSettings::* setting, int64_t value);
  // Logs "ErrorCode: 100600006, [<name_>] " + text at ERROR: a setting of this rule could not be
  // used as given; the text names it and says what is used instead.
  void reportUnusableSetting(const std::string & text) const;

  // Logs "ErrorCode: 100600005, " + text at ERROR, publishes the code on "exception_handle"
  // and returns false, the result of a failed judgement.
  bool reportFault(const std::string & text) const;

private:
  // The one line of a limit refused for its range and replaced by its default.
  void reportDefaultUsed(const std::string & refusal, const std::string & default_text) const;
};

// The local wall time of now, "%Y-%m-%d %X" in the classic locale, for fault texts.
std::string FaultTimeText();

// printf-style formatting into a string.
std::string FormatText(const char * format, ...) __attribute__((format(printf, 1, 2)));

// The logger of the sensor detection center.
rclcpp::Logger DetectionLogger();

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_RULE_H
