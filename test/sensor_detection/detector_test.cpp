// Sensor detectors inside a running sensor detection center: configuration, judgements on the
// judge timer, rule cool-downs and the last judgement when a detector stops.
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rcutils/logging.h>

#include "sensor_detection/detection_fixture.h"
#include "support/clock/manual_clock.h"
#include "support/ros/topic_injector.h"
#include "support/ros/wait.h"

namespace sensor_detection_test
{
namespace
{

using rclcpp::Parameter;
using Strings = std::vector<std::string>;

// Tests here either let the real judge timer run with a short separate_time, or set it to 1000 s
// and drive judgements by calling the detector directly, mostly on a manual clock.
class DetectorTest : public DetectionTest
{
protected:
  void TearDown() override
  {
    // The logger level belongs to the process, not to the fixture, so a test that lowers it to
    // debug would otherwise change the logs of the tests after it.
    rcutils_logging_set_logger_level("sensor_detection", RCUTILS_LOG_SEVERITY_INFO);
    DetectionTest::TearDown();
  }

  std::shared_ptr<sensor_detection::SensorDetector> Detector(size_t index) const
  {
    // The index follows the order of the "sensors" parameter; at() throws for a missing detector
    // instead of reading past the end.
    return center_->detectors().at(index);
  }

  // Publishes `scan` every few milliseconds until `done` holds or the wait times out.
  template<typename Pred>
  bool PublishUntil(const LaserScan & scan, Pred done)
  {
    // The injector lives only for this call, so publishing on "scan" ends when the function
    // returns.
    velkaron_test::TopicInjector<LaserScan> injector(peer_, "scan");
    EXPECT_TRUE(injector.WaitForSubscribers());
    return velkaron_test::WaitUntil([&] {
               // Publishing comes before the check, so at least one scan is sent even if the
               // condition already holds.
               injector.Publish(scan);
               return done();
             });
  }

  // Not owned: it points into the clock that MakeClock returned, and is valid only as long as the
  // center or another holder keeps that clock alive. It is null in tests that never call
  // MakeClock.
  test_support::ManualClock * clock_ = nullptr;
  std::shared_ptr<common_util::SteadyClock> MakeClock()
  {
    auto clock = std::make_shared<test_support::ManualClock>();
    clock_ = clock.get();
    return clock;
  }
};

// Gives a message to publish on the topic, whereas Scan in the fixture wraps one as a sample to
// hand straight to a detector.
LaserScan ScanOf(std::vector<float> ranges)
{
  LaserScan scan;
  scan.ranges = std::move(ranges);
  scan.range_max = 30.0f;
  return scan;
}

TEST_F(DetectorTest, AllZeroScansOnTheTopicAreReportedOnExceptionHandle)
{
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 0.1),
      Parameter("front.rules", "zero"),
      Parameter("front.zero.plugin", "sensor_detection::ZeroLaserRule")});
  // The negative zero has its sign bit set but compares equal to 0.0f, so the scan still counts as
  // all zero.
  ASSERT_TRUE(PublishUntil(ScanOf({0.0f, 0.0f, -0.0f}), [this] {return FaultCount() > 0;}));
  EXPECT_EQ(kFaultCode, faults_->Last().error_code);
  EXPECT_GE(logs_.Count("ErrorCode: 100600005, front.zero: All Laser Zero in time "), 1u);
}

TEST_F(DetectorTest, ASilentTopicIsReportedAsEmpty)
{
  // Nothing publishes on silent_scan, so the batch is empty when the 0.1 s judge timer fires, and
  // that alone must raise the fault.
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.topic", "silent_scan"),
      Parameter("front.separate_time", 0.1),
      Parameter("front.rules", "empty"),
      Parameter("front.empty.plugin", "sensor_detection::EmptyLaserRule")});
  ASSERT_TRUE(WaitForFaults(1));
  EXPECT_EQ(kFaultCode, faults_->Last().error_code);
  EXPECT_GE(logs_.Count("front.empty: laser data is empty in time "), 1u);
}

TEST_F(DetectorTest, TimedSamplingOfABusyTopicFillsEveryBatch)
{
  // Lowered before the center starts, so that debug lines are captured from the first batch on.
  rcutils_logging_set_logger_level("sensor_detection", RCUTILS_LOG_SEVERITY_DEBUG);
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.topic", "scan"),
      Parameter("front.sample_time", 0.02),
      Parameter("front.separate_time", 0.25),
      Parameter("front.rules", "empty"),
      Parameter("front.empty.plugin", "sensor_detection::EmptyLaserRule")});
  // At one sampling per 0.02 s, a 0.25 s batch has room for about twelve. Four finished judgements
  // therefore allow for some missed samplings while still showing that no batch stayed empty.
  ASSERT_TRUE(PublishUntil(ScanOf({1.0f}), [this] {
      return logs_.Count("Detector [front] takes time") >= 4;
    }));
  EXPECT_GE(logs_.Count("topic [scan] data get"), 4u);
  EXPECT_EQ(0u, logs_.Count("front.empty: laser data is empty"));
  EXPECT_EQ(0u, FaultCount());
}

TEST_F(DetectorTest, ConfigurationErrorsKeepTheDetectorAndSkipTheRule)
{
  MakeCenter({
      Parameter("sensors", Strings{"bad", "cloud", "multi"}),
      Parameter("bad.data_type", "Sonar"),
      Parameter("bad.rules", "empty"),
      Parameter("cloud.topic", "points"),
      Parameter("cloud.data_type", "PointCloud2"),
      Parameter("cloud.sample_time", std::numeric_limits<double>::quiet_NaN()),
      Parameter("cloud.rules", "zero empty"),
      Parameter("cloud.zero.plugin", "sensor_detection::ZeroLaserRule"),
      Parameter("cloud.empty.plugin", "sensor_detection::EmptyPclRule"),
      Parameter("multi.topic", "scan"),
      Parameter("multi.separate_time", 0.0),
      Parameter("multi.sample_time", 0.0005),
      Parameter("multi.rules", "  a   b\tc\n"),
      Parameter("multi.a.plugin", "sensor_detection::EmptyLaserRule"),
      Parameter("multi.c.plugin", "sensor_detection::NearLaserRule")});
  // None of these mistakes stops the center from starting, unlike a sensor listed twice:
  // MakeCenter would have reported a failed Init.
  ASSERT_EQ(3u, center_->detectors().size());
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600003, [bad] sensor detector has error type [Sonar]"));
  // With an unknown data type no rule is loaded, yet the detector stays in the list and runs, so
  // the indexes of the others do not shift.
  EXPECT_TRUE(Detector(0)->rules().empty());
  EXPECT_TRUE(Detector(0)->isRunning());
  EXPECT_EQ(1u, logs_.Count(
      "ErrorCode: 100600008, [cloud] sensor detector plugin [sensor_detection::ZeroLaserRule] "
      "cannot judge data type [PointCloud2]"));
  // The refused laser rule is skipped and the next name in the list is still loaded.
  ASSERT_EQ(1u, Detector(1)->rules().size());
  EXPECT_EQ("cloud.empty", Detector(1)->rules()[0]->name_);
  // The list "  a   b\tc\n" splits at any run of spaces, tabs or newlines into a, b and c. Rule b
  // has no plugin parameter, hence the empty name in the message, while a and c load in their
  // listed order.
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600004, sensor detector cannot find plugin_name []"));
  ASSERT_EQ(2u, Detector(2)->rules().size());
  EXPECT_EQ("multi.a", Detector(2)->rules()[0]->name_);
  EXPECT_EQ("multi.c", Detector(2)->rules()[1]->name_);
  // A bad time is reported once per setting and the detector keeps its rules. The NaN needs a
  // message of its own, since it compares false with both ends of a range.
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600006, [multi] separate_time 0.000000 is out of range"));
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600006, [multi] sample_time 0.000500 is out of range"));
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600006, [cloud] sample_time nan is no number"));
  // The unknown type registers no subscriber; the others one each.
  EXPECT_EQ(2u, center_->topic_manager_->subscribers_.size());
}

TEST_F(DetectorTest, EmptyRulesFitEverySensorTypeTheLaserStatisticsOnlyScans)
{
  MakeCenter({
      Parameter("sensors", Strings{"camera", "range"}),
      Parameter("camera.topic", "image"),
      Parameter("camera.data_type", "Image"),
      Parameter("camera.rules", "laser pcl array image variance"),
      Parameter("camera.laser.plugin", "sensor_detection::EmptyLaserRule"),
      Parameter("camera.pcl.plugin", "sensor_detection::EmptyPclRule"),
      Parameter("camera.array.plugin", "sensor_detection::EmptyUInt16ArrayRule"),
      Parameter("camera.image.plugin", "sensor_detection::EmptyImageRule"),
      Parameter("camera.variance.plugin", "sensor_detection::VarianceLaserRule"),
      Parameter("range.topic", "ranges"),
      Parameter("range.data_type", "UInt16Array"),
      Parameter("range.rules", "image near"),
      Parameter("range.image.plugin", "sensor_detection::EmptyImageRule"),
      Parameter("range.near.plugin", "sensor_detection::NearLaserRule")});
  ASSERT_EQ(2u, center_->detectors().size());
  Strings loaded;
  for (const auto & rule : Detector(0)->rules()) {
    loaded.push_back(rule->name_);
  }
  // Rules keep their listed order, and the empty rules made for other sensor types are accepted
  // for an image. Only the variance rule, which needs laser readings, drops out.
  EXPECT_EQ((Strings{"camera.laser", "camera.pcl", "camera.array", "camera.image"}), loaded);
  ASSERT_EQ(1u, Detector(1)->rules().size());
  EXPECT_EQ("range.image", Detector(1)->rules()[0]->name_);
  // One refusal comes from each sensor: variance on the camera and near on the range array.
  EXPECT_EQ(2u, logs_.Count("ErrorCode: 100600008"));
  EXPECT_EQ(1u, logs_.Count("plugin [sensor_detection::VarianceLaserRule] cannot judge data "
      "type [Image]"));
  EXPECT_EQ(1u, logs_.Count("plugin [sensor_detection::NearLaserRule] cannot judge data "
      "type [UInt16Array]"));
}

TEST_F(DetectorTest, ARuleRestsForItsCoolDownAfterAFailure)
{
  // Both rules use the same plugin and differ only in judge_cd. The 1000 s separate_time keeps the
  // timer out of the way, so that judgements come from the direct calls below.
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 1000.0),
      Parameter("front.rules", "quick slow"),
      Parameter("front.quick.plugin", "sensor_detection::EmptyLaserRule"),
      Parameter("front.slow.plugin", "sensor_detection::EmptyLaserRule"),
      Parameter("front.slow.judge_cd", 30.0)}, true, MakeClock());
  auto detector = Detector(0);
  // Both rules raise the same fault code, so only the rule name in the log line tells them apart.
  const auto judged = [this](const std::string & rule) {
      return logs_.Count("front." + rule + ": laser data is empty");
    };
  // Neither rule has failed yet, so there is no rest to wait for and both report at once.
  detector->judgeCallback();
  EXPECT_EQ(1u, judged("quick"));
  EXPECT_EQ(1u, judged("slow"));
  detector->judgeCallback();
  // Elapsed time is compared in whole seconds: 900 ms counts as 0, and the further 100 ms below
  // makes it 1, which ends the rest of "quick".
  clock_->Advance(std::chrono::milliseconds(900));
  detector->judgeCallback();
  EXPECT_EQ(1u, judged("quick")) << "less than one whole second after the failure";
  clock_->Advance(std::chrono::milliseconds(100));
  detector->judgeCallback();
  EXPECT_EQ(2u, judged("quick"));
  // The clock now stands 30 s after the first failure of "slow", which equals its judge_cd; one
  // more second gives 31, which exceeds it.
  clock_->Advance(std::chrono::seconds(29));
  detector->judgeCallback();
  EXPECT_EQ(1u, judged("slow")) << "30 whole seconds are not more than 30.0";
  clock_->Advance(std::chrono::seconds(1));
  detector->judgeCallback();
  EXPECT_EQ(2u, judged("slow"));
  ASSERT_TRUE(WaitForFaults(5));
}

TEST_F(DetectorTest, StoppingJudgesTheLastBatchOnlyAfterCdWholeSeconds)
{
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 1000.0),
      Parameter("front.rules", "empty"),
      Parameter("front.empty.plugin", "sensor_detection::EmptyLaserRule")}, true, MakeClock());
  auto detector = Detector(0);
  const auto judged = [this] {return logs_.Count("front.empty: laser data is empty");};
  // The time is cut to whole seconds, so 30.9 s counts as 30. No cd is set here, and 30 does not
  // exceed the default, while the 31 s after the restart do.
  clock_->Advance(std::chrono::milliseconds(30900));
  detector->stop();
  EXPECT_EQ(0u, judged());
  EXPECT_FALSE(detector->isRunning());
  // The detector has to run again before the next stop, because a stop judges only what a running
  // detector has collected.
  detector->start();
  clock_->Advance(std::chrono::seconds(31));
  detector->stop();
  EXPECT_EQ(1u, judged());
  // A stopped detector has collected nothing, so stopping it again judges nothing.
  clock_->Advance(std::chrono::seconds(100));
  detector->stop();
  EXPECT_EQ(1u, judged());
}

TEST_F(DetectorTest, ADisabledDetectorJudgesNothing)
{
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.enabled", false),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 1000.0),
      Parameter("front.rules", "empty"),
      Parameter("front.empty.plugin", "sensor_detection::EmptyLaserRule")});
  // Calling the judgement directly leaves the timer out of it. An enabled detector with an empty
  // batch would report on this very first call, as the cool-down test shows.
  Detector(0)->judgeCallback();
  EXPECT_EQ(0u, logs_.Count("front.empty"));
  EXPECT_EQ(0u, FaultCount());
}

TEST_F(DetectorTest, SamplesJudgementsAndStopsMayComeFromManyThreads)
{
  // The 1 ms separate_time lets the center's own timer judge alongside the calls below, and a cd
  // of 0 lets a stop judge as soon as a whole second has passed.
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 0.001),
      Parameter("front.cd", 0.0),
      Parameter("front.rules", "zero near variance"),
      Parameter("front.zero.plugin", "sensor_detection::ZeroLaserRule"),
      Parameter("front.near.plugin", "sensor_detection::NearLaserRule"),
      Parameter("front.variance.plugin", "sensor_detection::VarianceLaserRule"),
      Parameter("front.variance.sample", 1)});
  auto detector = Detector(0);
  std::atomic<bool> done{false};
  std::vector<std::thread> feeders;
  // The feeders hold references to locals of this test, so they must be joined before it returns.
  // A fatal assertion between here and the joins would leave the function with running threads and
  // terminate the process.
  for (int t = 0; t < 3; ++t) {
    feeders.emplace_back([&detector, &done, t] {
        while (!done) {
          // The scans have 50, 60 or 70 readings depending on the thread, so a batch can mix scans
          // of different lengths.
          detector->dataCallback(Scan(std::vector<float>(50 + 10 * t, 0.5f)));
        }
      });
  }
  // Samples keep arriving during the judgement, while the detector is stopped and while it starts
  // again.
  for (int round = 0; round < 200; ++round) {
    detector->judgeCallback();
    detector->stop();
    detector->start();
  }
  // Must be set before the joins, or the feeder loops would never end.
  done = true;
  for (auto & feeder : feeders) {
    feeder.join();
  }
  // Each round ends with a start, so the detector must be running now. Reaching this line also
  // shows that no call blocked for good.
  EXPECT_TRUE(detector->isRunning());
}

}  // namespace
}  // namespace sensor_detection_test
