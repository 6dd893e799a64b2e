#ifndef SENSOR_DETECTION_SENSOR_SETTINGS_H
#define SENSOR_DETECTION_SENSOR_SETTINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common_util/setting_table.h"

namespace sensor_detection
{

// The settings of the node "sensor_detection": the sensors it watches, then the families each
// sensor and each of its rules are named by ("front.topic", "front.empty.plugin"). The node
// keeps them where they are read: the table names each by its member.
struct SensorSettings
{
  std::vector<std::string> sensors;
  // A sensor's ("<sensor>.<key>") and a rule's ("<sensor>.<rule>.<key>").
  bool enabled = true;
  std::string topic;
  std::string data_type;
  double separate_time = 0.0;
  double sample_time = 0.0;
  std::string rules;
  bool on_work = false;
  double cd = 0.0;
  std::string plugin;
  double judge_cd = 0.0;
  // A laser rule's limits.
  int64_t sample = 0;
  double max_variance = 0.0;
  double min_variance = 0.0;
  double max_average = 0.0;
  double min_average = 0.0;
  double max_rate = 0.0;
  double min_rate = 0.0;
  double range_max = 0.0;
  double rate_min = 0.0;
};

// The node's table: the only list of its settings.
const common_util::SettingTable<SensorSettings> & SensorSettingsTable();

// The first name a list holds twice, or none: a sensor listed twice would share its settings
// with itself, a rule listed twice judge and report twice.
std::optional<std::string> FirstListedTwice(const std::vector<std::string> & names);

// The words of a sensor's rule list ("empty near").
std::vector<std::string> RuleWords(const std::string & rules);

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_SETTINGS_H
