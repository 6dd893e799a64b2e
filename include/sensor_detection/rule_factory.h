#ifndef SENSOR_DETECTION_RULE_FACTORY_H
#define SENSOR_DETECTION_RULE_FACTORY_H

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "sensor_detection/sensor_rule.h"

namespace sensor_detection
{

// Makes rules by plugin name ("sensor_detection::ZeroLaserRule", ...); one per detector.
class RuleFactory
{
public:
  using Creator = std::function<std::shared_ptr<SensorRule>()>;

  RuleFactory();

  // A name in the table gives a new rule in `rule` and true; any other name (exact,
  // case-sensitive) logs error 100600004 and gives false, leaving `rule` as it was.
  bool getSensorRule(const std::string & plugin_name, std::shared_ptr<SensorRule> & rule) const;

  std::unordered_map<std::string, Creator> rule_plugin_map_;
};

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_RULE_FACTORY_H
