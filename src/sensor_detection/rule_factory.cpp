/*
 * Turns the plugin names given in the settings into rule objects. The constructor fills a map from
 * name to creator function, and getSensorRule looks a name up and runs its creator, so sensors
 * that name the same plugin get separate rules. A name that is not in the map is logged and
 * refused.
 */
#include "sensor_detection/rule_factory.h"

#include "sensor_detection/plugins/laser_statistics_rules.h"
#include "sensor_detection/plugins/presence_rules.h"
#include "sensor_detection/sensor_detection_constants.h"

namespace sensor_detection
{

namespace
{
template<typename RuleT>
RuleFactory::Creator MakeCreator()
{
  return [] {return std::make_shared<RuleT>();};
}
}  // namespace

RuleFactory::RuleFactory()
{
  rule_plugin_map_.emplace("sensor_detection::ZeroLaserRule", MakeCreator<ZeroLaserRule>());
  rule_plugin_map_.emplace("sensor_detection::EmptyLaserRule", MakeCreator<EmptyLaserRule>());
  rule_plugin_map_.emplace("sensor_detection::EmptyPclRule", MakeCreator<EmptyPclRule>());
  rule_plugin_map_.emplace(
    "sensor_detection::EmptyUInt16ArrayRule", MakeCreator<EmptyUInt16ArrayRule>());
  rule_plugin_map_.emplace("sensor_detection::EmptyImageRule", MakeCreator<EmptyImageRule>());
  rule_plugin_map_.emplace(
    "sensor_detection::VarianceLaserRule", MakeCreator<VarianceLaserRule>());
  rule_plugin_map_.emplace("sensor_detection::NearLaserRule", MakeCreator<NearLaserRule>());
}

bool RuleFactory::getSensorRule(
  const std::string & plugin_name, std::shared_ptr<SensorRule> & rule) const
{
  // The whole name must match, namespace included: "NearLaserRule" alone is not found. On failure
  // the caller's rule pointer is left as it was.
  const auto creator = rule_plugin_map_.find(plugin_name);
  if (creator == rule_plugin_map_.end() || !creator->second) {
    RCLCPP_ERROR(DetectionLogger(), "ErrorCode: %d, sensor detector cannot find plugin_name [%s]",
      kErrorUnknownPlugin, plugin_name.c_str());
    return false;
  }
  rule = creator->second();
  return true;
}

}  // namespace sensor_detection
