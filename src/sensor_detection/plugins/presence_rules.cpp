#include "sensor_detection/plugins/presence_rules.h"

namespace sensor_detection
{

namespace
{
// Remembers whether any reading of the batch's scans differs from 0.
class ZeroLaserBatch final : public RuleBatch
{
public:
  bool nonzero_seen() const {return nonzero_seen_;}
  bool scan_seen() const {return scan_seen_;}

protected:
  void AddSample(const SensorData & sample) override
  {
    if (nonzero_seen_ || !sample.laser) {
      return;
    }
    scan_seen_ = true;
    for (const float reading : sample.laser->ranges) {
      // NaN compares unequal to 0 and counts as a reading that is not zero.
      if (!(reading == 0.0f)) {
        nonzero_seen_ = true;
        return;
      }
    }
  }

private:
  bool nonzero_seen_ = false;
  bool scan_seen_ = false;
};
}  // namespace

bool EmptyRule::judgeBatch(const RuleBatch & batch) const
{
  if (batch.samples() > 0) {
    return true;
  }
  return reportFault(FormatText("%s: %s data is empty in time %s", name_.c_str(), what_.c_str(),
    FaultTimeText().c_str()));
}

std::unique_ptr<RuleBatch> ZeroLaserRule::newBatch() const
{
  return std::make_unique<ZeroLaserBatch>();
}

bool ZeroLaserRule::judgeBatch(const RuleBatch & batch) const
{
  // A batch without any scan has nothing to judge, like an empty one.
  const auto & zero = static_cast<const ZeroLaserBatch &>(batch);
  if (!zero.scan_seen() || zero.nonzero_seen()) {
    return true;
  }
  return reportFault(FormatText("%s: All Laser Zero in time %s", name_.c_str(),
    FaultTimeText().c_str()));
}

}  // namespace sensor_detection
