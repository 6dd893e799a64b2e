#ifndef SENSOR_DETECTION_PLUGINS_LASER_STATISTICS_RULES_H
#define SENSOR_DETECTION_PLUGINS_LASER_STATISTICS_RULES_H

#include <cstdint>
#include <memory>

#include "sensor_detection/sensor_rule.h"

namespace sensor_detection
{

// Fails a batch in which few beams hold steady overall (variance rate at most max_rate_) while
// enough beams hold steady at short range (combined rate at least min_rate_). Beams are taken
// from every sample_-th scan; their mean and variance are kept as running sums per beam.
class VarianceLaserRule final : public SensorRule
{
public:
  std::unique_ptr<RuleBatch> newBatch() const override;
  bool judgeBatch(const RuleBatch & batch) const override;

  int32_t sample_ = 0;
  double max_variance_ = 0.0;
  double min_variance_ = 0.0;
  double max_average_ = 0.0;
  double min_average_ = 0.0;
  double max_rate_ = 0.0;
  double min_rate_ = 0.0;

protected:
  void onInit() override;

private:
  void keepOrdered(
    double SensorSettings::* low_setting, double & low,
    double SensorSettings::* high_setting, double & high);
};

// Fails a batch in which some beam reads near (at most range_max_) in at least two scans and in
// at least rate_min_ of the batch's scans.
class NearLaserRule final : public SensorRule
{
public:
  std::unique_ptr<RuleBatch> newBatch() const override;
  bool judgeBatch(const RuleBatch & batch) const override;

  double range_max_ = 0.0;
  double rate_min_ = 0.0;

protected:
  void onInit() override;
};

}  // namespace sensor_detection

#endif  // SENSOR_DETECTION_PLUGINS_LASER_STATISTICS_RULES_H
