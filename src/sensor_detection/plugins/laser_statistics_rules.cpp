#include "sensor_detection/plugins/laser_statistics_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "common_util/outside_values.h"
#include "sensor_detection/sensor_detection_constants.h"

namespace sensor_detection
{

namespace
{
// The beams of a batch are those of its first scan. A later scan with fewer readings adds only
// the readings it has; readings past the first scan's length are ignored.
template<typename Visit>
void ForEachBeam(const sensor_msgs::msg::LaserScan & scan, std::size_t beams, Visit visit)
{
  const std::size_t count = std::min(beams, scan.ranges.size());
  for (std::size_t i = 0; i < count; ++i) {
    visit(i, scan.ranges[i]);
  }
}

// Running mean and sum of squared deviations per beam (Welford), over the used scans: those at
// positions 0, stride, 2 * stride, ... of the batch.
class VarianceBatch final : public RuleBatch
{
public:
  struct Beam
  {
    std::size_t count = 0;
    double mean = 0.0;
    double squares = 0.0;
  };

  explicit VarianceBatch(std::size_t stride) : stride_(stride) {}

  const std::vector<Beam> & beams() const {return beams_;}
  bool scan_seen() const {return sized_;}

protected:
  void AddSample(const SensorData & sample) override
  {
    if ((samples() - 1) % stride_ != 0 || !sample.laser) {
      return;
    }
    const auto & scan = *sample.laser;
    if (!sized_) {
      beams_.assign(scan.ranges.size(), Beam{});
      sized_ = true;
    }
    ForEachBeam(scan, beams_.size(), [this, &scan](std::size_t i, float reading) {
        // Limits compared in single precision, both inclusive.
        if (!std::isfinite(reading) || reading < scan.range_min || reading > scan.range_max) {
          return;
        }
        Beam & beam = beams_[i];
        const double value = reading;
        ++beam.count;
        const double delta = value - beam.mean;
        beam.mean += delta / static_cast<double>(beam.count);
        beam.squares += delta * (value - beam.mean);
      });
  }

private:
  std::size_t stride_;
  bool sized_ = false;
  std::vector<Beam> beams_;
};

// Number of scans in which each beam read near.
class NearBatch final : public RuleBatch
{
public:
  explicit NearBatch(double range_max) : range_max_(range_max) {}

  const std::vector<std::size_t> & near_counts() const {return near_counts_;}
  std::size_t scans() const {return scans_;}

protected:
  void AddSample(const SensorData & sample) override
  {
    if (!sample.laser) {
      return;
    }
    const auto & scan = *sample.laser;
    ++scans_;
    if (!sized_) {
      near_counts_.assign(scan.ranges.size(), 0);
      sized_ = true;
    }
    ForEachBeam(scan, near_counts_.size(), [this, &scan](std::size_t i, float reading) {
        // The limit in double precision, the scan's own minimum in single; NaN is never near.
        if (static_cast<double>(reading) <= range_max_ && reading >= scan.range_min) {
          ++near_counts_[i];
        }
      });
  }

private:
  double range_max_;
  bool sized_ = false;
  std::size_t scans_ = 0;
  std::vector<std::size_t> near_counts_;
};
}  // namespace

// Keeps low <= high: a crossed pair is reported naming both, and both defaults are used.
void VarianceLaserRule::keepOrdered(
  double SensorSettings::* low_setting, double & low,
  double SensorSettings::* high_setting, double & high)
{
  if (low <= high) {
    return;
  }
  const auto & table = SensorSettingsTable();
  const auto & low_row = table.Of(low_setting);
  const auto & high_row = table.Of(high_setting);
  const double low_default = low_row.default_value.get<double>();
  const double high_default = high_row.default_value.get<double>();
  // The rows name the limits ".min_rate": the line names them without the point.
  reportUnusableSetting(FormatText("%s %g is above %s %g, %g to %g is used",
    low_row.name.c_str() + 1, low, high_row.name.c_str() + 1, high, low_default, high_default));
  low = low_default;
  high = high_default;
}

void VarianceLaserRule::onInit()
{
  const int64_t sample = declareAndRead(&SensorSettings::sample);
  max_variance_ = declareAndReadWithin(&SensorSettings::max_variance);
  min_variance_ = declareAndReadWithin(&SensorSettings::min_variance);
  max_average_ = declareAndReadWithin(&SensorSettings::max_average);
  min_average_ = declareAndReadWithin(&SensorSettings::min_average);
  max_rate_ = declareAndReadWithin(&SensorSettings::max_rate);
  min_rate_ = declareAndReadWithin(&SensorSettings::min_rate);
  keepOrdered(&SensorSettings::min_variance, min_variance_,
    &SensorSettings::max_variance, max_variance_);
  keepOrdered(&SensorSettings::min_average, min_average_,
    &SensorSettings::max_average, max_average_);
  // The combined rate never exceeds the variance rate: a least combined rate above the most
  // variance rate could never be met together with it.
  keepOrdered(&SensorSettings::min_rate, min_rate_, &SensorSettings::max_rate, max_rate_);
  // A stride below 1 would never move on; every scan is used instead. One beyond what the member
  // holds would judge the first scan of each batch alone, whose beams always hold still.
  if (sample < 1) {
    reportUnusableSetting(FormatText("sample %lld is below 1, every scan is used",
      static_cast<long long>(sample)));
    sample_ = 1;
  } else {
    sample_ = static_cast<int32_t>(keepWithin(&SensorSettings::sample, sample));
  }
}

std::unique_ptr<RuleBatch> VarianceLaserRule::newBatch() const
{
  return std::make_unique<VarianceBatch>(static_cast<std::size_t>(std::max<int32_t>(sample_, 1)));
}

bool VarianceLaserRule::judgeBatch(const RuleBatch & batch) const
{
  // Samples without a scan are skipped; a batch without any scan passes like an empty one.
  const auto & variance = static_cast<const VarianceBatch &>(batch);
  if (!variance.scan_seen()) {
    return true;
  }
  const auto & beams = variance.beams();
  const std::size_t total = beams.size();
  std::size_t counted = 0;
  std::size_t steady = 0;
  std::size_t steady_close = 0;
  double min_variance = 1.0;
  // The longest run of consecutive steady-and-close beams; beams without readings are skipped.
  std::size_t run = 0;
  std::size_t longest = 0;
  std::size_t start = 0;
  std::size_t end = 0;
  const auto end_run = [&](std::size_t at) {
      if (run > longest) {
        longest = run;
        start = at - run;
        end = at;
      }
      run = 0;
    };
  for (std::size_t i = 0; i < total; ++i) {
    const auto & beam = beams[i];
    if (beam.count == 0) {
      continue;
    }
    ++counted;
    const double variance = beam.squares / static_cast<double>(beam.count);
    min_variance = std::min(min_variance, variance);
    const bool is_steady = min_variance_ <= variance && variance <= max_variance_;
    if (is_steady) {
      ++steady;
    }
    if (is_steady && min_average_ <= beam.mean && beam.mean <= max_average_) {
      ++steady_close;
      ++run;
    } else {
      end_run(i);
    }
  }
  end_run(total);
  // 0 / 0 gives NaN, which passes neither test below.
  const double variance_rate = static_cast<double>(steady) / static_cast<double>(counted);
  const double combined_rate = static_cast<double>(steady_close) / static_cast<double>(total);
  RCLCPP_INFO(DetectionLogger(), "[%s] min_var is %lf with rate [%lf, %lf]", name_.c_str(),
    min_variance, combined_rate, variance_rate);
  if (variance_rate > max_rate_ || min_rate_ > combined_rate) {
    return true;
  }
  return reportFault(FormatText(
      "%s: local variance error in time %s, longest continue range from index %d to index %d",
      name_.c_str(), FaultTimeText().c_str(), static_cast<int>(start), static_cast<int>(end)));
}

void NearLaserRule::onInit()
{
  range_max_ = declareAndReadWithin(&SensorSettings::range_max);
  rate_min_ = declareAndReadWithin(&SensorSettings::rate_min);
}

std::unique_ptr<RuleBatch> NearLaserRule::newBatch() const
{
  return std::make_unique<NearBatch>(range_max_);
}

bool NearLaserRule::judgeBatch(const RuleBatch & batch) const
{
  const auto & near = static_cast<const NearBatch &>(batch);
  if (near.scans() == 0) {
    return true;
  }
  // A beam is too near once it read near in at least two scans and in at least
  // M * rate_min_ of the batch's M scans.
  const double threshold = static_cast<double>(near.scans()) * rate_min_;
  std::string near_list;
  const auto & counts = near.near_counts();
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] >= 2 && static_cast<double>(counts[i]) >= threshold) {
      near_list += std::to_string(i) + " ";
    }
  }
  if (near_list.empty()) {
    return true;
  }
  return reportFault(FormatText("%s: Some lasers are too near in a rate: %s", name_.c_str(),
    near_list.c_str()));
}

}  // namespace sensor_detection
