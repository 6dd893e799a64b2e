#ifndef SENSOR_DETECTION_PLUGINS_PRESENCE_RULES_H
#define SENSOR_DETECTION_PLUGINS_PRESENCE_RULES_H

#include <memory>
#include <string>

#include "sensor_detection/sensor_rule.h"

namespace sensor_detection
{

// Fails a batch without samples, whatever the samples carry.
class EmptyRule : public SensorRule
{
public:
  bool judgeBatch(const RuleBatch & batch) const override;

protected:
  // `what` names the data in the fault text: "<name>: <what> data is empty in time <time>".
  explicit EmptyRule(std::string what) : what_(std::move(what)) {}

private:
  std::string what_;
};

class EmptyLaserRule final : public EmptyRule
{
public:
  EmptyLaserRule() : EmptyRule("laser") {}
};

class EmptyPclRule final : public EmptyRule
{
public:
  EmptyPclRule() : EmptyRule("pcl") {}
};

class EmptyUInt16ArrayRule final : public EmptyRule
{
public:
  EmptyUInt16ArrayRule() : EmptyRule("UInt16Array") {}
};

class EmptyImageRule final : public EmptyRule
{
public:
  EmptyImageRule() : EmptyRule("image") {}
};

// Fails a non-empty batch in which no laser reading differs from 0 (NaN and infinities differ).
class ZeroLaserRule final : public SensorRule
{
public:
  std::unique_ptr<RuleBatch> newBatch() const override;
  bool judgeBatch(const RuleBatch & batch) const override;
};

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_PLUGINS_PRESENCE_RULES_H
