/*
 * Gives a sensor rule its settings, its judging entry point and its fault reports. init must come
 * first: it stores the node and the name, then declares the parameters that SensorSettingsTable
 * describes, swapping out-of-range values for the table's defaults. judge then gathers samples
 * into a batch and leaves the verdict to judgeBatch. Faults go to the log and, while the node
 * lives, to its exception publisher.
 */
#include "sensor_detection/sensor_rule.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "common_util/outside_values.h"
#include "common_util/ranged_parameter.h"
#include "sensor_detection/sensor_detection_center.h"
#include "sensor_detection/sensor_detection_constants.h"

namespace sensor_detection
{

void SensorRule::init(const std::shared_ptr<SensorDetectionCenter> & node, const std::string & name)
{
  node_ = node;
  // Set before the reads below, which put it in front of the parameter name: rule name "front"
  // reads "front.judge_cd".
  name_ = name;
  enabled_ = declareAndRead(&SensorSettings::enabled);
  judge_cd_ = declareAndReadWithin(&SensorSettings::judge_cd);
  // Runs last, so that it finds the node, the name and the common settings already in place.
  onInit();
}

template<typename T>
T SensorRule::declareAndRead(T SensorSettings::* setting)
{
  const auto node = node_.lock();
  return SensorSettingsTable().Declare(*node, setting, name_).template get_value<T>();
}

double SensorRule::declareAndReadWithin(double SensorSettings::* setting)
{
  const double value = declareAndRead(setting);
  const auto & row = SensorSettingsTable().Of(setting);
  // A row without a range accepts whatever was configured.
  if (!row.reals || row.reals->Holds(value)) {
    return value;
  }
  // The default comes from the same row that declared the parameter, so the two cannot drift
  // apart. For judge_cd it is 0.0, reported as "0".
  const double fallback = row.default_value.get<double>();
  reportDefaultUsed(
    RealSettingRefusal(name_ + row.name, value, *row.reals), FormatText("%g", fallback));
  return fallback;
}

int64_t SensorRule::keepWithin(int64_t SensorSettings::* setting, int64_t value)
{
  const auto & row = SensorSettingsTable().Of(setting);
  if (!row.integers || row.integers->Holds(value)) {
    return value;
  }
  const int64_t fallback = row.default_value.get<int64_t>();
  reportDefaultUsed(
    IntSettingRefusal(name_ + row.name, value, *row.integers), std::to_string(fallback));
  return fallback;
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

// The template's body is visible in this file only, so a setting of a further type read from
// elsewhere needs its own line here, or linking fails.
template bool SensorRule::declareAndRead<bool>(bool SensorSettings::*);
template int64_t SensorRule::declareAndRead<int64_t>(int64_t SensorSettings::*);
template double SensorRule::declareAndRead<double>(double SensorSettings::*);

std::unique_ptr<RuleBatch> SensorRule::newBatch() const
{
  return std::make_unique<RuleBatch>();
}

bool SensorRule::judge(const std::vector<std::shared_ptr<SensorData>> & samples) const
{
  // Each call fills a new batch, so nothing carries over between judgements. Null samples are
  // skipped; if none remain, judgeBatch still runs, on an empty batch.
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
  // The constant false lets a judgement end with "return reportFault(...)".
  return false;
}

std::string FaultTimeText()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::ostringstream text;
  // The classic locale fixes %X to the form 13:05:09, whatever the global locale is.
  text.imbue(std::locale::classic());
  text << std::put_time(&local, "%Y-%m-%d %X");
  return text.str();
}

std::string FormatText(const char * format, ...)
{
  va_list args;
  va_start(args, format);
  va_list measure;
  // vsnprintf uses up the list it is given, so the measuring pass works on a copy and the writing
  // pass on the original.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (length > 0) {
    // One extra character makes room for the terminating null, then is cut off again: "0.5"
    // measures 3, is written into 4 and ends as 3.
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
