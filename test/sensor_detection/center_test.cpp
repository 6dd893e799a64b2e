// The sensor detection center node: its lifecycle and how it follows the robot's working state.
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lifecycle_msgs/msg/state.hpp>
#include <lifecycle_msgs/srv/change_state.hpp>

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
using FsmStatus = velkaron_protocol::msg::TaskCenterFsmStatus;

class CenterTest : public DetectionTest
{
protected:
  // Two detectors judging every 1000 s: "work" runs only while the robot works.
  void StartWithWorkDetector(std::shared_ptr<common_util::SteadyClock> clock = nullptr)
  {
    MakeCenter({
        Parameter("sensors", Strings{"work", "always"}),
        Parameter("work.on_work", true),
        Parameter("work.topic", "scan"),
        Parameter("work.separate_time", 1000.0),
        Parameter("work.cd", 0.0),
        Parameter("work.rules", "empty"),
        Parameter("work.empty.plugin", "sensor_detection::EmptyLaserRule"),
        Parameter("always.topic", "scan"),
        Parameter("always.separate_time", 1000.0),
        Parameter("always.cd", 0.0),
        Parameter("always.rules", "empty"),
        Parameter("always.empty.plugin", "sensor_detection::EmptyLaserRule")}, true, clock);
    status_ = std::make_unique<velkaron_test::TopicInjector<FsmStatus>>(peer_, "/fsm_status");
    ASSERT_TRUE(status_->WaitForSubscribers());
  }

  // Publishes a status and waits for the node to log the change it causes.
  bool SendStatus(int status, const std::string & expected_line, size_t expected_count)
  {
    FsmStatus message;
    message.status = status;
    status_->Publish(message);
    return velkaron_test::WaitUntil([&] {return Lines(expected_line) >= expected_count;});
  }

  size_t Lines(const std::string & line) const {return logs_.Count("sensor_detection: " + line);}

  // "broken" listens on a topic that is no valid name (sampled when `sample_time` is above 0),
  // beside "front", which hears nothing and reports it at each judgement, every 0.2 s.
  static std::vector<Parameter> BrokenBesideFront(double sample_time)
  {
    return {
      Parameter("sensors", Strings{"broken", "front"}),
      Parameter("broken.topic", "no valid topic"),
      Parameter("broken.sample_time", sample_time),
      Parameter("broken.separate_time", 1000.0),
      Parameter("broken.rules", "empty"),
      Parameter("broken.empty.plugin", "sensor_detection::EmptyLaserRule"),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 0.2),
      Parameter("front.cd", 0.0),
      Parameter("front.rules", "empty"),
      Parameter("front.empty.plugin", "sensor_detection::EmptyLaserRule")};
  }

  bool WorkRunning() const {return center_->detectors().at(0)->isRunning();}
  bool AlwaysRunning() const {return center_->detectors().at(1)->isRunning();}

  std::unique_ptr<velkaron_test::TopicInjector<FsmStatus>> status_;
};

TEST_F(CenterTest, WithoutSensorsTheNodeHoldsOnlyItsPublisherAndStatusSubscription)
{
  MakeCenter({});
  EXPECT_TRUE(center_->detectors().empty());
  EXPECT_TRUE(center_->topic_manager_->subscribers_.empty());
  EXPECT_TRUE(center_->is_working());
  EXPECT_TRUE(center_->PublishException(kFaultCode));
  ASSERT_TRUE(WaitForFaults(1));
  EXPECT_EQ(kFaultCode, faults_->Last().error_code);
}

TEST_F(CenterTest, ASensorListedTwiceFailsTheConfiguration)
{
  MakeCenter({Parameter("sensors", Strings{"front", "front"})}, false);
  EXPECT_FALSE(center_->Init());
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600001, Sensor detection center is not configured"));
  EXPECT_NE(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE, center_->get_current_state().id());
}

TEST_F(CenterTest, WorkDetectorsFollowTheFsmStatus)
{
  StartWithWorkDetector();
  EXPECT_TRUE(WorkRunning());
  EXPECT_TRUE(AlwaysRunning());
  size_t stops = 0;
  size_t starts = 0;
  for (const int idle : {0, 1, 3, 4, 5, 6, 7, 9}) {
    SCOPED_TRACE(idle);
    ASSERT_TRUE(SendStatus(idle, "!is_working", ++stops));
    EXPECT_FALSE(center_->is_working());
    EXPECT_FALSE(WorkRunning());
    EXPECT_TRUE(AlwaysRunning());
    // The same state again changes nothing: the next change is the first logged.
    ASSERT_TRUE(SendStatus(idle == 1 ? 3 : 1, "is_working", starts));
    const int working = idle % 2 == 0 ? 2 : 8;
    ASSERT_TRUE(SendStatus(working, "is_working", ++starts));
    EXPECT_TRUE(center_->is_working());
    EXPECT_TRUE(WorkRunning());
    ASSERT_TRUE(SendStatus(working == 2 ? 8 : 2, "is_working", starts));
  }
  EXPECT_EQ(stops, Lines("!is_working"));
  EXPECT_EQ(starts, Lines("is_working"));
}

TEST_F(CenterTest, ReactivationStartsEveryDetectorEvenWhileIdle)
{
  StartWithWorkDetector();
  ASSERT_TRUE(SendStatus(1, "!is_working", 1));
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  EXPECT_FALSE(WorkRunning());
  EXPECT_FALSE(AlwaysRunning());
  EXPECT_FALSE(center_->PublishException(kFaultCode));
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE, center_->activate().id());
  EXPECT_TRUE(WorkRunning());
  EXPECT_TRUE(AlwaysRunning());
  EXPECT_TRUE(center_->is_working());
}

TEST_F(CenterTest, ConfiguringAgainAfterCleanupRunsTheListedDetectorsOnce)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  StartWithWorkDetector(clock);
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED, center_->cleanup().id());
  const size_t faults_before = FaultCount();
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->configure().id());
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE, center_->activate().id());
  EXPECT_EQ(2u, center_->detectors().size());
  EXPECT_TRUE(center_->PublishException(kFaultCode));
  ASSERT_TRUE(WaitForFaults(faults_before + 1));
  // One empty batch per listed sensor when stopped, not one per configuration.
  clock->Advance(std::chrono::seconds(2));
  const size_t empty_before = logs_.Count("always.empty: laser data is empty");
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  EXPECT_EQ(empty_before + 1, logs_.Count("always.empty: laser data is empty"));
}

// A setting set while the node is unconfigured reaches the detectors the next configuration
// makes.
TEST_F(CenterTest, ASettingSetBetweenACleanupAndTheNextConfigureReachesTheDetectors)
{
  StartWithWorkDetector();
  ASSERT_FALSE(center_->detectors().at(1)->onWork());
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED, center_->cleanup().id());
  ASSERT_TRUE(center_->set_parameter(Parameter("always.on_work", true)).successful);

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->configure().id());

  ASSERT_EQ(2u, center_->detectors().size());
  EXPECT_TRUE(center_->detectors().at(1)->onWork());
  EXPECT_EQ(2u, center_->topic_manager_->subscribers_.size());
}

// Shut down while active, the center stops its detectors as a deactivation does, with their
// last judgement.
TEST_F(CenterTest, ShutDownWhileActiveStopsEveryDetector)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  StartWithWorkDetector(clock);
  clock->Advance(std::chrono::seconds(2));
  const size_t empty_before = logs_.Count("always.empty: laser data is empty");

  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_FALSE(WorkRunning());
  EXPECT_FALSE(AlwaysRunning());
  EXPECT_EQ(empty_before + 1, logs_.Count("always.empty: laser data is empty"));
}

// A rule named twice in a sensor's list is one rule: each judgement reports its fault once, as
// the same sensor listed twice is refused rather than judged twice.
TEST_F(CenterTest, ARuleListedTwiceJudgesOnce)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 1000.0),
      Parameter("front.cd", 0.0),
      Parameter("front.rules", "empty empty"),
      Parameter("front.empty.plugin", "sensor_detection::EmptyLaserRule")}, false, clock);
  if (!center_->Init()) {
    // Refused as a sensor listed twice is: nothing judges.
    EXPECT_NE(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE, center_->get_current_state().id());
    EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600001, sensor front lists rule empty twice"));
    return;
  }
  clock->Advance(std::chrono::seconds(2));
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  // The deactivation judged the last batch before it returned.
  EXPECT_EQ(1u, logs_.Count("front.empty: laser data is empty"));
  EXPECT_EQ(1u, center_->detectors().at(0)->rules().size());
}

// A sensor whose topic is no valid topic name, sampled now and then, is refused or reported;
// the process's executor, shared by every node, goes on: another sensor keeps judging.
TEST_F(CenterTest, ASampledSensorWithAnInvalidTopicLeavesTheOthersJudging)
{
  MakeCenter(BrokenBesideFront(0.05), false);
  center_->Init();
  if (center_->get_current_state().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    return;
  }
  // "front" hears nothing: each judgement more than a second after its last fault reports one.
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return FaultCount() >= 3;},
    std::chrono::seconds(20))) << "the executor stopped";
  EXPECT_EQ(1u, logs_.Count("ErrorCode: 100600009, topic [no valid topic] is no valid topic name"));
}

// A configuration refused for a rule listed twice is tried again once a peer has set the list
// right: the sensors are made once each, each rule once, and they judge.
TEST_F(CenterTest, AConfigurationRefusedForARuleListedTwiceSucceedsOnceTheListIsSetRight)
{
  using State = lifecycle_msgs::msg::State;
  auto clock = std::make_shared<test_support::ManualClock>();
  MakeCenter({
      Parameter("sensors", Strings{"front", "back"}),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 1000.0),
      Parameter("front.cd", 0.0),
      Parameter("front.rules", "empty"),
      Parameter("front.empty.plugin", "sensor_detection::EmptyLaserRule"),
      Parameter("back.topic", "scan_back"),
      Parameter("back.separate_time", 1000.0),
      Parameter("back.cd", 0.0),
      Parameter("back.rules", "empty empty"),
      Parameter("back.empty.plugin", "sensor_detection::EmptyLaserRule")}, false, clock);
  ASSERT_EQ(State::PRIMARY_STATE_UNCONFIGURED, center_->configure().id());
  EXPECT_TRUE(center_->detectors().empty());
  EXPECT_TRUE(center_->topic_manager_->subscribers_.empty());
  ASSERT_TRUE(center_->set_parameter(Parameter("back.rules", "empty")).successful);

  ASSERT_EQ(State::PRIMARY_STATE_INACTIVE, center_->configure().id());
  ASSERT_EQ(State::PRIMARY_STATE_ACTIVE, center_->activate().id());

  ASSERT_EQ(2u, center_->detectors().size());
  EXPECT_EQ(1u, center_->detectors().at(0)->rules().size());
  EXPECT_EQ(1u, center_->detectors().at(1)->rules().size());
  EXPECT_EQ(2u, center_->topic_manager_->subscribers_.size());
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return peer_->count_subscribers("scan") == 1 &&
      peer_->count_subscribers("scan_back") == 1;
    }));
  clock->Advance(std::chrono::seconds(2));
  ASSERT_EQ(State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  EXPECT_EQ(1u, logs_.Count("front.empty: laser data is empty"));
  EXPECT_EQ(1u, logs_.Count("back.empty: laser data is empty"));
  ASSERT_TRUE(WaitForFaults(2));
}

// A sensor whose topic is no valid name, taken continuously or sampled now and then: every
// activation reports it once and listens to nothing on it, the other sensor judges, and once the
// topic is set right between a cleanup and the next configure the sensor listens to it.
TEST_F(CenterTest, AnInvalidTopicIsReportedAtEachActivationAndListenedToOnceSetRight)
{
  using State = lifecycle_msgs::msg::State;
  for (const double sample_time : {0.0, 0.05}) {
    SCOPED_TRACE(sample_time);
    const std::string topic = sample_time > 0.0 ? "sampled_fixed" : "continuous_fixed";
    const size_t base =
      logs_.Count("ErrorCode: 100600009, topic [no valid topic] is no valid");
    MakeCenter(BrokenBesideFront(sample_time));
    ASSERT_EQ(State::PRIMARY_STATE_ACTIVE, center_->get_current_state().id());
    const std::string refused = "ErrorCode: 100600009, topic [no valid topic] is no valid";
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return logs_.Count(refused) == base + 1;}));
    ASSERT_EQ(State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
    ASSERT_EQ(State::PRIMARY_STATE_ACTIVE, center_->activate().id());
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return logs_.Count(refused) == base + 2;}))
      << "the activation after a refusal does not report the topic again";
    const size_t faults = FaultCount();
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return FaultCount() >= faults + 2;},
      std::chrono::seconds(20))) << "the other sensor stopped judging";

    ASSERT_EQ(State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
    ASSERT_EQ(State::PRIMARY_STATE_UNCONFIGURED, center_->cleanup().id());
    ASSERT_TRUE(center_->set_parameter(Parameter("broken.topic", topic)).successful);
    ASSERT_EQ(State::PRIMARY_STATE_INACTIVE, center_->configure().id());
    ASSERT_EQ(State::PRIMARY_STATE_ACTIVE, center_->activate().id());
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return peer_->count_subscribers(topic) == 1;}))
      << "the sensor does not listen to its topic set right";
    EXPECT_EQ(base + 2, logs_.Count(refused));
    ASSERT_EQ(State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return peer_->count_subscribers(topic) == 0;}));
    executor_->Remove(center_);
    center_.reset();
  }
}

// Shut down from each state it can be in, the center ends with nothing listening, judging or
// publishing.
TEST_F(CenterTest, ShutDownFromEachStateLeavesNothingListening)
{
  using State = lifecycle_msgs::msg::State;
  for (const int from : {State::PRIMARY_STATE_UNCONFIGURED, State::PRIMARY_STATE_INACTIVE,
      State::PRIMARY_STATE_ACTIVE})
  {
    SCOPED_TRACE(from);
    StartWithWorkDetector();
    if (from != State::PRIMARY_STATE_ACTIVE) {
      ASSERT_EQ(State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
    }
    if (from == State::PRIMARY_STATE_UNCONFIGURED) {
      ASSERT_EQ(State::PRIMARY_STATE_UNCONFIGURED, center_->cleanup().id());
    }
    ASSERT_EQ(State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());
    EXPECT_FALSE(WorkRunning());
    EXPECT_FALSE(AlwaysRunning());
    EXPECT_FALSE(center_->PublishException(kFaultCode));
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {
        return peer_->count_subscribers("scan") == 0 &&
        peer_->count_subscribers("/fsm_status") == 0;
      }));
    status_.reset();
    executor_->Remove(center_);
    center_.reset();
  }
}

// Shut down through its lifecycle service while the robot's status keeps coming: the center is
// finalized, its detectors stopped, and the service answers.
TEST_F(CenterTest, ShutDownThroughTheLifecycleServiceWhileTheStatusKeepsComing)
{
  using State = lifecycle_msgs::msg::State;
  StartWithWorkDetector();
  auto change_state = peer_->create_client<lifecycle_msgs::srv::ChangeState>(
    "/sensor_detection/change_state");
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return change_state->service_is_ready();}));
  ASSERT_TRUE(SendStatus(1, "!is_working", 1));
  auto request = std::make_shared<lifecycle_msgs::srv::ChangeState::Request>();
  request->transition.label = "shutdown";
  auto answer = change_state->async_send_request(request);
  for (int status = 0; answer.wait_for(std::chrono::milliseconds(1)) !=
    std::future_status::ready && status < 2000; ++status)
  {
    FsmStatus message;
    message.status = status % 2 == 0 ? 2 : 1;
    status_->Publish(message);
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(answer.get()->success);
  EXPECT_EQ(State::PRIMARY_STATE_FINALIZED, center_->get_current_state().id());
  EXPECT_FALSE(WorkRunning());
  EXPECT_FALSE(AlwaysRunning());
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return peer_->count_subscribers("/fsm_status") == 0;}));
}

TEST_F(CenterTest, DeactivationPublishesTheLastJudgementOfRunningDetectorsOnly)
{
  auto clock = std::make_shared<test_support::ManualClock>();
  StartWithWorkDetector(clock);
  ASSERT_TRUE(SendStatus(1, "!is_working", 1));
  // Stopping the work detector judged its batch: no whole second had passed, so nothing.
  EXPECT_EQ(0u, logs_.Count("work.empty"));
  clock->Advance(std::chrono::seconds(2));
  EXPECT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  EXPECT_EQ(1u, logs_.Count("always.empty: laser data is empty"));
  EXPECT_EQ(0u, logs_.Count("work.empty")) << "a stopped detector collected nothing";
  ASSERT_TRUE(WaitForFaults(1));
  EXPECT_EQ(kFaultCode, faults_->Last().error_code);
}

// A set that the next configuration would refuse (a sensor listed twice, a rule listed twice in
// a sensor's list) is refused with its reason and changes nothing; the center configures again
// after a cleanup, with the sensors it had.
struct SensorSetCase
{
  const char * name;
  Parameter set;
  const char * reason;
};

void PrintTo(const SensorSetCase & c, std::ostream * out) {*out << c.name;}

class SensorSetThenConfigure
  : public CenterTest, public ::testing::WithParamInterface<SensorSetCase> {};

TEST_P(SensorSetThenConfigure, ASetTheNextConfigurationWouldRefuseIsRefused)
{
  using State = lifecycle_msgs::msg::State;
  MakeCenter({
      Parameter("sensors", Strings{"front"}),
      Parameter("front.topic", "scan"),
      Parameter("front.separate_time", 1000.0),
      Parameter("front.rules", "empty"),
      Parameter("front.empty.plugin", "sensor_detection::EmptyLaserRule")}, false);
  ASSERT_TRUE(center_->Init());
  const Parameter before = center_->get_parameter(GetParam().set.get_name());
  const auto result = center_->set_parameter(GetParam().set);
  EXPECT_FALSE(result.successful);
  EXPECT_NE(std::string::npos, result.reason.find(GetParam().reason)) << result.reason;
  EXPECT_EQ(before, center_->get_parameter(GetParam().set.get_name()));

  ASSERT_EQ(State::PRIMARY_STATE_INACTIVE, center_->deactivate().id());
  ASSERT_EQ(State::PRIMARY_STATE_UNCONFIGURED, center_->cleanup().id());
  EXPECT_EQ(State::PRIMARY_STATE_INACTIVE, center_->configure().id());
  EXPECT_EQ(1u, center_->detectors().size());
}

INSTANTIATE_TEST_SUITE_P(
  Table, SensorSetThenConfigure,
  ::testing::Values(
    SensorSetCase{"SensorListedTwice", Parameter("sensors", Strings{"front", "front"}),
      "parameter sensors lists sensor front twice"},
    SensorSetCase{"RuleListedTwice", Parameter("front.rules", "empty empty"),
      "parameter front.rules lists rule empty twice"}),
  [](const ::testing::TestParamInfo<SensorSetCase> & info) {return info.param.name;});

// A sensor's rest before its last judgement at a stop is compared with the whole seconds since
// the one before: one that is no number is never exceeded, so a stop would judge nothing with no
// word. A set of one is refused with a reason naming it, as the lists' are.
INSTANTIATE_TEST_SUITE_P(
  Rests, SensorSetThenConfigure,
  ::testing::Values(
    SensorSetCase{"RestNotANumber",
      Parameter("front.cd", std::numeric_limits<double>::quiet_NaN()), "front.cd"}),
  [](const ::testing::TestParamInfo<SensorSetCase> & info) {return info.param.name;});

}  // namespace
}  // namespace sensor_detection_test
