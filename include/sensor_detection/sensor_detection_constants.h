#ifndef SENSOR_DETECTION_SENSOR_DETECTION_CONSTANTS_H
#define SENSOR_DETECTION_SENSOR_DETECTION_CONSTANTS_H

#include <string>
#include <unordered_map>
#include <vector>

namespace sensor_detection
{

// Name of the node and of the logger every part of the sensor detection center writes to.
inline const std::string NodeName = "sensor_detection";

inline const std::string TopicExceptionHandle = "exception_handle";
inline const std::string TopicFsmStatus = "/fsm_status";

// Error codes; only kErrorSensorFault is also published on "exception_handle".
constexpr int kErrorNotConfigured = 100600001;
constexpr int kErrorNotActivated = 100600002;
constexpr int kErrorUnknownDataType = 100600003;
constexpr int kErrorUnknownPlugin = 100600004;
constexpr int kErrorSensorFault = 100600005;
// A configured period or stride that cannot be used as given; the nearest usable value is taken.
constexpr int kErrorValueOutOfRange = 100600006;
constexpr int kErrorTopicTypeConflict = 100600007;
// A rule whose plugin cannot judge the sensor's data type; the rule is not loaded.
constexpr int kErrorRuleDataTypeMismatch = 100600008;
// A sensor topic that is no valid topic name; the sensor is not listened to.
constexpr int kErrorTopicNameInvalid = 100600009;

// FSM status values of the task center that count as working (working, riding an elevator).
constexpr int kFsmWorking = 2;
constexpr int kFsmLift = 8;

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
// The plug-in names that can judge each data type, indexed by the type's number.
inline const std::vector<std::vector<std::string>> RuleNamesByDataType = {
  LaserRuleNames, PclRuleNames, UInt16ArrayRuleNames, ImageRuleNames};

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_SENSOR_DETECTION_CONSTANTS_H
