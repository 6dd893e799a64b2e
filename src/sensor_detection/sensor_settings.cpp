#include "sensor_detection/sensor_settings.h"

#include <algorithm>
#include <sstream>

#include "common_util/outside_values.h"
#include "sensor_detection/sensor_detection_constants.h"

namespace sensor_detection
{

namespace
{

using Rows = common_util::SettingRows<SensorSettings>;

// Usable limits of the laser rules. A limit that is no number, or a share beyond none to the
// whole, passes every batch without a word; so does a lower bound above its upper one.
// A reading's distance, in metres.
constexpr UsableRealRange kReadingDistanceRange{0.0, false, kMostPlaneCoordinate};
// A least mean reading, in metres: one below zero lets every mean through, as zero does.
constexpr UsableRealRange kLeastMeanReadingRange = kPlaneOffsetRange;
// A most mean reading, in metres: a mean of readings is a distance, so one below zero holds none.
constexpr UsableRealRange kMostMeanReadingRange = kReadingDistanceRange;
// A variance of readings, in square metres.
constexpr UsableRealRange kReadingVarianceRange{
  0.0, false, kMostPlaneCoordinate * kMostPlaneCoordinate};
// A stride of scans: one a batch can reach and a 32-bit member holds.
constexpr UsableRange kScanStrideRange{1, INT32_MAX};

// The node's configuration refuses a list that names a sensor twice, and a sensor whose rule
// list names a rule twice: so is a set that would leave one.
std::string NoSensorTwice(const std::string & name, const rclcpp::ParameterValue & value)
{
  const auto twice = FirstListedTwice(value.get<std::vector<std::string>>());
  return twice ? "parameter " + name + " lists sensor " + *twice + " twice" : std::string();
}

std::string NoRuleTwice(const std::string & name, const rclcpp::ParameterValue & value)
{
  const auto twice = FirstListedTwice(RuleWords(value.get<std::string>()));
  return twice ? "parameter " + name + " lists rule " + *twice + " twice" : std::string();
}

}  // namespace

// A limit out of its range is not refused: its rule reports it and judges with the default.
// The periods are taken as the nearest a timer can use (ToTimerPeriod).
const common_util::SettingTable<SensorSettings> & SensorSettingsTable()
{
  static const common_util::SettingTable<SensorSettings> table{kErrorNotConfigured, {
    Rows::TextList("sensors", &SensorSettings::sensors, {}).Ruled(&NoSensorTwice),
    Rows::Flag(".enabled", &SensorSettings::enabled, true).Suffix(),
    Rows::Text(".topic", &SensorSettings::topic, "").Suffix(),
    Rows::Text(".data_type", &SensorSettings::data_type, "LaserScan").Suffix(),
    Rows::Real(".separate_time", &SensorSettings::separate_time, 300.0).Suffix(),
    Rows::Real(".sample_time", &SensorSettings::sample_time, 0.0).Suffix(),
    Rows::Text(".rules", &SensorSettings::rules, "").Suffix().Ruled(&NoRuleTwice),
    Rows::Flag(".on_work", &SensorSettings::on_work, false).Suffix(),
    // The rest before the last judgement at a stop: one that is no number is never exceeded.
    Rows::Real(".cd", &SensorSettings::cd, 30.0, kWaitSecondsRange).Suffix(),
    Rows::Text(".plugin", &SensorSettings::plugin, "").Suffix(),
    // The rest after a failed judgement; an endless one would leave the check silent for good.
    Rows::Real(".judge_cd", &SensorSettings::judge_cd, 0.0, kWaitSecondsRange).Suffix()
    .DefaultOutOfRange(),
    Rows::Int64(".sample", &SensorSettings::sample, 50, kScanStrideRange).Suffix()
    .DefaultOutOfRange(),
    Rows::Real(".max_variance", &SensorSettings::max_variance, 0.01, kReadingVarianceRange)
    .Suffix().DefaultOutOfRange(),
    Rows::Real(".min_variance", &SensorSettings::min_variance, 0.0, kReadingVarianceRange)
    .Suffix().DefaultOutOfRange(),
    Rows::Real(".max_average", &SensorSettings::max_average, 1.0, kMostMeanReadingRange)
    .Suffix().DefaultOutOfRange(),
    Rows::Real(".min_average", &SensorSettings::min_average, 0.0, kLeastMeanReadingRange)
    .Suffix().DefaultOutOfRange(),
    Rows::Real(".max_rate", &SensorSettings::max_rate, 0.5, kShareRange).Suffix()
    .DefaultOutOfRange(),
    Rows::Real(".min_rate", &SensorSettings::min_rate, 0.1, kShareRange).Suffix()
    .DefaultOutOfRange(),
    Rows::Real(".range_max", &SensorSettings::range_max, 0.1, kReadingDistanceRange).Suffix()
    .DefaultOutOfRange(),
    Rows::Real(".rate_min", &SensorSettings::rate_min, 0.1, kShareRange).Suffix()
    .DefaultOutOfRange(),
  }};
  return table;
}

std::optional<std::string> FirstListedTwice(const std::vector<std::string> & names)
{
  for (auto it = names.begin(); it != names.end(); ++it) {
    if (std::find(names.begin(), it, *it) != it) {
      return *it;
    }
  }
  return std::nullopt;
}

std::vector<std::string> RuleWords(const std::string & rules)
{
  std::istringstream words(rules);
  std::vector<std::string> names;
  std::string word;
  while (words >> word) {
    names.push_back(word);
  }
  return names;
}

}  // namespace sensor_detection
