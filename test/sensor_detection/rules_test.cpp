// The rules of the sensor detection center, judged on batches of samples.
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sensor_detection/plugins/laser_statistics_rules.h"
#include "sensor_detection/rule_factory.h"
#include "sensor_detection/detection_fixture.h"

namespace sensor_detection_test
{
namespace
{

using sensor_detection::NearLaserRule;
using sensor_detection::SensorRule;
using sensor_detection::VarianceLaserRule;

// n scans; scan k has `beams` readings given by reading(k, i).
Samples Scans(size_t n, size_t beams, const std::function<float(size_t, size_t)> & reading)
{
  Samples samples;
  for (size_t k = 0; k < n; ++k) {
    std::vector<float> ranges(beams);
    for (size_t i = 0; i < beams; ++i) {
      ranges[i] = reading(k, i);
    }
    samples.push_back(Scan(std::move(ranges)));
  }
  return samples;
}

Samples EmptyBatch() {return {};}

Samples AllZero()
{
  return {Scan({0.0f, -0.0f, 0.0f}), Scan({-0.0f, 0.0f, 0.0f}), Scan({0.0f, 0.0f, 0.0f})};
}

// Beams 0..29 hold at 0.5 m; the others jump between 2 m and 4 m from one used scan to the next.
Samples SteadyShortRange()
{
  return Scans(120, 100, [](size_t k, size_t i) {
             return i < 30 ? 0.5f : ((k / 50) % 2 == 0 ? 2.0f : 4.0f);
           });
}

// Beams 3, 4 and 5 read 5 cm in the first two of five scans.
Samples TooNear()
{
  return Scans(5, 10, [](size_t k, size_t i) {
             return (k < 2 && i >= 3 && i <= 5) ? 0.05f : 2.0f;
           });
}

// A first scan of 100 beams followed by scans of 10; beam 5 reads near in two of them.
Samples ShorterScan()
{
  Samples samples = Scans(1, 100, [](size_t, size_t) {return 2.0f;});
  for (size_t k = 0; k < 4; ++k) {
    samples.push_back(Scan(std::vector<float>(10, 2.0f)));
  }
  samples[1]->laser->ranges[5] = 0.05f;
  samples[2]->laser->ranges[5] = 0.05f;
  return samples;
}

Samples ShorterZeroScan()
{
  return {Scan(std::vector<float>(100, 0.0f)), Scan(std::vector<float>(3, 0.0f))};
}

// Samples of a point-cloud sensor: no laser scan at all.
Samples NonLaser()
{
  Samples samples;
  for (int k = 0; k < 3; ++k) {
    auto sample = std::make_shared<sensor_detection::SensorData>();
    sample->pcl = std::make_shared<sensor_msgs::msg::PointCloud2>();
    samples.push_back(sample);
  }
  return samples;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class RuleTest : public DetectionTest
{
protected:
  void SetUp() override
  {
    DetectionTest::SetUp();
    MakeCenter({
        rclcpp::Parameter("front.variance_each.sample", 1),
        rclcpp::Parameter("front.variance_none.sample", 0),
        rclcpp::Parameter("front.near_nan_range.range_max", kNan),
        rclcpp::Parameter("front.near_negative_range.range_max", -0.1),
        rclcpp::Parameter("front.near_nan_rate.rate_min", kNan),
        rclcpp::Parameter("front.near_rate_above_one.rate_min", 2.0),
        rclcpp::Parameter("front.near_endless_rest.judge_cd", kInf),
        rclcpp::Parameter("front.variance_bounds_crossed.min_variance", 0.02),
        rclcpp::Parameter("front.variance_bounds_crossed.max_variance", 0.01),
        rclcpp::Parameter("front.variance_nan_bound.max_variance", kNan),
        rclcpp::Parameter("front.variance_averages_crossed.min_average", 2.0),
        rclcpp::Parameter("front.variance_averages_crossed.max_average", 1.0),
        rclcpp::Parameter("front.variance_rates_crossed.min_rate", 0.9),
        rclcpp::Parameter("front.variance_rates_crossed.max_rate", 0.2)});
  }

  std::shared_ptr<SensorRule> MakeRule(const std::string & plugin, const std::string & instance)
  {
    sensor_detection::RuleFactory factory;
    std::shared_ptr<SensorRule> rule;
    EXPECT_TRUE(factory.getSensorRule("sensor_detection::" + plugin, rule)) << plugin;
    if (rule) {
      rule->init(center_, "front." + instance);
    }
    return rule;
  }

  // Judges and checks the outcome; a fault must log `fault_text` and publish its code.
  void ExpectJudgement(
    const SensorRule & rule, const Samples & samples, bool passes, const std::string & fault_text)
  {
    const size_t faults_before = FaultCount();
    const std::string fault_line = "ErrorCode: 100600005, " + rule.name_ + ":";
    const size_t lines_before = logs_.Count(fault_line);
    const size_t texts_before = fault_text.empty() ? 0 : logs_.Count(fault_text);
    EXPECT_EQ(passes, rule.judge(samples));
    const size_t lines = logs_.Count(fault_line) - lines_before;
    if (passes) {
      EXPECT_EQ(0u, lines);
      return;
    }
    EXPECT_EQ(1u, lines);
    EXPECT_EQ(texts_before + 1, logs_.Count(fault_text)) << fault_text;
    ASSERT_TRUE(WaitForFaults(faults_before + 1));
    EXPECT_EQ(kFaultCode, faults_->Last().error_code);
  }
};

struct RuleCase
{
  std::string batch_name;
  Samples (* batch)();
  std::string plugin;
  std::string instance;
  bool passes;
  std::string fault_text;
};

TEST_F(RuleTest, EachRuleOverTheBatchTable)
{
  const std::vector<RuleCase> cases = {
    {"empty", EmptyBatch, "ZeroLaserRule", "zero", true, ""},
    {"empty", EmptyBatch, "EmptyLaserRule", "empty_laser", false,
      "front.empty_laser: laser data is empty in time "},
    {"empty", EmptyBatch, "EmptyPclRule", "empty_pcl", false,
      "front.empty_pcl: pcl data is empty in time "},
    {"empty", EmptyBatch, "EmptyUInt16ArrayRule", "empty_array", false,
      "front.empty_array: UInt16Array data is empty in time "},
    {"empty", EmptyBatch, "EmptyImageRule", "empty_image", false,
      "front.empty_image: image data is empty in time "},
    {"empty", EmptyBatch, "VarianceLaserRule", "variance", true, ""},
    {"empty", EmptyBatch, "NearLaserRule", "near", true, ""},

    {"all zero", AllZero, "ZeroLaserRule", "zero", false, "front.zero: All Laser Zero in time "},
    {"all zero", AllZero, "EmptyLaserRule", "empty_laser", true, ""},
    // Zero readings lie at the default minimum: steady, close, every beam.
    {"all zero", AllZero, "VarianceLaserRule", "variance", true, ""},
    {"all zero", AllZero, "NearLaserRule", "near", false,
      "front.near: Some lasers are too near in a rate: 0 1 2 "},

    {"steady short range", SteadyShortRange, "ZeroLaserRule", "zero", true, ""},
    {"steady short range", SteadyShortRange, "VarianceLaserRule", "variance", false,
      "longest continue range from index 0 to index 30"},
    {"steady short range", SteadyShortRange, "NearLaserRule", "near", true, ""},

    {"too near", TooNear, "ZeroLaserRule", "zero", true, ""},
    {"too near", TooNear, "VarianceLaserRule", "variance", true, ""},
    {"too near", TooNear, "NearLaserRule", "near", false,
      "front.near: Some lasers are too near in a rate: 3 4 5 "},

    {"shorter scan", ShorterScan, "ZeroLaserRule", "zero", true, ""},
    {"shorter scan", ShorterScan, "VarianceLaserRule", "variance_each", true, ""},
    {"shorter scan", ShorterScan, "NearLaserRule", "near", false,
      "front.near: Some lasers are too near in a rate: 5 "},
    {"shorter zero scan", ShorterZeroScan, "ZeroLaserRule", "zero", false,
      "front.zero: All Laser Zero in time "},

    {"non-laser", NonLaser, "ZeroLaserRule", "zero", true, ""},
    {"non-laser", NonLaser, "VarianceLaserRule", "variance_each", true, ""},
    {"non-laser", NonLaser, "NearLaserRule", "near", true, ""},
    {"non-laser", NonLaser, "EmptyPclRule", "empty_pcl", true, ""},
  };
  std::map<std::string, std::shared_ptr<SensorRule>> rules;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.batch_name + " / " + c.plugin);
    auto & rule = rules[c.instance];
    if (!rule) {
      rule = MakeRule(c.plugin, c.instance);
    }
    ASSERT_TRUE(rule);
    ExpectJudgement(*rule, c.batch(), c.passes, c.fault_text);
  }
}

TEST_F(RuleTest, UnknownPluginNamesGiveNoRule)
{
  sensor_detection::RuleFactory factory;
  EXPECT_EQ(7u, factory.rule_plugin_map_.size());
  for (const std::string name : {"ZeroLaserRule", "sensor_detection::zerolaserrule", ""}) {
    std::shared_ptr<SensorRule> rule;
    EXPECT_FALSE(factory.getSensorRule(name, rule)) << name;
    EXPECT_FALSE(rule);
    EXPECT_EQ(1u, logs_.Count(
        "ErrorCode: 100600004, sensor detector cannot find plugin_name [" + name + "]"));
  }
  EXPECT_EQ(0u, FaultCount());
}

TEST_F(RuleTest, ZeroRuleCountsNanAndInfinityAsReadings)
{
  const auto rule = MakeRule("ZeroLaserRule", "zero");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(rule->judge({Scan({0.0f, 0.0f}), Scan({0.0f, nan})}));
  EXPECT_TRUE(rule->judge({Scan({-inf, 0.0f})}));
  ExpectJudgement(*rule, {Scan({}), Scan({})}, false, "front.zero: All Laser Zero");
}

TEST_F(RuleTest, VarianceUsesEveryStrideThScanOfTheBatch)
{
  auto rule = std::static_pointer_cast<VarianceLaserRule>(MakeRule("VarianceLaserRule", "variance"));
  EXPECT_EQ(50, rule->sample_);
  EXPECT_DOUBLE_EQ(0.01, rule->max_variance_);
  EXPECT_DOUBLE_EQ(0.1, rule->min_rate_);
  // Only the scans at 0, 50 and 100 are used: the 9 m readings elsewhere never count. In those
  // three, beams 0..4 hold at 0.5 m and beams 5..9 jump between 2 m and 4 m.
  const auto batch = Scans(120, 10, [](size_t k, size_t i) {
        if (k % 50 != 0) {
          return 9.0f;
        }
        return i < 5 ? 0.5f : (k == 50 ? 4.0f : 2.0f);
      });
  ExpectJudgement(*rule, batch, false, "longest continue range from index 0 to index 5");
  // With 50 scans only the first is used: every beam is steady and the batch passes.
  EXPECT_TRUE(rule->judge(Samples(batch.begin(), batch.begin() + 50)));
}

TEST_F(RuleTest, VarianceBoundsAreInclusiveAndARunToTheLastBeamCounts)
{
  auto rule = std::static_pointer_cast<VarianceLaserRule>(
    MakeRule("VarianceLaserRule", "variance_each"));
  rule->max_variance_ = 0.25;
  rule->max_average_ = 1.0;
  // Beams 0..3 noisy; beams 4..9 read 0.5 and 1.5: mean exactly 1.0, variance exactly 0.25.
  const auto batch = Scans(2, 10, [](size_t k, size_t i) {
        if (i < 4) {
          return k == 0 ? 2.0f : 5.0f;
        }
        return k == 0 ? 0.5f : 1.5f;
      });
  // Variance rate 0.6 > 0.5 passes.
  EXPECT_TRUE(rule->judge(batch));
  rule->max_rate_ = 0.6;  // equal no longer passes
  ExpectJudgement(*rule, batch, false, "longest continue range from index 4 to index 10");
  rule->min_rate_ = 0.6;  // combined rate 0.6 equal to min_rate_ does not pass either
  EXPECT_FALSE(rule->judge(batch));
  rule->min_rate_ = 0.61;
  EXPECT_TRUE(rule->judge(batch));
}

TEST_F(RuleTest, VarianceValidReadingsLieWithinTheScanLimits)
{
  auto rule = std::static_pointer_cast<VarianceLaserRule>(
    MakeRule("VarianceLaserRule", "variance_each"));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Beam 0 at the limits (valid, variance 0.25 > 0.01: not steady); beams 1..3 carry only
  // invalid readings and are skipped, so one beam counts and it is not steady.
  Samples batch = {Scan({0.5f, nan, inf, 3.5f}, 0.5f, 1.5f), Scan({1.5f, -inf, 0.2f, nan}, 0.5f, 1.5f)};
  rule->min_rate_ = 0.0;  // only the variance rate decides: 0 of 1 beam steady
  ExpectJudgement(*rule, batch, false, "front.variance_each: local variance error");
  // No valid reading at all: the variance rate is undefined, the combined rate 0.
  Samples invalid = {Scan({nan, inf}), Scan({-1.0f, 40.0f})};
  rule->min_rate_ = 0.1;
  EXPECT_TRUE(rule->judge(invalid));
  rule->min_rate_ = 0.0;
  EXPECT_FALSE(rule->judge(invalid));
  // A first scan without readings is a fault with indexes 0 and 0.
  ExpectJudgement(*rule, {Scan({}), Scan({1.0f})}, false, "from index 0 to index 0");
}

TEST_F(RuleTest, VarianceStrideBelowOneIsRefusedAndEveryScanUsed)
{
  auto rule = std::static_pointer_cast<VarianceLaserRule>(
    MakeRule("VarianceLaserRule", "variance_none"));
  EXPECT_EQ(1, rule->sample_);
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600006, [front.variance_none] sample 0 is below 1"));
  // Every scan counts: the near beams of scans 0 and 1 make beams 3..5 noisy, 7 of 10 stay steady.
  EXPECT_TRUE(rule->judge(TooNear()));
}

TEST_F(RuleTest, NearThresholdFollowsTheBatchSize)
{
  auto rule = std::static_pointer_cast<NearLaserRule>(MakeRule("NearLaserRule", "near"));
  EXPECT_DOUBLE_EQ(0.1, rule->range_max_);
  const auto near_in = [](size_t scans, size_t near_scans) {
      return Scans(scans, 4, [near_scans](size_t k, size_t i) {
               return (i == 1 && k < near_scans) ? 0.05f : 2.0f;
             });
    };
  EXPECT_TRUE(rule->judge(near_in(5, 1)));
  ExpectJudgement(*rule, near_in(5, 2), false, "too near in a rate: 1 ");
  EXPECT_TRUE(rule->judge(near_in(100, 9)));
  EXPECT_FALSE(rule->judge(near_in(100, 10)));
}

TEST_F(RuleTest, NearComparesTheLimitInDoubleAndTheScanMinimumInSingle)
{
  auto rule = std::static_pointer_cast<NearLaserRule>(MakeRule("NearLaserRule", "near"));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.1f lies just above the double 0.1; NaN and readings below the scan's minimum are not near.
  const Samples batch = {
    Scan({0.1f, nan, 0.01f, 0.09f}, 0.02f), Scan({0.1f, nan, 0.01f, 0.09f}, 0.02f)};
  ExpectJudgement(*rule, batch, false, "too near in a rate: 3 ");
  rule->range_max_ = static_cast<double>(0.1f);
  ExpectJudgement(*rule, batch, false, "too near in a rate: 0 3 ");
}

// A laser rule's limits decide whether a covered or blocked laser is found at all: a limit that is
// no number, lies outside what a reading or a share can be, or crosses its partner, would let
// every batch pass without a word. Each is reported at the start with a line naming it, and the
// rule still finds the fault its defaults find.
struct RuleLimitCase
{
  const char * instance;
  const char * plugin;
  const char * limit;
  Samples (* batch)();
};

void PrintTo(const RuleLimitCase & limit, std::ostream * out)
{
  *out << limit.instance;
}

class RuleLimits : public RuleTest, public ::testing::WithParamInterface<RuleLimitCase> {};

TEST_P(RuleLimits, UnusableLimitIsReportedAndTheFaultStillFound)
{
  const RuleLimitCase & limit = GetParam();
  auto rule = MakeRule(limit.plugin, limit.instance);
  ASSERT_TRUE(rule);
  const std::string named = std::string("front.") + limit.instance;
  size_t lines = 0;
  for (const auto & line : logs_.All()) {
    if (line.find("ErrorCode: ") != std::string::npos &&
      line.find(named) != std::string::npos && line.find(limit.limit) != std::string::npos)
    {
      ++lines;
    }
  }
  EXPECT_EQ(1u, lines) << "no line names " << named << " " << limit.limit;
  if (limit.batch) {
    EXPECT_FALSE(rule->judge(limit.batch())) << "the rule lets a faulty batch pass";
  }
}

INSTANTIATE_TEST_SUITE_P(
  RuleTest, RuleLimits,
  ::testing::Values(
    RuleLimitCase{"near_nan_range", "NearLaserRule", "range_max", TooNear},
    RuleLimitCase{"near_negative_range", "NearLaserRule", "range_max", TooNear},
    RuleLimitCase{"near_nan_rate", "NearLaserRule", "rate_min", TooNear},
    RuleLimitCase{"near_rate_above_one", "NearLaserRule", "rate_min", TooNear},
    // Resting for ever after its first fault, the rule would never judge again.
    RuleLimitCase{"near_endless_rest", "NearLaserRule", "judge_cd", nullptr},
    RuleLimitCase{"variance_bounds_crossed", "VarianceLaserRule", "variance", SteadyShortRange},
    RuleLimitCase{"variance_nan_bound", "VarianceLaserRule", "max_variance", SteadyShortRange},
    RuleLimitCase{"variance_averages_crossed", "VarianceLaserRule", "average", SteadyShortRange},
    // The close share a fault needs is never above the steady share it must not pass.
    RuleLimitCase{"variance_rates_crossed", "VarianceLaserRule", "rate", SteadyShortRange}),
  [](const ::testing::TestParamInfo<RuleLimitCase> & info) {return info.param.instance;});

}  // namespace
}  // namespace sensor_detection_test
