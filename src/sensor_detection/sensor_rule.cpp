#include "sensor_detection/sensor_rule.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "common_util/declared_parameter.h"
#include "common_util/outside_values.h"
#include "common_util/ranged_parameter.h"
#include "sensor_detection/sensor_detection_center.h"
#include "sensor_detection/sensor_detection_constants.h"

namespace sensor_detection
{

void SensorRule::init(const std::shared_ptr<SensorDetectionCenter> & node, const std::string & name)
{
  node_ = node;
  name_ = name;
  enabled_ = declareAndRead<bool>("." + RuleKeys.enabled, RuleKeys.enabled_default);
  // The rest after a failed judgement; an endless one would leave the check silent for good.
  judge_cd_ =
    declareAndReadWithin("." + RuleKeys.judge_cd, RuleKeys.judge_cd_default, kWaitSecondsRange);
  onInit();
}

template<typename T>
T SensorRule::declareAndRead(const std::string & key, const T & default_value)
{
  const auto node = node_.lock();
  return common_util::DeclareOrRead<T>(*node, name_ + key, default_value);
}

double SensorRule::declareAndReadWithin(
  const std::string & key, double default_value, const UsableRealRange & usable)
{
  const double value = declareAndRead<double>(key, default_value);
  if (usable.Holds(value)) {
    return value;
  }
  reportDefaultUsed(
    RealSettingRefusal(name_ + key, value, usable), FormatText("%g", default_value));
  return default_value;
}

int64_t SensorRule::keepWithin(
  const std::string & key, int64_t value, int64_t default_value, const UsableRange & usable)
{
  if (usable.Holds(value)) {
    return value;
  }
  reportDefaultUsed(IntSettingRefusal(name_ + key, value, usable), std::to_string(default_value));
  return default_value;
}

void SensorRule::reportDefaultUsed(
  const std::string & refusal, const std::string & default_text) const
{
  reportUnusableSetting(refusal + ", " + default_text + " is used");
}

void SensorRule::reportUnusableSetting(const std::string & text) const
{
  RCLCPP_ERROR(DetectionLogger(), "ErrorCode: %d, [%s] %s", kErrorValueOutOfRange, name_.c_str(),
    text.c_str());
}

template bool SensorRule::declareAndRead<bool>(const std::string &, const bool &);
template int64_t SensorRule::declareAndRead<int64_t>(const std::string &, const int64_t &);
template double SensorRule::declareAndRead<double>(const std::string &, const double &);

std::unique_ptr<RuleBatch> SensorRule::newBatch() const
{
  return std::make_unique<RuleBatch>();
}

bool SensorRule::judge(const std::vector<std::shared_ptr<SensorData>> & samples) const
{
  const auto batch = newBatch();
  for (const auto & sample : samples) {
    if (sample) {
      batch->Add(*sample);
    }
  }
  return judgeBatch(*batch);
}

bool SensorRule::reportFault(const std::string & text) const
{
  RCLCPP_ERROR(DetectionLogger(), "ErrorCode: %d, %s", kErrorSensorFault, text.c_str());
  if (const auto node = node_.lock()) {
    node->PublishException(kErrorSensorFault);
  }
  return false;
}

std::string FaultTimeText()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::put_time(&local, "%Y-%m-%d %X");
  return text.str();
}

std::string FormatText(const char * format, ...)
{
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return text;
}

rclcpp::Logger DetectionLogger()
{
  return rclcpp::get_logger(NodeName);
}

}  // namespace sensor_detection
