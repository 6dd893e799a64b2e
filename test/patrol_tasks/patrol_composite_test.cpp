// The patrol cleaning job's walk over its steps with scripted sweeps and elevator rides: zones
// on this and other floors, bounded rides, station steps, rest steps, preemption at a sweep and
// during a ride, the end of the job and the record it uploads.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velkaron_protocol/msg/robot_event.hpp>

#include "cloud/scripted_lease_services.h"
#include "cloud/station_map_writer.h"
#include "cloud/task_manage.grpc.pb.h"
#include "common_util/time_order.h"
#include "map_files/map_dir_fixture.h"
#include "support/grpc/loopback_server.h"
#include "support/ros/wait.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/task_center_holders.h"
#include "support/ros/log_capture.h"
#include "support/ros/topic_recorder.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "support/task_center/scripted_task.h"
#include "task_center/map_id_holder.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/patrol_cleaning_composite_task.h"
#include "task_center/task/take_elevator_task.h"

namespace patrol_tasks_test
{
namespace
{

using task_center::ActionZone;
using task_center::PatrolCleaningCompositeTask;
using task_center::SubTaskDesc;
using task_center::TaskDesc;
using task_center::TaskInterface;
using task_center::TaskStatus;
using velkaron_test::ScriptedTask;

const char kFloor1[] = "floor1";
const char kFloor2[] = "floor2";

// A patrol zone's sweep as the job sees it.
class FakePatrolSweep : public ScriptedTask, public task_center::PatrolLegSource
{
public:
  explicit FakePatrolSweep(const std::string & id)
  : ScriptedTask(4, 0, id) {}
  bool SinglePointNavFlag() const override {return single_point;}
  bool single_point = true;
};

struct SweepCall
{
  bool uptake_start;
  bool uptake_end;
  std::string zone_map;
  int32_t task_type;
  bool patrol;
  bool last;
  std::string next_zone_map;
  std::shared_ptr<FakePatrolSweep> task;
};

struct RideCall
{
  std::string from;
  std::string to;
  std::shared_ptr<ScriptedTask> task;
};

SubTaskDesc CleanStep(const std::string & map, int points = 2, int mop = 0)
{
  SubTaskDesc step;
  step.set_type(task_center::SubTaskDescTypeClean);
  step.set_uuid("zone-" + map + "-" + std::to_string(points));
  ActionZone * zone = step.mutable_action_zone();
  zone->set_map_id_str(map);
  zone->set_mop(static_cast<task_center::EnumCleanType>(mop));
  for (int i = 0; i < points; ++i) {
    auto * point = zone->mutable_action_data()->add_action_pts();
    point->set_x(i);
  }
  return step;
}

SubTaskDesc TypedStep(task_center::SubTaskDescType type)
{
  SubTaskDesc step;
  step.set_type(type);
  return step;
}

class PatrolCompositeTest : public velkaron_test::DoTaskTest
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    events_ = std::make_unique<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>>(
      node_, "robot_event");
    task_center::CurrentMapId.Set(kFloor1);
    task_center::GetNeighbourLinks().clear_waiting_wastes = [this] {++wastes_cleared_;};
    std::lock_guard<std::mutex> lock(center_->waste_clean_mode_mutex_);
    center_->waste_clean_mode_ = 1;
  }

  void TearDown() override
  {
    job_.reset();
    task_center::GetNeighbourLinks().clear_waiting_wastes = nullptr;
    DoTaskTest::TearDown();
  }

  void MakeJob(const std::vector<SubTaskDesc> & steps, int32_t task_type = 0)
  {
    TaskDesc desc;
    desc.set_id(job_id_);
    desc.set_task_type(static_cast<task_center::EnumTaskType>(task_type));
    for (const auto & step : steps) {
      *desc.add_sub_task() = step;
    }
    job_ = std::make_unique<PatrolCleaningCompositeTask>(1000, 2001, desc);
    task_center::PatrolStepMakers makers;
    makers.sweep = [this](bool start, bool end, const ActionZone & zone, int32_t type,
        bool patrol, bool last, const ActionZone & next) {
        auto task = std::make_shared<FakePatrolSweep>("sweep" + std::to_string(sweeps_.size()));
        sweeps_.push_back({start, end, zone.map_id_str(), type, patrol, last, next.map_id_str(),
            task});
        return task;
      };
    makers.map_change = [this](const std::string & from, const std::string & to) {
        auto task = std::make_shared<ScriptedTask>(9, -4, "ride" + std::to_string(rides_.size()),
          task_center::TaskKind::ELEVATOR);
        rides_.push_back({from, to, task});
        return task;
      };
    job_->SetStepMakers(makers);
  }

  // One scheduler step of the job.
  bool Step()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return job_->DoTask();
  }

  bool Preempt()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return job_->DoPreempt();
  }

  bool Pause()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return job_->DoPause();
  }

  TaskInterface * Sub() {return job_->sub_task_.get();}

  int32_t CleanMode()
  {
    std::lock_guard<std::mutex> lock(center_->waste_clean_mode_mutex_);
    return center_->waste_clean_mode_;
  }

  size_t EventCount(int32_t id)
  {
    size_t count = 0;
    for (const auto & event : events_->Messages()) {
      count += event.event_id == id ? 1 : 0;
    }
    return count;
  }

  bool EventSeen(int32_t id)
  {
    return events_->WaitForMessage([id](const velkaron_protocol::msg::RobotEvent & event) {
        return event.event_id == id;
      });
  }

  // The id of the next job made.
  std::string job_id_ = "patrol-job";
  std::unique_ptr<PatrolCleaningCompositeTask> job_;
  std::vector<SweepCall> sweeps_;
  std::vector<RideCall> rides_;
  int wastes_cleared_ = 0;
  std::unique_ptr<velkaron_test::TopicRecorder<velkaron_protocol::msg::RobotEvent>> events_;
};

TEST_F(PatrolCompositeTest, TwoZonesOnThisFloorThenTheJobEnds)
{
  MakeJob({CleanStep(kFloor1, 2), CleanStep(kFloor1, 3, 1)}, 2);
  EXPECT_EQ(1000, job_->model_);
  EXPECT_EQ(2001, job_->cmd_);
  EXPECT_EQ(0, job_->priority_);
  EXPECT_EQ("patrol-job", job_->task_id_);
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, sweeps_.size());
  ASSERT_EQ(sweeps_[0].task.get(), Sub());
  EXPECT_EQ(1, sweeps_[0].task->do_task_calls.load());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  ASSERT_EQ(2u, sweeps_.size());
  sweeps_[1].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  EXPECT_EQ(TaskStatus::TASK_OVER, job_->GetTaskStatus());
  EXPECT_FALSE(job_->IsAlive());

  // Not the last zone: told of the next one; the last: given its own zone. Water uptake at the
  // end only for the mopped zone.
  EXPECT_FALSE(sweeps_[0].uptake_start);
  EXPECT_FALSE(sweeps_[0].uptake_end);
  EXPECT_TRUE(sweeps_[1].uptake_end);
  EXPECT_TRUE(sweeps_[0].patrol);
  EXPECT_EQ(2, sweeps_[0].task_type);
  EXPECT_FALSE(sweeps_[0].last);
  EXPECT_TRUE(sweeps_[1].last);
  EXPECT_EQ(1u, log.Count("PatrolCleaningCompositeTask over"));
  ASSERT_TRUE(EventSeen(50001));
  EXPECT_EQ(1u, EventCount(50000));
  // Forgotten as the walk begins and as it ends.
  EXPECT_EQ(2, wastes_cleared_);
  EXPECT_EQ(0, CleanMode());
  EXPECT_TRUE(rides_.empty());
}

// The job is cancelled while its zone's sweep winds down (its actuators going off); the sweep
// then ends as done rather than cancelled. The job was cancelled: it ends, and no zone after it
// starts.
TEST_F(PatrolCompositeTest, AZoneEndingAfterTheJobsCancelStartsNoFurtherZone)
{
  MakeJob({CleanStep(kFloor1, 2), CleanStep(kFloor1, 3, 1)}, 2);
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, sweeps_.size());
  sweeps_[0].task->on_cancel = [](ScriptedTask & sweep) {
      sweep.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(job_->DoCancel());
  }
  ASSERT_TRUE(Step());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  for (int step = 0; step < 3 && job_->IsAlive(); ++step) {
    Step();
  }
  EXPECT_EQ(1u, sweeps_.size()) << "a zone of the cancelled job started";
  EXPECT_FALSE(job_->IsAlive());
  EXPECT_EQ(TaskStatus::TASK_CANCEL, job_->GetTaskStatus());
}

TEST_F(PatrolCompositeTest, ZoneOnAnotherFloorRidesFirstThenSweepsTheSameStep)
{
  MakeJob({CleanStep(kFloor2)});
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, rides_.size());
  EXPECT_EQ(kFloor1, rides_[0].from);
  EXPECT_EQ(kFloor2, rides_[0].to);
  EXPECT_EQ(1u, log.Count("Try to change map, times 1"));
  task_center::CurrentMapId.Set(kFloor2);
  rides_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, sweeps_.size());
  EXPECT_EQ(kFloor2, sweeps_[0].zone_map);
  EXPECT_EQ(0, job_->change_map_times_);
}

TEST_F(PatrolCompositeTest, RidesThatNeverReachTheFloorEndTheJobInError)
{
  MakeJob({CleanStep(kFloor2)});
  velkaron_test::LogCapture log;
  for (int ride = 0; ride < task_center::kPatrolMaxChangeMapTimes; ++ride) {
    ASSERT_TRUE(Step());
    ASSERT_EQ(static_cast<size_t>(ride + 1), rides_.size());
    rides_.back().task->Set(TaskStatus::TASK_OVER);
  }
  EXPECT_EQ(1u, log.Count("Try to change map, times 3"));
  EXPECT_FALSE(Step());
  EXPECT_EQ(TaskStatus::TASK_ERROR, job_->GetTaskStatus());
  EXPECT_EQ(10009, job_->errornum_);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500184, "));
  EXPECT_EQ(3u, rides_.size());
  EXPECT_TRUE(sweeps_.empty());
}

TEST_F(PatrolCompositeTest, RestStepEndsTheJobAndLaterStepsDoNotRun)
{
  MakeJob({CleanStep(kFloor1), TypedStep(task_center::SubTaskDescTypeWaitStationPointRest),
      CleanStep(kFloor1)});
  ASSERT_TRUE(Step());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  EXPECT_EQ(TaskStatus::TASK_OVER, job_->GetTaskStatus());
  EXPECT_EQ(1u, sweeps_.size());
  // The job is over: waste handling of the patrol ends with it.
  EXPECT_EQ(0, CleanMode());
  EXPECT_EQ(2, wastes_cleared_);
}

// The station B1 is read from this floor's map; the step passed, its hold goes with it.
TEST_F(PatrolCompositeTest, StationStepOnThisFloorKeepsTheRemainingSteps)
{
  cloud_test::WriteStationMap(kFloor1, "[0.0, 0.0, 0.0]",
    {cloud_test::Point(manage_task_map::bs, "B1", {10, 20})});
  MakeJob({CleanStep(kFloor1), TypedStep(task_center::SubTaskDescTypeStation),
      CleanStep(kFloor1, 4)});
  ASSERT_TRUE(Step());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Step());
  ASSERT_EQ(2u, sweeps_.size());
  EXPECT_EQ(sweeps_[1].task.get(), Sub());
  EXPECT_EQ(2, job_->stage_);
  EXPECT_EQ(1u, log.Count("find station(start) point"));
  EXPECT_EQ(1u, log.Count("station step 1 on the current map"));
  EXPECT_EQ(nullptr, job_->bs_handle_);
  EXPECT_TRUE(rides_.empty());
}

TEST_F(PatrolCompositeTest, StationStepWithoutAStationFailsTheJob)
{
  cloud_test::WriteStationMap(kFloor1, "[0.0, 0.0, 0.0]", {});
  MakeJob({TypedStep(task_center::SubTaskDescTypeStation), CleanStep(kFloor1)});
  velkaron_test::LogCapture log;
  EXPECT_FALSE(Step());
  EXPECT_EQ(TaskStatus::TASK_ERROR, job_->GetTaskStatus());
  EXPECT_EQ(30003, job_->errornum_);
  EXPECT_EQ("CentralCleaningCompositeTask find no base station.", job_->errormsg_);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500079, CentralCleaningCompositeTask find no base"));
}

TEST_F(PatrolCompositeTest, PreemptedSweepResumesAtItsOwnStep)
{
  MakeJob({CleanStep(kFloor1), CleanStep(kFloor1, 5), CleanStep(kFloor1, 6)});
  ASSERT_TRUE(Step());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  ASSERT_EQ(2u, sweeps_.size());
  ASSERT_TRUE(Preempt());
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Step());  // the job is current again
  EXPECT_EQ(1u, log.Count("recover robed task"));
  EXPECT_EQ(sweeps_[1].task.get(), Sub());
  EXPECT_EQ(2u, sweeps_.size());
  EXPECT_EQ(1, job_->stage_);
  EXPECT_EQ(2, job_->next_stage_);
  sweeps_[1].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  ASSERT_EQ(3u, sweeps_.size());
  EXPECT_EQ(2, job_->stage_);
}

// A ride preempted on its way to the next step's floor is taken up again for that step; the
// job neither steps back to the zone before nor starts a second ride.
TEST_F(PatrolCompositeTest, PreemptedRideResumesForTheStepItRidesTo)
{
  MakeJob({CleanStep(kFloor1), CleanStep(kFloor2)});
  ASSERT_TRUE(Step());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, rides_.size());
  ASSERT_TRUE(Preempt());
  ASSERT_TRUE(Step());
  EXPECT_EQ(rides_[0].task.get(), Sub());
  EXPECT_EQ(1u, rides_.size());
  EXPECT_EQ(1u, sweeps_.size());
  EXPECT_EQ(1, job_->stage_);
  task_center::CurrentMapId.Set(kFloor2);
  rides_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  ASSERT_EQ(2u, sweeps_.size());
  EXPECT_EQ(kFloor2, sweeps_[1].zone_map);
}

// The base-station manager on 127.0.0.1 leases the job's station (station-1, on the first
// floor); the job is dropped before the process's client goes.
class LeasedStation
{
public:
  explicit LeasedStation(std::unique_ptr<PatrolCleaningCompositeTask> & job)
  : job_(job), server_(&manager)
  {
    velkaron_base_station_manager::BaseStationManagerClient::Settings settings;
    settings.channel.target = server_.Address();
    settings.channel.allow_insecure = true;
    settings.robot_id = "robot";
    settings.map_id = [] {return std::string(kFloor1);};
    velkaron_base_station_manager::BaseStationManagerClient::SetInstance(
      std::make_shared<velkaron_base_station_manager::BaseStationManagerClient>(settings));
    settings_.Set(&task_center::ParamManager::use_base_station_schedule, true);
  }

  ~LeasedStation()
  {
    job_.reset();
    velkaron_base_station_manager::BaseStationManagerClient::SetInstance(nullptr);
  }

  cloud_test::ScriptedStationManager manager;

private:
  velkaron_test::SettingChanges settings_;
  std::unique_ptr<PatrolCleaningCompositeTask> & job_;
  velkaron_test::LoopbackServer server_;
};

// Other work comes as a zone ends, before the job's station step: the job waits for it with no
// station held (no lease whose loss would cancel the waiting job), and says nothing of the
// step. The station is taken when the job is current again and takes the step up.
TEST_F(PatrolCompositeTest, AJobThatYieldsBeforeItsStationStepHoldsNoStationWhileItWaits)
{
  LeasedStation station(job_);
  MakeJob({CleanStep(kFloor1), TypedStep(task_center::SubTaskDescTypeStation),
      CleanStep(kFloor1, 4)});
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, sweeps_.size());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Preempt());
  EXPECT_EQ(nullptr, job_->bs_handle_);
  EXPECT_FALSE(velkaron_base_station_manager::BaseStationInUse());
  EXPECT_EQ(0, station.manager.allocs.load());
  EXPECT_EQ(0u, log.Count("station step 1 on the current map"));

  ASSERT_TRUE(Step());
  EXPECT_EQ(1, station.manager.allocs.load());
  EXPECT_EQ(1u, log.Count("station step 1 on the current map"));
  ASSERT_EQ(2u, sweeps_.size());
  EXPECT_EQ(sweeps_[1].task.get(), Sub());
  EXPECT_TRUE(rides_.empty());
  // The step passed, its station is given back.
  EXPECT_EQ(nullptr, job_->bs_handle_);
  EXPECT_TRUE(velkaron_test::WaitUntil([&station] {
      return station.manager.FreedIds() == std::vector<std::string>{"station-1"};
    }));
}

// The job passes its station step on this floor and goes on with a zone; other work comes as
// that zone ends. The passed step needs the station no more: the job waits with no station held,
// so that no lease of it can be lost (and the waiting job cancelled with it) meanwhile.
TEST_F(PatrolCompositeTest, AJobThatYieldsAfterItsStationStepHoldsNoStationWhileItWaits)
{
  LeasedStation station(job_);
  MakeJob({CleanStep(kFloor1), TypedStep(task_center::SubTaskDescTypeStation),
      CleanStep(kFloor1, 4), CleanStep(kFloor1, 5)});
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, sweeps_.size());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, log.Count("station step 1 on the current map"));
  ASSERT_EQ(2u, sweeps_.size());
  ASSERT_EQ(sweeps_[1].task.get(), Sub());
  sweeps_[1].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Preempt()) << "the job did not yield before its last zone";
  EXPECT_EQ(nullptr, job_->bs_handle_)
    << "the job keeps the station of a step it has passed while other work runs";
  // The lease client gives the lease back on its own thread.
  EXPECT_TRUE(velkaron_test::WaitUntil([] {
      return !velkaron_base_station_manager::BaseStationInUse();
    }));
}

// The station is on another floor: the job keeps its hold while it rides there, so that it
// reaches the station it rode for, and gives it back once the step is passed there.
TEST_F(PatrolCompositeTest, TheStationIsHeldForTheRideToItsFloorAndGoesOnceItIsPassed)
{
  LeasedStation station(job_);
  task_center::CurrentMapId.Set(kFloor2);
  MakeJob({TypedStep(task_center::SubTaskDescTypeStation), CleanStep(kFloor1, 4)});
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, rides_.size());
  EXPECT_EQ(kFloor1, rides_[0].to);
  ASSERT_NE(nullptr, job_->bs_handle_);
  EXPECT_EQ("station-1", job_->bs_handle_->Get().station_id);
  task_center::CurrentMapId.Set(kFloor1);
  rides_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, sweeps_.size());
  EXPECT_EQ(sweeps_[0].task.get(), Sub());
  EXPECT_EQ(1, station.manager.allocs.load());
  EXPECT_EQ(nullptr, job_->bs_handle_);
  EXPECT_TRUE(velkaron_test::WaitUntil([&station] {
      return station.manager.FreedIds() == std::vector<std::string>{"station-1"};
    }));
}

// The ride to the station's floor has arrived and other work comes before the job takes its
// station step up: the ride is over, so the job waits with no station held. The manager takes the
// station back meanwhile (its lease is lost): that is no reason to cancel a job that waits.
TEST_F(PatrolCompositeTest, AJobThatYieldsRightAfterTheRideToItsStationHoldsNoStationWhileItWaits)
{
  LeasedStation station(job_);
  // Short leases: renewed on every keep-alive tick, so a lost one is seen at once.
  station.manager.valid_for_sec = 60;
  task_center::CurrentMapId.Set(kFloor2);
  MakeJob({TypedStep(task_center::SubTaskDescTypeStation), CleanStep(kFloor1, 4)});
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, rides_.size());
  ASSERT_NE(nullptr, job_->bs_handle_);
  task_center::CurrentMapId.Set(kFloor1);
  rides_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Preempt()) << "the job did not yield between its ride and its station step";
  EXPECT_EQ(nullptr, job_->bs_handle_)
    << "the job keeps the station after its ride has ended, while other work runs";

  station.manager.keep_alive = false;
  // A lease no handle holds is given back by the client's own thread; a lease still held is lost
  // at its next renewal and its holders are asked to let go. Either way it ends up unused.
  ASSERT_TRUE(velkaron_test::WaitUntil([] {
      return !velkaron_base_station_manager::BaseStationInUse();
    }));
  TaskStatus status;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    status = job_->GetTaskStatus();
  }
  EXPECT_EQ(TaskStatus::TASK_NEXTSTAGE, status)
    << "the waiting job was cancelled for a station its finished ride no longer needed";
}

// As above, but the operator pauses the job instead, in the same gap (the ride over, the station
// step not taken up yet) or while the ride ends. The paused job needs the station no more than a
// job that yields: the manager taking the station back meanwhile is no reason to cancel it, and
// the resume finds its way on as after any pause.
class PausedAfterTheRideToItsStationTest : public PatrolCompositeTest,
  public ::testing::WithParamInterface<bool>
{
};

TEST_P(PausedAfterTheRideToItsStationTest, HoldsNoStationWhileItIsPaused)
{
  const bool pause_while_riding = GetParam();
  LeasedStation station(job_);
  station.manager.valid_for_sec = 60;
  task_center::CurrentMapId.Set(kFloor2);
  MakeJob({TypedStep(task_center::SubTaskDescTypeStation), CleanStep(kFloor1, 4)});
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, rides_.size());
  ASSERT_NE(nullptr, job_->bs_handle_);
  if (pause_while_riding) {
    rides_[0].task->Set(TaskStatus::TASK_RUNNING);
    // The ride takes the pause and ends before it completes: the job pauses before its next step.
    rides_[0].task->on_pause = [](ScriptedTask &) {return true;};
    ASSERT_TRUE(Pause());
    task_center::CurrentMapId.Set(kFloor1);
    rides_[0].task->Set(TaskStatus::TASK_OVER);
    ASSERT_TRUE(Step());
  } else {
    task_center::CurrentMapId.Set(kFloor1);
    rides_[0].task->Set(TaskStatus::TASK_OVER);
    ASSERT_TRUE(Pause());
  }
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(TaskStatus::TASK_PAUSE, job_->GetTaskStatus());
    ASSERT_EQ(nullptr, job_->sub_task_) << "the job started its next step while pausing";
    EXPECT_EQ(nullptr, job_->bs_handle_)
      << "the paused job keeps the station after its ride has ended";
  }

  station.manager.keep_alive = false;
  ASSERT_TRUE(velkaron_test::WaitUntil([] {
      return !velkaron_base_station_manager::BaseStationInUse();
    }));
  TaskStatus status;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    status = job_->GetTaskStatus();
  }
  EXPECT_EQ(TaskStatus::TASK_PAUSE, status)
    << "the paused job was cancelled for a station its finished ride no longer needed";
}

INSTANTIATE_TEST_SUITE_P(Gap, PausedAfterTheRideToItsStationTest, ::testing::Bool(),
  [](const ::testing::TestParamInfo<bool> & info) {
    return std::string(info.param ? "PauseTakenWhileRiding" : "PauseAfterTheRideEnded");
  });

// In map mode the station is read from the map: asking whether the job has a next stage, as
// other work comes between two zones, reads it without a word; the step taken up says it.
TEST_F(PatrolCompositeTest, AskingForANextStageInMapModeSaysNothingOfTheStation)
{
  cloud_test::WriteStationMap(kFloor1, "[0.0, 0.0, 0.0]",
    {cloud_test::Point(manage_task_map::bs, "B1", {10, 20})});
  MakeJob({CleanStep(kFloor1), TypedStep(task_center::SubTaskDescTypeStation),
      CleanStep(kFloor1, 4)});
  ASSERT_TRUE(Step());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Preempt());
  EXPECT_EQ(nullptr, job_->bs_handle_);
  EXPECT_EQ(0u, log.Count("find station(start) point"));
  ASSERT_TRUE(Step());
  EXPECT_EQ(1u, log.Count("find station(start) point"));
  ASSERT_EQ(2u, sweeps_.size());
}

// A zone's sweep is preempted and the preempting work leaves the robot on another floor; the
// ride back to the zone is preempted too. Both stay parked: the ride goes on where it stopped,
// and on the zone's floor the sweep goes on where it stopped rather than starting anew.
TEST_F(PatrolCompositeTest, PreemptedRideBackToAParkedSweepKeepsTheSweep)
{
  MakeJob({CleanStep(kFloor1)});
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, sweeps_.size());
  ASSERT_TRUE(Preempt());
  task_center::CurrentMapId.Set(kFloor2);
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, rides_.size());
  EXPECT_EQ(kFloor1, rides_[0].to);
  ASSERT_TRUE(Preempt());
  ASSERT_TRUE(Step());
  EXPECT_EQ(rides_[0].task.get(), Sub());
  EXPECT_EQ(1u, rides_.size());

  task_center::CurrentMapId.Set(kFloor1);
  rides_[0].task->Set(TaskStatus::TASK_OVER);
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Step());
  EXPECT_EQ(1u, log.Count("recover robed task"));
  EXPECT_EQ(1u, sweeps_.size()) << "the parked sweep was dropped and the zone started anew";
  EXPECT_EQ(sweeps_[0].task.get(), Sub());
}

// A job whose last zone has ended and whose remaining steps make no further stage (a rest at a
// waiting point, a station on this floor) has nothing left to wait for: it does not yield to
// other work between two steps, it ends as finished.
struct NothingLeftCase
{
  const char * name;
  task_center::SubTaskDescType last_step;
};

void PrintTo(const NothingLeftCase & c, std::ostream * os) {*os << c.name;}

class NothingLeftAfterTheZoneTest : public PatrolCompositeTest,
  public ::testing::WithParamInterface<NothingLeftCase> {};

TEST_P(NothingLeftAfterTheZoneTest, TheJobRefusesToYieldAndEndsFinished)
{
  cloud_test::WriteStationMap(kFloor1, "[0.0, 0.0, 0.0]",
    {cloud_test::Point(manage_task_map::bs, "B1", {10, 20})});
  MakeJob({CleanStep(kFloor1), TypedStep(GetParam().last_step)});
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, sweeps_.size());
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  // Other work comes as the zone ends: the job has no stage left to come back for.
  EXPECT_FALSE(Preempt());
  ASSERT_TRUE(Step());
  EXPECT_EQ(TaskStatus::TASK_OVER, job_->GetTaskStatus());
  EXPECT_EQ(1u, sweeps_.size());
}

INSTANTIATE_TEST_SUITE_P(
  Steps, NothingLeftAfterTheZoneTest,
  ::testing::Values(
    NothingLeftCase{"RestAtAWaitingPoint", task_center::SubTaskDescTypeWaitStationPointRest},
    NothingLeftCase{"StationOnThisFloor", task_center::SubTaskDescTypeStation}),
  [](const ::testing::TestParamInfo<NothingLeftCase> & info) {return info.param.name;});

// A ride that reached the zone's floor counts as reaching it: when other work takes the robot
// away between the ride and the zone, the ride taken to come back is a new first ride, and the
// job does not end in error for rides that all arrived.
TEST_F(PatrolCompositeTest, RidesThatArrivedBeforeAPreemptionDoNotEndTheJob)
{
  MakeJob({CleanStep(kFloor2)});
  velkaron_test::LogCapture log;
  for (int ride = 0; ride < task_center::kPatrolMaxChangeMapTimes; ++ride) {
    task_center::CurrentMapId.Set(kFloor1);
    ASSERT_TRUE(Step());
    ASSERT_EQ(static_cast<size_t>(ride + 1), rides_.size());
    task_center::CurrentMapId.Set(kFloor2);
    rides_.back().task->Set(TaskStatus::TASK_OVER);
    // Arrived; other work takes the robot back to the first floor before the zone starts.
    ASSERT_TRUE(Preempt());
  }
  task_center::CurrentMapId.Set(kFloor1);
  EXPECT_TRUE(Step());
  EXPECT_NE(TaskStatus::TASK_ERROR, job_->GetTaskStatus());
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500184, "));
  EXPECT_EQ(4u, rides_.size());
}

// The task-management service: records the uploads it receives.
class RecordingTaskManage : public task_manage::TaskManage::Service
{
public:
  grpc::Status TaskDataManage(
    grpc::ServerContext *, const task_manage::TaskDataManageReq * request,
    task_manage::TaskDataManageResp *) override
  {
    requests.Update([&](auto & all) {all.push_back(*request);});
    return grpc::Status::OK;
  }
  velkaron_test::Watched<std::vector<task_manage::TaskDataManageReq>> requests;
};

// A job id no earlier run in this process used: the process never queues a record equal to the
// last one it queued, so a run repeated in one process uploads a record of its own.
std::string FreshJobId()
{
  static std::atomic<int> runs{0};
  return "patrol-job-" + std::to_string(runs.fetch_add(1));
}

// The process's upload client, sending to `server` from the test's outbox of the task records (no
// earlier test left records in it).
// The process hands that client out until `step` ends.
void UploadTo(velkaron_test::SettingChanges & step, const velkaron_test::LoopbackServer & server,
  const std::shared_ptr<task_center::TaskRecordOutbox> & records)
{
  task_center::TaskUploadSettings settings = task_center::ProcessTaskUploadSettings();
  settings.address = server.Address();
  step.Put(task_center::g_task_upload_client, std::make_shared<task_center::TaskUploadClient>(
      settings, records));
}

// The record uploaded when the job goes: the job as requested, the points of its cleaning steps
// emptied (nothing is covered in a patrol), the station step untouched.
TEST_F(PatrolCompositeTest, RecordUploadedAtTheEndCarriesTheJobWithoutCleaningPaths)
{
  RecordingTaskManage service;
  velkaron_test::LoopbackServer server(&service);
  UploadTo(settings_, server, task_records_);
  job_id_ = FreshJobId();
  SubTaskDesc station = TypedStep(task_center::SubTaskDescTypeStation);
  station.set_uuid("station-step");
  MakeJob({CleanStep(kFloor1, 3), station, CleanStep(kFloor1, 4)});
  job_->queued_ = true;  // as the queue marks it
  ASSERT_TRUE(Step());
  job_.reset();
  ASSERT_TRUE(service.requests.WaitFor([](const auto & all) {return !all.empty();}));
  const auto upload = service.requests.Get().front();
  EXPECT_EQ(task_manage::CMD_UPLOAD_RECORD_DESC, upload.cmd());
  ASSERT_EQ(3, upload.taskdesc().sub_task_size());
  EXPECT_EQ(job_id_, upload.taskdesc().id());
  EXPECT_EQ(0, upload.taskdesc().sub_task(0).action_zone().action_data().action_pts_size());
  EXPECT_EQ(0, upload.taskdesc().sub_task(2).action_zone().action_data().action_pts_size());
  EXPECT_EQ("zone-floor1-4", upload.taskdesc().sub_task(2).uuid());
  EXPECT_EQ("station-step", upload.taskdesc().sub_task(1).uuid());
  task_center::g_task_upload_client.Get()->Shutdown();
}

// A job refused at request time (by its own path check or by the queue) was never queued: it
// leaves no record. The queued job after it is the only one uploaded.
TEST_F(PatrolCompositeTest, JobNeverQueuedLeavesNoRecord)
{
  RecordingTaskManage service;
  velkaron_test::LoopbackServer server(&service);
  UploadTo(settings_, server, task_records_);
  TaskDesc refused;
  refused.set_id("job-refused");
  *refused.add_sub_task() = CleanStep(kFloor1, 3);
  std::make_unique<PatrolCleaningCompositeTask>(1000, 2001, refused).reset();
  job_id_ = FreshJobId();
  MakeJob({CleanStep(kFloor1, 3)});
  job_->queued_ = true;
  job_.reset();
  ASSERT_TRUE(service.requests.WaitFor([this](const auto & all) {
      return std::any_of(all.begin(), all.end(), [this](const auto & r) {
        return r.taskdesc().id() == job_id_;
      });
    }));
  for (const auto & upload : service.requests.Get()) {
    EXPECT_NE("job-refused", upload.taskdesc().id());
  }
  task_center::g_task_upload_client.Get()->Shutdown();
}

// Without makers of its own the job rides the elevator; to a map the robot does not hold, or
// with no current map, it cannot.
TEST_F(PatrolCompositeTest, BuiltInMapChangeIsAnElevatorRide)
{
  TaskDesc desc;
  *desc.add_sub_task() = CleanStep(kFloor2);
  map_files_test::WriteHeldMap(kFloor2);
  job_ = std::make_unique<PatrolCleaningCompositeTask>(1000, 2001, desc);
  ASSERT_TRUE(Step());
  EXPECT_NE(nullptr, dynamic_cast<task_center::TakeElevatorTask *>(Sub()));
  job_.reset();

  std::filesystem::remove(map_files_test::MapDir() + "/" + kFloor2 + "/map.pbstream");
  job_ = std::make_unique<PatrolCleaningCompositeTask>(1000, 2001, desc);
  {
    velkaron_test::LogCapture log;
    EXPECT_FALSE(Step());
    EXPECT_EQ(TaskStatus::TASK_ERROR, job_->GetTaskStatus());
    EXPECT_EQ(1u, log.Count("ErrorCode: 100500176, step lies on map 'floor2', which is no map"));
  }
  job_.reset();

  task_center::CurrentMapId.Set("");
  job_ = std::make_unique<PatrolCleaningCompositeTask>(1000, 2001, desc);
  velkaron_test::LogCapture log;
  EXPECT_FALSE(Step());
  EXPECT_EQ(TaskStatus::TASK_ERROR, job_->GetTaskStatus());
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500176, "));
}

TEST_F(PatrolCompositeTest, SinglePointNavStatusFollowsTheZoneSweepOnly)
{
  MakeJob({CleanStep(kFloor1), CleanStep(kFloor2)});
  bool single_point = false;
  EXPECT_FALSE(job_->GetSinglePointNavStatus(&single_point));  // nothing runs yet
  ASSERT_TRUE(Step());
  ASSERT_TRUE(job_->GetSinglePointNavStatus(&single_point));
  EXPECT_TRUE(single_point);
  sweeps_[0].task->single_point = false;
  ASSERT_TRUE(job_->GetSinglePointNavStatus(&single_point));
  EXPECT_FALSE(single_point);
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  ASSERT_TRUE(Step());
  ASSERT_EQ(1u, rides_.size());
  // Riding to the next zone: no waste handling.
  EXPECT_FALSE(job_->GetSinglePointNavStatus(&single_point));
}

TEST_F(PatrolCompositeTest, FsmSubStatusFollowsTheJobTypeWhileAZoneIsSwept)
{
  MakeJob({CleanStep(kFloor1)}, 2);
  velkaron_protocol::msg::TaskCenterFsmStatus status;
  job_->FillFsmStatus(status);
  EXPECT_EQ(task_center::FSM_SUB_STATUS_IGNORE, status.sub_status);
  ASSERT_TRUE(Step());
  job_->FillFsmStatus(status);
  EXPECT_EQ(task_center::FSM_SUB_STATUS_CRUISE, status.sub_status);
  sweeps_[0].task->Set(TaskStatus::TASK_CANCELING);
  job_->FillFsmStatus(status);
  EXPECT_EQ(task_center::FSM_SUB_STATUS_PROCESSING, status.sub_status);
  velkaron_protocol::msg::TaskAndMapId ids;
  EXPECT_TRUE(job_->FillTaskAndMapId(ids));
  EXPECT_EQ("patrol-job", ids.task_id);
  EXPECT_EQ(kFloor1, ids.map_id);
  EXPECT_EQ("zone-floor1-2", ids.sub_task_id);
}

// A zone's sweep asked to pause while it takes up water before its first point ends the water
// uptake instead: the pause is answered success, and once the water uptake is off the zone is
// over. The pause was accepted, so the job pauses there instead of starting its next zone; the
// operator's resume starts it. From then on the job runs as any other: the operator's next pause
// pauses it, and work that goes before it takes the robot.
class PauseThatEndsTheZoneTest : public PatrolCompositeTest
{
protected:
  void SetUp() override
  {
    PatrolCompositeTest::SetUp();
    // The test runs every cycle itself.
    StopScheduler();
  }

  // The job queued and running its first zone, the operator's pause accepted, that zone over.
  void PauseWhileTheFirstZoneEnds()
  {
    MakeJob({CleanStep(kFloor1), CleanStep(kFloor1, 3), CleanStep(kFloor1, 4)});
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->sleep_flag_ = false;
      job_raw_ = job_.release();  // the queue owns it now
      center_->EnqueueUnlock(job_raw_);
    }
    for (int cycle = 0; cycle < 5 && sweeps_.empty(); ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    ASSERT_EQ(Current(), job_raw_);
    ASSERT_EQ(1u, sweeps_.size());
    sweeps_[0].task->Set(TaskStatus::TASK_RUNNING);
    // As the sweep's pause before its first point with water uptake on: the water uptake is
    // closed, and the sweep ends once it is off.
    sweeps_[0].task->on_pause = [](ScriptedTask & sweep) {
        sweep.Set(TaskStatus::TASK_CANCELING);
        return true;
      };
    const auto pause = Call(7, 504);
    ASSERT_EQ(pause.code, 0) << pause.message;
    ASSERT_EQ(1, sweeps_[0].task->pause_calls.load());
    sweeps_[0].task->Set(TaskStatus::TASK_OVER);
    for (int cycle = 0; cycle < 5 && job_raw_->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
      sweeps_.size() < 2; ++cycle)
    {
      center_->task_scheduler_.RunCycle();
    }
  }

  // As above, then the operator's resume: the job runs its second zone.
  void ResumeIntoTheSecondZone()
  {
    ASSERT_NO_FATAL_FAILURE(PauseWhileTheFirstZoneEnds());
    ASSERT_EQ(job_raw_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
    const auto resume = Call(7, 505);
    ASSERT_EQ(resume.code, 0) << resume.message;
    for (int cycle = 0; cycle < 5 && sweeps_.size() < 2; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    ASSERT_EQ(2u, sweeps_.size()) << "the resume did not start the next zone";
    sweeps_[1].task->Set(TaskStatus::TASK_RUNNING);
    center_->task_scheduler_.RunCycle();
    ASSERT_EQ(Current(), job_raw_);
    ASSERT_NE(job_raw_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  }

  PatrolCleaningCompositeTask * job_raw_ = nullptr;
};

TEST_F(PauseThatEndsTheZoneTest, TheAcceptedPausePausesTheJobBeforeItsNextZone)
{
  ASSERT_NO_FATAL_FAILURE(PauseWhileTheFirstZoneEnds());
  EXPECT_EQ(1u, sweeps_.size()) << "the job drives on into its next zone after its pause";
  EXPECT_EQ(job_raw_->GetTaskStatus(), TaskStatus::TASK_PAUSE)
    << "the pause was answered success and never completed";
  EXPECT_EQ(Current(), job_raw_);
}

TEST_F(PauseThatEndsTheZoneTest, TheOperatorsNextPausePausesTheJob)
{
  ASSERT_NO_FATAL_FAILURE(ResumeIntoTheSecondZone());
  const auto pause = Call(7, 504);
  EXPECT_EQ(pause.code, 0) << pause.message;
  EXPECT_EQ(1, sweeps_[1].task->pause_calls.load())
    << "the pause was answered \"" << pause.message << "\" and the zone was never asked to pause";
  EXPECT_EQ(job_raw_->GetTaskStatus(), TaskStatus::TASK_PAUSE)
    << "the pause was answered \"" << pause.message << "\" and the job drives on";
}

TEST_F(PauseThatEndsTheZoneTest, ANavigationQueuedAfterwardsTakesTheRobot)
{
  ASSERT_NO_FATAL_FAILURE(ResumeIntoTheSecondZone());
  auto * navigation = new ScriptedTask(2, task_center::TaskPriority::NAVIGATION, "navigation",
    task_center::TaskKind::NAVIGATION);
  navigation->Set(TaskStatus::TASK_RUNNING);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->EnqueueUnlock(navigation);  // the queue owns it now
  }
  for (int cycle = 0; cycle < 5 && Current() != navigation; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(Current(), navigation)
    << "the resumed job, with no pause under way, is never preempted";
}

// Paused before its next zone, the job is gone at once on a cancel or a cancel-all: no zone of
// it starts afterwards, whatever resume follows.
class CancelPausedBetweenZonesTest : public PauseThatEndsTheZoneTest,
  public ::testing::WithParamInterface<int32_t>
{
};

TEST_P(CancelPausedBetweenZonesTest, TheJobEndsAndNoZoneStarts)
{
  ASSERT_NO_FATAL_FAILURE(PauseWhileTheFirstZoneEnds());
  ASSERT_EQ(job_raw_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  const auto cancel = Call(7, GetParam());
  EXPECT_EQ(cancel.code, 0) << cancel.message;
  for (int cycle = 0; cycle < 5 && Current() != nullptr; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(Current(), nullptr) << "the cancelled job stays current";
  EXPECT_EQ(QueueSize(), 0u) << "the cancelled job stays queued";
  Call(7, 505);
  for (int cycle = 0; cycle < 3; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(1u, sweeps_.size()) << "a zone of the cancelled job started";
}

INSTANTIATE_TEST_SUITE_P(CancelAndCancelAll, CancelPausedBetweenZonesTest,
  ::testing::Values(503, 506));

// The last zone ends while the pause is under way: the job pauses with nothing left to do, and
// the operator's resume ends it, so work queued behind it runs.
TEST_F(PauseThatEndsTheZoneTest, TheLastZoneEndingWhilePausingEndsTheJobOnTheResume)
{
  MakeJob({CleanStep(kFloor1)});
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
    job_raw_ = job_.release();  // the queue owns it now
    center_->EnqueueUnlock(job_raw_);
  }
  for (int cycle = 0; cycle < 5 && sweeps_.empty(); ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_EQ(1u, sweeps_.size());
  sweeps_[0].task->Set(TaskStatus::TASK_RUNNING);
  sweeps_[0].task->on_pause = [](ScriptedTask & sweep) {
      sweep.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  ASSERT_EQ(Call(7, 504).code, 0);
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  for (int cycle = 0; cycle < 5 && job_raw_->GetTaskStatus() != TaskStatus::TASK_PAUSE; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_EQ(job_raw_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  auto * navigation = new ScriptedTask(2, task_center::TaskPriority::NAVIGATION, "navigation",
    task_center::TaskKind::NAVIGATION);
  navigation->Set(TaskStatus::TASK_RUNNING);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->EnqueueUnlock(navigation);  // the queue owns it now
  }
  center_->task_scheduler_.RunCycle();
  EXPECT_EQ(Current(), job_raw_) << "work took the robot the operator keeps paused";
  ASSERT_EQ(Call(7, 505).code, 0);
  for (int cycle = 0; cycle < 6 && Current() != navigation; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(Current(), navigation) << "the resumed job, with nothing left, keeps the robot";
  EXPECT_EQ(1u, sweeps_.size());
}

// The exception center pauses and resumes while the zone ends under the operator's pause: the
// job stays paused before its next zone until the operator's resume, and then drives.
TEST_F(PauseThatEndsTheZoneTest, TheCentersResumeBeforeTheZoneEndsKeepsTheOperatorsPause)
{
  MakeJob({CleanStep(kFloor1), CleanStep(kFloor1, 3)});
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
    job_raw_ = job_.release();  // the queue owns it now
    center_->EnqueueUnlock(job_raw_);
  }
  for (int cycle = 0; cycle < 5 && sweeps_.empty(); ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_EQ(1u, sweeps_.size());
  sweeps_[0].task->Set(TaskStatus::TASK_RUNNING);
  sweeps_[0].task->on_pause = [](ScriptedTask & sweep) {
      sweep.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  const velkaron_test::Bytes center =
    velkaron_test::FromString(common_util::kExceptionCenterRequester);
  velkaron_test::ScopedFakeRobotState robot;
  ASSERT_EQ(Call(7, 504).code, 0);
  // While the sweep winds down for the operator's pause the job can be neither paused nor
  // resumed: both are refused, and the center's pause is carried to the work that runs next.
  EXPECT_EQ(Call(7, 504, center).code, task_center::kDoTaskFailed);
  EXPECT_EQ(Call(7, 505, center).code, task_center::kDoTaskFailed);
  sweeps_[0].task->Set(TaskStatus::TASK_OVER);
  for (int cycle = 0; cycle < 5; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(1u, sweeps_.size()) << "the center's resume started the next zone";
  EXPECT_EQ(job_raw_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  ASSERT_EQ(Call(7, 505).code, 0);
  for (int cycle = 0; cycle < 5 && sweeps_.size() < 2; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(2u, sweeps_.size()) << "the operator's resume did not start the next zone";
  EXPECT_DOUBLE_EQ(robot->effective_speed.load(), 1.0)
    << "the center's pause, resumed since, stops the zone the operator resumed";
}

}  // namespace
}  // namespace patrol_tasks_test
