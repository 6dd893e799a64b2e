// When the robot may move again after an exception report stopped it: the requests that start a
// task or resume one, across the robot's states, with the reply and the speed the robot runs at.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <velkaron_protocol/action/planner.hpp>

#include "cloud/station_map_writer.h"
#include "robot/task_center.pb.h"
#include "support/ros/scripted_action_server.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/map_id_holder.h"

namespace task_handler_test
{
// Fixtures and scripted tasks of the test kit.
using namespace velkaron_test;  // NOLINT
namespace move_again
{
namespace
{

using Planner = velkaron_protocol::action::Planner;
using PlannerServer = ScriptedActionServer<Planner>;

// A map of this suite only; every other test of the suite runs without a current map.
constexpr char kMap[] = "move_again_floor";

// What holds the robot, besides the exception report's stop that every case starts from.
enum class Hold {kNothing, kEmergencyStop, kBumper};
// The task center's work when the request comes.
enum class Work {kIdle, kJobRuns, kJobPaused};

struct MoveAgainCase
{
  const char * name;
  Work work;
  Hold hold;
  int32_t model;
  int32_t cmd;
  Bytes payload;
  int32_t code;
  std::string message;
  // Whether the requested task is the running one after the request.
  bool takes_over;
  // The speed factor the robot runs at afterwards: 0 stopped, 1 moving.
  double speed;
};

std::ostream & operator<<(std::ostream & out, const MoveAgainCase & c)
{
  return out << c.name;
}

Bytes NavigationTarget()
{
  task_center::PoseRequest target;
  target.set_map_id(7);
  target.set_map_id_str(kMap);
  target.add_dims(3.0);
  target.add_dims(4.0);
  return ToBytes(target);
}

Bytes EmptyJob(const std::string & id)
{
  task_center::TaskDesc job;
  job.set_id(id);
  return ToBytes(job);
}

const char kSuccess[] = "success!";

const std::vector<MoveAgainCase> kCases = {
  // The operator's resume lifts the stop of the task it resumes, by either request.
  {"ResumeOfAPausedJob", Work::kJobPaused, Hold::kNothing, 7, 505, {}, 0, kSuccess, false, 1.0},
  {"ResumeOfARunningJob", Work::kJobRuns, Hold::kNothing, 7, 505, {}, 0, kSuccess, false, 1.0},
  {"ToggleResumesAPausedJob", Work::kJobPaused, Hold::kNothing, 200, 5, {}, 0, kSuccess, false,
    1.0},
  // Never while the emergency stop or the bumper holds.
  {"ResumeWhileEmergencyStop", Work::kJobPaused, Hold::kEmergencyStop, 7, 505, {}, 10009, "fail!",
    false, 0.0},
  {"ResumeWhileBumper", Work::kJobPaused, Hold::kBumper, 7, 505, {}, 10009, "fail!", false, 0.0},
  {"ToggleWhileEmergencyStop", Work::kJobPaused, Hold::kEmergencyStop, 200, 5, {}, 10009, "fail!",
    false, 0.0},
  {"ToggleWhileBumper", Work::kJobPaused, Hold::kBumper, 200, 5, {}, 10009, "fail!", false, 0.0},
  // A task the operator starts moves the robot once it runs.
  {"NavigationOnAnIdleRobot", Work::kIdle, Hold::kNothing, 2, 1, NavigationTarget(), 0, kSuccess,
    true, 1.0},
  {"NavigationBeforeTheStoppedJob", Work::kJobRuns, Hold::kNothing, 2, 1, NavigationTarget(), 0,
    kSuccess, true, 1.0},
  {"NavigationWhileEmergencyStop", Work::kIdle, Hold::kEmergencyStop, 2, 1, NavigationTarget(), 0,
    kSuccess, true, 0.0},
  {"NavigationWhileBumper", Work::kIdle, Hold::kBumper, 2, 1, NavigationTarget(), 0, kSuccess,
    true, 0.0},
  {"OneClickReturn", Work::kJobRuns, Hold::kNothing, 2, 103, {}, 0, kSuccess, true, 1.0},
  {"ExceptionDocking", Work::kJobRuns, Hold::kNothing, 10, 105, {}, 0, kSuccess, true, 1.0},
  // A job merely queued behind the stopped job starts nothing: the stop stays.
  {"JobQueuedBehindTheStoppedJob", Work::kJobRuns, Hold::kNothing, 4, 2001, EmptyJob("job-2"), 0,
    kSuccess, false, 0.0},
  {"PatrolQueuedBehindTheStoppedJob", Work::kJobRuns, Hold::kNothing, 1000, 2001,
    EmptyJob("patrol-2"), 0, kSuccess, false, 0.0},
  // The robot monitor's own supply visit is no operator's act: the stop stays.
  {"RobotTriggeredSupply", Work::kJobRuns, Hold::kNothing, 10, 103, {}, 0, kSuccess, true, 0.0},
};

class MoveAgainTest : public DoTaskTest, public ::testing::WithParamInterface<MoveAgainCase>
{
protected:
  void SetUp() override
  {
    DoTaskTest::SetUp();
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    planner_ = std::make_unique<PlannerServer>(node_, "planner", script);
    saved_map_ = task_center::CurrentMapId.Get();
    task_center::CurrentMapId.Set(kMap);
    // One station point: the station of a supply visit and the docking point of a docking.
    cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]",
      {cloud_test::Point(manage_task_map::bs, "B1", {10, 20}, {10, 30})});
  }

  void TearDown() override
  {
    planner_->ReleaseResponses();
    DoTaskTest::TearDown();
    planner_.reset();
    task_center::CurrentMapId.Set(saved_map_);
    std::error_code ignored;
    std::filesystem::remove(map_files_test::MapDir() + "/zone/" + kMap, ignored);
  }

  std::string saved_map_;

  // The job that runs (or is paused) when the request comes.
  ControlTask * job_ = nullptr;
  ScopedFakeRobotState robot_;
  std::unique_ptr<PlannerServer> planner_;
};

TEST_P(MoveAgainTest, AnswersAndMovesOnlyWhenItMay)
{
  const MoveAgainCase & c = GetParam();
  if (c.work != Work::kIdle) {
    job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
    if (c.work == Work::kJobPaused) {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      ASSERT_TRUE(center_->PauseTaskUnlock());
    }
  }
  ReportException();
  ASSERT_TRUE(WaitUntil([this] {return robot_->effective_speed.load() == 0.0;}));
  robot_->emergency_stop.store(c.hold == Hold::kEmergencyStop);
  robot_->bumper.store(c.hold == Hold::kBumper);

  const DoTaskSrv::Response response = Call(c.model, c.cmd, c.payload);
  EXPECT_EQ(response.code, c.code);
  EXPECT_EQ(response.message, c.message);
  {
    // One scheduler cycle: a queued task that goes first becomes the running one.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }
  center_->task_scheduler_.RunCycle();
  task_center::TaskInterface * const current = Current();
  if (c.takes_over) {
    ASSERT_NE(current, nullptr);
    EXPECT_NE(current, job_);
    EXPECT_EQ(current->model_, c.model);
  } else if (job_ != nullptr) {
    EXPECT_EQ(current, job_);
  }
  EXPECT_EQ(robot_->effective_speed.load(), c.speed);
  if (c.code == 10009) {
    EXPECT_TRUE(Published(100500058));
  }
}

INSTANTIATE_TEST_SUITE_P(RequestsAfterAnExceptionStop, MoveAgainTest, ::testing::ValuesIn(kCases),
  [](const ::testing::TestParamInfo<MoveAgainCase> & info) {return std::string(info.param.name);});

}  // namespace
}  // namespace move_again
}  // namespace task_handler_test
