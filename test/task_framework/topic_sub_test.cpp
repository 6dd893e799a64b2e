// The task center's sixteen subscriptions: what each keeps, the listeners it calls, tele-control
// forwarding with its idle check, and subscribing and releasing them all.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <geometry_msgs/msg/twist.hpp>
#include <rosgraph_msgs/msg/clock.hpp>

#include "common_util/outside_values.h"
#include "support/ros/ros_test.h"
#include "support/ros/topic_injector.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "task_center/log_capture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/neighbour_links.h"
#include "task_center/task_center.h"
#include "task_center/topic_pub_manager.h"
#include "task_center/topic_sub_manager.h"
#include "support/task_center/task_records.h"

namespace task_framework_test
{
namespace
{

using geometry_msgs::msg::Twist;
using task_center::TopicSubManager;
using task_center::TopicSubTeleControl;

// Exercises the subscription wrappers in two ways: over real topics, where an injector publishes
// and the executor delivers, and by calling subCallBack() or DispatchUnlock() directly where
// delivery does not matter. The fixture builds a task center, registers it as the process-wide
// instance and gives it publishers; a test then calls Subscribe() before it asks for an injector.
// Results of real delivery arrive on another thread, so they are awaited, not read once. The
// managers, the center instance and the idle check outlive a single test, which is why teardown
// resets them.
class TopicSubTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    MakeCenter({});
  }

  // Builds, registers and connects a center with the given parameters, adding the empty error code
  // list itself. A test that needs other parameters may call it again, but has to take the old
  // center off the executor first.
  void MakeCenter(std::vector<rclcpp::Parameter> overrides)
  {
    overrides.emplace_back("error_code_list", std::vector<int64_t>{});
    rclcpp::NodeOptions options;
    options.parameter_overrides(overrides);
    center_ = std::make_shared<task_center::TaskCenter>(options, velkaron_test::MakeTaskRecords());
    task_center::SetTaskCenterInstance(center_);
    // Mutually exclusive, so callbacks subscribed in this group do not run at the same time as one
    // another.
    group_ = center_->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
    task_center::TopicPubManager::GetInstance()->Init(center_, nullptr);
    center_->topic_pub_manager_ = task_center::TopicPubManager::GetInstance();
    executor_->Add(center_);
  }

  void TearDown() override
  {
    // The idle check is static and would carry on into the next test. It is stopped first, while
    // the publishers are still there.
    TopicSubTeleControl::StopIdleCheck();
    TopicSubManager::GetInstance()->Reset();
    RosTest::TearDown();
    task_center::TopicPubManager::GetInstance()->Reset();
    // Assigning a fresh object through the returned reference puts the shared links back to their
    // defaults for the next test.
    task_center::GetNeighbourLinks() = task_center::NeighbourLinks();
    task_center::SetTaskCenterInstance(nullptr);
  }

  // Subscribes all sixteen on the task center.
  TopicSubManager * Subscribe()
  {
    TopicSubManager * manager = TopicSubManager::GetInstance();
    manager->Init(center_, group_);
    return manager;
  }

  // Waits for a matching subscriber before returning, since a message published earlier could be
  // lost. The topic must therefore be subscribed before this is called.
  template<typename Msg>
  std::shared_ptr<velkaron_test::TopicInjector<Msg>> Injector(const std::string & topic)
  {
    auto injector = std::make_shared<velkaron_test::TopicInjector<Msg>>(node_, topic);
    EXPECT_TRUE(injector->WaitForSubscribers());
    return injector;
  }

  void SetStatus(task_center::TaskCenterStatus status)
  {
    // Subscription callbacks may be running on the executor by now, so the status is changed under
    // the center's mutex.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->task_center_status_ = status;
  }

  std::shared_ptr<task_center::TaskCenter> center_;
  rclcpp::CallbackGroup::SharedPtr group_;
};

// Which wrappers hold a subscription, in slot order.
std::vector<bool> Subscribed(const TopicSubManager & m)
{
  // The order matches the topic list in the test below; a new wrapper has to be added in the same
  // place in both.
  return {m.topic_sub_tele_control->HasSubscription(),
    m.topic_sub_robot_info_level_zero->HasSubscription(), m.topic_sub_align->HasSubscription(),
    m.topic_sub_exception->HasSubscription(), m.topic_sub_covered_points->HasSubscription(),
    m.topic_sub_track_location->HasSubscription(),
    m.topic_sub_detected_wastes->HasSubscription(), m.topic_sub_arm_event->HasSubscription(),
    m.topic_sub_cropped_global_plan->HasSubscription(),
    m.topic_sub_dirty_recognition->HasSubscription(),
    m.topic_sub_location_status->HasSubscription(), m.topic_sub_odometry->HasSubscription(),
    m.topic_sub_procter_inplace->HasSubscription(),
    m.topic_sub_robot_motor_datas->HasSubscription(),
    m.topic_sub_procter_limit->HasSubscription(), m.topic_sub_fan_pressure->HasSubscription()};
}

TEST_F(TopicSubTest, InitSubscribesTheSixteenTopicsAndResetReleasesThem)
{
  const std::vector<std::string> topics = {
    "tele_keyboard_www", "robot_info_level_zero", "align_result", "exception_report",
    "cleaning_report", "tracking_localization_score", "detected_wastes", "/arm/voice_broadcast",
    "/velkaron_nav2_planning/cropped_global_planning_path", "DirtyRecognition",
    "localization_status", "/diff_bot/odom", "procter_inplace_data", "motor_datas",
    "procter_limit_info", "fan_pressure"};
  TopicSubManager * manager = Subscribe();
  EXPECT_EQ(std::vector<bool>(16, true), Subscribed(*manager));
  std::vector<size_t> counts;
  for (const auto & topic : topics) {
    // The count found here is the baseline for the rest of the test. It may include subscribers
    // other than the manager's, so later checks compare with it instead of expecting exactly one.
    counts.push_back(node_->count_subscribers(topic));
    EXPECT_GE(counts.back(), 1u) << topic;
  }
  // A second activation replaces the subscriptions instead of adding to them. A released
  // subscription leaves the graph once the executor drops its last reference, so counts are
  // awaited rather than read once.
  Subscribe();
  for (size_t i = 0; i < topics.size(); ++i) {
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return node_->count_subscribers(topics[i]) == counts[i];
    })) << topics[i];
  }
  manager->Reset();
  EXPECT_EQ(std::vector<bool>(16, false), Subscribed(*manager));
  // Releasing must take away exactly one subscriber per topic, the manager's own.
  for (size_t i = 0; i < topics.size(); ++i) {
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return node_->count_subscribers(topics[i]) == counts[i] - 1;
    })) << topics[i];
  }
}

// Publishes `msg` on `topic` and waits until `read()` returns it.
template<typename Msg, typename Read>
void ExpectKept(TopicSubTest & test, velkaron_test::TopicInjector<Msg> & injector, const Msg & msg,
  Read read)
{
  (void)test;
  injector.Publish(msg);
  // Compares the whole message, so a field lost on the way fails too. The message must differ from
  // what the wrapper already holds, or the wait would end before anything was delivered.
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return read() == msg;}));
}

TEST_F(TopicSubTest, KeepsTheLatestMessageOfEachStateTopic)
{
  TopicSubManager * manager = Subscribe();
  {
    velkaron_protocol::msg::RobotInfoLevelZero msg;
    msg.power = 57;
    msg.in_charge = true;
    msg.bumper_trig = true;
    auto injector = Injector<decltype(msg)>("robot_info_level_zero");
    ExpectKept(*this, *injector, msg, [&] {
        return manager->topic_sub_robot_info_level_zero->GetMsg();
      });
  }
  {
    velkaron_localization_ros_msgs::msg::LocalizationStatus msg;
    msg.status = velkaron_localization_ros_msgs::msg::LocalizationStatus::STATUS_LOST;
    auto injector = Injector<decltype(msg)>("localization_status");
    ExpectKept(*this, *injector, msg, [&] {return manager->topic_sub_location_status->GetMsg();});
  }
  {
    velkaron_protocol::msg::ProcterInplace msg;
    msg.roll_mop = 1;
    msg.right_cover = -1;
    auto injector = Injector<decltype(msg)>("procter_inplace_data");
    ExpectKept(*this, *injector, msg, [&] {return manager->topic_sub_procter_inplace->GetMsg();});
  }
  {
    velkaron_protocol::msg::RobotMotorDatas msg;
    msg.roller_motor.motor_current = 480;
    auto injector = Injector<decltype(msg)>("motor_datas");
    ExpectKept(*this, *injector, msg, [&] {
        return manager->topic_sub_robot_motor_datas->GetMsg();
      });
  }
  {
    velkaron_protocol::msg::ProcterLimit msg;
    msg.squeegee_rod = 3;
    auto injector = Injector<decltype(msg)>("procter_limit_info");
    ExpectKept(*this, *injector, msg, [&] {return manager->topic_sub_procter_limit->GetMsg();});
  }
  {
    velkaron_protocol::msg::FanPressure msg;
    msg.fan_pressure = 3100;
    auto injector = Injector<decltype(msg)>("fan_pressure");
    ExpectKept(*this, *injector, msg, [&] {return manager->topic_sub_fan_pressure->GetMsg();});
  }
  {
    velkaron_protocol::msg::TrackingLocalization msg;
    msg.score = 0.83;
    // Read from the steady clock before publishing. The receive time must not be earlier, which
    // also ties it to that clock and to nanoseconds.
    const int64_t before = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
    auto injector = Injector<decltype(msg)>("tracking_localization_score");
    injector->Publish(msg);
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {
        return manager->topic_sub_track_location->GetScore() == 0.83 &&
        manager->topic_sub_track_location->GetReceivedAtNs() >= before;
      }));
  }
  {
    nav_msgs::msg::Odometry msg;
    msg.twist.twist.linear.x = 0.4;
    auto injector = Injector<decltype(msg)>("/diff_bot/odom");
    injector->Publish(msg);
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {
        const auto history = manager->topic_sub_odometry->GetHistory();
        // The newest reading is at the back of the history, so that is where the published message
        // must turn up.
        return !history.empty() && history.back() == msg;
      }));
  }
}

TEST(TopicSubStateTest, ScoreAndTimeReadMinusOneBeforeTheFirstMessage)
{
  task_center::TopicSubTrackLocation track;
  EXPECT_EQ(-1.0, track.GetScore());
  EXPECT_EQ(task_center::TopicSubTrackLocation::kNeverReceived, track.GetReceivedAtNs());
}

TEST(TopicSubStateTest, OdometryHistoryHoldsTheTenMostRecent)
{
  task_center::TopicSubOdometry odometry;
  // Eleven messages for ten places: x = 1 falls out, leaving 2 at the front and 11 at the back.
  for (int i = 1; i <= 11; ++i) {
    auto msg = std::make_shared<nav_msgs::msg::Odometry>();
    msg->pose.pose.position.x = i;
    odometry.subCallBack(msg);
  }
  const auto history = odometry.GetHistory();
  ASSERT_EQ(10u, history.size());
  EXPECT_EQ(2.0, history.front().pose.pose.position.x);
  EXPECT_EQ(11.0, history.back().pose.pose.position.x);
}

// A kept message that its readers cannot take is refused whole; the last usable one stays.
struct UnusableOdometry
{
  const char * name;
  // Applied to a copy of a usable message, so the one field it changes is the only possible reason
  // for the refusal.
  std::function<void(nav_msgs::msg::Odometry &)> spoil;
};

// GoogleTest finds this function by its argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const UnusableOdometry & c, std::ostream * os) {*os << c.name;}

class OdometryRefused : public ::testing::TestWithParam<UnusableOdometry> {};

TEST_P(OdometryRefused, TheHistoryKeepsOnlyUsableMessages)
{
  task_center::TopicSubOdometry odometry;
  auto good = std::make_shared<nav_msgs::msg::Odometry>();
  good->twist.twist.linear.x = 0.5;
  good->pose.pose.orientation.w = 1.0;
  odometry.subCallBack(good);
  auto bad = std::make_shared<nav_msgs::msg::Odometry>(*good);
  GetParam().spoil(*bad);
  odometry.subCallBack(bad);
  const auto history = odometry.GetHistory();
  // A size of one shows that the bad message was not added, and the comparison below that it did
  // not alter or replace the good one.
  ASSERT_EQ(1u, history.size());
  EXPECT_EQ(*good, history.back());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The 1e12 rows are finite numbers, so a check for NaN and infinity alone would let them through.
// The negative infinity does the same for a check that only has an upper bound.
INSTANTIATE_TEST_SUITE_P(
  Table, OdometryRefused,
  ::testing::Values(
    UnusableOdometry{"SpeedNotANumber", [](auto & m) {m.twist.twist.linear.x = kNaN;}},
    UnusableOdometry{"SpeedInfinite", [](auto & m) {m.twist.twist.linear.x = -kInfinity;}},
    UnusableOdometry{"SpeedFarBeyondAnyRobot", [](auto & m) {m.twist.twist.linear.x = 1e12;}},
    UnusableOdometry{"TurnNotANumber", [](auto & m) {m.twist.twist.angular.z = kNaN;}},
    UnusableOdometry{"PositionNotANumber", [](auto & m) {m.pose.pose.position.y = kNaN;}},
    UnusableOdometry{"PositionFarOutOfAnyMap", [](auto & m) {m.pose.pose.position.x = 1e12;}}),
  [](const ::testing::TestParamInfo<UnusableOdometry> & info) {return info.param.name;});

// Readings refused for a whole window are no speed: the slow ones before them are not kept as
// the robot's current speed, which would hold the slow-driving rule on while it drives on.
TEST(TopicSubStateTest, AWindowOfRefusedOdometryLeavesNoStaleSpeed)
{
  task_center::TopicSubOdometry odometry;
  // Fills the whole window with usable slow readings, so there is something stale to be left
  // behind.
  for (size_t i = 0; i < task_center::TopicSubOdometry::kHistorySize; ++i) {
    auto slow = std::make_shared<nav_msgs::msg::Odometry>();
    slow->twist.twist.linear.x = 0.01;
    slow->pose.pose.orientation.w = 1.0;
    odometry.subCallBack(slow);
  }
  // One refusal keeps the reading before it, as the table test above shows. Here three windows'
  // worth arrive in a row, 30 messages for a history of ten, and by then the slow readings must
  // all be gone.
  for (size_t i = 0; i < 3 * task_center::TopicSubOdometry::kHistorySize; ++i) {
    auto bad = std::make_shared<nav_msgs::msg::Odometry>();
    bad->twist.twist.linear.x = kNaN;
    bad->pose.pose.orientation.w = 1.0;
    odometry.subCallBack(bad);
  }
  EXPECT_TRUE(odometry.GetHistory().empty())
    << odometry.GetHistory().size() << " readings older than 30 refused ones kept as current";
}

class ScoreRefused : public ::testing::TestWithParam<double> {};

TEST_P(ScoreRefused, TheLastUsableScoreAndItsTimeStay)
{
  task_center::TopicSubTrackLocation track;
  auto good = std::make_shared<velkaron_protocol::msg::TrackingLocalization>();
  good->score = 0.83;
  track.subCallBack(good);
  const int64_t received = track.GetReceivedAtNs();
  auto bad = std::make_shared<velkaron_protocol::msg::TrackingLocalization>();
  bad->score = GetParam();
  track.subCallBack(bad);
  EXPECT_EQ(0.83, track.GetScore());
  // The time has to stay as well: if a refused message refreshed it, the old score would look as
  // if it had just been measured.
  EXPECT_EQ(received, track.GetReceivedAtNs());
}

INSTANTIATE_TEST_SUITE_P(Table, ScoreRefused, ::testing::Values(kNaN, kInfinity, -kInfinity));

TEST(TopicSubStateTest, AWasteMessageWithArraysOfDifferentLengthsIsDropped)
{
  task_center_test::LogCapture log;
  task_center::TopicSubDetectedWastesBase wastes;
  auto msg = std::make_shared<velkaron_protocol::msg::DetectedWastes>();
  msg->ids = {1, 2};
  // The only array with one entry; the other three have two. Reading them side by side by index
  // would run past the end of this one.
  msg->class_names = {3};
  msg->poses.resize(2);
  msg->distances = {0.5, 0.6};
  wastes.subCallBack(msg);
  EXPECT_EQ(1u, log.Count("msg attr array size do not match"));
}

TEST(TopicSubAlignTest, ARepeatedNameKeepsTheFirstListener)
{
  task_center_test::LogCapture log;
  task_center::TopicSubAlign align;
  std::vector<std::string> calls;
  align.addCallBackFunc("station", [&](const velkaron_protocol::msg::Align &) {
      calls.push_back("first");
    });
  align.addCallBackFunc("station", [&](const velkaron_protocol::msg::Align &) {
      calls.push_back("second");
    });
  // Removing an unknown name is harmless: it is logged, and the listener already registered stays.
  align.rmCallbackFunc("never_added");
  align.DispatchUnlock(velkaron_protocol::msg::Align());
  EXPECT_EQ(std::vector<std::string>{"first"}, calls);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500071, func name is repeated."));
  EXPECT_EQ(1u, log.Count("func name do not find."));
}

// Each listener removes both, so whichever is called first must keep the other from running, and
// the second dispatch finds nobody. The sum is checked because the test does not depend on the
// calling order. A listener still uses its captures after removing itself, so dispatch must keep
// the running function alive.
TEST(TopicSubAlignTest, AListenerMayRemoveListenersWhileCalled)
{
  task_center::TopicSubAlign align;
  int a_calls = 0;
  int b_calls = 0;
  align.addCallBackFunc("a", [&](const velkaron_protocol::msg::Align &) {
      ++a_calls;
      align.rmCallbackFunc("a");
      align.rmCallbackFunc("b");
    });
  align.addCallBackFunc("b", [&](const velkaron_protocol::msg::Align &) {
      ++b_calls;
      align.rmCallbackFunc("a");
      align.rmCallbackFunc("b");
    });
  align.DispatchUnlock(velkaron_protocol::msg::Align());
  align.DispatchUnlock(velkaron_protocol::msg::Align());
  EXPECT_EQ(1, a_calls + b_calls);
}

// Registers itself through the base class under the given name, adds up the points it is handed
// and notes whether the latest call came with the center's mutex held by the calling thread.
class Covered : public task_center::TopicSubCoveredPoints::Callback
{
public:
  Covered(task_center::TopicSubCoveredPoints * owner, const std::string & name)
  : Callback(owner, name) {}
  void HandleTopicSubCoveredPoints(const velkaron_protocol::msg::CoveredPoints & msg) override
  {
    points += msg.points.size();
    const auto center = task_center::TaskCenterInstance();
    // Tests without the fixture have no center registered; the flag then simply stays false.
    held_mutex = center && center->mutex_.HeldByThisThread();
  }
  size_t points = 0;
  bool held_mutex = false;
};

TEST(TopicSubCoveredPointsTest, ATwinOfTheSameNameNeitherReplacesNorUnregistersTheFirst)
{
  task_center::TopicSubCoveredPoints covered;
  velkaron_protocol::msg::CoveredPoints msg;
  msg.points.resize(3);
  Covered first(&covered, "sweep_1");
  {
    Covered twin(&covered, "sweep_1");
    covered.DispatchUnlock(msg);
    // While both exist only the first is called, so it has 3 points now and the twin none.
    EXPECT_EQ(0u, twin.points);
  }
  // The twin has been destroyed by this point. Its destructor must not remove the entry by name
  // alone, because that entry belongs to the first listener.
  EXPECT_TRUE(covered.HasListenerUnlock("sweep_1"));
  covered.DispatchUnlock(msg);
  // Three points from each of the two dispatches.
  EXPECT_EQ(6u, first.points);
}

TEST(TopicSubCoveredPointsTest, AListenerWithoutOwnerRegistersNowhere)
{
  // Both the constructor and the destructor run with a null owner here, and neither may
  // dereference it.
  Covered orphan(nullptr, "sweep_1");
  EXPECT_EQ(0u, orphan.points);
}

TEST_F(TopicSubTest, AlignmentAndCoveredPointsListenersRunUnderTheTaskCenterMutex)
{
  TopicSubManager * manager = Subscribe();
  // The callback writes this from the executor's thread while the test waits on it, so it needs a
  // holder that can be shared between threads.
  velkaron_test::Watched<std::vector<bool>> align_held;
  Covered covered(nullptr, "unused");
  {
    // Dispatch runs under the same mutex, so holding it here keeps the listener list from changing
    // during a delivery.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    manager->topic_sub_align->addCallBackFunc("visit", [&](const velkaron_protocol::msg::Align &) {
        const bool held = center_->mutex_.HeldByThisThread();
        align_held.Update([held](std::vector<bool> & all) {all.push_back(held);});
      });
  }
  Covered listener(manager->topic_sub_covered_points, "sweep");
  auto align = Injector<velkaron_protocol::msg::Align>("align_result");
  auto points = Injector<velkaron_protocol::msg::CoveredPoints>("cleaning_report");
  align->Publish(velkaron_protocol::msg::Align());
  velkaron_protocol::msg::CoveredPoints report;
  report.points.resize(2);
  points->Publish(report);
  EXPECT_TRUE(align_held.WaitFor([](const std::vector<bool> & all) {return !all.empty();}));
  EXPECT_EQ(std::vector<bool>{true}, align_held.Get());
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      // The listener's counters are plain members written under this mutex during dispatch, so
      // they are read under it as well.
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return listener.points == 2u;
    }));
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_TRUE(listener.held_mutex);
  // The function refers to local variables of this test and must be gone before they are.
  manager->topic_sub_align->rmCallbackFunc("visit");
}

TEST_F(TopicSubTest, CoveredPointsWithAPointThatIsNoPointAreDropped)
{
  TopicSubManager * manager = Subscribe();
  Covered listener(manager->topic_sub_covered_points, "sweep");
  auto broken = std::make_shared<velkaron_protocol::msg::CoveredPoints>();
  broken->points.resize(3);
  // One bad point among three must cost the whole report. Only the 2 points of the next one may be
  // counted; a filter that skipped just the bad point would give 4.
  broken->points[1].y = std::numeric_limits<float>::quiet_NaN();
  manager->topic_sub_covered_points->subCallBack(broken);
  auto good = std::make_shared<velkaron_protocol::msg::CoveredPoints>();
  good->points.resize(2);
  manager->topic_sub_covered_points->subCallBack(good);
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_EQ(2u, listener.points);
}

TEST_F(TopicSubTest, DirtRecognitionListenersAreKeyedByName)
{
  TopicSubManager * manager = Subscribe();
  velkaron_test::Watched<int> calls;
  EXPECT_TRUE(manager->topic_sub_dirty_recognition->AddListener("zone_1",
    [&](const velkaron_protocol::msg::DirtyRecognition & msg) {
      calls.Update([&msg](int & n) {n += static_cast<int>(msg.polygons.size());});
    }));
  // The second handler fails the test if it is ever called, so this checks more than the return
  // value: the rejected listener must not have been stored.
  EXPECT_FALSE(manager->topic_sub_dirty_recognition->AddListener("zone_1",
    [](const velkaron_protocol::msg::DirtyRecognition &) {ADD_FAILURE();}));
  auto injector = Injector<velkaron_protocol::msg::DirtyRecognition>("DirtyRecognition");
  velkaron_protocol::msg::DirtyRecognition msg;
  msg.polygons.resize(2);
  injector->Publish(msg);
  EXPECT_TRUE(calls.WaitFor([](int n) {return n == 2;}));
  // The first handler holds a reference to the local counter, so it is removed before the counter
  // goes out of scope.
  manager->topic_sub_dirty_recognition->RemoveListener("zone_1");
}

TEST_F(TopicSubTest, EveryExceptionReportStopsTheRobot)
{
  velkaron_test::ScopedFakeRobotState robot;
  Subscribe();
  auto injector = Injector<velkaron_protocol::msg::Exception>("exception_report");
  velkaron_protocol::msg::Exception report;
  report.module = "lidar";
  report.error_code = 3;
  injector->Publish(report);
  // Equality with a one-element list asks for a single stop and no other speed, not merely for a
  // zero somewhere among the commands.
  EXPECT_TRUE(robot->speeds.WaitFor([](const std::vector<double> & all) {
      return all == std::vector<double>{0.0};
    }));
}

TEST_F(TopicSubTest, ArmNoticesOneToFourBecomeRobotEvents)
{
  velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent> events(node_, "robot_event");
  Subscribe();
  auto injector = Injector<std_msgs::msg::Int32>("/arm/voice_broadcast");
  // Values 1 to 4 become events 50008 to 50011. 0 and 5 lie just outside the range and have no
  // event to wait for; the exact list of ids at the end would show any they caused.
  for (const int32_t value : {0, 1, 2, 5, 3, 4}) {
    std_msgs::msg::Int32 msg;
    msg.data = value;
    injector->Publish(msg);
    // One at a time: the subscription keeps only the latest message.
    if (value >= 1 && value <= 4) {
      EXPECT_TRUE(events.WaitForMessage([value](const velkaron_protocol::msg::RobotEvent & e) {
          return e.event_id == 50007 + value;
        }));
    }
  }
  std::vector<int32_t> ids;
  for (const auto & event : events.Messages()) {
    ids.push_back(event.event_id);
    EXPECT_TRUE(event.params.empty());
  }
  EXPECT_EQ((std::vector<int32_t>{50008, 50009, 50010, 50011}), ids);
}

TEST_F(TopicSubTest, PathsOfTheFirstFiveSecondsAreDroppedAndLaterOnesKept)
{
  // The center from SetUp() would otherwise stay on the executor beside the new one, which runs on
  // simulated time.
  executor_->Remove(center_);
  MakeCenter({rclcpp::Parameter("use_sim_time", true)});
  auto clock = node_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::QoS(10));
  auto set_clock = [&](int32_t sec) {
      rosgraph_msgs::msg::Clock msg;
      msg.clock.sec = sec;
      clock->publish(msg);
    };
  // The clock stands at 100 when the wrapper is made. A path at 105, exactly five seconds on, is
  // still dropped, and one at 106 is the first to be kept.
  set_clock(100);
  task_center::TopicSubCroppedGlobalPlan plan;
  auto path = std::make_shared<nav_msgs::msg::Path>();
  path->poses.resize(2);
  path->poses[1].pose.position.x = 1.5;
  path->poses[1].pose.position.y = -2.0;

  set_clock(105);
  plan.subCallBack(path);
  {
    // The cropped path has a mutex of its own, separate from the center's main one.
    std::lock_guard<std::mutex> lock(center_->cropped_path_mutex_);
    EXPECT_EQ(nullptr, center_->cropped_path_);
  }
  set_clock(106);
  plan.subCallBack(path);
  {
    std::lock_guard<std::mutex> lock(center_->cropped_path_mutex_);
    ASSERT_NE(nullptr, center_->cropped_path_);
    ASSERT_EQ(2u, center_->cropped_path_->size());
    EXPECT_EQ(1.5, (*center_->cropped_path_)[1].x);
    EXPECT_EQ(-2.0, (*center_->cropped_path_)[1].y);
    EXPECT_EQ(0.0, (*center_->cropped_path_)[1].theta);
  }
  // A path with a point the waste geometry cannot take is refused; the last one stays.
  auto broken = std::make_shared<nav_msgs::msg::Path>(*path);
  // Spoils point 0 this time, so the check on that point's y below would see the bad value if the
  // path had been taken.
  broken->poses[0].pose.position.y = std::numeric_limits<double>::quiet_NaN();
  plan.subCallBack(broken);
  {
    std::lock_guard<std::mutex> lock(center_->cropped_path_mutex_);
    ASSERT_NE(nullptr, center_->cropped_path_);
    ASSERT_EQ(2u, center_->cropped_path_->size());
    EXPECT_EQ(0.0, (*center_->cropped_path_)[0].y);
  }
  // An empty path is a valid message, not a refused one: it replaces the last path with an empty
  // list. A null pointer, by contrast, means that no path has been taken yet.
  plan.subCallBack(std::make_shared<nav_msgs::msg::Path>());
  std::lock_guard<std::mutex> lock(center_->cropped_path_mutex_);
  ASSERT_NE(nullptr, center_->cropped_path_);
  EXPECT_TRUE(center_->cropped_path_->empty());
}

// A cropped path longer than any path is refused whole, as a covered-points report of that
// length is: the waste geometry walks every point of it. The last path taken stays.
TEST_F(TopicSubTest, ACroppedPathLongerThanAnyPathIsRefusedAndTheLastOneStays)
{
  executor_->Remove(center_);
  MakeCenter({rclcpp::Parameter("use_sim_time", true)});
  auto clock = node_->create_publisher<rosgraph_msgs::msg::Clock>("/clock", rclcpp::QoS(10));
  rosgraph_msgs::msg::Clock tick;
  tick.clock.sec = 100;
  clock->publish(tick);
  task_center::TopicSubCroppedGlobalPlan plan;
  tick.clock.sec = 200;
  clock->publish(tick);
  auto path = std::make_shared<nav_msgs::msg::Path>();
  path->poses.resize(2);
  // The new time reaches the center some time after it is published, and until then the path is
  // dropped as too early. The callback is therefore repeated until one path is taken.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      plan.subCallBack(path);
      std::lock_guard<std::mutex> lock(center_->cropped_path_mutex_);
      return center_->cropped_path_ != nullptr;
    }));
  // Captured only from here on, so the single error counted below can only come from the oversized
  // path.
  task_center_test::LogCapture log;
  auto flood = std::make_shared<nav_msgs::msg::Path>();
  // One point over the limit, the smallest path that has to be refused.
  flood->poses.resize(kMostPathPoints + 1);
  plan.subCallBack(flood);
  std::lock_guard<std::mutex> lock(center_->cropped_path_mutex_);
  ASSERT_NE(nullptr, center_->cropped_path_);
  EXPECT_EQ(2u, center_->cropped_path_->size()) << "a path of " << flood->poses.size() <<
    " points was kept";
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500196"));
}

struct SpeedCase
{
  double linear;
  double angular;
  bool accepted;
};

class TeleControlLimitsTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(TeleControlLimitsTest, ForwardsOnlyCommandsWithinTheLimits)
{
  EXPECT_EQ(GetParam().accepted,
    TopicSubTeleControl::IsAcceptedCommand(GetParam().linear, GetParam().angular));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// One component reaching 0.1 is enough, and neither may exceed 1.0 in either direction; both
// bounds are themselves accepted. Exact zero is the exception below the lower bound, since it
// stops the robot, and -0.0 compares equal to it.
INSTANTIATE_TEST_SUITE_P(
  Table, TeleControlLimitsTest,
  ::testing::Values(
    SpeedCase{0.05, 0.05, false},    // stray noise
    SpeedCase{0.1, 0.0, true},
    SpeedCase{0.0, -0.1, true},
    SpeedCase{1.0, -1.0, true},
    SpeedCase{1.01, 0.0, false},
    SpeedCase{0.0, -1.2, false},
    SpeedCase{0.0, 0.0, true},       // the operator's stop
    SpeedCase{-0.0, 0.0, true},
    SpeedCase{kNaN, 0.5, false},
    SpeedCase{0.5, kInf, false}),
  [](const ::testing::TestParamInfo<SpeedCase> & info) {
    return "Case" + std::to_string(info.index);
  });

// Adds a recorder on the outgoing "cmd_vel" and an injector on the incoming operator topic. The
// injector comes last because it waits for the subscription made just before it.
class TeleControlTest : public TopicSubTest
{
protected:
  void SetUp() override
  {
    TopicSubTest::SetUp();
    cmd_vel_ = std::make_unique<velkaron_test::TopicRecorder<Twist>>(node_, "cmd_vel");
    Subscribe();
    tele_ = Injector<Twist>("tele_keyboard_www");
  }

  // Sets only the two components the limits look at; the other four stay zero.
  static Twist Command(double linear, double angular)
  {
    Twist msg;
    msg.linear.x = linear;
    msg.angular.z = angular;
    return msg;
  }

  std::unique_ptr<velkaron_test::TopicRecorder<Twist>> cmd_vel_;
  std::shared_ptr<velkaron_test::TopicInjector<Twist>> tele_;
};

TEST_F(TeleControlTest, ForwardsCommandsAndTheStopDuringTeleControl)
{
  SetStatus(task_center::TASK_CENTER_TELECONTROL);
  tele_->Publish(Command(0.5, -0.2));
  ASSERT_TRUE(cmd_vel_->WaitForMessage([](const Twist & m) {return m.linear.x == 0.5;}));
  EXPECT_EQ(-0.2, cmd_vel_->Last().angular.z);
  // Started right after the forward.
  EXPECT_TRUE(velkaron_test::WaitUntil([] {return TopicSubTeleControl::IdleCheckRunning();}));
  // A zero command is below the 0.1 threshold yet must go through, or the operator could not stop
  // the robot.
  tele_->Publish(Command(0.0, 0.0));
  EXPECT_TRUE(cmd_vel_->WaitForCount(2));
  EXPECT_EQ(Twist(), cmd_vel_->Messages()[1]);
}

TEST_F(TeleControlTest, RefusesCommandsOutsideTeleControlOrTheLimits)
{
  task_center_test::LogCapture log;
  tele_->Publish(Command(0.5, 0.0));
  // The first refusal is awaited before the status changes. Otherwise the command might only be
  // handled once tele-control is on, and would then be forwarded.
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("ErrorCode: 100500070, TaskCenter is not in telecontrol state") == 1;
    }));
  SetStatus(task_center::TASK_CENTER_TELECONTROL);
  tele_->Publish(Command(0.05, 0.05));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("ErrorCode: 100500069, ") == 1;}));
  EXPECT_EQ(0u, cmd_vel_->Count());
  // Only a forwarded command starts the idle check, so two refused ones must leave it off.
  EXPECT_FALSE(TopicSubTeleControl::IdleCheckRunning());
}

TEST_F(TeleControlTest, AQuietOperatorIsStoppedUntilTeleControlEnds)
{
  SetStatus(task_center::TASK_CENTER_TELECONTROL);
  tele_->Publish(Command(0.3, 0.0));
  ASSERT_TRUE(cmd_vel_->WaitForCount(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([] {return TopicSubTeleControl::IdleCheckRunning();}));
  // The operator went quiet long ago: the next check sends a zero velocity.
  TopicSubTeleControl::LastCommandTime.store(std::time(nullptr) - 10);
  EXPECT_TRUE(cmd_vel_->WaitForMessage([](const Twist & m) {return m == Twist();}));

  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->task_center_status_ = task_center::TASK_CENTER_NORMAL;
    // Called with the center's mutex held, so stopping has to be able to finish in that situation.
    EXPECT_TRUE(TopicSubTeleControl::StopIdleCheck());
  }
  EXPECT_FALSE(TopicSubTeleControl::IdleCheckRunning());

  // A new session starts a new idle check with its first forwarded command.
  SetStatus(task_center::TASK_CENTER_TELECONTROL);
  // Turns at 0.4 where the first session drove straight at 0.3, so no message recorded earlier can
  // satisfy the wait below.
  tele_->Publish(Command(0.0, 0.4));
  EXPECT_TRUE(cmd_vel_->WaitForMessage([](const Twist & m) {return m.angular.z == 0.4;}));
  EXPECT_TRUE(velkaron_test::WaitUntil([] {return TopicSubTeleControl::IdleCheckRunning();}));
}

// The command is forwarded whole on "cmd_vel": the components the limits do not look at reach
// the base as they came. One that is no number, or far beyond any robot's speed, refuses the
// command (each command is sent again until it is either forwarded or refused with an error:
// the subscription keeps only the latest message).
TEST_F(TeleControlTest, ACommandWithAnotherComponentThatIsNoSpeedIsNotForwarded)
{
  SetStatus(task_center::TASK_CENTER_TELECONTROL);
  task_center_test::LogCapture log;
  const double kNoSpeed[] = {std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), 1e12};
  // Raised by 0.01 for each of the twelve commands, from about 0.21 to 0.32. The value identifies
  // a command among those recorded, and it is within the limits, so only the spoiled component can
  // cause a refusal.
  double linear = 0.2;
  for (int component = 0; component < 4; ++component) {
    for (const double bad : kNoSpeed) {
      SCOPED_TRACE("component " + std::to_string(component) + " = " + std::to_string(bad));
      linear += 0.01;
      Twist command = Command(linear, 0.0);
      // The four components that IsAcceptedCommand() is not given; linear x and angular z are
      // covered by the limits table.
      double * const slots[] = {&command.linear.y, &command.linear.z, &command.angular.x,
        &command.angular.y};
      *slots[component] = bad;
      // Taken before the first send, so an error logged for an earlier command does not count as
      // the answer to this one.
      const size_t errors = log.Count("ErrorCode: ");
      ASSERT_TRUE(velkaron_test::WaitUntil([&] {
          const auto sent = cmd_vel_->Messages();
          // Either outcome ends the wait, so this step only makes sure the command was handled.
          // Whether forwarding it was right is judged after the loops.
          if (log.Count("ErrorCode: ") > errors ||
          std::any_of(sent.begin(), sent.end(),
          [linear](const Twist & m) {return m.linear.x == linear;}))
          {
            return true;
          }
          tele_->Publish(command);
          return false;
        }));
    }
  }
  // A forwarded command with a spoiled component is caught here: NaN and infinity fail the finite
  // check, and 1e12 fails the bound. If nothing was forwarded, the loop has nothing to check and
  // the test passes.
  for (const Twist & sent : cmd_vel_->Messages()) {
    for (const double value : {sent.linear.x, sent.linear.y, sent.linear.z, sent.angular.x,
        sent.angular.y, sent.angular.z})
    {
      EXPECT_TRUE(std::isfinite(value) && std::fabs(value) <= 1.0) << value;
    }
  }
}

}  // namespace
}  // namespace task_framework_test
