// "do_task" 1000/2001: a patrol job requested as the web front end would, run by the scheduler
// with scripted zone sweeps, and the requests it refuses.
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <velkaron_protocol/msg/robot_event.hpp>

#include "common_util/outside_values.h"
#include "support/ros/log_capture.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/scripted_task.h"
#include "task_center/map_id_holder.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/base_patrol_sweep_task.h"
#include "task_center/task/patrol_cleaning_composite_task.h"

namespace patrol_tasks_test
{
namespace
{

using task_center::ActionZone;
using task_center::TaskDesc;
using task_center::TaskStatus;
using velkaron_test::ScriptedTask;

class PatrolRequestTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    events_ = std::make_unique<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>>(
      node_, "robot_event");
    task_center::CurrentMapId.Set("floor1");
    task_center::GetNeighbourLinks().clear_waiting_wastes = [this] {++wastes_cleared_;};
    PaceScheduler();
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }

  void TearDown() override
  {
    DoTaskTest::TearDown();
    task_center::SetDefaultPatrolStepMakers(task_center::PatrolStepMakers());
    task_center::GetNeighbourLinks().clear_waiting_wastes = nullptr;
  }

  // Zone sweeps that the test ends, made as the job asks for them.
  void ProvideSweeps()
  {
    task_center::PatrolStepMakers makers;
    makers.sweep = [this](bool, bool, const ActionZone & zone, int32_t, bool, bool last,
        const ActionZone &) {
        auto task = std::make_shared<ScriptedTask>(4, 0, "sweep");
        std::lock_guard<std::mutex> lock(sweeps_mutex_);
        sweeps_.push_back(task);
        zone_points_.push_back(zone.action_data().action_pts_size());
        last_flags_.push_back(last);
        return task;
      };
    task_center::SetDefaultPatrolStepMakers(makers);
  }

  size_t SweepCount()
  {
    std::lock_guard<std::mutex> lock(sweeps_mutex_);
    return sweeps_.size();
  }

  std::shared_ptr<ScriptedTask> SweepAt(size_t i)
  {
    std::lock_guard<std::mutex> lock(sweeps_mutex_);
    return sweeps_.at(i);
  }

  int32_t CleanMode()
  {
    std::lock_guard<std::mutex> lock(center_->waste_clean_mode_mutex_);
    return center_->waste_clean_mode_;
  }

  static TaskDesc TwoZones()
  {
    TaskDesc desc;
    desc.set_id("patrol-1");
    for (int zone = 0; zone < 2; ++zone) {
      auto * step = desc.add_sub_task();
      step->set_type(task_center::SubTaskDescTypeClean);
      step->mutable_action_zone()->set_map_id_str("floor1");
      auto * data = step->mutable_action_zone()->mutable_action_data();
      for (int i = 0; i < 2; ++i) {
        data->add_action_pts()->set_x(i * 0.5);  // a 0.5 m gap: filled every 0.1 m
      }
      data->set_num_of_points(2);
    }
    return desc;
  }

  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>> events_;
  std::mutex sweeps_mutex_;
  std::vector<std::shared_ptr<ScriptedTask>> sweeps_;
  std::vector<int> zone_points_;
  std::vector<bool> last_flags_;
  std::atomic<int> wastes_cleared_{0};
};

TEST_F(PatrolRequestTest, PatrolJobRunsZoneByZoneAndEndsPatrolWasteHandling)
{
  ProvideSweeps();
  const auto reply = Call(1000, 2001, velkaron_test::ToBytes(TwoZones()));
  EXPECT_EQ(0, reply.code);
  EXPECT_EQ("success!", reply.message);

  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return SweepCount() == 1;}));
  EXPECT_EQ(1, wastes_cleared_);
  EXPECT_EQ(1, CleanMode());
  SweepAt(0)->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return SweepCount() == 2;}));
  SweepAt(1)->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
  EXPECT_EQ(0, CleanMode());
  EXPECT_TRUE(events_->WaitForMessage([](const velkaron_protocol::msg::RobotEvent & event) {
      return event.event_id == 50001;
    }));
  // Each zone was driven as prepared: 0.5 m filled every 0.1 m.
  EXPECT_EQ((std::vector<int>{6, 6}), zone_points_);
  EXPECT_EQ((std::vector<bool>{false, true}), last_flags_);
}

TEST_F(PatrolRequestTest, ZonesAreSweptByTheBuiltInPatrolSweep)
{
  const TaskDesc desc = TwoZones();
  const auto makers = task_center::DefaultPatrolStepMakers();
  ASSERT_TRUE(makers.sweep);
  const auto made = makers.sweep(false, true, desc.sub_task(0).action_zone(), 0, true, false,
      desc.sub_task(1).action_zone());
  const auto * sweep = dynamic_cast<const task_center::BasePatrolSweepTask *>(made.get());
  ASSERT_NE(nullptr, sweep);
  EXPECT_EQ("base_patrol_sweep_task", sweep->task_id_);
  EXPECT_EQ(4, sweep->model_);
  EXPECT_EQ(2001, sweep->cmd_);
  EXPECT_TRUE(sweep->patrol_clean_flag_);
  EXPECT_FALSE(sweep->last_patrol_zone_flag_);
  EXPECT_TRUE(sweep->water_uptake_at_end_);
  EXPECT_EQ(2u, sweep->action_zone_path_.size());
  EXPECT_EQ(2u, sweep->next_action_zone_path_.size());
  EXPECT_TRUE(sweep->SinglePointNavFlag());

  // The sweep over a waste keeps none of the patrol's paths.
  const auto waste_sweep = makers.sweep(false, false, desc.sub_task(0).action_zone(),
      task_center::TASK_TYPE_TEMP, false, false, ActionZone());
  const auto * short_sweep =
    dynamic_cast<const task_center::BasePatrolSweepTask *>(waste_sweep.get());
  ASSERT_NE(nullptr, short_sweep);
  EXPECT_TRUE(short_sweep->action_zone_path_.empty());
  EXPECT_DOUBLE_EQ(0.7, short_sweep->advance_dis);
}

TEST_F(PatrolRequestTest, UnreadablePayloadIsRefused)
{
  ProvideSweeps();
  const std::string cut_short("\x0a\xff\xff", 3);
  const auto reply = Call(1000, 2001, velkaron_test::FromString(cut_short));
  EXPECT_EQ(10006, reply.code);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(0, CleanMode());
}

TEST_F(PatrolRequestTest, APathPointTooFarOutRefusesTheJob)
{
  ProvideSweeps();
  TaskDesc desc = TwoZones();
  desc.mutable_sub_task(1)->mutable_action_zone()->mutable_action_data()->mutable_action_pts(1)
  ->set_x(1e20);
  const auto reply = Call(1000, 2001, velkaron_test::ToBytes(desc));
  EXPECT_EQ(10006, reply.code);
  EXPECT_EQ("path point out of range", reply.message);
  EXPECT_EQ(0u, QueueSize());
}

// One value of a patrol job that no goal may carry.
struct UnusablePatrolValue
{
  const char * name;
  std::function<void(ActionZone &)> change;
  const char * why;
};

void PrintTo(const UnusablePatrolValue & c, std::ostream * os) {*os << c.name;}

class PatrolJobRefused : public PatrolRequestTest,
  public ::testing::WithParamInterface<UnusablePatrolValue> {};

// The zone outline and the zone's own speed take the same checks as the path.
TEST_P(PatrolJobRefused, NothingIsQueued)
{
  ProvideSweeps();
  TaskDesc desc = TwoZones();
  for (auto [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {0, 5}, {5, 5}}) {
    auto * corner = desc.mutable_sub_task(1)->mutable_action_zone()->add_zone();
    corner->set_x(x);
    corner->set_y(y);
  }
  GetParam().change(*desc.mutable_sub_task(1)->mutable_action_zone());
  const auto reply = Call(1000, 2001, velkaron_test::ToBytes(desc));
  EXPECT_EQ(10006, reply.code);
  EXPECT_EQ(GetParam().why, reply.message);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(0u, SweepCount());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
  Table, PatrolJobRefused,
  ::testing::Values(
    UnusablePatrolValue{"OutlineNotANumber", [](ActionZone & z) {z.mutable_zone(1)->set_y(kNaN);},
      "zone outline out of range"},
    UnusablePatrolValue{"OutlineInfinite", [](ActionZone & z) {
        z.mutable_zone(2)->set_x(std::numeric_limits<double>::infinity());
      }, "zone outline out of range"},
    UnusablePatrolValue{"OutlineFarOutOfAnyMap", [](ActionZone & z) {
        z.mutable_zone(0)->set_x(1e12);
      }, "zone outline out of range"},
    UnusablePatrolValue{"OutlineOfTwoCorners", [](ActionZone & z) {
        z.mutable_zone()->RemoveLast();
      }, "zone outline without area"},
    UnusablePatrolValue{"OutlineOfCollinearCorners", [](ActionZone & z) {
        for (int i = 0; i < z.zone_size(); ++i) {
          z.mutable_zone(i)->set_x(2.0 * i);
          z.mutable_zone(i)->set_y(1.0);
        }
      }, "zone outline without area"},
    UnusablePatrolValue{"PathHeadingNotANumber", [](ActionZone & z) {
        z.mutable_action_data()->mutable_action_pts(0)->set_angle(kNaN);
      }, "path point out of range"},
    UnusablePatrolValue{"OwnSpeedNotANumber", [](ActionZone & z) {
        z.set_clean_speed_mode(task_center::CLEAN_SPEED_DIY);
        z.set_max_speed(std::numeric_limits<float>::quiet_NaN());
      }, "speed out of range"}),
  [](const ::testing::TestParamInfo<UnusablePatrolValue> & info) {return info.param.name;});

// Points within range whose gaps would be filled with more poses than a job may have: refused
// by the outside-geometry check before any pose is made.
TEST_F(PatrolRequestTest, APathWhoseFillingWouldOutgrowItsBoundIsRefused)
{
  ProvideSweeps();
  TaskDesc desc = TwoZones();
  auto * data = desc.mutable_sub_task(1)->mutable_action_zone()->mutable_action_data();
  data->mutable_action_pts(0)->set_x(-1e5);
  data->mutable_action_pts(1)->set_x(1e5);  // 2e5 m: two million poses at 0.1 m
  velkaron_test::LogCapture log;
  const auto reply = Call(1000, 2001, velkaron_test::ToBytes(desc));
  EXPECT_EQ(10006, reply.code);
  EXPECT_EQ("path too long", reply.message);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500196, "));
  EXPECT_EQ(0u, QueueSize());
}

// Two hundred points swinging across the whole range would ask for about 4e8 poses.
TEST_F(PatrolRequestTest, FarSwingingPathIsRefusedBeforeFilling)
{
  ProvideSweeps();
  TaskDesc desc;
  desc.set_id("patrol-far");
  auto * step = desc.add_sub_task();
  step->set_type(task_center::SubTaskDescTypeClean);
  step->mutable_action_zone()->set_map_id_str("floor1");
  auto * data = step->mutable_action_zone()->mutable_action_data();
  for (int i = 0; i < 200; ++i) {
    data->add_action_pts()->set_x(i % 2 == 0 ? -1e5 : 1e5);
  }
  data->set_num_of_points(200);
  const auto reply = Call(1000, 2001, velkaron_test::ToBytes(desc));
  EXPECT_EQ(10006, reply.code);
  EXPECT_EQ("path too long", reply.message);
  EXPECT_EQ(0u, QueueSize());
}

// A zone's floor is a ride target from the request: a map this robot does not hold refuses the
// job before it is queued, as a ride request (9/601) to it is refused, instead of riding the
// lift there and failing inside the car.
TEST_F(PatrolRequestTest, AZoneOnAMapTheRobotDoesNotHoldRefusesTheJob)
{
  ProvideSweeps();
  TaskDesc desc = TwoZones();
  desc.mutable_sub_task(1)->mutable_action_zone()->set_map_id_str("absent");
  const auto reply = Call(1000, 2001, velkaron_test::ToBytes(desc));
  EXPECT_EQ(10009, reply.code) << reply.message;
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(0u, SweepCount());
}

// A job of more steps than any building has zones and visits is refused before its paths are
// prepared.
TEST_F(PatrolRequestTest, AJobWithMoreStepsThanAnyJobHasIsRefused)
{
  ProvideSweeps();
  TaskDesc desc = TwoZones();
  while (desc.sub_task_size() <= kJobStepCount.most) {
    *desc.add_sub_task() = desc.sub_task(0);
  }
  const auto reply = Call(1000, 2001, velkaron_test::ToBytes(desc));
  EXPECT_EQ(10006, reply.code) << reply.message;
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(0u, SweepCount());
}

TEST_F(PatrolRequestTest, RefusedByTheQueueLeavesWasteHandlingAsItWas)
{
  ProvideSweeps();
  EnterStatus(task_center::TASK_CENTER_TELECONTROL);
  const auto reply = Call(1000, 2001, velkaron_test::ToBytes(TwoZones()));
  EXPECT_EQ(20003, reply.code);
  EXPECT_EQ("current status ban add task!", reply.message);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(0, CleanMode());
  EXPECT_EQ(0, wastes_cleared_);
}

TEST_F(PatrolRequestTest, ASecondJobQueuedBehindARunningOneHandlesWasteOnItsOwnWalk)
{
  ProvideSweeps();
  ASSERT_EQ(0, Call(1000, 2001, velkaron_test::ToBytes(TwoZones())).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return SweepCount() == 1;}));
  ASSERT_EQ(0, Call(1000, 2001, velkaron_test::ToBytes(TwoZones())).code);
  EXPECT_EQ(2u, QueueSize());
  // The running job's wastes are its own until it ends.
  EXPECT_EQ(1, wastes_cleared_);
  EXPECT_EQ(1, CleanMode());

  SweepAt(0)->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return SweepCount() == 2;}));
  SweepAt(1)->Set(TaskStatus::TASK_OVER);
  // The first job's end turns handling off; the second job's walk turns it on again.
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return SweepCount() == 3;}));
  EXPECT_EQ(1, CleanMode());
  // Forgotten as the first walk ends and as the second begins.
  EXPECT_EQ(3, wastes_cleared_);
  SweepAt(2)->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return SweepCount() == 4;}));
  SweepAt(3)->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(velkaron_test::WaitUntil([this] {return QueueSize() == 0;}));
  EXPECT_EQ(0, CleanMode());
}

}  // namespace
}  // namespace patrol_tasks_test
