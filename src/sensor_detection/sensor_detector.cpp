/*
 * Collects the samples of one sensor's topic into a batch per rule and has the rules judge these
 * batches at a fixed period. The node calls init(), then on_configure(), which reads the settings,
 * adds the topic callback and loads the rules, and then start() and stop() as its state changes.
 * dataCallback() fills the current batches; the judge timer or stop() swaps them for new ones and
 * judges the old. state_mutex_ guards the timer, judge_mutex_ the judging and its time,
 * samples_mutex_ the batches; where these locks nest, they are taken in that order.
 */
#include "sensor_detection/sensor_detector.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "sensor_detection/plugins/presence_rules.h"
#include "sensor_detection/sensor_detection_center.h"
#include "sensor_detection/sensor_detection_constants.h"
#include "sensor_detection/sensor_settings.h"
#include "sensor_detection/timer_period.h"

namespace sensor_detection
{

namespace
{
// Fractions are cut off: 1.9 s counts as 1, so a rest time compared with this ends on a whole
// second.
long WholeSeconds(common_util::SteadyClock::Duration elapsed)
{
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

bool RuleFitsDataType(const std::string & plugin_name, int data_type)
{
  const auto & names = RuleNamesByDataType.at(static_cast<size_t>(data_type));
  return std::find(names.begin(), names.end(), plugin_name) != names.end();
}
}  // namespace

void SensorDetector::init(
  const std::shared_ptr<SensorDetectionCenter> & node, const std::string & name)
{
  // Held weakly, since the node owns its detectors and a shared pointer back would keep both
  // alive.
  node_ = node;
  name_ = name;
  // Declared by the first detector of this name; read as they stand by a later one (the
  // detectors are made again at every configuration).
  SensorDetectionCenter & n = *node;
  const auto & table = SensorSettingsTable();
  // A braced list needs one element type, so the settings are declared in groups: bools here, then
  // strings, then doubles.
  for (const auto setting : {&SensorSettings::enabled, &SensorSettings::on_work}) {
    table.Declare(n, setting, name);
  }
  for (const auto setting : {&SensorSettings::topic, &SensorSettings::data_type,
      &SensorSettings::rules})
  {
    table.Declare(n, setting, name);
  }
  for (const auto setting : {&SensorSettings::separate_time, &SensorSettings::sample_time,
      &SensorSettings::cd})
  {
    table.Declare(n, setting, name);
  }
  RCLCPP_INFO(DetectionLogger(), "[%s] sensor detector init", name_.c_str());
}

std::vector<std::string> SensorDetector::RuleNames() const
{
  std::vector<std::string> names;
  const auto node = node_.lock();
  if (!node) {
    return names;
  }
  return RuleWords(SensorSettingsTable().Declare(*node, &SensorSettings::rules, name_).as_string());
}

// Returns false when the node is gone or the data type is unknown, in both cases before a callback
// or rule is added. Such a detector can still be started but has nothing to judge.
bool SensorDetector::on_configure()
{
  const auto node = node_.lock();
  if (!node) {
    return false;
  }
  const std::string prefix = name_ + ".";
  const auto & table = SensorSettingsTable();
  const auto param = [&node, &table, this](auto setting) {
      return table.Declare(*node, setting, name_);
    };
  enabled_ = param(&SensorSettings::enabled).as_bool();
  topic_ = param(&SensorSettings::topic).as_string();
  const std::string data_type = param(&SensorSettings::data_type).as_string();
  separate_time_ = param(&SensorSettings::separate_time).as_double();
  sample_time_ = param(&SensorSettings::sample_time).as_double();
  on_work_ = param(&SensorSettings::on_work).as_bool();
  cd_ = param(&SensorSettings::cd).as_double();
  // A value given at the start is judged here, not by the set check: reported, the default used.
  const auto & rest = table.Of(&SensorSettings::cd);
  if (!rest.reals->Holds(cd_)) {
    const double fallback = rest.default_value.get<double>();
    RCLCPP_ERROR(DetectionLogger(), "ErrorCode: %d, %s; %lf is used", kErrorValueOutOfRange,
      RealSettingRefusal(prefix + "cd", cd_, *rest.reals).c_str(), fallback);
    cd_ = fallback;
  }
  // Set before the data type check can return, because start() reads the clock even when the
  // configuration failed.
  clock_ = node->steady_clock();
  RCLCPP_INFO(DetectionLogger(), "[%s] sensor detector listening topic [%s]", name_.c_str(),
    topic_.c_str());

  const auto type = DataTypeNumbers.find(data_type);
  if (type == DataTypeNumbers.end()) {
    RCLCPP_ERROR(DetectionLogger(), "ErrorCode: %d, [%s] sensor detector has error type [%s]",
      kErrorUnknownDataType, name_.c_str(), data_type.c_str());
    return false;
  }
  data_type_ = type->second;
  RCLCPP_INFO(DetectionLogger(), "[%s] sensor detector has type [%s]", name_.c_str(),
    data_type.c_str());

  // Converted here only to report an adjusted period; start() converts separate_time_ again for
  // the timer.
  const auto judge_period = ToTimerPeriod(separate_time_);
  if (judge_period.adjusted) {
    RCLCPP_ERROR(DetectionLogger(),
      "ErrorCode: %d, [%s] separate_time %lf is out of range, judging every %lld ms",
      kErrorValueOutOfRange, name_.c_str(), separate_time_,
      static_cast<long long>(judge_period.period.count()));
  }
  // A sample time of none or below takes every message; one that is no number would do the same
  // without a word, so it is reported and the default used.
  const double default_sample_time =
    table.Of(&SensorSettings::sample_time).default_value.get<double>();
  if (std::isnan(sample_time_)) {
    RCLCPP_ERROR(DetectionLogger(), "ErrorCode: %d, [%s] sample_time %lf is no number, %lf is used",
      kErrorValueOutOfRange, name_.c_str(), sample_time_, default_sample_time);
    sample_time_ = default_sample_time;
  }
  const auto sample_period = ToTimerPeriod(sample_time_);
  if (sample_time_ > 0.0 && sample_period.adjusted) {
    RCLCPP_ERROR(DetectionLogger(),
      "ErrorCode: %d, [%s] sample_time %lf is out of range, sampling every %lld ms",
      kErrorValueOutOfRange, name_.c_str(), sample_time_,
      static_cast<long long>(sample_period.period.count()));
  }

  const std::weak_ptr<SensorDetector> weak = weak_from_this();
  node->topic_manager_->addTopicSubscriber(
    topic_, data_type_, sample_time_, [weak](const std::shared_ptr<SensorData> & sample) {
      if (const auto self = weak.lock()) {
        self->dataCallback(sample);
      }
    });

  rule_factory_ = std::make_shared<RuleFactory>();
  // A word whose rule cannot be loaded is skipped and the others still load. For sensor "front"
  // and word "near" the rule's settings stand under "front.near".
  for (const std::string & word : RuleNames()) {
    const std::string plugin_name =
      table.Declare(*node, &SensorSettings::plugin, prefix + word).as_string();
    std::shared_ptr<SensorRule> rule;
    if (!rule_factory_->getSensorRule(plugin_name, rule)) {
      continue;
    }
    // A rule that reads laser scans would find none in another type's samples; the Empty rules
    // only count samples and fit every type.
    const bool counts_only = std::dynamic_pointer_cast<EmptyRule>(rule) != nullptr;
    if (!counts_only && !RuleFitsDataType(plugin_name, data_type_)) {
      RCLCPP_ERROR(DetectionLogger(),
        "ErrorCode: %d, [%s] sensor detector plugin [%s] cannot judge data type [%s]",
        kErrorRuleDataTypeMismatch, name_.c_str(), plugin_name.c_str(), data_type.c_str());
      continue;
    }
    rule->init(node, prefix + word);
    rules_.push_back(rule);
    RCLCPP_INFO(DetectionLogger(), "[%s] sensor detector load plugin [%s]", name_.c_str(),
      plugin_name.c_str());
  }
  // Gives each loaded rule its first batch. This has to follow init(), since a new batch copies
  // settings such as a stride or range limit from its rule.
  DropBatches();
  return true;
}

bool SensorDetector::start()
{
  const auto node = node_.lock();
  if (!node) {
    return true;
  }
  std::lock_guard<std::mutex> state_lock(state_mutex_);
  is_running_ = true;
  // Made once and reused by later starts. Being mutually exclusive, it keeps two timer callbacks
  // of this detector from overlapping; judge_mutex_ covers a stop() from another thread.
  if (!callback_group_) {
    callback_group_ = node->create_callback_group(
      rclcpp::CallbackGroupType::MutuallyExclusive, true);
  }
  if (judge_timer_) {
    judge_timer_->cancel();
  }
  const std::weak_ptr<SensorDetector> weak = weak_from_this();
  judge_timer_ = node->create_wall_timer(
    ToTimerPeriod(separate_time_).period, [weak] {
      if (const auto self = weak.lock()) {
        self->judgeCallback();
      }
    }, callback_group_);
  // The time counts from this start, so a pause before it does not make stop() judge a batch that
  // has only just begun.
  std::lock_guard<std::mutex> judge_lock(judge_mutex_);
  last_judge_time_ = clock_->Now();
  return true;
}

bool SensorDetector::stop()
{
  std::lock_guard<std::mutex> state_lock(state_mutex_);
  const bool was_running = is_running_.exchange(false);
  if (judge_timer_) {
    judge_timer_->cancel();
    judge_timer_.reset();
  }
  // A stopped detector has collected nothing since it stopped, so only a running one judges.
  if (was_running && static_cast<double>(WholeSecondsSinceLastJudge()) > cd_) {
    // With a cd_ of 5, 5.9 s counts as 5 and the batch is dropped unjudged, while 6 s reaches this
    // call. state_mutex_ is held here, so judgeCallback() must not lock it.
    judgeCallback();
  }
  DropBatches();
  return true;
}

void SensorDetector::judgeCallback()
{
  std::lock_guard<std::mutex> judge_lock(judge_mutex_);
  const auto started = clock_->Now();
  last_judge_time_ = started;
  auto batches = NewBatches();
  {
    // Only the swap is done under this lock, so incoming samples do not wait for the rules to
    // judge.
    std::lock_guard<std::mutex> samples_lock(samples_mutex_);
    batches_.swap(batches);
  }
  // A disabled detector collects nothing, and its empty batches would make an Empty rule report a
  // fault.
  if (!enabled_) {
    return;
  }
  for (size_t i = 0; i < rules_.size() && i < batches.size(); ++i) {
    SensorRule & rule = *rules_[i];
    if (!rule.enabled_) {
      continue;
    }
    const auto now = clock_->Now();
    // A rule rests after a fault: with a judge_cd_ of 10 it is skipped at 10.9 s, which counts as
    // 10, and judged again from 11 s. The batch of a resting rule is discarded, not carried over.
    if (rule.last_fail_time_ &&
      static_cast<double>(WholeSeconds(now - *rule.last_fail_time_)) <= rule.judge_cd_)
    {
      continue;
    }
    if (!rule.judgeBatch(*batches[i])) {
      rule.last_fail_time_ = now;
    }
  }
  RCLCPP_DEBUG(DetectionLogger(), "Detector [%s] takes time %lf", name_.c_str(),
    static_cast<double>(WholeSeconds(clock_->Now() - started)));
}

// The lock is held over the whole loop, so a swap cannot fall between two rules and put one sample
// into different periods.
void SensorDetector::dataCallback(const std::shared_ptr<SensorData> & sample)
{
  if (!sample || !is_running_ || !enabled_) {
    return;
  }
  std::lock_guard<std::mutex> samples_lock(samples_mutex_);
  for (size_t i = 0; i < rules_.size() && i < batches_.size(); ++i) {
    if (rules_[i]->enabled_) {
      batches_[i]->Add(*sample);
    }
  }
}

// Disabled rules get a batch too, because batch i belongs to rule i and a gap would shift the
// later ones.
std::vector<std::unique_ptr<RuleBatch>> SensorDetector::NewBatches() const
{
  std::vector<std::unique_ptr<RuleBatch>> batches;
  batches.reserve(rules_.size());
  for (const auto & rule : rules_) {
    batches.push_back(rule->newBatch());
  }
  return batches;
}

// The lock is declared after the local list and so is released first; the old batches are
// destroyed outside it.
void SensorDetector::DropBatches()
{
  auto batches = NewBatches();
  std::lock_guard<std::mutex> samples_lock(samples_mutex_);
  batches_.swap(batches);
}

// Waits for a judgement in progress. It must not be called with judge_mutex_ held, as that mutex
// is not recursive.
long SensorDetector::WholeSecondsSinceLastJudge()
{
  std::lock_guard<std::mutex> judge_lock(judge_mutex_);
  return WholeSeconds(clock_->Now() - last_judge_time_);
}

}  // namespace sensor_detection
