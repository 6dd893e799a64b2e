#ifndef SENSOR_DETECTION_SENSOR_DETECTION_CONSTANTS_H
#define SENSOR_DETECTION_SENSOR_DETECTION_CONSTANTS_H

#include <string>
#include <unordered_map>
#include <vector>

namespace sensor_detection
{

// Parameter listing the sensors to watch; each name prefixes that sensor's parameters.
inline const std::string SensorsParameter = "sensors";

// Sensor data types; a type's number is its position in this list.
inline const std::vector<std::string> DataTypeNames = {
  "LaserScan", "PointCloud2", "UInt16Array", "Image"};

inline const std::unordered_map<std::string, int> DataTypeNumbers = [] {
  std::unordered_map<std::string, int> numbers;
  for (std::size_t i = 0; i < DataTypeNames.size(); ++i) {
    numbers.emplace(DataTypeNames[i], static_cast<int>(i));
  }
  return numbers;
}();

// Rule plug-in names by the data type they judge.
inline const std::vector<std::string> LaserRuleNames = {
  "sensor_detection::ZeroLaserRule", "sensor_detection::EmptyLaserRule",
  "sensor_detection::VarianceLaserRule", "sensor_detection::NearLaserRule"};
inline const std::vector<std::string> PclRuleNames = {"sensor_detection::EmptyPclRule"};
inline const std::vector<std::string> UInt16ArrayRuleNames = {
  "sensor_detection::EmptyUInt16ArrayRule"};
inline const std::vector<std::string> ImageRuleNames = {"sensor_detection::EmptyImageRule"};

// Keys of a sensor's parameters ("<sensor>.<key>") with their defaults.
struct SensorParameterKeys
{
  std::string enabled = "enabled";
  bool enabled_default = true;
  std::string topic = "topic";
  std::string topic_default = "";
  std::string data_type = "data_type";
  std::string data_type_default = "LaserScan";
  std::string separate_time = "separate_time";
  double separate_time_default = 300.0;
  std::string sample_time = "sample_time";
  double sample_time_default = 0.0;
  std::string rules = "rules";
  std::string rules_default = "";
  std::string on_work = "on_work";
  bool on_work_default = false;
  std::string cd = "cd";
  double cd_default = 30.0;
};

// Keys of a rule's parameters ("<rule>.<key>") with their defaults.
struct RuleParameterKeys
{
  std::string enabled = "enabled";
  bool enabled_default = true;
  std::string plugin = "plugin";
  std::string plugin_default = "";
  std::string judge_cd = "judge_cd";
  double judge_cd_default = 0.0;
};

inline const SensorParameterKeys SensorKeys;
inline const RuleParameterKeys RuleKeys;

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_DETECTION_CONSTANTS_H
