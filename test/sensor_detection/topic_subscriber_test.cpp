// Topic subscribers of the sensor detection center: continuous and timed sampling.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rcutils/logging.h>
#include <rclcpp_lifecycle/lifecycle_node.hpp>

#include "sensor_detection/detection_fixture.h"
#include "sensor_detection/sensor_topic_manager.h"
#include "sensor_detection/timer_period.h"
#include "support/ros/topic_injector.h"
#include "support/ros/wait.h"

namespace sensor_detection_test
{
namespace
{

using sensor_detection::SensorData;

// The samples one registration received.
class SampleSink
{
public:
  // Each sample is appended under `samples_.Update`, so `Get()` returns them in arrival order. The
  // tests depend on that order when they compare a sample's index with its reading.
  sensor_detection::SensorDataCallback Callback()
  {
    return [this](const std::shared_ptr<SensorData> & sample) {
             samples_.Update([&](Samples & all) {all.push_back(sample);});
           };
  }
  Samples Get() const {return samples_.Get();}
  // Waits for at least `count` samples, not exactly that many. A test that must rule out
  // duplicates therefore also checks the size or contents of `Get()` afterwards.
  bool WaitForCount(size_t count) const
  {
    return samples_.WaitFor([count](const Samples & all) {return all.size() >= count;});
  }

private:
  velkaron_test::Watched<Samples> samples_;
};

// Puts the manager on a lifecycle node that the base fixture's executor spins, while `peer_`
// publishes from the other side. A test first registers its topics with `addTopicSubscriber`, then
// calls `SubscribeAll`, and publishes only once its injectors have seen the subscribers.
class TopicSubscriberTest : public DetectionTest
{
protected:
  void SetUp() override
  {
    DetectionTest::SetUp();
    node_ = std::make_shared<rclcpp_lifecycle::LifecycleNode>("sensor_detection");
    executor_->Add(node_);
    // Set here so that the manager has its node before a test registers the first topic.
    manager_.node_ = node_;
  }

  void TearDown() override
  {
    // Logger levels belong to the whole process, so a level lowered to debug by one test would
    // carry over into the next ones without this reset.
    rcutils_logging_set_logger_level("sensor_detection", RCUTILS_LOG_SEVERITY_INFO);
    for (const auto & subscriber : manager_.subscribers_) {
      subscriber->unsubscribe();
    }
    DetectionTest::TearDown();
  }

  void SubscribeAll()
  {
    for (const auto & subscriber : manager_.subscribers_) {
      subscriber->subscribe();
    }
  }

  // Counts the set fields of a sample.
  static int Fields(const SensorData & sample)
  {
    // The double negation turns each pointer into 0 or 1, so the sum is the number of set fields:
    // a sample with only a laser scan gives 1.
    return !!sample.laser + !!sample.pcl + !!sample.uint16_array + !!sample.image;
  }

  rclcpp_lifecycle::LifecycleNode::SharedPtr node_;
  sensor_detection::SensorTopicManager manager_;
};

// A 1-thread executor, so that a subscriber holding its thread would stop everything else.
class SingleThreadSubscriberTest : public TopicSubscriberTest
{
protected:
  // gtest constructs the fixture before it calls `SetUp`, so the thread count is already in place
  // when the base `SetUp` runs.
  SingleThreadSubscriberTest() {executor_threads_ = 1;}
};

// Truncation alone does not count as an adjustment: 0.0015 s is 1.5 ms and becomes 1 unadjusted,
// while 0.0009 s would truncate to 0 and is raised to 1 with the flag set. NaN goes to the lower
// end, infinity to the upper end of 2147483647 ms.
TEST(TimerPeriod, TruncatesToWholeMillisecondsWithinTheUsableRange)
{
  struct Case
  {
    double seconds;
    long long milliseconds;
    bool adjusted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case & c : std::vector<Case>{
      {300.0, 300000, false}, {0.5, 500, false}, {0.0015, 1, false}, {0.0009, 1, true},
      {0.0005, 1, true}, {0.0, 1, true}, {-2.0, 1, true}, {nan, 1, true},
      {2147483.647, 2147483647, false}, {2147483.648, 2147483647, true}, {inf, 2147483647, true}})
  {
    SCOPED_TRACE(c.seconds);
    const auto period = sensor_detection::ToTimerPeriod(c.seconds);
    EXPECT_EQ(c.milliseconds, period.period.count());
    EXPECT_EQ(c.adjusted, period.adjusted);
  }
}

TEST_F(TopicSubscriberTest, ContinuousModeTurnsEveryMessageIntoASampleOfItsType)
{
  SampleSink laser, pcl, array, image;
  // The second argument selects the message type: 0 laser scan, 1 point cloud, 2 UInt16 array, 3
  // image. The third is the sampling period in seconds; zero, negative and NaN periods all have to
  // give continuous mode.
  manager_.addTopicSubscriber("scan", 0, 0.0, laser.Callback());
  manager_.addTopicSubscriber("points", 1, -1.0, pcl.Callback());
  manager_.addTopicSubscriber("array", 2, 0.0, array.Callback());
  manager_.addTopicSubscriber("image", 3, std::numeric_limits<double>::quiet_NaN(),
    image.Callback());
  ASSERT_EQ(4u, manager_.subscribers_.size());
  SubscribeAll();
  velkaron_test::TopicInjector<sensor_msgs::msg::LaserScan> scans(peer_, "scan");
  velkaron_test::TopicInjector<sensor_msgs::msg::PointCloud2> clouds(peer_, "points");
  velkaron_test::TopicInjector<std_msgs::msg::UInt16MultiArray> arrays(peer_, "array");
  velkaron_test::TopicInjector<sensor_msgs::msg::Image> images(peer_, "image");
  // A message sent before publisher and subscriber have matched can be lost, so nothing is
  // published until all four topics are connected.
  ASSERT_TRUE(scans.WaitForSubscribers() && clouds.WaitForSubscribers() &&
    arrays.WaitForSubscribers() && images.WaitForSubscribers());
  for (int k = 0; k < 3; ++k) {
    sensor_msgs::msg::LaserScan scan;
    scan.ranges = {static_cast<float>(k)};
    scans.Publish(scan);
    // Waiting for each scan before sending the next keeps arrival in publishing order, so sample k
    // must carry reading k below.
    ASSERT_TRUE(laser.WaitForCount(k + 1));
  }
  clouds.Publish(sensor_msgs::msg::PointCloud2());
  arrays.Publish(std_msgs::msg::UInt16MultiArray());
  images.Publish(sensor_msgs::msg::Image());
  ASSERT_TRUE(pcl.WaitForCount(1) && array.WaitForCount(1) && image.WaitForCount(1));
  const auto lasers = laser.Get();
  for (size_t k = 0; k < lasers.size(); ++k) {
    ASSERT_TRUE(lasers[k]->laser);
    EXPECT_EQ(1, Fields(*lasers[k]));
    EXPECT_EQ(static_cast<float>(k), lasers[k]->laser->ranges.at(0));
  }
  EXPECT_TRUE(pcl.Get()[0]->pcl);
  EXPECT_EQ(1, Fields(*pcl.Get()[0]));
  EXPECT_TRUE(array.Get()[0]->uint16_array);
  EXPECT_EQ(1, Fields(*array.Get()[0]));
  EXPECT_TRUE(image.Get()[0]->image);
  EXPECT_EQ(1, Fields(*image.Get()[0]));
}

TEST_F(TopicSubscriberTest, RegistrationsOfOneTopicGetSubscribersOfTheirOwn)
{
  SampleSink first, second;
  manager_.addTopicSubscriber("scan", 0, 0.0, first.Callback());
  manager_.addTopicSubscriber("scan", 0, 0.0, second.Callback());
  ASSERT_EQ(2u, manager_.subscribers_.size());
  EXPECT_EQ(2u, logs_.Count("new subscriber with topic scan"));
  EXPECT_EQ(2u, logs_.Count("new callback with topic scan"));
  SubscribeAll();
  velkaron_test::TopicInjector<sensor_msgs::msg::LaserScan> scans(peer_, "scan");
  // Both subscriptions must be matched first, since the single message published next has to reach
  // both sinks.
  ASSERT_TRUE(scans.WaitForSubscribers(2));
  scans.Publish(sensor_msgs::msg::LaserScan());
  EXPECT_TRUE(first.WaitForCount(1));
  EXPECT_TRUE(second.WaitForCount(1));
}

TEST_F(TopicSubscriberTest, SubscribingAgainAfterUnsubscribingDeliversEachMessageOnce)
{
  SampleSink sink;
  manager_.addTopicSubscriber("scan", 0, 0.0, sink.Callback());
  SubscribeAll();
  manager_.subscribers_[0]->unsubscribe();
  SubscribeAll();
  velkaron_test::TopicInjector<sensor_msgs::msg::LaserScan> scans(peer_, "scan");
  ASSERT_TRUE(scans.WaitForSubscribers());
  // The marker doubles as the expected sample count. Had the first subscription survived, marker 1
  // could arrive twice and sit at index 1, where the checks below demand 2.
  for (const float marker : {1.0f, 2.0f}) {
    sensor_msgs::msg::LaserScan scan;
    scan.ranges = {marker};
    scans.Publish(scan);
    ASSERT_TRUE(sink.WaitForCount(static_cast<size_t>(marker)));
  }
  const auto samples = sink.Get();
  ASSERT_EQ(2u, samples.size());
  EXPECT_EQ(1.0f, samples[0]->laser->ranges[0]);
  EXPECT_EQ(2.0f, samples[1]->laser->ranges[0]);
}

TEST_F(SingleThreadSubscriberTest, ATimedSubscriberOnASilentTopicHoldsNoExecutorThread)
{
  // Debug output is switched on for the per-tick lines this test counts; `TearDown` restores the
  // level.
  rcutils_logging_set_logger_level("sensor_detection", RCUTILS_LOG_SEVERITY_DEBUG);
  SampleSink silent, busy;
  manager_.addTopicSubscriber("silent", 0, 0.01, silent.Callback());
  manager_.addTopicSubscriber("busy", 0, 0.0, busy.Callback());
  SubscribeAll();
  // Ticks go on while nothing arrives; each one after the first finds the last still open.
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {
      return logs_.Count("get topic [silent] data failed") >= 3;
    }));
  velkaron_test::TopicInjector<sensor_msgs::msg::LaserScan> scans(peer_, "busy");
  ASSERT_TRUE(scans.WaitForSubscribers());
  scans.Publish(sensor_msgs::msg::LaserScan());
  // Delivery here needs the executor's only thread, so it would fail if the silent topic's
  // subscriber were blocking while it waits for data.
  EXPECT_TRUE(busy.WaitForCount(1));
  EXPECT_TRUE(silent.Get().empty());
}

TEST_F(SingleThreadSubscriberTest, TimedSamplingTakesOneMessagePerTick)
{
  rcutils_logging_set_logger_level("sensor_detection", RCUTILS_LOG_SEVERITY_DEBUG);
  SampleSink sink;
  manager_.addTopicSubscriber("scan", 0, 0.05, sink.Callback());
  SubscribeAll();
  velkaron_test::TopicInjector<sensor_msgs::msg::LaserScan> scans(peer_, "scan");
  const auto started = std::chrono::steady_clock::now();
  float published = 0.0f;
  // The condition has a side effect: each poll publishes a scan with the next number, starting at
  // 1, until five samples have arrived. This keeps messages coming however the polls fall between
  // ticks.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      sensor_msgs::msg::LaserScan scan;
      scan.ranges = {++published};
      scans.Publish(scan);
      return sink.Get().size() >= 5;
    }));
  // Dividing the durations gives whole ticks: 260 ms / 50 ms is 5, and the extra one allows for a
  // partial tick, so up to 6 samples would be accepted.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto samples = sink.Get();
  // At most one sample per 50 ms tick, each a message published after the previous sample.
  EXPECT_LE(samples.size(),
    static_cast<size_t>(elapsed / std::chrono::milliseconds(50)) + 1);
  for (size_t k = 1; k < samples.size(); ++k) {
    // Strictly rising numbers rule out a message being sampled twice, yet permit gaps, because
    // scans published between ticks may be skipped.
    EXPECT_LT(samples[k - 1]->laser->ranges[0], samples[k]->laser->ranges[0]);
  }
  EXPECT_EQ(samples.size(), logs_.Count("topic [scan] data get"));
  manager_.subscribers_[0]->unsubscribe();
  // The timed mode comes from the registered period, so it must still be reported after
  // unsubscribing.
  EXPECT_TRUE(manager_.subscribers_[0]->timed());
}

}  // namespace
}  // namespace sensor_detection_test
