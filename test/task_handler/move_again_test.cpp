// When the robot may move again after an exception report stopped it: the requests that start a
// task or resume one, across the robot's states, with the reply and the speed the robot runs at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <velkaron_protocol/action/planner.hpp>

#include "cloud/scripted_lease_services.h"
#include "cloud/station_map_writer.h"
#include "cloud/temporary_docking_point.h"
#include "common_util/time_order.h"
#include "robot/task_center.pb.h"
#include "support/ros/scripted_action_server.h"
#include "support/grpc/call_gate.h"
#include "support/grpc/loopback_server.h"
#include "support/ros/wait.h"
#include "support/task_center/do_task_fixture.h"
#include "support/task_center/fake_robot_state.h"
#include "support/task_center/scripted_task.h"
#include "task_center/map_id_holder.h"
#include "task_center/neighbour_links.h"
#include "task_center/task/composite_steps.h"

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
  // With no task as well: the refused resume raises its error and must not answer success.
  {"ResumeWithNoTaskWhileEmergencyStop", Work::kIdle, Hold::kEmergencyStop, 7, 505, {}, 10009,
    "fail!", false, 0.0},
  {"ResumeWithNoTaskWhileBumper", Work::kIdle, Hold::kBumper, 7, 505, {}, 10009, "fail!", false,
    0.0},
  // The exception handling center's resume lifts only its own pause: with none to lift there is
  // nothing to refuse, and a refusal keeps its recovery from freeing the wheels it locked.
  {"CenterResumeWithNoTaskWhileEmergencyStop", Work::kIdle, Hold::kEmergencyStop, 7, 505,
    FromString(common_util::kExceptionCenterRequester), 0, kSuccess, false, 0.0},
  {"CenterResumeWithNoTaskWhileBumper", Work::kIdle, Hold::kBumper, 7, 505,
    FromString(common_util::kExceptionCenterRequester), 0, kSuccess, false, 0.0},
  {"CenterResumeOfTheOperatorsPauseWhileBumper", Work::kJobPaused, Hold::kBumper, 7, 505,
    FromString(common_util::kExceptionCenterRequester), 0, kSuccess, false, 0.0},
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
  // The robot monitor's own supply visit is no operator's act: the stop stays.
  {"RobotTriggeredSupply", Work::kJobRuns, Hold::kNothing, 10, 103, {}, 0, kSuccess, true, 0.0},
  // Nor is the exception handling center's docking: it lifts only the center's own pause, and
  // the module's stop stays.
  {"ExceptionDocking", Work::kJobRuns, Hold::kNothing, 10, 105, {}, 0, kSuccess, true, 0.0},
};

// A task center with a planner that holds its goals and a map with one station point.
class MoveAgainFixture : public DoTaskTest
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

  // An exception report, once the task center has acted on it: the robot may already stand.
  void Stop()
  {
    const size_t asked = robot_->Speeds().size();
    ReportException();
    ASSERT_TRUE(WaitUntil([&] {return robot_->Speeds().size() > asked;}));
  }

  // Lets the scheduler's next cycle run the queue instead of sleeping through it.
  void Wake()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = false;
  }

  // Deletes every queued task, the job too, while what they hold is still there.
  void DeleteEveryTask()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    for (auto * task : center_->task_queue_) {
      delete task;
    }
    center_->task_queue_.clear();
    center_->current_task_ = nullptr;
    job_ = nullptr;
  }

  std::string saved_map_;

  // The job that runs (or is paused) when the request comes.
  ControlTask * job_ = nullptr;
  ScopedFakeRobotState robot_;
  std::unique_ptr<PlannerServer> planner_;
};

class MoveAgainTest : public MoveAgainFixture,
  public ::testing::WithParamInterface<MoveAgainCase> {};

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
  // One scheduler cycle: a queued task that goes first becomes the running one.
  Wake();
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

// The operator pauses a job whose pause takes a while (its actuators close first); the exception
// handling center asks for its pause meanwhile and, once its error is over, resumes. The pause
// the operator asked for still stands: the center's resume lifts only its own.
TEST_F(MoveAgainFixture, CenterResumeKeepsTheOperatorsPauseAskedWhileItWasUnderWay)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  job_->pause_at_once = false;
  const Bytes center = FromString(common_util::kExceptionCenterRequester);
  ASSERT_EQ(Call(7, 504).code, 0);
  ASSERT_EQ(Call(7, 504, center).code, 0);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job_->SetTaskStatus(TaskStatus::TASK_PAUSE);
  }
  const DoTaskSrv::Response response = Call(7, 505, center);
  EXPECT_EQ(response.code, 0) << response.message;
  EXPECT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE)
    << "the center's resume lifted the operator's pause";
  EXPECT_EQ(job_->recover_calls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(RequestsAfterAnExceptionStop, MoveAgainTest, ::testing::ValuesIn(kCases),
  [](const ::testing::TestParamInfo<MoveAgainCase> & info) {return std::string(info.param.name);});

// ---- Order in time: a stop, a grant, a resume and a cancel-all each have their place, and only
// what came before a grant or a resume is lifted by it.

enum class Event
{
  kQueueJob,      // the operator's cleaning job, queued behind the work
  kQueuePatrol,   // the operator's patrol job, queued behind the work
  kQueueNavigation,  // the operator's navigation, which goes before the work
  kStop,          // a module's exception report
  kCycle,         // one scheduler cycle: the queued job still waits
  kJobEnds,       // the running job ends; cycles until the next task runs
  kJobCancelled,  // the running job's cancel completes; cycles until the next task runs
  kWakeUp,        // the robot monitor's automatic 200/702; cycles until a task runs
  kPause,         // the operator's 7/504
  kResume,        // the operator's 7/505
  kToggle,        // the operator's 200/5
  kCenterPause,   // the exception handling center's 7/504
  kCenterResume,  // the exception handling center's 7/505 (its recovery)
  kCancelAll,     // 7/506
  kCancel,        // the operator's 7/503 of the running job
  kJobEndsOnly,   // the running job ends; one cycle takes it out, the next task not yet in
  kStartNext,     // cycles until a task other than the job runs
  kCenterPauseAnyAnswer,  // the exception handling center's 7/504, whatever the answer
  kPauseCompletes,  // the running job's pause under way ends, and the next cycle runs
  kJobRefusesPauses,  // from here the running job refuses every pause (a stage that cannot pause)
};

enum class Start {kJobRuns, kJobCancelPending, kJobCancelRefused, kJobPausesSlowly, kAsleep};
enum class Runs {kTheJob, kTheQueuedJob};

struct OrderCase
{
  const char * name;
  Start start;
  std::vector<Event> events;
  // What runs afterwards, whether it is paused, and the speed factor the robot then runs at
  // (for a queued job: at the moment it starts).
  Runs runs;
  bool paused;
  double speed;
};

std::ostream & operator<<(std::ostream & out, const OrderCase & c)
{
  return out << c.name;
}

using E = Event;

const std::vector<OrderCase> kOrderCases = {
  // A job queued before the stop was granted before it: starting later lifts nothing.
  {"QueuedJobThenStopThenTheRunningJobEnds", Start::kJobRuns,
    {E::kQueueJob, E::kStop, E::kJobEnds}, Runs::kTheQueuedJob, false, 0.0},
  {"StopThenQueuedJobThenTheRunningJobEnds", Start::kJobRuns,
    {E::kStop, E::kQueueJob, E::kCycle, E::kJobEnds}, Runs::kTheQueuedJob, false, 1.0},
  {"QueuedPatrolThenStopThenTheRunningJobEnds", Start::kJobRuns,
    {E::kQueuePatrol, E::kStop, E::kJobEnds}, Runs::kTheQueuedJob, false, 0.0},
  {"StopThenQueuedPatrolThenTheRunningJobEnds", Start::kJobRuns,
    {E::kStop, E::kQueuePatrol, E::kCycle, E::kJobEnds}, Runs::kTheQueuedJob, false, 1.0},
  {"QueuedAsleepThenStopThenWakeUp", Start::kAsleep, {E::kQueueJob, E::kStop, E::kWakeUp},
    Runs::kTheQueuedJob, false, 0.0},
  {"StopThenQueuedAsleepThenWakeUp", Start::kAsleep, {E::kStop, E::kQueueJob, E::kWakeUp},
    Runs::kTheQueuedJob, false, 1.0},
  // The operator's resume while no task runs comes after the stop: the job granted before the
  // stop starts with the stop lifted by that resume.
  {"QueuedAsleepThenStopThenResumeThenWakeUp", Start::kAsleep,
    {E::kQueueJob, E::kStop, E::kResume, E::kWakeUp}, Runs::kTheQueuedJob, false, 1.0},
  // The operator's resume, by either request, lifts what came before it.
  {"ResumeThenStop", Start::kJobRuns, {E::kPause, E::kResume, E::kStop}, Runs::kTheJob, false,
    0.0},
  {"StopThenResume", Start::kJobRuns, {E::kPause, E::kStop, E::kResume}, Runs::kTheJob, false,
    1.0},
  {"ToggleResumeThenStop", Start::kJobRuns, {E::kToggle, E::kToggle, E::kStop}, Runs::kTheJob,
    false, 0.0},
  {"StopThenToggleResume", Start::kJobRuns, {E::kToggle, E::kStop, E::kToggle}, Runs::kTheJob,
    false, 1.0},
  {"CenterPauseThenStopThenOperatorResume", Start::kJobRuns,
    {E::kCenterPause, E::kStop, E::kResume}, Runs::kTheJob, false, 1.0},
  // The exception handling center's recovery lifts its own pause and nothing else.
  {"StopThenCenterPauseThenCenterResume", Start::kJobRuns,
    {E::kStop, E::kCenterPause, E::kCenterResume}, Runs::kTheJob, false, 0.0},
  {"CenterPauseThenStopThenCenterResume", Start::kJobRuns,
    {E::kCenterPause, E::kStop, E::kCenterResume}, Runs::kTheJob, false, 0.0},
  {"StopThenCenterResumeOfNoPause", Start::kJobRuns, {E::kStop, E::kCenterResume},
    Runs::kTheJob, false, 0.0},
  {"OperatorPauseThenCenterPauseThenCenterResume", Start::kJobRuns,
    {E::kPause, E::kCenterPause, E::kCenterResume}, Runs::kTheJob, true, 1.0},
  {"OperatorPauseThenCenterResume", Start::kJobRuns, {E::kPause, E::kCenterResume},
    Runs::kTheJob, true, 1.0},
  // The operator's resume lifted the center's pause; the center's own resume after it leaves a
  // later stop standing.
  {"CenterPauseThenOperatorResumeThenStopThenCenterResume", Start::kJobRuns,
    {E::kCenterPause, E::kResume, E::kStop, E::kCenterResume}, Runs::kTheJob, false, 0.0},
  // The operator's resume came while the center's pause was under way and so lifted nothing of
  // the task: the center's own resume is what lifts the pause standing afterwards.
  {"CenterPauseUnderWayThenOperatorResumeThenCenterResume", Start::kJobPausesSlowly,
    {E::kCenterPause, E::kResume, E::kPauseCompletes, E::kCenterResume}, Runs::kTheJob, false,
    1.0},
  // The center's own resume came while its pause was still under way and so lifted nothing of
  // the task: the pause that completes afterwards has no owner left to lift it, the center
  // having let go of it when its resume was answered.
  {"CenterPauseUnderWayThenCenterResumeThenPauseCompletes", Start::kJobPausesSlowly,
    {E::kCenterPause, E::kCenterResume, E::kPauseCompletes}, Runs::kTheJob, false, 1.0},
  // The same after the operator's resume: the center's step that follows it may also come while
  // the pause is still under way.
  {"CenterPauseUnderWayThenOperatorResumeThenCenterResumeThenPauseCompletes",
    Start::kJobPausesSlowly,
    {E::kCenterPause, E::kResume, E::kCenterResume, E::kPauseCompletes}, Runs::kTheJob, false,
    1.0},
  // The operator's resume came while the operator's own pause was under way and was answered
  // success: the pause that completes afterwards must not leave the task paused.
  {"PauseUnderWayThenResumeThenPauseCompletes", Start::kJobPausesSlowly,
    {E::kPause, E::kResume, E::kPauseCompletes}, Runs::kTheJob, false, 1.0},
  // The center's recovery lifts its refused pause as it lifts a granted one: whether that pause
  // is carried to the next task already or not yet.
  {"QueuedThenCenterPauseRefusedByTheJobThenCenterResumeThenItEnds", Start::kJobRuns,
    {E::kQueueJob, E::kJobRefusesPauses, E::kCenterPauseAnyAnswer, E::kCenterResume,
      E::kJobEnds}, Runs::kTheQueuedJob, false, 1.0},
  {"QueuedThenCenterPauseRefusedByTheJobThenItEndsThenCenterResume", Start::kJobRuns,
    {E::kQueueJob, E::kJobRefusesPauses, E::kCenterPauseAnyAnswer, E::kJobEnds,
      E::kCenterResume}, Runs::kTheQueuedJob, false, 1.0},
  // A cancel-all takes what was queued before it; a job asked for after it runs afterwards.
  {"CancelAllThenQueuedJob", Start::kJobCancelPending,
    {E::kCancelAll, E::kQueueJob, E::kJobCancelled}, Runs::kTheQueuedJob, false, 1.0},
  {"CancelAllThenQueuedJobThenStop", Start::kJobCancelPending,
    {E::kCancelAll, E::kQueueJob, E::kStop, E::kJobCancelled}, Runs::kTheQueuedJob, false, 0.0},
  {"StopThenCancelAllThenQueuedJob", Start::kJobCancelPending,
    {E::kStop, E::kCancelAll, E::kQueueJob, E::kJobCancelled}, Runs::kTheQueuedJob, false, 1.0},
  // A request the cancel-all took never runs, and so never lifts a stop, even while the running
  // job refuses its cancel.
  {"StopThenQueuedNavigationThenCancelAllRefusedByTheJob", Start::kJobCancelRefused,
    {E::kStop, E::kQueueNavigation, E::kCancelAll, E::kCycle, E::kCycle}, Runs::kTheJob, false,
    0.0},
};

// Every scheduler cycle run by the test, and the steps of the order-in-time cases.
class OrderInTimeFixture : public MoveAgainFixture
{
protected:
  void SetUp() override
  {
    MoveAgainFixture::SetUp();
    // The test runs every cycle itself, so it sees the moment a queued job starts.
    StopScheduler();
  }

  // Runs cycles until a task other than the job runs; that task, or null.
  task_center::TaskInterface * CycleUntilAnotherTaskRuns()
  {
    for (int cycle = 0; cycle < 5; ++cycle) {
      center_->task_scheduler_.RunCycle();
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      task_center::TaskInterface * const current = center_->current_task_;
      if (current != nullptr && current != job_) {
        return current;
      }
    }
    return nullptr;
  }

  // Runs cycles until `task` is current, ten at the most.
  void CycleUntilCurrent(const task_center::TaskInterface * task)
  {
    for (int cycle = 0; cycle < 10 && Current() != task; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
  }

  // A module's stop, then the operator's navigation asked for and started, the bumper pressed
  // from before it starts when `bumper`; the navigation, or null when nothing started.
  task_center::TaskInterface * NavigationStartedAfterAStop(bool bumper)
  {
    Stop();
    robot_->bumper.store(bumper);
    Ask(2, 1, NavigationTarget());
    Wake();
    return CycleUntilAnotherTaskRuns();
  }

  // The robot's own station visit, queued running; the scheduler is cycled until it is current
  // (the caller asserts that it is).
  ScriptedTask * VisitTakesTheRobot()
  {
    auto * const visit = new ScriptedTask(10, task_center::TaskPriority::STATION, "visit",
      task_center::TaskKind::STATION);
    visit->Set(TaskStatus::TASK_RUNNING);
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->EnqueueUnlock(visit);
    }
    CycleUntilCurrent(visit);
    return visit;
  }

  // The visit ends as its last step would; the scheduler is cycled until `back` is current again.
  void VisitEndsAndGivesBack(ScriptedTask * visit, const task_center::TaskInterface * back)
  {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      visit->Set(TaskStatus::TASK_OVER);
    }
    CycleUntilCurrent(back);
  }

  void EndTheJob(TaskStatus status)
  {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      job_->SetTaskStatus(status);
    }
    job_ = nullptr;  // removed by the next cycle
    started_ = CycleUntilAnotherTaskRuns();
  }

  void Queue(int32_t model, const std::string & id)
  {
    const DoTaskSrv::Response response = Call(model, 2001, EmptyJob(id));
    ASSERT_EQ(response.code, 0) << response.message;
  }

  void Ask(int32_t model, int32_t cmd, const Bytes & payload = {})
  {
    const DoTaskSrv::Response response = Call(model, cmd, payload);
    EXPECT_EQ(response.code, 0) << model << "/" << cmd << ": " << response.message;
  }

  // Waits for a request's reply and expects it answered success.
  template<typename Reply>
  static void ExpectAnsweredSuccess(Reply & reply)
  {
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const DoTaskSrv::Response response = *reply.get();
    ASSERT_EQ(response.code, 0) << response.message;
  }

  // Expects the next task to start to be of the given model and the robot then to run at `speed`.
  void ExpectStartsAtSpeed(int32_t model, double speed, const std::string & never_started,
    const std::string & other_speed)
  {
    task_center::TaskInterface * const started = CycleUntilAnotherTaskRuns();
    ASSERT_NE(started, nullptr) << never_started;
    EXPECT_EQ(started->model_, model);
    EXPECT_EQ(robot_->effective_speed.load(), speed) << other_speed;
  }

  // Expects the next task to start to be of the given model and to leave the robot standing.
  void ExpectStartsWithTheRobotStanding(
    int32_t model, const std::string & never_started, const std::string & lifted)
  {
    ExpectStartsAtSpeed(model, 0.0, never_started, lifted);
  }

  // Queues the job with a slow pause and asks for the pause, which is left under way.
  void StartASlowPause(const Bytes & payload = {})
  {
    robot_->LiftStopBefore(common_util::NextTimeOrder());
    job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
    job_->pause_at_once = false;
    Wake();
    Ask(7, 504, payload);
    ASSERT_NE(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  }

  static Bytes CenterPayload()
  {
    return FromString(common_util::kExceptionCenterRequester);
  }

  void Run(Event event)
  {
    switch (event) {
      case Event::kQueueJob:
        Queue(4, "job-2");
        break;
      case Event::kQueuePatrol:
        Queue(1000, "patrol-2");
        break;
      case Event::kQueueNavigation:
        Ask(2, 1, NavigationTarget());
        break;
      case Event::kStop:
        Stop();
        break;
      case Event::kCycle:
        center_->task_scheduler_.RunCycle();
        // The queued job still waits, and so does the robot.
        EXPECT_EQ(Current(), job_);
        EXPECT_EQ(robot_->effective_speed.load(), 0.0);
        break;
      case Event::kJobEnds:
        EndTheJob(TaskStatus::TASK_OVER);
        break;
      case Event::kJobCancelled:
        EndTheJob(TaskStatus::TASK_CANCEL);
        break;
      case Event::kWakeUp:
        Ask(200, 702);
        started_ = CycleUntilAnotherTaskRuns();
        break;
      case Event::kPause:
        Ask(7, 504);
        break;
      case Event::kResume:
        Ask(7, 505);
        break;
      case Event::kToggle:
        Ask(200, 5);
        break;
      case Event::kCenterPause:
        Ask(7, 504, CenterPayload());
        break;
      case Event::kCenterResume:
        Ask(7, 505, CenterPayload());
        break;
      case Event::kCancelAll:
        Ask(7, 506);
        break;
      case Event::kCancel: {
          const bool at_once = job_->cancel == ControlTask::Cancel::kAtOnce;
          Ask(7, 503);
          if (at_once) {
            job_ = nullptr;  // taken out and deleted by the request
          }
          break;
        }
      case Event::kJobEndsOnly:
        {
          std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
          job_->SetTaskStatus(TaskStatus::TASK_OVER);
        }
        center_->task_scheduler_.RunCycle();
        job_ = nullptr;
        EXPECT_EQ(Current(), nullptr) << "the next task already runs";
        break;
      case Event::kStartNext:
        started_ = CycleUntilAnotherTaskRuns();
        break;
      case Event::kCenterPauseAnyAnswer:
        Call(7, 504, CenterPayload());
        break;
      case Event::kJobRefusesPauses:
        job_->pause_result = false;
        break;
      case Event::kPauseCompletes:
        {
          std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
          job_->SetTaskStatus(TaskStatus::TASK_PAUSE);
        }
        // The scheduler sees the completed pause in its next cycle.
        center_->task_scheduler_.RunCycle();
        break;
    }
  }

  // The case's start, then its events in order, stopping at a fatal failure.
  void StartThenRun(const OrderCase & c)
  {
    if (c.start != Start::kAsleep) {
      job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
      if (c.start == Start::kJobCancelPending) {
        job_->cancel = ControlTask::Cancel::kPending;
      }
      if (c.start == Start::kJobCancelRefused) {
        job_->cancel = ControlTask::Cancel::kRefused;
      }
      job_->pause_at_once = c.start != Start::kJobPausesSlowly;
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->sleep_flag_ = false;
    }
    for (const Event event : c.events) {
      Run(event);
      if (HasFatalFailure()) {
        return;
      }
    }
  }

  // The task that started after the job (a queued job), when one did.
  task_center::TaskInterface * started_ = nullptr;
};

class OrderInTimeTest : public OrderInTimeFixture,
  public ::testing::WithParamInterface<OrderCase> {};

TEST_P(OrderInTimeTest, LiftsOnlyWhatCameBefore)
{
  const OrderCase & c = GetParam();
  StartThenRun(c);
  if (HasFatalFailure()) {
    return;
  }
  task_center::TaskInterface * const current = Current();
  if (c.runs == Runs::kTheQueuedJob) {
    ASSERT_NE(started_, nullptr) << "the queued job never started";
    EXPECT_EQ(current, started_);
    EXPECT_NE(started_->task_id_.find("-2"), std::string::npos) << started_->task_id_;
  } else {
    EXPECT_EQ(current, job_);
  }
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->GetTaskStatus() == TaskStatus::TASK_PAUSE, c.paused);
  EXPECT_EQ(robot_->effective_speed.load(), c.speed);
}

// The operator's resume while no task runs is the operator's resume all the same: the exception
// handling center lets go of the holds that wait for it.
TEST_F(MoveAgainFixture, OperatorResumeWhileNoTaskRunsCountsForTheCentersHolds)
{
  ASSERT_EQ(Current(), nullptr);
  const common_util::TimeOrder before = common_util::NextTimeOrder();
  const DoTaskSrv::Response response = Call(7, 505);
  EXPECT_EQ(response.code, 0) << response.message;
  EXPECT_TRUE(robot_->OperatorResumedSince(before));
}

INSTANTIATE_TEST_SUITE_P(StopsGrantsAndCancels, OrderInTimeTest, ::testing::ValuesIn(kOrderCases),
  [](const ::testing::TestParamInfo<OrderCase> & info) {return std::string(info.param.name);});

// The exception handling center's pause is a stop with its owner: a job granted before it (queued
// behind the work or while the task center sleeps) that starts after it must not drive unheld,
// also when the pause found no task to hold at that moment and was answered success.
class CenterPauseBeforeStartTest : public OrderInTimeTest {};

const std::vector<OrderCase> kCenterPauseCases = {
  {"QueuedAsleepThenCenterPauseThenWakeUp", Start::kAsleep,
    {E::kQueueJob, E::kCenterPause, E::kWakeUp}, Runs::kTheQueuedJob, true, 1.0},
  {"QueuedThenTheRunningJobEndsThenCenterPauseBetweenTasks", Start::kJobRuns,
    {E::kQueueJob, E::kJobEndsOnly, E::kCenterPause, E::kStartNext}, Runs::kTheQueuedJob, true,
    1.0},
  {"QueuedThenCenterPauseRefusedWhileTheJobCancelsThenItsCancelCompletes",
    Start::kJobCancelPending,
    {E::kQueueJob, E::kCancel, E::kCenterPauseAnyAnswer, E::kJobCancelled},
    Runs::kTheQueuedJob, true, 1.0},
  {"QueuedThenCenterPauseThenOperatorCancelsThePausedJob", Start::kJobRuns,
    {E::kQueueJob, E::kCenterPause, E::kCancel, E::kStartNext}, Runs::kTheQueuedJob, true, 1.0},
  // Refused by the running job itself (it cannot pause at that stage, as a ride or a docking
  // cannot): nothing is stopped while that job runs, but the job granted before the pause that
  // starts after it is held, as when the refusal came from a job being cancelled.
  {"QueuedThenCenterPauseRefusedByTheJobThenItEnds", Start::kJobRuns,
    {E::kQueueJob, E::kJobRefusesPauses, E::kCenterPauseAnyAnswer, E::kJobEnds},
    Runs::kTheQueuedJob, true, 1.0},
};

TEST_P(CenterPauseBeforeStartTest, AJobGrantedBeforeTheCentersPauseStartsHeld)
{
  const OrderCase & c = GetParam();
  StartThenRun(c);
  if (HasFatalFailure()) {
    return;
  }
  // Either it has not started, or it started held: paused, or with the robot stopped.
  task_center::TaskInterface * const current = Current();
  const bool drives = started_ != nullptr && current == started_ &&
    current->GetTaskStatus() != TaskStatus::TASK_PAUSE && robot_->effective_speed.load() > 0.0;
  EXPECT_FALSE(drives) << started_->task_id_ << " drives with the center's pause standing";
}

INSTANTIATE_TEST_SUITE_P(StopsGrantsAndCancels, CenterPauseBeforeStartTest,
  ::testing::ValuesIn(kCenterPauseCases),
  [](const ::testing::TestParamInfo<OrderCase> & info) {return std::string(info.param.name);});

// The exception handling center counts a refused pause as not done: it keeps no hold for it and
// asks again at the error's next occurrence. A refusal must then leave no stop of the center's
// standing while the task that refused runs on (only a task that starts after it is held, see
// CenterPauseBeforeStartTest), or the robot waits for an operator's resume nobody asks for.
enum class Refusal {kTaskRefusesItsPause, kTaskIsBeingCancelled};

class RefusedCenterPauseTest : public OrderInTimeTest {};

TEST_F(RefusedCenterPauseTest, ARefusedCenterPauseHoldsNothing)
{
  for (const Refusal refusal : {Refusal::kTaskRefusesItsPause, Refusal::kTaskIsBeingCancelled}) {
    SCOPED_TRACE(refusal == Refusal::kTaskRefusesItsPause ? "task refuses its pause" :
      "task is being cancelled");
    robot_->LiftStopBefore(common_util::NextTimeOrder());
    job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
    Wake();
    if (refusal == Refusal::kTaskRefusesItsPause) {
      job_->pause_result = false;
    } else {
      job_->cancel = ControlTask::Cancel::kPending;
      Ask(7, 503);
    }
    ASSERT_EQ(robot_->effective_speed.load(), 1.0);
    const DoTaskSrv::Response response = Call(7, 504, CenterPayload());
    ASSERT_NE(response.code, 0) << "the pause was not refused";
    if (refusal == Refusal::kTaskIsBeingCancelled) {
      EndTheJob(TaskStatus::TASK_CANCEL);
    }
    EXPECT_EQ(robot_->effective_speed.load(), 1.0)
      << "a center pause answered " << response.code << " \"" << response.message
      << "\" left its stop standing, which the center never lifts";
    DeleteEveryTask();
  }
}

// The center's resume refused (the bumper is pressed) lifts nothing: its pause of the task and
// its stop of the robot both stand, as the refusal says, and the center asks again.
class RefusedCenterResumeTest : public OrderInTimeTest {};

TEST_F(RefusedCenterResumeTest, LeavesTheCentersStopStanding)
{
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  Ask(7, 504, CenterPayload());
  ASSERT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  robot_->bumper.store(true);
  const DoTaskSrv::Response response = Call(7, 505, CenterPayload());
  EXPECT_EQ(response.code, 10009);
  EXPECT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  EXPECT_EQ(robot_->effective_speed.load(), 0.0) << "a refused resume lifted the center's stop";
}

// The center's pause is under way (the job closes its actuators first) when its error is over:
// its resume lets go of that pause. The error comes again before the pause completes and the
// center asks for its pause again. A job closing its actuators refuses a second DoPause (a
// sweep's CloseProcterWhenPause step cannot pause), so the new pause must join the one under
// way: once that completes, the job stays paused (or the robot stopped) for the error that
// stands, instead of being resumed for an owner that asked again since.
class CenterPauseAgainWhileUnderWayTest : public OrderInTimeTest
{
protected:
  // `letting_go` lets go of the center's pause under way; then `again` (the center, or the
  // operator with an empty payload) asks for a pause again.
  void PauseLetGoThenAskedAgain(Event letting_go, const Bytes & again_payload = CenterPayload())
  {
    robot_->LiftStopBefore(common_util::NextTimeOrder());
    job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
    job_->pause_at_once = false;
    Wake();
    Run(E::kCenterPause);
    ASSERT_NE(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
    Run(letting_go);
    // From here the job refuses another DoPause while its actuators close.
    job_->pause_result = false;
    const DoTaskSrv::Response again = Call(7, 504, again_payload);
    Run(E::kPauseCompletes);
    center_->task_scheduler_.RunCycle();
    const bool drives = job_->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
      robot_->effective_speed.load() > 0.0;
    EXPECT_FALSE(drives) << "the pause asked again was answered " << again.code << " \""
                         << again.message << "\" and the job drives after the pause completed";
  }
};

TEST_F(CenterPauseAgainWhileUnderWayTest, AfterTheCentersResume)
{
  PauseLetGoThenAskedAgain(E::kCenterResume);
}

TEST_F(CenterPauseAgainWhileUnderWayTest, AfterTheOperatorsResume)
{
  PauseLetGoThenAskedAgain(E::kResume);
}

// The operator's own pause asked while the let-go pause is under way is refused the same way,
// and the job resumes by itself once that pause completes.
TEST_F(CenterPauseAgainWhileUnderWayTest, OperatorsPauseAfterTheCentersResume)
{
  PauseLetGoThenAskedAgain(E::kCenterResume, Bytes{});
}

// A navigation the operator asks for while the running job is paused goes before that job once
// it is resumed, as it would had the job not been paused: the queue keeps its order through the
// pause, whose priority the queue reads while the navigation is pushed.
class QueueThroughAPauseTest : public OrderInTimeTest {};

TEST_F(QueueThroughAPauseTest, NavigationQueuedWhileTheJobIsPausedGoesFirstOnceResumed)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  Wake();
  Ask(7, 504);
  ASSERT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  Ask(2, 1, NavigationTarget());
  Ask(7, 505);
  ASSERT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_RUNNING);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(center_->task_queue_.size(), 2u);
    EXPECT_EQ(center_->task_queue_.front()->model_, 2) << "the queue's top is not its first";
  }
  task_center::TaskInterface * const started = CycleUntilAnotherTaskRuns();
  ASSERT_NE(started, nullptr) << "the navigation waits behind the job it goes before";
  EXPECT_EQ(started->model_, 2);
}

// The operator's one-click return waits for the base-station manager's lease before the queue
// takes it. A module's exception report that comes while the lease is on its way came after
// the operator asked: the visit must not lift it when it runs.
class LeasedReturnTest : public OrderInTimeFixture
{
protected:
  void SetUp() override
  {
    OrderInTimeFixture::SetUp();
    // The station lies on this suite's map: a station on a map the robot lacks is refused.
    manager_.edit_alloc = [](velkaron_base_station_manager::AllocBaseStationRsp * reply) {
        reply->mutable_station_meta()->set_map_id(kMap);
      };
    server_ = std::make_unique<LoopbackServer>(&manager_);
    velkaron_base_station_manager::BaseStationManagerClient::Settings settings;
    settings.channel.target = server_->Address();
    settings.channel.allow_insecure = true;
    settings.robot_id = "robot";
    settings.map_id = [] {return std::string(kMap);};
    velkaron_base_station_manager::BaseStationManagerClient::SetInstance(
      std::make_shared<velkaron_base_station_manager::BaseStationManagerClient>(settings));
    settings_.Set(&task_center::ParamManager::use_base_station_schedule, true);
  }

  void TearDown() override
  {
    manager_.alloc_gate.Open();
    points_.alloc_gate.Open();
    if (points_server_) {
      // The tasks and their leases go before the docking-point service does.
      DeleteEveryTask();
      temporary_docking_point::TdpClient::SetInstance(nullptr);
      points_server_.reset();
    }
    OrderInTimeFixture::TearDown();
    velkaron_base_station_manager::BaseStationManagerClient::SetInstance(nullptr);
    server_.reset();
  }

  // The operator's cancel-all, answered success, takes the current job out and deletes it.
  void CancelAllTakesTheJob()
  {
    const DoTaskSrv::Response cancel_all = Call(7, 506);
    ASSERT_EQ(cancel_all.code, 0) << cancel_all.message;
    job_ = nullptr;
  }

  // Docking points come from a docking-point service on this suite's map, not from the map.
  void ServeDockingPoints()
  {
    points_.edit_alloc = [](velkaron_temporary_docking_point::AllocTdpRsp * reply) {
        reply->mutable_tdp_meta()->set_map_id(kMap);
      };
    points_server_ = std::make_unique<LoopbackServer>(&points_);
    temporary_docking_point::TdpClient::Settings settings;
    settings.channel = {points_server_->Address(), "", true};
    settings.robot_id = "robot";
    settings.map_id = [] {return std::string(kMap);};
    temporary_docking_point::TdpClient::SetInstance(
      std::make_shared<temporary_docking_point::TdpClient>(settings));
  }

  // Wakes the task center and sends the operator's one-click return, whose station lease the
  // manager holds back until the gate opens.
  auto SendReturnHeldAtItsLease()
  {
    Wake();
    manager_.alloc_gate.Close();
    auto request = std::make_shared<DoTaskSrv::Request>();
    request->model = 2;
    request->cmd = 103;
    return client_->async_send_request(request);
  }

  cloud_test::ScriptedStationManager manager_;
  std::unique_ptr<LoopbackServer> server_;
  cloud_test::ScriptedTdpService points_;
  std::unique_ptr<LoopbackServer> points_server_;
};

TEST_F(LeasedReturnTest, AStopWhileTheLeaseIsOnItsWayIsNotLiftedByTheReturn)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  auto reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  Stop();
  manager_.alloc_gate.Open();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(reply));
  ExpectStartsWithTheRobotStanding(2, "the return never started",
    "the return lifted a stop reported after the operator asked for it");
}

// The exception handling center's pause while the operator's one-click return waits for its
// lease: the pause is answered within the center's own reply deadline (10 s), not after the
// lease. Answered later, the center has counted it as failed (and holds nothing) while the task
// center pauses the job and stops the robot for it, and meanwhile the job drives on.
TEST_F(LeasedReturnTest, TheCentersPauseIsNotHeldBackByALeaseOnItsWay)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  auto pause = std::make_shared<DoTaskSrv::Request>();
  pause->model = 7;
  pause->cmd = 504;
  pause->biz_data = CenterPayload();
  auto pause_reply = client_->async_send_request(pause);
  const bool answered =
    pause_reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  manager_.alloc_gate.Open();
  EXPECT_TRUE(answered) << "the center's pause waited behind the lease past its deadline";
  EXPECT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(pause_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The operator's one-click return waiting for its lease is work under way, as a mapping start
// is: the upgrade, which may only begin on an idle task center, must not be told it is idle and
// then have the return queued into it, answered success as well.
TEST_F(LeasedReturnTest, AnUpgradeIsNotEnteredWhileAReturnWaitsForItsLease)
{
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  const DoTaskSrv::Response upgrade = Call(300, 30001);
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  EXPECT_FALSE(upgrade.code == 0 && back_response.code == 0)
    << "the upgrade was entered as idle and the return then queued into it: status "
    << static_cast<int>(Status()) << ", " << QueueSize() << " queued";
}

// Tele-control and a mapping start begin only on an idle task center, as the upgrade does:
// while the return waits for its lease they are refused as busy.
TEST_F(LeasedReturnTest, NoTeleControlOrMappingBeginsWhileAReturnWaitsForItsLease)
{
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  const DoTaskSrv::Response mapping = Call(5, 301);
  const DoTaskSrv::Response tele_control = Call(7, 501);
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(back_reply.get()->code, 0);
  EXPECT_EQ(tele_control.message, "TaskCenter is busy") << "tele-control answered "
                                                        << tele_control.code;
  EXPECT_EQ(mapping.message, "TaskCenter is busy") << "the mapping start answered "
                                                   << mapping.code;
}

// A cancel-all takes the requests that came before it, also one still waiting for its lease:
// the return asked for before the cancel-all must not be queued once its lease has come.
TEST_F(LeasedReturnTest, ACancelAllTakesAReturnWaitingForItsLease)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  ASSERT_NO_FATAL_FAILURE(CancelAllTakesTheJob());
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  EXPECT_NE(back_response.code, 0) << "the return asked before the cancel-all was queued";
  EXPECT_EQ(QueueSize(), 0u);
}

// Deactivation refuses a task center that is not idle; a return waiting for its lease is work
// under way, which would otherwise be queued into the inactive task center.
TEST_F(LeasedReturnTest, DeactivationIsRefusedWhileAReturnWaitsForItsLease)
{
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  const uint8_t state = center_->deactivate().id();
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(state, lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE)
    << "deactivated with a return on its way into the queue";
  if (state != lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    center_->activate();
  }
}

// The exception handling center's "return tmp point" (10/105) while the operator's one-click
// return waits for the base station's lease: the docking point has a lease of its own (or none,
// read from the map), yet the reaction is refused as busy and lost, where it used to be served
// once the return was queued.
TEST_F(LeasedReturnTest, TheCentersDockingIsNotRefusedForAStationVisitOnItsWay)
{
  ServeDockingPoints();
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  auto docking = std::make_shared<DoTaskSrv::Request>();
  docking->model = 10;
  docking->cmd = 105;
  auto docking_reply = client_->async_send_request(docking);
  // Answered within the center's reply deadline, whatever the return's lease does.
  const bool answered =
    docking_reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  manager_.alloc_gate.Open();
  ASSERT_TRUE(answered) << "the docking waited behind the return's lease";
  const DoTaskSrv::Response response = *docking_reply.get();
  EXPECT_EQ(response.code, 0) << response.message;
  EXPECT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The cancel-all took the return waiting for its lease, and the manager then finds no station:
// the visit the operator cancelled is no failed visit. Recorded as one, it raises the
// station-task error, which the robot monitor answers by asking for the visit again (200/30003).
TEST_F(LeasedReturnTest, AReturnTheCancelAllTookRecordsNoFailedVisit)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  manager_.grant.store(false);
  ASSERT_NO_FATAL_FAILURE(CancelAllTakesTheJob());
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  EXPECT_NE(back_response.code, 0);
  EXPECT_FALSE(center_->error_station_task_flag_.load())
    << "the return the cancel-all took was recorded as a failed visit: \""
    << back_response.message << "\"";
}

// The station the manager leased to the return that the cancel-all took goes back to it at once:
// kept, no other robot could visit that station until the lease ran out.
TEST_F(LeasedReturnTest, AReturnTheCancelAllTookGivesItsStationBack)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  ASSERT_EQ(Call(7, 506).code, 0);
  job_ = nullptr;  // taken out and deleted by the cancel-all
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(back_reply.get()->code, 0);
  EXPECT_TRUE(WaitUntil([this] {return manager_.frees.load() >= 1;}))
    << "the station leased to the return the cancel-all took was never given back";
}

// The operator's navigation, asked for after the stop, starts while the bumper is pressed: the
// stop stays while the bumper holds. Once it is released, nothing holds the robot but a stop
// older than the operator's grant; the navigation, answered success, must not wait for ever.
TEST_F(OrderInTimeTest, AGrantDeferredByTheBumperLiftsTheOlderStopOnceReleased)
{
  task_center::TaskInterface * const navigation = NavigationStartedAfterAStop(true);
  ASSERT_NE(navigation, nullptr);
  ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  robot_->bumper.store(false);
  for (int cycle = 0; cycle < 5; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(Current(), navigation);
  EXPECT_EQ(robot_->effective_speed.load(), 1.0)
    << "the navigation granted after the stop runs stopped for ever once the bumper is released";
}

// As above, but before the bumper is released the robot's own work of a higher priority (a
// station visit nobody asked for) takes the robot from the navigation, and gives it back once
// done. The navigation was asked for after the stop: coming back it lifts that older stop, as it
// does when it first ran with nothing pressed, and does not wait for a resume nobody will send.
class GrantThroughAPreemptionTest : public OrderInTimeTest
{
protected:
  // The stop, then the navigation, which a visit takes the robot from and gives back; whether
  // the bumper is pressed from before the navigation starts until the visit runs.
  void NavigationPreemptedAndBack(bool bumper)
  {
    task_center::TaskInterface * const navigation = NavigationStartedAfterAStop(bumper);
    ASSERT_NE(navigation, nullptr);
    ScriptedTask * const visit = VisitTakesTheRobot();
    ASSERT_EQ(Current(), visit) << "the visit never took the robot";
    robot_->bumper.store(false);
    center_->task_scheduler_.RunCycle();
    VisitEndsAndGivesBack(visit, navigation);
    ASSERT_EQ(Current(), navigation) << "the navigation never came back";
  }
};

TEST_F(GrantThroughAPreemptionTest, WithNothingPressedTheNavigationDrivesWhenBack)
{
  ASSERT_NO_FATAL_FAILURE(NavigationPreemptedAndBack(false));
  EXPECT_EQ(robot_->effective_speed.load(), 1.0);
}

TEST_F(GrantThroughAPreemptionTest, AGrantDeferredByTheBumperOutlivesThePreemption)
{
  ASSERT_NO_FATAL_FAILURE(NavigationPreemptedAndBack(true));
  EXPECT_EQ(robot_->effective_speed.load(), 1.0)
    << "the navigation granted after the stop runs stopped for ever after a preemption under "
       "the bumper";
}

// The emergency stop and the bumper both hold the robot when the navigation granted after a
// module's stop starts: its grant is kept until both are released, in either order, and then
// lifts the older stop.
class GrantUnderBothHoldsTest : public OrderInTimeFixture,
  public ::testing::WithParamInterface<bool> {};

TEST_P(GrantUnderBothHoldsTest, LiftsTheOlderStopOnlyOnceBothAreReleased)
{
  robot_->emergency_stop.store(true);
  task_center::TaskInterface * const navigation = NavigationStartedAfterAStop(true);
  ASSERT_NE(navigation, nullptr);
  const bool emergency_stop_first = GetParam();
  (emergency_stop_first ? robot_->emergency_stop : robot_->bumper).store(false);
  center_->task_scheduler_.RunCycle();
  EXPECT_EQ(robot_->effective_speed.load(), 0.0)
    << "the grant lifted the stop while the other hold still holds the robot";
  (emergency_stop_first ? robot_->bumper : robot_->emergency_stop).store(false);
  center_->task_scheduler_.RunCycle();
  EXPECT_EQ(Current(), navigation);
  EXPECT_EQ(robot_->effective_speed.load(), 1.0)
    << "the navigation's grant kept under both holds was never made";
}

INSTANTIATE_TEST_SUITE_P(EitherReleasedFirst, GrantUnderBothHoldsTest, ::testing::Bool(),
  [](const ::testing::TestParamInfo<bool> & info) {
    return std::string(info.param ? "EmergencyStopFirst" : "BumperFirst");
  });

// The docking that the exception handling center asks for (10/105, sent by nobody else) is its
// own reaction, not the operator's: like its resume, it may lift only the center's own pause. A
// module's exception report that stopped the robot before it stays standing while the robot
// docks, until the operator resumes.
TEST_F(OrderInTimeTest, TheCentersDockingLeavesAModulesStopStanding)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  Wake();
  Stop();
  ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  Ask(10, 105);
  ExpectStartsWithTheRobotStanding(10, "the center's docking never started",
    "the exception center's docking lifted a module's stop that only the operator may lift");
}

// The operator pauses the job; its pause is under way (the actuators close first) when the robot
// monitor asks for its own supply visit. A paused job keeps the robot from every task, and so
// must one whose pause the operator asked for: the visit, nobody's resume, must not take the
// robot away and drop the operator's pause with the preemption.
TEST_F(OrderInTimeTest, TheRobotsOwnVisitDoesNotTakeARobotTheOperatorIsPausing)
{
  ASSERT_NO_FATAL_FAILURE(StartASlowPause());
  Ask(10, 103);
  task_center::TaskInterface * const started = CycleUntilAnotherTaskRuns();
  EXPECT_EQ(started, nullptr) << "the robot monitor's " << started->task_id_
                              << " took the robot the operator was pausing";
}

// The center's pause found no task and stopped the robot; its recovery comes while the bumper is
// pressed. Answered success (nothing of a task to refuse), it must still leave the robot stopped
// while the bumper holds, as every other lift does.
TEST_F(OrderInTimeTest, TheCentersResumeWithNoTaskLiftsNothingWhileTheBumperHolds)
{
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  Ask(7, 504, CenterPayload());
  ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  robot_->bumper.store(true);
  Ask(7, 505, CenterPayload());
  EXPECT_EQ(robot_->effective_speed.load(), 0.0)
    << "the center's resume lifted its stop while the bumper is pressed";
}

// The center's resume answered success while the bumper holds the robot: the center takes its
// pause as lifted and lets go of its error's holds, so nothing of it may stay behind once the
// bumper is released. Whether its pause was still under way (the job resumes by itself once the
// pause completes) or found no task (a job granted before the center's pause starts later), the
// robot must not wait for a resume nobody will send.
class CenterResumeUnderTheBumperTest : public OrderInTimeTest
{
protected:
  // Asks for the center's resume with the bumper pressed, then releases the bumper.
  void CenterResumesUnderTheBumper()
  {
    robot_->bumper.store(true);
    const DoTaskSrv::Response response = Call(7, 505, CenterPayload());
    robot_->bumper.store(false);
    // A refusal would make the center ask again; only a success lets go of its holds.
    ASSERT_EQ(response.code, 0) << response.message;
  }
};

TEST_F(CenterResumeUnderTheBumperTest, OfAPauseUnderWayTheJobDrivesOnceItResumes)
{
  ASSERT_NO_FATAL_FAILURE(StartASlowPause(CenterPayload()));
  ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  ASSERT_NO_FATAL_FAILURE(CenterResumesUnderTheBumper());
  Run(E::kPauseCompletes);
  for (int cycle = 0; cycle < 3; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_EQ(Current(), job_);
  ASSERT_NE(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE) << "the let-go pause never resumed";
  EXPECT_EQ(robot_->effective_speed.load(), 1.0)
    << "the job runs on with the center's stop standing after its error was let go";
}

TEST_F(CenterResumeUnderTheBumperTest, WithNoTaskTheJobThatStartsLaterDrives)
{
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  // Granted while the task center sleeps, before the center's pause.
  Run(E::kQueueJob);
  Ask(7, 504, CenterPayload());
  ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  ASSERT_NO_FATAL_FAILURE(CenterResumesUnderTheBumper());
  Run(E::kWakeUp);
  ASSERT_NE(started_, nullptr) << "the queued job never started";
  EXPECT_EQ(robot_->effective_speed.load(), 1.0)
    << "the job runs with the center's stop standing after its error was let go";
}

// A job made of stages whose pausing stage ends instead of pausing (a final water uptake of a
// patrol leg is ended, not paused) shows its next stage for a moment, then pauses before
// starting it. The pause under way outlives that moment: it keeps its owners and the robot, and
// joins the pauses asked meanwhile, until it completes and is resumed as any other.
class PauseThroughTheStageEndTest : public OrderInTimeTest
{
protected:
  // The operator's pause is under way when the pausing stage ends and a cycle runs.
  void StageEndsWhilePausing()
  {
    ASSERT_NO_FATAL_FAILURE(StartASlowPause());
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      job_->SetTaskStatus(TaskStatus::TASK_NEXTSTAGE);
    }
    center_->task_scheduler_.RunCycle();
  }

  // The job completes the pause it owes, as a composite does before its next stage.
  void JobPauses()
  {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      job_->saved_status_ = static_cast<int32_t>(TaskStatus::TASK_NEXTSTAGE);
      job_->SetTaskStatus(TaskStatus::TASK_PAUSE);
    }
    center_->task_scheduler_.RunCycle();
  }
};

TEST_F(PauseThroughTheStageEndTest, ALaterPauseOfTheOperatorJoinsThePauseUnderWay)
{
  ASSERT_NO_FATAL_FAILURE(StageEndsWhilePausing());
  const int asked = job_->pause_calls.load();
  const DoTaskSrv::Response response = Call(7, 504);
  ASSERT_EQ(response.code, 0) << response.message;
  EXPECT_EQ(job_->pause_calls.load(), asked) << "a second pause was asked of a pausing job";
  JobPauses();
  Ask(7, 505);
  EXPECT_NE(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE)
    << "the operator's resume did not resume the job paused at its stage end";
}

TEST_F(PauseThroughTheStageEndTest, TheCentersResumeLeavesTheOperatorsPauseStanding)
{
  ASSERT_NO_FATAL_FAILURE(StageEndsWhilePausing());
  const DoTaskSrv::Response response = Call(7, 504, CenterPayload());
  ASSERT_EQ(response.code, 0) << response.message;
  JobPauses();
  Ask(7, 505, CenterPayload());
  center_->task_scheduler_.RunCycle();
  EXPECT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE)
    << "the operator's pause was forgotten at the stage end and the center's resume lifted it";
}

TEST_F(PauseThroughTheStageEndTest, TheOperatorsNavigationWaitsForTheResume)
{
  ASSERT_NO_FATAL_FAILURE(StageEndsWhilePausing());
  Ask(2, 1, NavigationTarget());
  EXPECT_EQ(CycleUntilAnotherTaskRuns(), nullptr)
    << "a navigation took the robot the operator is pausing";
  JobPauses();
  Ask(7, 505);
  EXPECT_NE(CycleUntilAnotherTaskRuns(), nullptr)
    << "the resumed job keeps the robot from the navigation";
}

TEST_F(PauseThroughTheStageEndTest, TheOperatorsNavigationTakesTheRobotAfterTheOperatorsResume)
{
  ASSERT_NO_FATAL_FAILURE(StageEndsWhilePausing());
  Ask(7, 505);
  Ask(2, 1, NavigationTarget());
  JobPauses();
  EXPECT_NE(CycleUntilAnotherTaskRuns(), nullptr)
    << "the job keeps the robot after the operator let go of its pause";
}

// A job made of stages, current and stepped by the test's own cycles: a ride that cannot pause,
// then a zone. What holds the robot at one stage holds it when the job goes on to the next.
class JobOfStagesTest : public OrderInTimeTest
{
protected:
  // Queues the job as the current task, the task center awake.
  void MakeTheJobCurrent(std::unique_ptr<ScriptedComposite> job)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    composite_ = job.release();
    center_->EnqueueUnlock(composite_);
    center_->current_task_ = composite_;
    center_->current_priority_ = composite_->GetPriority();
    center_->sleep_flag_ = false;
  }

  // Queues the job as the current task and steps it until its first stage runs.
  void StartTheJob(std::vector<std::shared_ptr<ScriptedTask>> stages)
  {
    robot_->LiftStopBefore(common_util::NextTimeOrder());
    stages_ = stages;
    auto job = std::make_unique<ScriptedComposite>(4, 0, "job-of-stages");
    for (const auto & stage : stages) {
      stage->Set(TaskStatus::TASK_RUNNING);
      job->next.push_back(stage);
    }
    MakeTheJobCurrent(std::move(job));
    for (int cycle = 0; cycle < 5 && SubTask() != stages.front().get(); ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    ASSERT_EQ(SubTask(), stages.front().get());
    ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  }

  task_center::TaskInterface * SubTask()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return composite_ == nullptr ? nullptr : composite_->sub_task_.get();
  }

  // Ends the running stage and cycles until the next one has been taken up (or 5 cycles).
  void StageEnds(size_t index)
  {
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      stages_[index]->Set(TaskStatus::TASK_OVER);
    }
    for (int cycle = 0; cycle < 5 && SubTask() != stages_[index + 1].get(); ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
  }

  // Whether the job drives its stage `index` with nothing holding the robot.
  bool Drives(size_t index)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return center_->current_task_ == composite_ && composite_->sub_task_ == stages_[index] &&
           composite_->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
           robot_->effective_speed.load() > 0.0;
  }

  ScriptedComposite * composite_ = nullptr;
  std::vector<std::shared_ptr<ScriptedTask>> stages_;
};

// The exception handling center asks for its pause while the job rides (a ride cannot pause):
// refused, it holds nothing while the ride goes on. The ride ends and the job goes on with its
// zone, which can pause: started after the refused pause, as a queued job would be, it must not
// drive unheld while the center's error stands.
TEST_F(JobOfStagesTest, TheCentersPauseRefusedByARideHoldsTheStageAfterIt)
{
  auto ride = std::make_shared<ScriptedTask>(9, -4, "ride", task_center::TaskKind::ELEVATOR);
  ride->on_pause = [](ScriptedTask &) {return false;};
  auto zone = std::make_shared<ScriptedTask>(4, 0, "zone");
  ASSERT_NO_FATAL_FAILURE(StartTheJob({ride, zone}));
  const DoTaskSrv::Response pause = Call(7, 504, CenterPayload());
  ASSERT_NE(pause.code, 0) << "the ride paused";
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  StageEnds(0);
  ASSERT_EQ(SubTask(), zone.get()) << "the zone never started";
  EXPECT_FALSE(Drives(1))
    << "the zone that started after the center's refused pause drives unheld";
}

// As above, with the zone built only when the ride is gone, as a real job builds its next stage,
// and in the memory the ride left (the allocator hands back a block of the same size freed just
// before): the zone is new work all the same, and must not drive unheld.
TEST_F(JobOfStagesTest, TheCentersPauseRefusedByARideHoldsTheZoneBuiltWhereTheRideWas)
{
  struct Slot
  {
    alignas(ScriptedTask) unsigned char bytes[sizeof(ScriptedTask)];
  };
  auto slot = std::make_shared<Slot>();
  auto in_slot = [slot](int32_t model, int32_t priority, const char * id, int32_t kind) {
      auto * task = new (slot->bytes) ScriptedTask(model, priority, id, kind);
      task->Set(TaskStatus::TASK_RUNNING);
      // The slot outlives the task: the deleter holds it.
      return std::shared_ptr<ScriptedTask>(task, [slot](ScriptedTask * done) {
                 done->~ScriptedTask();
               });
    };
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  std::shared_ptr<ScriptedTask> ride =
    in_slot(9, -4, "ride", task_center::TaskKind::ELEVATOR);
  ride->on_pause = [](ScriptedTask &) {return false;};
  ScriptedTask * const ride_at = ride.get();
  auto job = std::make_unique<ScriptedComposite>(4, 0, "job-of-stages");
  job->next.push_back(std::move(ride));
  job->make_next = [in_slot] {return in_slot(4, 0, "zone", task_center::TaskKind::CLEANING);};
  MakeTheJobCurrent(std::move(job));
  for (int cycle = 0; cycle < 5 && SubTask() != ride_at; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_EQ(SubTask(), ride_at);
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  const DoTaskSrv::Response pause = Call(7, 504, CenterPayload());
  ASSERT_NE(pause.code, 0) << "the ride paused";
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ride_at->Set(TaskStatus::TASK_OVER);
  }
  auto zone_runs = [this] {
      const task_center::TaskInterface * const stage = SubTask();
      return stage != nullptr && stage->task_id_ == "zone";
    };
  for (int cycle = 0; cycle < 5 && !zone_runs(); ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_TRUE(zone_runs()) << "the zone never started";
  ASSERT_EQ(SubTask(), ride_at) << "the zone was not built where the ride was";
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  const bool drives = center_->current_task_ == composite_ &&
    composite_->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
    robot_->effective_speed.load() > 0.0;
  EXPECT_FALSE(drives)
    << "the zone that started after the center's refused pause drives unheld";
}

// A navigation the operator asks for comes while the zone's final water uptake runs: the zone
// ends instead of yielding (its preemption answered no while everything goes off). Once it has
// ended, the navigation waiting since takes the robot; the job must not start its next zone
// first, switching it on and driving it only to be preempted a cycle later.
TEST_F(JobOfStagesTest, AZoneEndedByAPreemptionLeavesTheRobotToThePreemptingTask)
{
  auto first = std::make_shared<ScriptedTask>(4, 0, "zone-1");
  first->on_preempt = [](ScriptedTask & zone) {
      zone.Set(TaskStatus::TASK_CANCELING);
      return false;
    };
  auto second = std::make_shared<ScriptedTask>(4, 0, "zone-2");
  ASSERT_NO_FATAL_FAILURE(StartTheJob({first, second}));
  Ask(2, 1, NavigationTarget());
  center_->task_scheduler_.RunCycle();
  ASSERT_GE(first->preempt_calls.load(), 1) << "the zone was never asked to yield";
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    first->Set(TaskStatus::TASK_OVER);
  }
  task_center::TaskInterface * current = nullptr;
  for (int cycle = 0; cycle < 5; ++cycle) {
    center_->task_scheduler_.RunCycle();
    current = Current();
    if (current != composite_) {
      break;
    }
  }
  ASSERT_NE(current, composite_) << "the navigation never took the robot";
  EXPECT_EQ(second->do_task_calls.load(), 0)
    << "the job started its next zone while the navigation that ended the last one waited";
}

// The operator pauses the job, whose zone pauses at once. The zone then ends while paused (its
// last goal's end comes in): the job, paused by the operator, must not go on with its next zone
// before the operator's resume.
TEST_F(JobOfStagesTest, AZoneEndingWhilePausedKeepsTheJobPaused)
{
  auto first = std::make_shared<ScriptedTask>(4, 0, "zone-1");
  auto second = std::make_shared<ScriptedTask>(4, 0, "zone-2");
  ASSERT_NO_FATAL_FAILURE(StartTheJob({first, second}));
  Ask(7, 504);
  ASSERT_EQ(composite_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  StageEnds(0);
  EXPECT_NE(SubTask(), second.get()) << "the job went on with its next zone while paused";
  EXPECT_EQ(composite_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
}

// As above, with the zone made only once the ride has gone, where the ride was: an allocator
// may well hand the next stage the memory of the one before it. The zone is new work all the
// same and must not drive unheld while the center's error stands.
TEST_F(JobOfStagesTest, TheCentersPauseRefusedByARideHoldsAZoneMadeWhereTheRideWas)
{
  // One place for both stages, as a freed stage's memory reused for the next one.
  using Slot = std::aligned_storage_t<sizeof(ScriptedTask), alignof(ScriptedTask)>;
  auto slot = std::make_shared<Slot>();
  const auto in_slot = [slot](ScriptedTask * task) {
      return std::shared_ptr<ScriptedTask>(task,
               [slot](ScriptedTask * gone) {gone->~ScriptedTask();});
    };
  auto ride = in_slot(
    new (slot.get()) ScriptedTask(9, -4, "ride", task_center::TaskKind::ELEVATOR));
  ride->on_pause = [](ScriptedTask &) {return false;};
  ScriptedTask * const ride_raw = ride.get();
  ASSERT_NO_FATAL_FAILURE(StartTheJob({ride}));
  // The job holds the ride alone, and makes its zone once the ride is over.
  stages_.clear();
  ride.reset();
  int zones_made = 0;
  ScriptedTask * zone_raw = nullptr;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    composite_->make_next = [&, in_slot]() -> std::shared_ptr<task_center::TaskInterface> {
        if (zones_made++ != 0) {
          return nullptr;
        }
        auto zone = in_slot(new (slot.get()) ScriptedTask(4, 0, "zone"));
        zone->Set(TaskStatus::TASK_RUNNING);
        zone_raw = zone.get();
        return zone;
      };
  }
  const DoTaskSrv::Response pause = Call(7, 504, CenterPayload());
  ASSERT_NE(pause.code, 0) << "the ride paused";
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ride_raw->Set(TaskStatus::TASK_OVER);
  }
  for (int cycle = 0; cycle < 5 && zones_made == 0; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  center_->task_scheduler_.RunCycle();
  ASSERT_EQ(zones_made, 1) << "the zone never started";
  ASSERT_EQ(SubTask(), zone_raw);
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_FALSE(center_->current_task_ == composite_ &&
    composite_->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
    robot_->effective_speed.load() > 0.0)
    << "the zone that started after the center's refused pause drives unheld";
  composite_->make_next = nullptr;
}

// The operator's pause is under way as the last stage ends: the job pauses with nothing left to
// do. A cancel-all then takes it, and nothing stays current.
TEST_F(JobOfStagesTest, ACancelAllTakesAJobPausedAfterItsLastStage)
{
  auto zone = std::make_shared<ScriptedTask>(4, 0, "zone");
  zone->on_pause = [](ScriptedTask & sub) {
      sub.Set(TaskStatus::TASK_CANCELING);
      return true;
    };
  ASSERT_NO_FATAL_FAILURE(StartTheJob({zone}));
  Ask(7, 504);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    zone->Set(TaskStatus::TASK_OVER);
  }
  for (int cycle = 0; cycle < 3; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_EQ(Current(), composite_);
  ASSERT_EQ(composite_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
  Ask(7, 506);
  center_->task_scheduler_.RunCycle();
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(QueueSize(), 0u);
  composite_ = nullptr;
}

// The operator's cancel-all comes while the job's pause is under way, at a stage that cannot be
// cancelled (its actuators closing): the cancel-all is answered and left to the scheduler. Once
// the pause has completed the job can be cancelled, and the cancel-all must take it; asked
// again, it must take it as well.
TEST_F(OrderInTimeTest, ACancelAllAskedWhileThePauseIsUnderWayTakesThePausedJob)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  job_->pause_at_once = false;
  job_->cancel = ControlTask::Cancel::kRefused;
  const std::shared_ptr<std::atomic<bool>> deleted = job_->deleted;
  Wake();
  Ask(7, 504);
  Ask(7, 506);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->cancel_all_flag_);
    job_->SetTaskStatus(TaskStatus::TASK_PAUSE);
  }
  // Paused, the job can be cancelled.
  job_->cancel = ControlTask::Cancel::kAtOnce;
  for (int cycle = 0; cycle < 5 && !deleted->load(); ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  if (!deleted->load()) {
    ADD_FAILURE() << "the cancel-all answered success never takes the paused job";
    Ask(7, 506);
    for (int cycle = 0; cycle < 5 && !deleted->load(); ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
  }
  EXPECT_TRUE(deleted->load()) << "asked again, the cancel-all still leaves the paused job";
  if (deleted->load()) {
    job_ = nullptr;
  }
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_FALSE(center_->cancel_all_flag_) << "the cancel-all stays pending";
}

// The return is taken by the service and goes on to its checks on the task center's own thread
// (the station's in-use check first), before its lease. What the service answers meanwhile came
// after the return was asked for: a cancel-all takes the return, and a stop reported then is not
// lifted by it.
class ReturnHeldInItsChecksTest : public LeasedReturnTest
{
protected:
  void SetUp() override
  {
    LeasedReturnTest::SetUp();
    task_center::GetNeighbourLinks().base_station_in_use = [this] {
        checks_.Hold(nullptr, std::chrono::seconds(10));
        return false;
      };
  }

  void TearDown() override
  {
    checks_.Open();
    LeasedReturnTest::TearDown();
    task_center::GetNeighbourLinks().base_station_in_use = nullptr;
  }

  // Sends the one-click return, whose lease comes at once, and waits until its checks hold it.
  auto SendReturnHeldInItsChecks()
  {
    auto reply = SendReturnHeldAtItsLease();
    manager_.alloc_gate.Open();
    EXPECT_TRUE(checks_.WaitHeld(1, std::chrono::seconds(10)));
    return reply;
  }

  velkaron_test::CallGate checks_;
};

TEST_F(ReturnHeldInItsChecksTest, ACancelAllAnsweredMeanwhileTakesTheReturn)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  auto back_reply = SendReturnHeldInItsChecks();
  ASSERT_NO_FATAL_FAILURE(CancelAllTakesTheJob());
  checks_.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  EXPECT_NE(back_response.code, 0)
    << "the return asked before the cancel-all was answered success after it";
  EXPECT_EQ(QueueSize(), 0u) << "the return asked before the cancel-all is queued after it";
}

TEST_F(ReturnHeldInItsChecksTest, AStopReportedMeanwhileIsNotLiftedByTheReturn)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  auto back_reply = SendReturnHeldInItsChecks();
  Stop();
  checks_.Open();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(back_reply));
  ExpectStartsWithTheRobotStanding(2, "the return never started",
    "the return lifted a stop reported after the service had taken it");
}

// The job's pause is under way (its actuators close first) when the operator asks for a
// navigation: the navigation waits for the pause. The pause's owner resumes while it is still
// under way; once complete the job resumes and the navigation preempts it. Once the navigation
// has ended the job runs again, and a later pause must pause it, not join the pause let go of.
class PauseUnderWayThenPreemptedTest : public OrderInTimeTest
{
protected:
  // The job's pause under way and resumed by its owner, a navigation preempting the job once
  // resumed and ending, the job running again.
  void PreemptThePauseUnderWay(const Bytes & pause_payload)
  {
    ASSERT_NO_FATAL_FAILURE(StartASlowPause(pause_payload));
    Ask(2, 1, NavigationTarget());
    ASSERT_EQ(CycleUntilAnotherTaskRuns(), nullptr)
      << "the navigation took the robot from the pause under way";
    Ask(7, 505, pause_payload);
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      job_->SetTaskStatus(TaskStatus::TASK_PAUSE);
    }
    task_center::TaskInterface * const navigation = CycleUntilAnotherTaskRuns();
    ASSERT_NE(navigation, nullptr) << "the navigation did not preempt the resumed job";
    ASSERT_EQ(navigation->model_, 2);
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      // As a preempted move task reports itself; then the navigation reaches its goal.
      job_->SetTaskStatus(TaskStatus::TASK_ROBED);
      navigation->SetTaskStatus(TaskStatus::TASK_OVER);
    }
    for (int cycle = 0; cycle < 5 && Current() != job_; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    ASSERT_EQ(Current(), job_) << "the job did not come back";
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      // Its next step drives on from where it was robbed.
      job_->SetTaskStatus(TaskStatus::TASK_RUNNING);
    }
    job_->pause_at_once = true;
  }

  // After PreemptThePauseUnderWay with `pause_payload`, the operator's next pause pauses the job.
  void OperatorsNextPausePausesTheJob(const Bytes & pause_payload)
  {
    PreemptThePauseUnderWay(pause_payload);
    if (HasFatalFailure()) {
      return;
    }
    const int pauses = job_->pause_calls.load();
    const DoTaskSrv::Response response = Call(7, 504);
    EXPECT_EQ(response.code, 0) << response.message;
    EXPECT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE)
      << "the pause was answered \"" << response.message << "\" and the job drives on ("
      << job_->pause_calls.load() - pauses << " DoPause calls)";
  }
};

TEST_F(PauseUnderWayThenPreemptedTest, TheOperatorsNextPausePausesTheJob)
{
  OperatorsNextPausePausesTheJob(Bytes{});
}

TEST_F(PauseUnderWayThenPreemptedTest, TheOperatorsNextPauseAfterTheCentersPausePausesTheJob)
{
  OperatorsNextPausePausesTheJob(CenterPayload());
}


// The operator's navigation, asked for after a module's stop, runs while the bumper is pressed:
// its grant waits for the release. The operator then takes the request back (a cancel-all, or
// the cancel of the running task) and the navigation winds its cancel down (the planner has not
// answered yet) as the bumper is released. A request taken back before its grant took effect
// lifts nothing, as one a cancel-all took from the queue: the robot stays stopped for the
// module's report once the navigation is gone.
class GrantOfACancelledRequestTest : public OrderInTimeTest
{
protected:
  // Cycles until the navigation's goal reaches the planner, the robot still stopped.
  void NavigationSendsItsGoalStopped()
  {
    for (int cycle = 0; cycle < 5 && planner_->Goals().empty(); ++cycle) {
      center_->task_scheduler_.RunCycle();
      planner_->WaitForGoals(1, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(planner_->WaitForGoals(1)) << "the navigation sent no goal";
    ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  }

  // The planner keeps its goals running and holds back its answers to their cancels.
  void PlannerHoldsItsAnswers()
  {
    PlannerServer::Script script;
    script.outcome = PlannerServer::Outcome::kHold;
    script.withhold_cancel_response = true;
    planner_->SetScript(script);
  }

  // The bumper is released and, one cycle later, the planner answers the cancel: the navigation
  // ends and is taken out.
  void PlannerAnswersOnceTheBumperIsReleased()
  {
    robot_->bumper.store(false);
    center_->task_scheduler_.RunCycle();
    planner_->ReleaseResponses();
    planner_->ReportCanceledAll({});
  }

  bool CycleUntilNoTaskIsCurrent()
  {
    return WaitUntil([this] {
               center_->task_scheduler_.RunCycle();
               return Current() == nullptr;
             });
  }

  void CancelledWhileTheBumperHolds(int32_t cancel_cmd)
  {
    CancelledWhileTheBumperHolds(
      [this, cancel_cmd](task_center::TaskInterface *) {Call(7, cancel_cmd);});
  }

  void CancelledWhileTheBumperHolds(const std::function<void(task_center::TaskInterface *)> & cancel)
  {
    task_center::TaskInterface * const navigation = NavigationStartedAfterAStop(true);
    ASSERT_NE(navigation, nullptr);
    ASSERT_NO_FATAL_FAILURE(NavigationSendsItsGoalStopped());
    PlannerHoldsItsAnswers();
    cancel(navigation);
    ASSERT_EQ(Current(), navigation) << "the navigation's cancel did not wait for the planner";
    PlannerAnswersOnceTheBumperIsReleased();
    ASSERT_TRUE(CycleUntilNoTaskIsCurrent()) << "the cancelled navigation stays";
    EXPECT_EQ(robot_->effective_speed.load(), 0.0)
      << "the navigation taken back lifted the module's stop once the bumper was released";
  }
};

TEST_F(GrantOfACancelledRequestTest, ByACancelAll)
{
  CancelledWhileTheBumperHolds(506);
}

TEST_F(GrantOfACancelledRequestTest, ByTheCancelOfTheRunningTask)
{
  CancelledWhileTheBumperHolds(503);
}

// The task's lease is lost (a holder's release callback, run outside the task-center mutex).
TEST_F(GrantOfACancelledRequestTest, ByALeaseLoss)
{
  CancelledWhileTheBumperHolds([](task_center::TaskInterface * task) {
      ASSERT_TRUE(task_center::CancelOnLeaseLoss(task)());
    });
}

// As above, but the navigation has already decided to end on its own (in error) and is still stopping its goal, the planner not having answered that stop, when the operator
// cancels it. The cancel is answered success: the request is taken back all the same, and its
// grant, kept for the bumper's release, lifts nothing once the bumper is released.
TEST_F(GrantOfACancelledRequestTest, ByTheCancelOfATaskEndingOnItsOwn)
{
  PlannerHoldsItsAnswers();
  task_center::TaskInterface * const navigation = NavigationStartedAfterAStop(true);
  ASSERT_NE(navigation, nullptr);
  ASSERT_NO_FATAL_FAILURE(NavigationSendsItsGoalStopped());
  {
    // The scheduler's thread is the test's: the navigation decides its end as its own step
    // would (a failed check, an overdue result).
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    navigation->SetTaskStatus(TaskStatus::TASK_ERROR);
    ASSERT_TRUE(navigation->EndUnderWay()) << "the navigation did not wait for its goal";
  }
  const DoTaskSrv::Response response = Call(7, 503);
  EXPECT_EQ(response.code, 0) << response.message;
  ASSERT_EQ(Current(), navigation) << "the navigation's end did not wait for the planner";
  PlannerAnswersOnceTheBumperIsReleased();
  ASSERT_TRUE(CycleUntilNoTaskIsCurrent()) << "the navigation stays";
  EXPECT_EQ(robot_->effective_speed.load(), 0.0)
    << "the navigation whose cancel was answered success lifted the module's stop once the "
    "bumper was released";
}

// The navigation granted after a module's stop waits in the queue behind the robot's own visit
// (the bumper held it when it first ran). A second module's stop comes while it waits, after its
// grant: coming back, the navigation lifts the first stop only, and the robot stays stopped.
TEST_F(GrantThroughAPreemptionTest, AStopReportedWhileTheNavigationWaitsStands)
{
  task_center::TaskInterface * const navigation = NavigationStartedAfterAStop(true);
  ASSERT_NE(navigation, nullptr);
  ScriptedTask * const visit = VisitTakesTheRobot();
  ASSERT_EQ(Current(), visit);
  robot_->bumper.store(false);
  center_->task_scheduler_.RunCycle();
  Stop();
  VisitEndsAndGivesBack(visit, navigation);
  ASSERT_EQ(Current(), navigation);
  EXPECT_EQ(robot_->effective_speed.load(), 0.0)
    << "the navigation's grant lifted a stop reported after it";
}


// The navigation granted after a module's stop first ran under the bumper, and the robot's own
// visit took the robot from it before the release. Had the bumper not been pressed, the
// navigation's grant would have lifted that stop when it first ran, and the visit would drive.
// Released, the robot must not wait with the visit for a resume nobody sends: the visit holds the
// robot until it ends, and ends only by driving.
TEST_F(GrantThroughAPreemptionTest, TheVisitThatTookTheRobotDrivesOnceTheBumperIsReleased)
{
  task_center::TaskInterface * const navigation = NavigationStartedAfterAStop(true);
  ASSERT_NE(navigation, nullptr);
  ScriptedTask * const visit = VisitTakesTheRobot();
  ASSERT_EQ(Current(), visit);
  robot_->bumper.store(false);
  for (int cycle = 0; cycle < 3; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_EQ(Current(), visit);
  EXPECT_EQ(robot_->effective_speed.load(), 1.0)
    << "the visit waits stopped for ever: the navigation's grant waits for the visit to end";
}

// The operator's cancel-all is refused by the running job and left pending. The operator's
// navigation, asked for after a module's stop and after that cancel-all, takes the robot from the
// job while the bumper is pressed: its grant waits for the release. A second cancel-all then takes
// the navigation's request back, the first one still pending. Released, the bumper lets go of
// nothing the navigation's withdrawn grant asked for: the robot stays stopped for the module's
// report.
TEST_F(GrantOfACancelledRequestTest, BySecondCancelAllWhileTheFirstIsPending)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  job_->cancel = ControlTask::Cancel::kRefused;
  Wake();
  Stop();
  robot_->bumper.store(true);
  Ask(7, 506);
  Ask(2, 1, NavigationTarget());
  task_center::TaskInterface * const navigation = CycleUntilAnotherTaskRuns();
  ASSERT_NE(navigation, nullptr) << "the navigation never took the robot from the job";
  ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  Ask(7, 506);
  job_ = nullptr;  // the refusing job, now queued, was taken and deleted by the cancel-all
  robot_->bumper.store(false);
  ASSERT_TRUE(CycleUntilNoTaskIsCurrent()) << "the navigation the cancel-all took stays";
  EXPECT_EQ(robot_->effective_speed.load(), 0.0)
    << "the navigation taken back lifted the module's stop once the bumper was released";
}

// ---- Requests on their way to the queue. A station visit or a rest waits for its lease while
// no task is current. A request that acts on the current task finds none: it is refused as busy,
// or carried to the request on its way (a cancel takes it there); it is never answered success
// and dropped while the visit then starts unpaused and uncancelled.
enum class Lease {kStation, kDockingPoint};

struct OnItsWayCase
{
  const char * name;
  Lease lease;
  // The request that comes while the lease is on its way, and its answer.
  int32_t model;
  int32_t cmd;
  bool center;
  int32_t code;
  // Whether the request on its way is queued and runs afterwards, and the speed the robot then
  // runs at.
  bool runs;
  double speed;
};

std::ostream & operator<<(std::ostream & out, const OnItsWayCase & c)
{
  return out << c.name;
}

const std::vector<OnItsWayCase> kOnItsWayCases = {
  {"OperatorsPauseWhileAReturnWaits", Lease::kStation, 7, 504, false, 40001, true, 1.0},
  // The center's refused pause holds the visit once it runs, as after a mapping start.
  {"CentersPauseWhileAReturnWaits", Lease::kStation, 7, 504, true, 40001, true, 0.0},
  {"ToggleWhileAReturnWaits", Lease::kStation, 200, 5, false, 40001, true, 1.0},
  // The operator's cancel, or the center's for a blocked motor: the return never starts.
  {"CancelWhileAReturnWaits", Lease::kStation, 7, 503, false, 0, false, 1.0},
  {"OperatorsPauseWhileARestWaits", Lease::kDockingPoint, 7, 504, false, 40001, true, 1.0},
  {"CancelWhileARestWaits", Lease::kDockingPoint, 7, 503, false, 0, false, 1.0},
};

// The operator's return (station lease) or rest (docking-point lease), held at its lease.
class RequestOnItsWayTest : public LeasedReturnTest,
  public ::testing::WithParamInterface<OnItsWayCase>
{
protected:
  void SetUp() override
  {
    LeasedReturnTest::SetUp();
    ServeDockingPoints();
  }

  // Sends a rest (2/106) or the center's docking (10/105), whose docking point's lease is held
  // back, and waits until it waits for it.
  auto SendHeldAtTheDockingPoint(int32_t model, int32_t cmd)
  {
    Wake();
    points_.alloc_gate.Close();
    auto request = std::make_shared<DoTaskSrv::Request>();
    request->model = model;
    request->cmd = cmd;
    auto reply = client_->async_send_request(request);
    EXPECT_TRUE(points_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
    return reply;
  }

  // Sends the request whose lease is held back, and waits until it waits for it.
  auto SendHeldAtItsLease(Lease lease)
  {
    if (lease == Lease::kStation) {
      auto reply = SendReturnHeldAtItsLease();
      EXPECT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
      return reply;
    }
    return SendHeldAtTheDockingPoint(2, 106);
  }

  void OpenTheLeases()
  {
    manager_.alloc_gate.Open();
    points_.alloc_gate.Open();
  }
};

TEST_P(RequestOnItsWayTest, IsNeverAnsweredAsDoneAndDropped)
{
  const OnItsWayCase & c = GetParam();
  ASSERT_EQ(Current(), nullptr);
  auto held = SendHeldAtItsLease(c.lease);
  const DoTaskSrv::Response response = Call(c.model, c.cmd, c.center ? CenterPayload() : Bytes{});
  OpenTheLeases();
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response held_response = *held.get();
  task_center::TaskInterface * const visit = CycleUntilAnotherTaskRuns();
  const bool drives = visit != nullptr && visit->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
    robot_->effective_speed.load() > 0.0;
  EXPECT_FALSE(response.code == 0 && drives)
    << c.model << "/" << c.cmd << " was answered success and the request on its way drives";
  EXPECT_EQ(response.code, c.code) << response.message;
  EXPECT_EQ(visit != nullptr, c.runs) << "answered " << held_response.code << " \""
                                      << held_response.message << "\"";
  if (c.runs) {
    EXPECT_EQ(held_response.code, 0) << held_response.message;
    EXPECT_EQ(robot_->effective_speed.load(), c.speed);
  } else {
    EXPECT_NE(held_response.code, 0);
    EXPECT_EQ(QueueSize(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(WhileALeaseIsOnItsWay, RequestOnItsWayTest,
  ::testing::ValuesIn(kOnItsWayCases),
  [](const ::testing::TestParamInfo<OnItsWayCase> & info) {return std::string(info.param.name);});

// The same requests a moment later: the request that waited for its lease is queued and answered
// success, and the scheduler has not made it current yet (its next cycle comes up to half a
// second later, or at the wake-up while the task center sleeps). No task is current still: a
// request that acts on the current task reaches the queued one or is refused, and is never
// answered success and dropped while the visit then starts unpaused and uncancelled.
class RequestOnceQueuedTest : public RequestOnItsWayTest {};

TEST_P(RequestOnceQueuedTest, IsNeverAnsweredAsDoneAndDropped)
{
  const OnItsWayCase & c = GetParam();
  ASSERT_EQ(Current(), nullptr);
  auto held = SendHeldAtItsLease(c.lease);
  OpenTheLeases();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(held));
  ASSERT_EQ(Current(), nullptr) << "the queued request is current already";
  const DoTaskSrv::Response response = Call(c.model, c.cmd, c.center ? CenterPayload() : Bytes{});
  task_center::TaskInterface * const visit = CycleUntilAnotherTaskRuns();
  const bool drives = visit != nullptr && visit->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
    robot_->effective_speed.load() > 0.0;
  EXPECT_FALSE(response.code == 0 && drives)
    << c.model << "/" << c.cmd << " was answered success and the queued request drives";
}

INSTANTIATE_TEST_SUITE_P(OnceALeasedRequestIsQueued, RequestOnceQueuedTest,
  ::testing::ValuesIn(kOnItsWayCases),
  [](const ::testing::TestParamInfo<OnItsWayCase> & info) {return std::string(info.param.name);});

// The robot's own station visit, asked for after the operator's return, runs while the return
// waits for its lease. Once the return is queued, of two tasks of one priority the running one
// goes on: the return's place orders it among the queued tasks, it does not take the robot from a
// visit under way (driving into the station, or docked at it).
TEST_F(LeasedReturnTest, AReturnQueuedAfterItsLeaseLeavesAVisitOfItsPriorityRunning)
{
  auto reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  ScriptedTask * const visit = VisitTakesTheRobot();
  ASSERT_EQ(Current(), visit) << "the visit never took the robot";
  manager_.alloc_gate.Open();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(reply));
  for (int cycle = 0; cycle < 3; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(Current(), visit) << "the return took the robot from the visit under way";
  EXPECT_EQ(visit->preempt_calls.load(), 0);
}

// The operator's return waits for the station's lease when the operator asks for a rest at the
// waiting point, whose own lease comes at once. A rest is refused when a queued task would take
// the robot back from it; the return on its way, asked before it, is such a task: the rest must
// not be answered success, start, and then be taken back by the return once its lease comes.
TEST_F(LeasedReturnTest, ARestIsNotTakenBackByAReturnThatWasOnItsWay)
{
  ServeDockingPoints();
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  const DoTaskSrv::Response rest = Call(2, 106);
  task_center::TaskInterface * const resting = CycleUntilAnotherTaskRuns();
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  for (int cycle = 0; cycle < 3; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  const bool taken_back = rest.code == 0 && resting != nullptr && Current() != resting;
  EXPECT_FALSE(taken_back) << "the rest answered success and started, then the return answered "
                           << back_response.code << " took the robot back from it";
}

// A leased request takes its turn in the queue by when it was asked, not when its lease came: the
// robot's own visit queued while the return waited goes after it.
TEST_F(LeasedReturnTest, AReturnQueuedAfterItsLeaseRunsBeforeWorkQueuedMeanwhile)
{
  auto reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  auto * const visit = new ScriptedTask(10, task_center::TaskPriority::STATION, "visit",
    task_center::TaskKind::STATION);
  visit->Set(TaskStatus::TASK_RUNNING);
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->sleep_flag_ = true;
    center_->EnqueueUnlock(visit);
  }
  manager_.alloc_gate.Open();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(reply));
  Wake();
  task_center::TaskInterface * const first = CycleUntilAnotherTaskRuns();
  ASSERT_NE(first, nullptr) << "nothing started";
  EXPECT_EQ(first->model_, 2) << "the return asked first waits behind " << first->task_id_;
}

// A rest at the waiting point (2/106) is refused when a queued task would take the robot back
// from it; a task on its way out takes the robot nowhere. "Cancel all, then rest" parks the robot.
enum class Leaving {kJustEnded, kWindingDownAfterACancelAll};

class RestWhileTheJobLeavesTest : public OrderInTimeTest {};

TEST_F(RestWhileTheJobLeavesTest, TheRestIsQueued)
{
  for (const Leaving leaving : {Leaving::kJustEnded, Leaving::kWindingDownAfterACancelAll}) {
    SCOPED_TRACE(leaving == Leaving::kJustEnded ? "the job has just ended" :
      "the job winds down after a cancel-all");
    job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
    Wake();
    if (leaving == Leaving::kJustEnded) {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      job_->SetTaskStatus(TaskStatus::TASK_OVER);
    } else {
      job_->cancel = ControlTask::Cancel::kPending;
      Ask(7, 506);
      ASSERT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_CANCELING);
    }
    const DoTaskSrv::Response rest = Call(2, 106);
    EXPECT_EQ(rest.code, 0) << rest.message;
    // The job leaves; the rest then takes the robot.
    if (leaving == Leaving::kWindingDownAfterACancelAll) {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      job_->SetTaskStatus(TaskStatus::TASK_CANCEL);
    }
    task_center::TaskInterface * const started = CycleUntilAnotherTaskRuns();
    ASSERT_NE(started, nullptr) << "the rest never took the robot";
    EXPECT_EQ(started->task_kind_, task_center::TaskKind::WAITING_POINT_REST);
    DeleteEveryTask();
  }
}

// The exception center's docking (10/105) is its reaction to one error (a failed station visit);
// the center's pause held for another error that still stands (localization lost) stays until
// that error's recovery, the center's own resume, lifts it.
TEST_F(OrderInTimeTest, TheCentersDockingLeavesTheCentersPauseForAnotherErrorStanding)
{
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  Ask(7, 504, CenterPayload());
  ASSERT_EQ(robot_->effective_speed.load(), 0.0);
  Wake();
  Ask(10, 105);
  ExpectStartsWithTheRobotStanding(10, "the center's docking never started",
    "the center's docking lifted the center's pause held for another error");
  Ask(7, 505, CenterPayload());
  EXPECT_EQ(robot_->effective_speed.load(), 1.0) << "the error's recovery left its pause standing";
}

// ---- The current task is on its way out when a cancel comes, and the operator's return waits
// for its station lease: the cancel has nothing to add to the task that leaves, and what becomes
// current next is the return on its way. Answered success, the cancel takes the return there (or
// is refused as busy); the return never starts and drives.
enum class JobLeaves {kWindsDownItsCancel, kHasJustEnded};

struct CancelBesideALeavingJobCase
{
  const char * name;
  JobLeaves leaves;
};

std::ostream & operator<<(std::ostream & out, const CancelBesideALeavingJobCase & c)
{
  return out << c.name;
}

class CancelBesideALeavingJobTest : public LeasedReturnTest,
  public ::testing::WithParamInterface<CancelBesideALeavingJobCase> {};

TEST_P(CancelBesideALeavingJobTest, TakesTheReturnOnItsWay)
{
  const CancelBesideALeavingJobCase & c = GetParam();
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  Wake();
  if (c.leaves == JobLeaves::kWindsDownItsCancel) {
    job_->cancel = ControlTask::Cancel::kPending;
    Ask(7, 503);
    ASSERT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_CANCELING);
  } else {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job_->SetTaskStatus(TaskStatus::TASK_OVER);
  }
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  // The operator's cancel, or the exception handling center's for a blocked motor.
  const DoTaskSrv::Response cancel = Call(7, 503);
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  if (Current() == job_) {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job_->SetTaskStatus(TaskStatus::TASK_CANCEL);
  }
  job_ = nullptr;  // the job leaves: deleted by the cancel, or removed by the next cycle
  task_center::TaskInterface * const visit = CycleUntilAnotherTaskRuns();
  const bool drives = visit != nullptr && visit->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
    robot_->effective_speed.load() > 0.0;
  EXPECT_FALSE(cancel.code == 0 && drives)
    << "7/503 was answered success and the return on its way (answered " << back_response.code
    << " \"" << back_response.message << "\") then drives";
}

INSTANTIATE_TEST_SUITE_P(WhileALeaseIsOnItsWay, CancelBesideALeavingJobTest,
  ::testing::Values(
    CancelBesideALeavingJobCase{"JobWindsDownItsCancel", JobLeaves::kWindsDownItsCancel},
    CancelBesideALeavingJobCase{"JobHasJustEnded", JobLeaves::kHasJustEnded}),
  [](const ::testing::TestParamInfo<CancelBesideALeavingJobCase> & info) {
    return std::string(info.param.name);
  });

// The return's lease has come and the return is queued, but the scheduler has not made it current
// yet (up to one idle period): a pause or a cancel then acts on the request that becomes current
// next. Answered success and dropped, the return starts unpaused and uncancelled.
TEST_F(LeasedReturnTest, APauseOrCancelBeforeTheQueuedReturnRunsIsNotDropped)
{
  for (const int32_t cmd : {504, 503, 5}) {
    const int32_t model = cmd == 5 ? 200 : 7;
    SCOPED_TRACE(std::to_string(model) + "/" + std::to_string(cmd));
    ASSERT_EQ(Current(), nullptr);
    Wake();
    auto request = std::make_shared<DoTaskSrv::Request>();
    request->model = 2;
    request->cmd = 103;
    auto back_reply = client_->async_send_request(request);
    ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(back_reply));
    ASSERT_EQ(QueueSize(), 1u);
    ASSERT_EQ(Current(), nullptr);
    const DoTaskSrv::Response response = Call(model, cmd);
    task_center::TaskInterface * const visit = CycleUntilAnotherTaskRuns();
    const bool drives = visit != nullptr && visit->GetTaskStatus() != TaskStatus::TASK_PAUSE &&
      robot_->effective_speed.load() > 0.0;
    EXPECT_FALSE(response.code == 0 && drives)
      << "answered success and the queued return then drives unpaused and uncancelled";
    DeleteEveryTask();
  }
}

// A cancel that finds no current task takes the return or the rest waiting for its lease; the
// station or docking point leased to it once the lease comes goes back at once, not kept until
// the lease runs out.
class CancelledOnItsWayTest : public RequestOnItsWayTest {};

TEST_P(CancelledOnItsWayTest, ALeaseThatComesAfterwardsIsGivenBack)
{
  const OnItsWayCase & c = GetParam();
  auto held = SendHeldAtItsLease(c.lease);
  ASSERT_EQ(Call(7, 503).code, 0);
  OpenTheLeases();
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(held.get()->code, 0);
  std::atomic<int> & frees = c.lease == Lease::kStation ? manager_.frees : points_.frees;
  EXPECT_TRUE(WaitUntil([&frees] {return frees.load() >= 1;}))
    << "the lease that came for the request the cancel took was never given back";
}

INSTANTIATE_TEST_SUITE_P(WhileALeaseIsOnItsWay, CancelledOnItsWayTest,
  ::testing::Values(kOnItsWayCases[3], kOnItsWayCases[5]),
  [](const ::testing::TestParamInfo<OnItsWayCase> & info) {return std::string(info.param.name);});

// The docking point's lease fails for a rest or a docking the cancel took meanwhile: the request
// is answered as the cancel's, not as a failed lookup of a docking point.
TEST_F(CancelledOnItsWayTest, AFailedDockingPointLeaseIsAnsweredAsCancelled)
{
  points_.edit_alloc = [](velkaron_temporary_docking_point::AllocTdpRsp * reply) {
      reply->set_alloc_status(false);
      reply->clear_tdp_id();
    };
  for (const int32_t model : {2, 10}) {
    SCOPED_TRACE(model == 2 ? "2/106" : "10/105");
    Wake();
    points_.alloc_gate.Close();
    auto request = std::make_shared<DoTaskSrv::Request>();
    request->model = model;
    request->cmd = model == 2 ? 106 : 105;
    auto held = client_->async_send_request(request);
    ASSERT_TRUE(points_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
    ASSERT_EQ(Call(7, 503).code, 0);
    points_.alloc_gate.Open();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const DoTaskSrv::Response response = *held.get();
    EXPECT_NE(response.code, 0);
    EXPECT_EQ(response.message, "cancelled by a cancel");
  }
}

// A rest at the waiting point beside work that is not leaving is still refused: a job paused by
// the operator, or one queued after a cancel-all that winds the current job down.
enum class Beside {kPausedJob, kJobQueuedAfterTheCancelAll};

TEST_F(OrderInTimeTest, ARestBesideWorkThatStaysIsRefused)
{
  for (const Beside beside : {Beside::kPausedJob, Beside::kJobQueuedAfterTheCancelAll}) {
    SCOPED_TRACE(beside == Beside::kPausedJob ? "a paused job" :
      "a job queued after the cancel-all");
    job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
    Wake();
    if (beside == Beside::kPausedJob) {
      Ask(7, 504);
      ASSERT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_PAUSE);
    } else {
      job_->cancel = ControlTask::Cancel::kPending;
      Ask(7, 506);
      ASSERT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_CANCELING);
      Queue(4, "job-2");
    }
    const DoTaskSrv::Response rest = Call(2, 106);
    EXPECT_EQ(rest.code, 10009) << rest.message;
    DeleteEveryTask();
  }
}

// ---- A cancel that finds the current task winding down, or none, and is carried to the task that
// becomes current next.
class HeldCancelTest : public OrderInTimeFixture
{
protected:
  // Queues `task` as the scheduler would find it queued by a request answered now.
  ScriptedTask * Enqueue(ScriptedTask * task)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->EnqueueUnlock(task);
    return task;
  }

  // A station visit of a higher priority than a job, running; its cancel stays under way.
  static ScriptedTask * UrgentVisit()
  {
    auto * const visit = new ScriptedTask(10, task_center::TaskPriority::STATION, "visit",
      task_center::TaskKind::STATION);
    visit->Set(TaskStatus::TASK_RUNNING);
    visit->on_cancel = [](ScriptedTask & task) {
        task.Set(TaskStatus::TASK_CANCELING);
        return true;
      };
    return visit;
  }

  // Runs cycles until `task` is current; whether it became so.
  bool CycleUntilCurrent(const task_center::TaskInterface * task)
  {
    for (int cycle = 0; cycle < 5; ++cycle) {
      center_->task_scheduler_.RunCycle();
      if (Current() == task) {
        return true;
      }
    }
    return false;
  }

  void End(ScriptedTask * task, TaskStatus status)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    task->Set(status);
  }
};

// The visit took the robot from the job, which waits in the queue to be resumed. The operator
// cancels the visit and, while its cancel is under way, presses cancel again (or the exception
// handling center cancels it for a blocked motor): both cancels are for the visit. Once it has
// gone, the job it preempted is resumed; the second cancel must not take it.
TEST_F(HeldCancelTest, ASecondCancelOfAVisitWindingDownLeavesThePreemptedJob)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  const std::shared_ptr<std::atomic<bool>> job_deleted = job_->deleted;
  Wake();
  ScriptedTask * const visit = Enqueue(UrgentVisit());
  ASSERT_TRUE(CycleUntilCurrent(visit)) << "the visit never took the robot from the job";
  Ask(7, 503);
  ASSERT_EQ(visit->GetTaskStatus(), TaskStatus::TASK_CANCELING);
  Ask(7, 503);
  End(visit, TaskStatus::TASK_CANCEL);
  const bool resumed = CycleUntilCurrent(job_);
  EXPECT_FALSE(job_deleted->load()) << "the second cancel of the visit took the preempted job";
  EXPECT_TRUE(resumed) << "the preempted job was not resumed once the visit had gone";
  if (job_deleted->load()) {
    job_ = nullptr;
  }
}

// A job is queued and not current yet when the operator cancels: answered success, the cancel
// takes the job as it is about to become current. A visit of a higher priority, asked after the
// cancel, goes first and is not the cancel's; the job must still not run once the visit ends.
TEST_F(HeldCancelTest, ACancelHeldForAQueuedJobIsNotSpentOnWorkAskedAfterIt)
{
  Wake();
  Queue(4, "job-1");
  ASSERT_EQ(Current(), nullptr);
  const DoTaskSrv::Response cancel = Call(7, 503);
  ScriptedTask * const visit = Enqueue(UrgentVisit());
  ASSERT_TRUE(CycleUntilCurrent(visit)) << "the visit asked after the cancel did not run";
  End(visit, TaskStatus::TASK_OVER);
  task_center::TaskInterface * const next = CycleUntilAnotherTaskRuns();
  const bool job_runs = next != nullptr && next != visit && next->task_id_ == "job-1";
  EXPECT_FALSE(cancel.code == 0 && job_runs)
    << "7/503 was answered success and the job queued before it then runs";
}

// The job has just ended and is still current; a visit of a higher priority is queued and not
// current yet. The cancel has nothing to add to the job and is carried to what becomes current
// next, the visit: whether the visit follows the job by the job's removal or by taking the robot
// from it, answered success, the cancel must not leave the visit to drive.
TEST_F(HeldCancelTest, ACancelHeldWhenTheJobHasEndedTakesTheVisitThatPreemptsIt)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  Wake();
  ScriptedTask * const visit = Enqueue(UrgentVisit());
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job_->SetTaskStatus(TaskStatus::TASK_OVER);
  }
  ASSERT_EQ(Current(), job_);
  const DoTaskSrv::Response cancel = Call(7, 503);
  const bool visit_runs = CycleUntilCurrent(visit) &&
    visit->GetTaskStatus() == TaskStatus::TASK_RUNNING;
  EXPECT_FALSE(cancel.code == 0 && visit_runs)
    << "7/503 was answered success and the visit queued before it then runs";
}

// The job has just ended and is still current; two visits of a higher priority are queued and
// not current yet, and the operator cancels twice, each answered success. Each cancel takes one
// of them by the preemption path the visits would take the robot by: neither visit drives.
TEST_F(HeldCancelTest, TwoCancelsHeldWhenTheJobHasEndedTakeBothVisitsThatPreemptIt)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  Wake();
  ScriptedTask * const first = Enqueue(UrgentVisit());
  ScriptedTask * const second = Enqueue(UrgentVisit());
  auto first_deleted = std::make_shared<std::atomic<bool>>(false);
  auto second_deleted = std::make_shared<std::atomic<bool>>(false);
  first->on_delete = [first_deleted](ScriptedTask &) {first_deleted->store(true);};
  second->on_delete = [second_deleted](ScriptedTask &) {second_deleted->store(true);};
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job_->SetTaskStatus(TaskStatus::TASK_OVER);
  }
  ASSERT_EQ(Current(), job_);
  ASSERT_EQ(Call(7, 503).code, 0);
  ASSERT_EQ(Call(7, 503).code, 0);
  job_ = nullptr;  // removed by a cycle
  for (int cycle = 0; cycle < 5; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_TRUE(first_deleted->load()) << "the first visit asked before the cancels was not taken";
  EXPECT_TRUE(second_deleted->load()) << "the second visit asked before the cancels was not taken";
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(QueueSize(), 0u);
}

// The operator's pause is refused as busy while the queued job is not current yet; asked again
// once the job runs, it pauses the job.
TEST_F(HeldCancelTest, APauseRefusedAsBusyPausesTheJobOnceItRuns)
{
  Wake();
  Queue(4, "job-1");
  ASSERT_EQ(Current(), nullptr);
  const DoTaskSrv::Response refused = Call(7, 504);
  EXPECT_NE(refused.code, 0) << refused.message;
  task_center::TaskInterface * const job = CycleUntilAnotherTaskRuns();
  ASSERT_NE(job, nullptr);
  Ask(7, 504);
  for (int cycle = 0; cycle < 3; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  ASSERT_EQ(Current(), job);
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_TRUE(center_->PausedOrPausingUnlock(*job)) << "the repeated pause left the job running";
}


// The visit took the robot from the job and has ended; the job waits in the queue to be resumed
// and becomes current again at the scheduler's next cycle. The operator's pause, by either
// request, asked in between finds no current task: it must reach the job or be refused as busy,
// never be answered success while the job then drives on unpaused.
TEST_F(HeldCancelTest, APauseWhileThePreemptedJobWaitsToBeResumedIsNotDropped)
{
  for (const int32_t cmd : {504, 5}) {
    const int32_t model = cmd == 5 ? 200 : 7;
    SCOPED_TRACE(std::to_string(model) + "/" + std::to_string(cmd));
    job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
    Wake();
    ScriptedTask * const visit = Enqueue(UrgentVisit());
    ASSERT_TRUE(CycleUntilCurrent(visit)) << "the visit never took the robot from the job";
    End(visit, TaskStatus::TASK_OVER);
    // Takes the ended visit out; the job is made current by the cycle after it.
    center_->task_scheduler_.RunCycle();
    ASSERT_EQ(Current(), nullptr) << "the preempted job is current again already";
    const DoTaskSrv::Response pause = Call(model, cmd);
    ASSERT_TRUE(CycleUntilCurrent(job_)) << "the preempted job was not resumed";
    bool job_drives = false;
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      job_drives = !center_->PausedOrPausingUnlock(*job_);
    }
    EXPECT_FALSE(pause.code == 0 && job_drives)
      << "answered success and the preempted job then drives on unpaused";
    DeleteEveryTask();
  }
}

// The same toggle a moment earlier: the visit has ended and is still current, the scheduler
// takes it out at its next cycle. The operator's 7/504 then holds the ended visit, and with it
// the work that follows; the toggle must not be answered success while the preempted job then
// drives on unpaused.
TEST_F(HeldCancelTest, TheToggleWhileTheVisitHasEndedIsNotDroppedForThePreemptedJob)
{
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  Wake();
  ScriptedTask * const visit = Enqueue(UrgentVisit());
  ASSERT_TRUE(CycleUntilCurrent(visit)) << "the visit never took the robot from the job";
  End(visit, TaskStatus::TASK_OVER);
  ASSERT_EQ(Current(), visit);
  const DoTaskSrv::Response toggle = Call(200, 5);
  const bool resumed = CycleUntilCurrent(job_);
  bool job_drives = false;
  if (resumed) {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    job_drives = !center_->PausedOrPausingUnlock(*job_);
  }
  EXPECT_FALSE(toggle.code == 0 && job_drives)
    << "200/5 was answered success and the preempted job then drives on unpaused";
}

// The operator's rest at the waiting point waits for the docking point's lease when an error
// makes the exception handling center send the robot to a docking point (10/105). The center's
// reaction is one request, not asked again: refused as busy because the rest holds the same
// lease service, it is lost, and the robot goes to rest instead of docking for the error.
TEST_F(RequestOnItsWayTest, TheCentersDockingIsNotRefusedForARestOnItsWay)
{
  ASSERT_EQ(Current(), nullptr);
  auto rest = SendHeldAtItsLease(Lease::kDockingPoint);
  auto request = std::make_shared<DoTaskSrv::Request>();
  request->model = 10;
  request->cmd = 105;
  auto docking = client_->async_send_request(request);
  // Answered at once when refused; taken, it waits for a docking point's lease as the rest does.
  WaitUntil([this, &docking] {
      return docking.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
      points_.alloc_gate.Held() >= 2;
    });
  OpenTheLeases();
  ASSERT_EQ(docking.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(rest.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response response = *docking.get();
  EXPECT_NE(response.code, 40001) << "the center's docking was refused as busy behind the rest: "
                                  << response.message;
}

// The center's pause refused while the operator's return waits for its lease is carried to the
// return; the center's recovery, answered before the return is queued, lifts it all the same:
// the return drives once it runs.
TEST_F(RequestOnItsWayTest, TheCentersRecoveryLiftsItsPauseCarriedToTheReturnOnItsWay)
{
  ASSERT_EQ(Current(), nullptr);
  auto held = SendHeldAtItsLease(Lease::kStation);
  const DoTaskSrv::Response pause = Call(7, 504, CenterPayload());
  ASSERT_EQ(pause.code, 40001) << pause.message;
  const DoTaskSrv::Response recovery = Call(7, 505, CenterPayload());
  ASSERT_EQ(recovery.code, 0) << recovery.message;
  OpenTheLeases();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(held));
  task_center::TaskInterface * const visit = CycleUntilAnotherTaskRuns();
  ASSERT_NE(visit, nullptr) << "the return never started";
  EXPECT_EQ(robot_->effective_speed.load(), 1.0)
    << "the center's pause stood after the center's own recovery";
}

// The task center sleeps with the operator's job queued: the job is not current, so the
// operator's pause and toggle are refused as busy (never answered success and dropped); once the
// wake-up has made the job current, the same pause pauses it.
TEST_F(HeldCancelTest, APauseRefusedWhileAsleepPausesTheJobOnceAwake)
{
  Queue(4, "job-1");
  ASSERT_EQ(Current(), nullptr);
  for (const int32_t cmd : {504, 5}) {
    const DoTaskSrv::Response refused = Call(cmd == 5 ? 200 : 7, cmd);
    EXPECT_EQ(refused.code, 40001) << cmd << ": " << refused.message;
  }
  Ask(200, 702);
  task_center::TaskInterface * const job = CycleUntilAnotherTaskRuns();
  ASSERT_NE(job, nullptr) << "the wake-up did not start the job";
  Ask(7, 504);
  ASSERT_EQ(Current(), job);
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_TRUE(center_->PausedOrPausingUnlock(*job)) << "the pause once awake left the job running";
}

// ---- A cancel or the center's pause carried to a request on its way, when that request never
// runs for a reason of its own.
class CarriedToAFailingRequestTest : public LeasedReturnTest
{
protected:
  // With the docking points served and no stop standing, sends the operator's return held at its
  // station lease.
  auto SendReturnBesideTheDockingPoints()
  {
    ServeDockingPoints();
    robot_->LiftStopBefore(common_util::NextTimeOrder());
    return SendReturnHeldAtItsLease();
  }

  // The center's pause, asked while the return waits for its lease, is refused as busy.
  void TheCentersPauseIsRefusedAsBusy()
  {
    const DoTaskSrv::Response pause = Call(7, 504, CenterPayload());
    ASSERT_EQ(pause.code, 40001) << pause.message;
  }

  // The center's docking, asked for now, starts and drives: nothing `held` it.
  void TheCentersDockingDrives(const std::string & held)
  {
    Ask(10, 105);
    ExpectStartsAtSpeed(10, 1.0, "the center's docking never started", held);
  }

  // The task center wakes with "job-1" queued before the operator's cancel, answered `cancel`:
  // the job must not run once the cancel was answered success and `spent_on` other work.
  void TheCancelTakesTheJobQueuedBeforeIt(
    const DoTaskSrv::Response & cancel, const std::string & spent_on)
  {
    Ask(200, 702);
    task_center::TaskInterface * const next = CycleUntilAnotherTaskRuns();
    const bool job_runs = next != nullptr && next->task_id_ == "job-1";
    EXPECT_FALSE(cancel.code == 0 && job_runs)
      << "7/503 was answered success, spent on " << spent_on
      << ", and the job queued before it then runs";
  }

  // Sends the operator's one-click return, held at its station lease; the station the manager
  // then leases lies on a map this robot does not hold, so the return is refused for that.
  auto SendReturnToAStationOnAnotherMap()
  {
    manager_.edit_alloc = [](velkaron_base_station_manager::AllocBaseStationRsp * reply) {
        reply->mutable_station_meta()->set_map_id("no_map_of_this_robot");
      };
    manager_.alloc_gate.Close();
    auto request = std::make_shared<DoTaskSrv::Request>();
    request->model = 2;
    request->cmd = 103;
    auto reply = client_->async_send_request(request);
    EXPECT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
    return reply;
  }
};

// The task center sleeps with the operator's job queued; a return waits for its lease. The
// operator cancels: answered success, the cancel is carried to the work that becomes current
// next. The return then never runs (its station lies on no map of this robot) and is answered
// with that refusal, not with the cancel's; the job queued before the cancel is what becomes
// current next, and it must not drive.
TEST_F(CarriedToAFailingRequestTest, ACancelIsNotSpentOnAReturnThatFailsOnItsOwn)
{
  Queue(4, "job-1");
  ASSERT_EQ(Current(), nullptr);
  auto back_reply = SendReturnToAStationOnAnotherMap();
  const DoTaskSrv::Response cancel = Call(7, 503);
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  ASSERT_NE(back_response.code, 0);
  ASSERT_NE(back_response.message, "cancelled by a cancel") << "the return failed on its own";
  TheCancelTakesTheJobQueuedBeforeIt(
    cancel, "a return that failed on its own (\"" + back_response.message + "\")");
}

// The exception handling center's pause is refused as busy while the operator's return waits for
// its lease, and carried to the return. The operator then cancels the return. The center was told
// its pause was refused and holds nothing; its docking asked much later for another error must
// not start with the robot stopped by that pause, which nobody will resume.
TEST_F(CarriedToAFailingRequestTest, TheCentersRefusedPauseGoesWithTheReturnTheCancelTook)
{
  auto back_reply = SendReturnBesideTheDockingPoints();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
  Ask(7, 503);
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_NE(back_reply.get()->code, 0) << "the cancel did not take the return";
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  TheCentersDockingDrives(
    "the center's pause refused as busy for a return that was cancelled holds its docking");
}

// As above, with the cancel answered once the return's lease has come and the return is queued,
// not yet current: the cancel takes the return as it is about to become current. The center's
// refused pause went with the return all the same, and must not hold its docking asked later.
TEST_F(CarriedToAFailingRequestTest, TheCentersRefusedPauseGoesWithAQueuedReturnTheCancelTook)
{
  auto back_reply = SendReturnBesideTheDockingPoints();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
  manager_.alloc_gate.Open();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(back_reply));
  ASSERT_EQ(Current(), nullptr) << "the return became current before the cancel";
  Ask(7, 503);
  // The cancel takes the return as it is about to become current: nothing else runs.
  ASSERT_EQ(CycleUntilAnotherTaskRuns(), nullptr) << "the cancel did not take the queued return";
  ASSERT_EQ(QueueSize(), 0u);
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  TheCentersDockingDrives(
    "the center's pause refused as busy for a return cancelled once queued holds its docking");
}

// The center's pause refused by the running job itself (it cannot pause now) holds the work that
// starts next, as for a job's next stage. A return waiting for its lease at that moment, which
// then fails on its own, has nothing to do with that refusal: the pause must still hold the job
// queued behind the running one once that ends.
class PauseRefusedByTheJobTest : public CarriedToAFailingRequestTest,
  public ::testing::WithParamInterface<bool> {};

TEST_P(PauseRefusedByTheJobTest, HoldsTheNextJobWhateverBecomesOfAReturnOnItsWay)
{
  const bool return_on_its_way = GetParam();
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  job_->pause_result = false;
  Wake();
  Queue(4, "job-2");
  std::shared_future<std::shared_ptr<DoTaskSrv::Response>> back_reply;
  if (return_on_its_way) {
    back_reply = SendReturnToAStationOnAnotherMap().future.share();
  }
  const DoTaskSrv::Response pause = Call(7, 504, CenterPayload());
  ASSERT_NE(pause.code, 0) << "the job paused";
  ASSERT_NE(pause.code, 40001) << "refused as busy, not by the job";
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  if (return_on_its_way) {
    manager_.alloc_gate.Open();
    ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_NE(back_reply.get()->code, 0) << "the return on another map was queued";
  }
  EndTheJob(TaskStatus::TASK_OVER);
  ASSERT_NE(started_, nullptr) << "the queued job never started";
  EXPECT_EQ(started_->task_id_, "job-2");
  EXPECT_EQ(robot_->effective_speed.load(), 0.0)
    << "the center's pause refused by the running job no longer holds the next job"
    << (return_on_its_way ? " once a return on its way failed on its own" : "");
}

INSTANTIATE_TEST_SUITE_P(CarriedPause, PauseRefusedByTheJobTest, ::testing::Bool(),
  [](const ::testing::TestParamInfo<bool> & info) {
    return std::string(info.param ? "WithAReturnThatFails" : "WithNothingOnItsWay");
  });

// The task center sleeps with the operator's job queued; a return waits for its lease. The
// operator cancels: answered success, the cancel is carried to the work that becomes current
// next. The manager then finds no station for the return, which would never have run whatever the
// cancel did; the job queued before the cancel is what becomes current next, and it must not
// drive.
TEST_F(CarriedToAFailingRequestTest, ACancelIsNotSpentOnAReturnWhoseLeaseFails)
{
  Queue(4, "job-1");
  ASSERT_EQ(Current(), nullptr);
  manager_.grant.store(false);
  manager_.alloc_gate.Close();
  auto request = std::make_shared<DoTaskSrv::Request>();
  request->model = 2;
  request->cmd = 103;
  auto back_reply = client_->async_send_request(request);
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  const DoTaskSrv::Response cancel = Call(7, 503);
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  ASSERT_NE(back_response.code, 0);
  TheCancelTakesTheJobQueuedBeforeIt(
    cancel, "a return whose lease failed (\"" + back_response.message + "\")");
}

// The exception handling center's pause is refused by the running job (a stage that cannot
// pause) while the operator's return waits for its lease; the job queued behind it is to start
// held, as without the return (CenterPauseBeforeStartTest). The return then fails on its own: the
// pause was refused by the job, not for the return, and must still hold the queued job.
TEST_F(CarriedToAFailingRequestTest, TheCentersPauseRefusedByTheJobOutlivesAReturnThatFails)
{
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
  Wake();
  Queue(4, "job-2");
  job_->pause_result = false;
  auto back_reply = SendReturnToAStationOnAnotherMap();
  const DoTaskSrv::Response pause = Call(7, 504, CenterPayload());
  ASSERT_NE(pause.code, 0) << "the job paused";
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_NE(back_reply.get()->code, 0) << "the return to a station on another map was queued";
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  EndTheJob(TaskStatus::TASK_OVER);
  ASSERT_NE(started_, nullptr) << "the queued job never started";
  const bool drives = Current() == started_ &&
    started_->GetTaskStatus() != TaskStatus::TASK_PAUSE && robot_->effective_speed.load() > 0.0;
  EXPECT_FALSE(drives) << started_->task_id_
                       << " drives: the center's pause refused by the job went with the return";
}

// The center's pause refused as busy while the operator's return waits for its lease; the return
// never runs after all, taken by a cancel-all (before or after the pause) or, once queued, by a
// cancel or a cancel-all before it became current. The center was told its pause was refused and
// holds nothing: its docking asked later for another error must not start held by that pause,
// which nobody will resume.
class CenterPauseOfAReturnThatNeverRunsTest : public CarriedToAFailingRequestTest
{
protected:
  enum class Taken {kCancelAllBeforeThePause, kCancelAllAfterThePause, kCancelOnceQueued,
    kCancelAllOnceQueued};

  void CentersDockingAfterwardsDrives(Taken taken)
  {
    auto back_reply = SendReturnBesideTheDockingPoints();
    ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
    if (taken == Taken::kCancelAllBeforeThePause) {
      Ask(7, 506);
    }
    ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
    if (taken == Taken::kCancelAllAfterThePause) {
      Ask(7, 506);
    }
    manager_.alloc_gate.Open();
    ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const DoTaskSrv::Response back_response = *back_reply.get();
    if (taken == Taken::kCancelOnceQueued || taken == Taken::kCancelAllOnceQueued) {
      ASSERT_EQ(back_response.code, 0) << back_response.message;
      ASSERT_EQ(Current(), nullptr) << "the queued return is current already";
      Ask(7, taken == Taken::kCancelOnceQueued ? 503 : 506);
      for (int cycle = 0; cycle < 3; ++cycle) {
        center_->task_scheduler_.RunCycle();
      }
    } else {
      ASSERT_NE(back_response.code, 0) << "the cancel-all did not take the return";
    }
    ASSERT_EQ(QueueSize(), 0u) << "the return was not taken";
    ASSERT_EQ(robot_->effective_speed.load(), 1.0);
    TheCentersDockingDrives(
      "the center's pause refused as busy for a return that never ran holds its docking");
  }
};

TEST_F(CenterPauseOfAReturnThatNeverRunsTest, ACancelAllAfterThePauseTookIt)
{
  CentersDockingAfterwardsDrives(Taken::kCancelAllAfterThePause);
}

TEST_F(CenterPauseOfAReturnThatNeverRunsTest, ACancelAllBeforeThePauseTookIt)
{
  CentersDockingAfterwardsDrives(Taken::kCancelAllBeforeThePause);
}

TEST_F(CenterPauseOfAReturnThatNeverRunsTest, ACancelTookItOnceQueued)
{
  CentersDockingAfterwardsDrives(Taken::kCancelOnceQueued);
}

TEST_F(CenterPauseOfAReturnThatNeverRunsTest, ACancelAllTookItOnceQueued)
{
  CentersDockingAfterwardsDrives(Taken::kCancelAllOnceQueued);
}

// ---- The center's pause refused as busy for a return waiting for its lease, while other work
// comes next as well: a job queued while the task center sleeps, the job a visit took the robot
// from waiting to be resumed, or a job queued behind one that has just ended. Without the return
// the same pause stops the robot at once and that work starts held
// (CenterPauseBeforeStartTest); the return failing on its own must not take the pause away from
// that work, which was to come when the pause was asked for.
enum class NextWork {kJobQueuedAsleep, kPreemptedJobWaits, kJobQueuedBehindAnEndedJob};
enum class ReturnFails {kStationOnAnotherMap, kNoStationLeased};

struct PauseBesideAFailingReturnCase
{
  const char * name;
  NextWork next;
  ReturnFails fails;
};

std::ostream & operator<<(std::ostream & out, const PauseBesideAFailingReturnCase & c)
{
  return out << c.name;
}

const std::vector<PauseBesideAFailingReturnCase> kPauseBesideAFailingReturnCases = {
  {"QueuedJobAsleepReturnOnAnotherMap", NextWork::kJobQueuedAsleep,
    ReturnFails::kStationOnAnotherMap},
  {"QueuedJobAsleepNoStationLeased", NextWork::kJobQueuedAsleep, ReturnFails::kNoStationLeased},
  {"PreemptedJobReturnOnAnotherMap", NextWork::kPreemptedJobWaits,
    ReturnFails::kStationOnAnotherMap},
  {"JobBehindAnEndedJobReturnOnAnotherMap", NextWork::kJobQueuedBehindAnEndedJob,
    ReturnFails::kStationOnAnotherMap},
};

class PauseBesideAFailingReturnTest : public CarriedToAFailingRequestTest,
  public ::testing::WithParamInterface<PauseBesideAFailingReturnCase>
{
protected:
  // Leaves `next` to come with no task current, or only the job that has just ended.
  void PrepareTheNextWork(NextWork next)
  {
    robot_->LiftStopBefore(common_util::NextTimeOrder());
    switch (next) {
      case NextWork::kJobQueuedAsleep:
        Queue(4, "job-1");
        ASSERT_EQ(Current(), nullptr);
        break;
      case NextWork::kPreemptedJobWaits: {
          job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
          Wake();
          ScriptedTask * const visit = VisitTakesTheRobot();
          ASSERT_EQ(Current(), visit) << "the visit never took the robot from the job";
          {
            std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
            visit->Set(TaskStatus::TASK_OVER);
          }
          // Takes the ended visit out; the job is made current by the cycle after it.
          center_->task_scheduler_.RunCycle();
          ASSERT_EQ(Current(), nullptr) << "the preempted job is current again already";
          break;
        }
      case NextWork::kJobQueuedBehindAnEndedJob: {
          job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
          Wake();
          Queue(4, "job-2");
          std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
          job_->SetTaskStatus(TaskStatus::TASK_OVER);
          break;
        }
    }
    ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  }

  // The operator's return, held at its station lease, which then fails on its own.
  auto SendAReturnThatFails(ReturnFails fails)
  {
    if (fails == ReturnFails::kStationOnAnotherMap) {
      return SendReturnToAStationOnAnotherMap();
    }
    manager_.grant.store(false);
    manager_.alloc_gate.Close();
    auto request = std::make_shared<DoTaskSrv::Request>();
    request->model = 2;
    request->cmd = 103;
    auto reply = client_->async_send_request(request);
    EXPECT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
    return reply;
  }

  // Starts the work that comes next; it, or null when none started.
  task_center::TaskInterface * StartTheNextWork(NextWork next)
  {
    switch (next) {
      case NextWork::kJobQueuedAsleep:
        Ask(200, 702);
        return CycleUntilAnotherTaskRuns();
      case NextWork::kPreemptedJobWaits:
        CycleUntilCurrent(job_);
        return Current() == job_ ? job_ : nullptr;
      case NextWork::kJobQueuedBehindAnEndedJob:
        job_ = nullptr;  // removed by the next cycle
        return CycleUntilAnotherTaskRuns();
    }
    return nullptr;
  }
};

TEST_P(PauseBesideAFailingReturnTest, TheWorkThatComesNextStartsHeld)
{
  const PauseBesideAFailingReturnCase & c = GetParam();
  ASSERT_NO_FATAL_FAILURE(PrepareTheNextWork(c.next));
  auto back_reply = SendAReturnThatFails(c.fails);
  ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  ASSERT_NE(back_response.code, 0) << "the return was queued";
  task_center::TaskInterface * const started = StartTheNextWork(c.next);
  ASSERT_NE(started, nullptr) << "the work that was to come never started";
  const bool drives = Current() == started &&
    started->GetTaskStatus() != TaskStatus::TASK_PAUSE && robot_->effective_speed.load() > 0.0;
  EXPECT_FALSE(drives) << started->task_id_ << " drives: the center's pause refused as busy went "
                       << "with the return (\"" << back_response.message << "\")";
}

INSTANTIATE_TEST_SUITE_P(CarriedPause, PauseBesideAFailingReturnTest,
  ::testing::ValuesIn(kPauseBesideAFailingReturnCases),
  [](const ::testing::TestParamInfo<PauseBesideAFailingReturnCase> & info) {
    return std::string(info.param.name);
  });

// The center's pause is refused as busy while the operator's return waits for its lease: it
// belongs to the return, and goes once the return will never run. The center's docking, asked
// for meanwhile for another error, runs first. The docking is not the return: it must not be the
// one the pause holds, left stopped once the return has failed by a pause the center was told it
// never got and so never resumes.
TEST_F(CarriedToAFailingRequestTest, TheCentersRefusedPauseDoesNotHoldADockingThatStartsFirst)
{
  ServeDockingPoints();
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  Wake();
  auto back_reply = SendReturnToAStationOnAnotherMap();
  ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
  Ask(10, 105);
  task_center::TaskInterface * const docking = CycleUntilAnotherTaskRuns();
  ASSERT_NE(docking, nullptr) << "the center's docking never started";
  ASSERT_EQ(docking->model_, 10);
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_NE(back_reply.get()->code, 0) << "the return to a station on another map was queued";
  center_->task_scheduler_.RunCycle();
  ASSERT_EQ(Current(), docking);
  EXPECT_EQ(robot_->effective_speed.load(), 1.0)
    << "the center's docking stands stopped by the pause refused for a return that never ran";
}

// Two refusals for two requests on their way: the center's pause refused while the operator's
// return waits for its station lease, and again once the center's docking waits for its docking
// point's lease too. The return fails on its own and takes the first pause with it; the second
// belongs to the docking as well and holds it once it runs.
TEST_F(CarriedToAFailingRequestTest, ASecondRefusalHoldsTheDockingOnceTheReturnFails)
{
  ServeDockingPoints();
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  Wake();
  auto back_reply = SendReturnToAStationOnAnotherMap();
  ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
  points_.alloc_gate.Close();
  auto request = std::make_shared<DoTaskSrv::Request>();
  request->model = 10;
  request->cmd = 105;
  auto docking_reply = client_->async_send_request(request);
  ASSERT_TRUE(points_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_NE(back_reply.get()->code, 0) << "the return to a station on another map was queued";
  points_.alloc_gate.Open();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(docking_reply));
  ExpectStartsWithTheRobotStanding(10, "the center's docking never started",
    "the second refused pause went with the return that failed, not with the docking");
}

// ---- A docking or rest at the docking point, waiting for its lease, against a cancel or a
// cancel-all answered meanwhile, and the answers it gets once its lease has come.
class AtTheDockingPointTest : public RequestOnItsWayTest
{
protected:
  // A docking of the center's asked for earlier, queued and made current; its cancel stays under
  // way (the robot is still driving when it is asked to stop).
  ScriptedTask * DockingUnderWay()
  {
    return AtThePointUnderWay(10, task_center::TaskKind::TEMPORARY_DOCKING);
  }

  // A docking (model 10) or a rest (model 2) at the docking point asked for earlier, queued and
  // made current; its cancel stays under way.
  ScriptedTask * AtThePointUnderWay(int32_t model, int32_t kind)
  {
    auto * const task = new ScriptedTask(model, task_center::TaskPriority::DOCKING,
      kind == task_center::TaskKind::TEMPORARY_DOCKING ? "docking" : "rest", kind);
    task->Set(TaskStatus::TASK_RUNNING);
    task->on_cancel = [](ScriptedTask & cancelled) {
        cancelled.Set(TaskStatus::TASK_CANCELING);
        return true;
      };
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->EnqueueUnlock(task);
    }
    CycleUntilCurrent(task);
    return task;
  }

  // Whether a docking of the center's is current or queued.
  bool ADockingIsCurrentOrQueued()
  {
    return ATaskOfKindIsCurrentOrQueued(task_center::TaskKind::TEMPORARY_DOCKING);
  }

  bool ATaskOfKindIsCurrentOrQueued(int32_t kind)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return std::any_of(center_->task_queue_.begin(), center_->task_queue_.end(),
             [kind](const task_center::TaskInterface * task) {return task->task_kind_ == kind;});
  }
};

// The center's docking (10/105) waits for its docking point's lease when an earlier docking of
// the center's becomes current; the operator then cancels that one, or cancels all, and its
// cancel stays under way. Once the lease comes the docking must not be answered "already docking"
// while the docking under way is being cancelled: answered success, the center takes the robot to
// be docking for its error, and nothing docks. After a cancel-all, which came after the docking
// was asked, it is the cancel-all's to answer.
class DockingBesideADockingBeingCancelledTest : public AtTheDockingPointTest
{
protected:
  void IsNotAnsweredUnderWay(int32_t cancel_cmd)
  {
    auto docking_reply = SendHeldAtTheDockingPoint(10, 105);
    ScriptedTask * const under_way = DockingUnderWay();
    ASSERT_EQ(Current(), under_way) << "the earlier docking never became current";
    ASSERT_EQ(Call(7, cancel_cmd).code, 0);
    ASSERT_EQ(under_way->GetTaskStatus(), TaskStatus::TASK_CANCELING);
    points_.alloc_gate.Open();
    ASSERT_EQ(docking_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const DoTaskSrv::Response response = *docking_reply.get();
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      under_way->Set(TaskStatus::TASK_CANCEL);
    }
    for (int cycle = 0; cycle < 3; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    EXPECT_FALSE(response.code == 0 && !ADockingIsCurrentOrQueued())
      << "10/105 was answered \"" << response.message
      << "\" while the docking under way was cancelled; nothing docks";
  }
};

TEST_F(DockingBesideADockingBeingCancelledTest, ByACancelAll)
{
  IsNotAnsweredUnderWay(506);
}

TEST_F(DockingBesideADockingBeingCancelledTest, ByTheOperatorsCancel)
{
  IsNotAnsweredUnderWay(503);
}

// The operator's rest waits for its docking point's lease; the operator cancels all and then
// queues a job. The cancel-all took the rest: it is answered as taken, not refused as a failed
// rest with its error raised because the job asked after the cancel-all would take the robot back.
TEST_F(AtTheDockingPointTest, ARestTheCancelAllTookIsAnsweredAsTakenBesideWorkAskedAfterIt)
{
  auto rest_reply = SendHeldAtTheDockingPoint(2, 106);
  Ask(7, 506);
  Queue(4, "job-2");
  points_.alloc_gate.Open();
  ASSERT_EQ(rest_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response response = *rest_reply.get();
  EXPECT_NE(response.code, 0);
  EXPECT_EQ(response.message, "cancelled by a cancel-all");
}

// The operator's return and the robot monitor's own visit both wait for the station's lease when
// the operator cancels: the cancel takes one of them, the other is queued once its lease comes.
// A rest asked now is refused while a request asked before it would take the robot back; the
// held cancel must not make both count as taken: answered success and started, the rest is then
// taken back by the visit the cancel left.
TEST_F(AtTheDockingPointTest, ARestIsRefusedBesideTwoRequestsOfWhichAHeldCancelTakesOne)
{
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  auto own = std::make_shared<DoTaskSrv::Request>();
  own->model = 10;
  own->cmd = 103;
  auto own_reply = client_->async_send_request(own);
  ASSERT_TRUE(WaitUntil([this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->lease_request_under_way_[task_center::kStationLease][
        task_center::kOwnNodeAsks];
    })) << "the robot's own visit is not on its way";
  ASSERT_EQ(Call(7, 503).code, 0);
  const DoTaskSrv::Response rest = Call(2, 106);
  task_center::TaskInterface * const resting = CycleUntilAnotherTaskRuns();
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(own_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  const DoTaskSrv::Response own_response = *own_reply.get();
  ASSERT_NE(back_response.code == 0, own_response.code == 0)
    << "the cancel took " << (back_response.code == 0 ? "neither request" : "both requests");
  for (int cycle = 0; cycle < 3; ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  const bool taken_back = rest.code == 0 && resting != nullptr && Current() != resting;
  EXPECT_FALSE(taken_back) << "the rest answered success and started, then the visit the cancel "
                           << "left took the robot back from it";
}

// The operator cancels while the operator's return waits for its station lease: the cancel is
// the return's. The center's docking asked afterwards for an error is not the cancel's to take,
// whichever lease comes first: it is queued and runs, and the return is taken.
TEST_F(AtTheDockingPointTest, TheCentersDockingAskedAfterAHeldCancelIsNotTaken)
{
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  ASSERT_EQ(Call(7, 503).code, 0);
  const DoTaskSrv::Response docking = Call(10, 105);
  EXPECT_EQ(docking.code, 0) << docking.message;
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(back_reply.get()->message, "cancelled by a cancel");
  task_center::TaskInterface * const started = CycleUntilAnotherTaskRuns();
  ASSERT_NE(started, nullptr) << "the center's docking never started";
  EXPECT_EQ(started->model_, 10);
}


// ---- The center's pause refused while the work it would hold is leaving or never comes: the job
// has just ended, is winding down after a cancel, cannot pause now and then ends, or a mapping run
// is starting and its start then fails; the operator's return, waiting for its lease, fails on its
// own. The center was told its pause was refused; nothing it was refused for ever runs, and its
// docking asked afterwards for another error must not start held by that pause.
enum class RefusedBeside {kAnEndedJob, kAJobWindingDown, kAJobThatCannotPause, kAMappingStart};

struct RefusedBesideCase
{
  const char * name;
  RefusedBeside beside;
};

std::ostream & operator<<(std::ostream & out, const RefusedBesideCase & c)
{
  return out << c.name;
}

const std::vector<RefusedBesideCase> kRefusedBesideCases = {
  {"AnEndedJob", RefusedBeside::kAnEndedJob},
  {"AJobWindingDown", RefusedBeside::kAJobWindingDown},
  {"AJobThatCannotPauseAndThenEnds", RefusedBeside::kAJobThatCannotPause},
  {"AMappingStartThatFails", RefusedBeside::kAMappingStart},
};

class PauseRefusedForWorkThatNeverComesTest : public CarriedToAFailingRequestTest,
  public ::testing::WithParamInterface<RefusedBesideCase>
{
protected:
  // Leaves the task center as `beside` says before the pause.
  void Prepare(RefusedBeside beside)
  {
    if (beside == RefusedBeside::kAMappingStart) {
      // A mapping start whose service calls are under way (outside the mutex) sets this flag.
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->mapping_start_under_way_ = true;
      return;
    }
    job_ = QueueCurrent(4, "job", task_center::TaskKind::CLEANING);
    switch (beside) {
      case RefusedBeside::kAnEndedJob: {
          std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
          job_->SetTaskStatus(TaskStatus::TASK_OVER);
          break;
        }
      case RefusedBeside::kAJobWindingDown:
        job_->cancel = ControlTask::Cancel::kPending;
        Ask(7, 503);
        ASSERT_EQ(job_->GetTaskStatus(), TaskStatus::TASK_CANCELING);
        break;
      case RefusedBeside::kAJobThatCannotPause:
        job_->pause_result = false;
        break;
      case RefusedBeside::kAMappingStart:
        break;
    }
  }

  // What the pause was refused beside goes: the job ends and is taken out, or the mapping start
  // fails and leaves no run.
  void ItGoes(RefusedBeside beside)
  {
    if (beside == RefusedBeside::kAMappingStart) {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->mapping_start_under_way_ = false;
      return;
    }
    EndTheJob(beside == RefusedBeside::kAJobWindingDown ? TaskStatus::TASK_CANCEL :
      TaskStatus::TASK_OVER);
    ASSERT_EQ(started_, nullptr) << started_->task_id_ << " started";
    ASSERT_EQ(QueueSize(), 0u);
  }
};

TEST_P(PauseRefusedForWorkThatNeverComesTest, DoesNotHoldTheCentersDockingAskedAfterwards)
{
  const RefusedBeside beside = GetParam().beside;
  ServeDockingPoints();
  robot_->LiftStopBefore(common_util::NextTimeOrder());
  Wake();
  ASSERT_NO_FATAL_FAILURE(Prepare(beside));
  auto back_reply = SendReturnToAStationOnAnotherMap();
  const DoTaskSrv::Response pause = Call(7, 504, CenterPayload());
  ASSERT_NE(pause.code, 0) << "the center's pause was answered success";
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_NE(back_reply.get()->code, 0) << "the return to a station on another map was queued";
  ASSERT_NO_FATAL_FAILURE(ItGoes(beside));
  ASSERT_EQ(robot_->effective_speed.load(), 1.0);
  TheCentersDockingDrives(std::string("the center's pause refused (\"") + pause.message +
    "\") beside " + GetParam().name + " is kept and holds the docking asked after it");
}

INSTANTIATE_TEST_SUITE_P(CarriedPause, PauseRefusedForWorkThatNeverComesTest,
  ::testing::ValuesIn(kRefusedBesideCases),
  [](const ::testing::TestParamInfo<RefusedBesideCase> & info) {
    return std::string(info.param.name);
  });

// ---- The center's pause refused as busy while the operator's return waits for its lease belongs
// to the return. Work asked after the pause starts first and is not held: the operator's
// navigation (which brings the operator's grant) or the center's docking. The return's lease then
// comes and the return, of a higher priority, takes the robot from that work by preemption: it is
// the work the pause was carried to, and starts held, as it would have been paused had it been
// current when the pause came (and the later work would then have waited behind it).
enum class LaterWork {kOperatorsNavigation, kCentersDocking};

struct PreemptedByTheReturnCase
{
  const char * name;
  LaterWork later;
  // The bumper is pressed from before the later work starts until the return has taken the
  // robot from it, and then released: the later work's grant is kept meanwhile and made then.
  bool bumper = false;
};

std::ostream & operator<<(std::ostream & out, const PreemptedByTheReturnCase & c)
{
  return out << c.name;
}

const std::vector<PreemptedByTheReturnCase> kPreemptedByTheReturnCases = {
  {"TheOperatorsNavigation", LaterWork::kOperatorsNavigation},
  {"TheCentersDocking", LaterWork::kCentersDocking},
  {"TheOperatorsNavigationUnderTheBumper", LaterWork::kOperatorsNavigation, true},
};

class ReturnPreemptsLaterWorkTest : public CarriedToAFailingRequestTest,
  public ::testing::WithParamInterface<PreemptedByTheReturnCase> {};

TEST_P(ReturnPreemptsLaterWorkTest, TheReturnStartsHeldByThePauseCarriedToIt)
{
  const PreemptedByTheReturnCase & c = GetParam();
  auto back_reply = SendReturnBesideTheDockingPoints();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
  robot_->bumper.store(c.bumper);
  if (c.later == LaterWork::kOperatorsNavigation) {
    Ask(2, 1, NavigationTarget());
  } else {
    Ask(10, 105);
  }
  task_center::TaskInterface * const later = CycleUntilAnotherTaskRuns();
  ASSERT_NE(later, nullptr) << "the later work never started";
  ASSERT_EQ(later->model_, c.later == LaterWork::kOperatorsNavigation ? 2 : 10);
  ASSERT_EQ(robot_->effective_speed.load(), 1.0) << "work asked after the pause started held";
  manager_.alloc_gate.Open();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(back_reply));
  for (int cycle = 0; cycle < 10 && (Current() == later || Current() == nullptr); ++cycle) {
    center_->task_scheduler_.RunCycle();
  }
  task_center::TaskInterface * const current = Current();
  ASSERT_NE(current, nullptr);
  ASSERT_NE(current, later) << "the return never took the robot from the later work";
  ASSERT_EQ(current->model_, 2);
  EXPECT_EQ(robot_->effective_speed.load(), 0.0)
    << "the return took the robot from " << c.name << " by preemption and drives: the center's "
    << "pause carried to it was lost";
  if (!c.bumper) {
    return;
  }
  robot_->bumper.store(false);
  // One cycle makes the lifts kept under the bumper; the return (or the station step it has gone
  // on to) keeps the robot.
  center_->task_scheduler_.RunCycle();
  ASSERT_NE(Current(), later) << "the later work took the robot back at the release";
  EXPECT_EQ(robot_->effective_speed.load(), 0.0)
    << "released, the bumper lets the later navigation's kept grant lift the center's pause the "
       "return started held by: the return drives though nobody resumed it";
}

INSTANTIATE_TEST_SUITE_P(CarriedPause, ReturnPreemptsLaterWorkTest,
  ::testing::ValuesIn(kPreemptedByTheReturnCases),
  [](const ::testing::TestParamInfo<PreemptedByTheReturnCase> & info) {
    return std::string(info.param.name);
  });

// ---- The center's pause refused while the operator's return waits for its lease holds the return
// once it starts; the bumper is pressed before it starts. A resume asked while the bumper holds the
// robot: the center's is answered and kept, and lifts the pause at the release; the operator's is
// refused and lifts nothing. Only the operator's answered resume counts for the center's holds.
struct ResumeUnderTheBumperCase
{
  const char * name;
  bool by_the_center;
  bool answered;
  double speed_after_release;
};

std::ostream & operator<<(std::ostream & out, const ResumeUnderTheBumperCase & c)
{
  return out << c.name;
}

const std::vector<ResumeUnderTheBumperCase> kResumeUnderTheBumperCases = {
  {"TheCentersIsKeptForTheRelease", true, true, 1.0},
  {"TheOperatorsIsRefused", false, false, 0.0},
};

class ResumeUnderTheBumperTest : public CarriedToAFailingRequestTest,
  public ::testing::WithParamInterface<ResumeUnderTheBumperCase> {};

TEST_P(ResumeUnderTheBumperTest, OfThePauseCarriedToTheReturn)
{
  const ResumeUnderTheBumperCase & c = GetParam();
  auto back_reply = SendReturnBesideTheDockingPoints();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  const common_util::TimeOrder before_pause = common_util::NextTimeOrder();
  ASSERT_NO_FATAL_FAILURE(TheCentersPauseIsRefusedAsBusy());
  robot_->bumper.store(true);
  manager_.alloc_gate.Open();
  ASSERT_NO_FATAL_FAILURE(ExpectAnsweredSuccess(back_reply));
  task_center::TaskInterface * const back = CycleUntilAnotherTaskRuns();
  ASSERT_NE(back, nullptr) << "the return never started";
  ASSERT_EQ(robot_->effective_speed.load(), 0.0) << "the return started free";
  const DoTaskSrv::Response resume = c.by_the_center ? Call(7, 505, CenterPayload()) :
    Call(7, 505);
  EXPECT_EQ(resume.code == 0, c.answered) << resume.message;
  EXPECT_EQ(robot_->OperatorResumedSince(before_pause), !c.by_the_center && c.answered)
    << "the resume, answered \"" << resume.message << "\", counts for the center's holds";
  robot_->bumper.store(false);
  center_->task_scheduler_.RunCycle();
  EXPECT_EQ(robot_->effective_speed.load(), c.speed_after_release)
    << "after the release, the return " << (Current() == back ? "current" : "gone");
}

INSTANTIATE_TEST_SUITE_P(CarriedPause, ResumeUnderTheBumperTest,
  ::testing::ValuesIn(kResumeUnderTheBumperCases),
  [](const ::testing::TestParamInfo<ResumeUnderTheBumperCase> & info) {
    return std::string(info.param.name);
  });



// The operator's rest at the waiting point is current when the operator cancels it, or cancels
// all, and the rest's cancel stays under way (the robot is still driving when it is asked to
// stop). A rest asked for now must not be answered "already resting": answered success, the
// operator takes the robot to be resting, and once the old rest has gone nothing rests.
TEST_F(AtTheDockingPointTest, ARestAskedBesideARestBeingCancelledIsNotAnsweredUnderWay)
{
  for (const int32_t cancel_cmd : {503, 506}) {
    SCOPED_TRACE("7/" + std::to_string(cancel_cmd));
    Wake();
    ScriptedTask * const under_way =
      AtThePointUnderWay(2, task_center::TaskKind::WAITING_POINT_REST);
    ASSERT_EQ(Current(), under_way) << "the earlier rest never became current";
    ASSERT_EQ(Call(7, cancel_cmd).code, 0);
    ASSERT_EQ(under_way->GetTaskStatus(), TaskStatus::TASK_CANCELING);
    const DoTaskSrv::Response rest = Call(2, 106);
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      under_way->Set(TaskStatus::TASK_CANCEL);
    }
    for (int cycle = 0; cycle < 3; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    EXPECT_FALSE(rest.code == 0 &&
      !ATaskOfKindIsCurrentOrQueued(task_center::TaskKind::WAITING_POINT_REST))
      << "2/106 was answered \"" << rest.message
      << "\" while the rest under way was cancelled; nothing rests";
    DeleteEveryTask();
  }
}

// The center's docking is current and the operator cancels it; the cancel stays under way. A
// docking asked for now is no docking under way (the docking path queues it); the operator's
// return, whose station search fails meanwhile, must be judged the same: not refused as busy
// "docking", which records no failed visit, so the center never reacts to it while nothing docks.
TEST_F(AtTheDockingPointTest, AReturnBesideADockingBeingCancelledIsNotRefusedForTheDocking)
{
  Wake();
  ScriptedTask * const docking = DockingUnderWay();
  ASSERT_EQ(Current(), docking) << "the docking never became current";
  ASSERT_EQ(Call(7, 503).code, 0);
  ASSERT_EQ(docking->GetTaskStatus(), TaskStatus::TASK_CANCELING);
  manager_.grant.store(false);
  const DoTaskSrv::Response back = Call(2, 103);
  EXPECT_NE(back.message, "it's has triggered TemporaryDockingTask!")
    << "the return was refused for a docking being cancelled (answered " << back.code << ")";
  EXPECT_TRUE(center_->error_station_task_flag_.load())
    << "the failed return beside a docking being cancelled was not recorded";
}

// ---- Work at the docking point queued and not current yet, when the operator cancels: nothing is
// current, so the cancel is held and takes that work as it is about to become current. A second
// request asked after the cancel is not the cancel's to take; it must not be judged beside the
// queued work as if that went on: answered "already docking" or "already resting" (or a return
// refused as busy for the docking), the second request is dropped, and once the cancel has taken
// the first nothing docks or rests.
struct BesideQueuedWorkCase
{
  const char * name;
  // The first request, queued, and the kind of its task.
  int32_t first_model;
  int32_t first_cmd;
  int32_t kind;
  // The second request, asked after the cancel; a return (2/103) finds no station.
  int32_t second_model;
  int32_t second_cmd;
};

std::ostream & operator<<(std::ostream & out, const BesideQueuedWorkCase & c)
{
  return out << c.name;
}

const std::vector<BesideQueuedWorkCase> kBesideQueuedWorkCases = {
  {"ADockingBesideAQueuedDocking", 10, 105, task_center::TaskKind::TEMPORARY_DOCKING, 10, 105},
  {"ARestBesideAQueuedRest", 2, 106, task_center::TaskKind::WAITING_POINT_REST, 2, 106},
  {"AReturnWithoutAStationBesideAQueuedDocking", 10, 105,
    task_center::TaskKind::TEMPORARY_DOCKING, 2, 103},
};

TEST_F(AtTheDockingPointTest, ASecondRequestBesideQueuedWorkAHeldCancelTakesIsNotDropped)
{
  for (const BesideQueuedWorkCase & c : kBesideQueuedWorkCases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    Wake();
    const DoTaskSrv::Response first = Call(c.first_model, c.first_cmd);
    ASSERT_EQ(first.code, 0) << first.message;
    ASSERT_EQ(Current(), nullptr) << "the first request is current already";
    ASSERT_TRUE(ATaskOfKindIsCurrentOrQueued(c.kind));
    ASSERT_EQ(Call(7, 503).code, 0);
    const bool station_search_fails = c.second_model == 2 && c.second_cmd == 103;
    manager_.grant.store(!station_search_fails);
    const DoTaskSrv::Response second = Call(c.second_model, c.second_cmd);
    for (int cycle = 0; cycle < 3; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    const bool nothing_of_it = !ATaskOfKindIsCurrentOrQueued(c.kind);
    if (station_search_fails) {
      EXPECT_FALSE(second.message == "it's has triggered TemporaryDockingTask!" && nothing_of_it)
        << "the return was refused as busy for the docking the held cancel then took; nothing "
        << "docks";
      EXPECT_TRUE(center_->error_station_task_flag_.load())
        << "the failed return was not recorded";
    } else {
      EXPECT_FALSE(second.code == 0 && nothing_of_it)
        << c.second_model << "/" << c.second_cmd << " was answered \"" << second.message
        << "\" beside the queued one the held cancel then took; nothing is under way";
    }
    manager_.grant.store(true);
    DeleteEveryTask();
  }
}

// The same docking or rest asked after the cancel is queued (answered success) and is the one
// that takes the robot once the held cancel has taken the first.
TEST_F(AtTheDockingPointTest, ASecondRequestBesideQueuedWorkAHeldCancelTakesIsTheOneThatRuns)
{
  for (const BesideQueuedWorkCase & c : kBesideQueuedWorkCases) {
    if (c.first_model != c.second_model || c.first_cmd != c.second_cmd) {
      continue;
    }
    SCOPED_TRACE(::testing::PrintToString(c));
    Wake();
    ASSERT_EQ(Call(c.first_model, c.first_cmd).code, 0);
    ASSERT_EQ(Current(), nullptr) << "the first request is current already";
    ASSERT_EQ(Call(7, 503).code, 0);
    const DoTaskSrv::Response second = Call(c.second_model, c.second_cmd);
    EXPECT_EQ(second.code, 0) << second.message;
    EXPECT_EQ(QueueSize(), 2u) << "the second request was not queued beside the first";
    for (int cycle = 0; cycle < 3; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    EXPECT_EQ(QueueSize(), 1u) << "the held cancel did not take the first, or took both";
    EXPECT_TRUE(ATaskOfKindIsCurrentOrQueued(c.kind)) << "nothing of the second is under way";
    DeleteEveryTask();
  }
}

// ---- Two pieces of work queued and never current, of different priorities, and one held cancel
// placed after both: the cancel takes whichever becomes current first, the one of the higher
// priority, not the older one. A second docking (or a return finding no station) asked after the
// cancel is judged beside the queued docking as the scheduler will then run the queue.
struct MixedPrioritiesCase
{
  const char * name;
  // The other work's priority, and whether it is queued before the docking (asked earlier).
  int32_t other_priority;
  bool other_first;
  // The second request, asked after the cancel; a return (2/103) finds no station.
  int32_t second_model;
  int32_t second_cmd;
};

std::ostream & operator<<(std::ostream & out, const MixedPrioritiesCase & c)
{
  return out << c.name;
}

const std::vector<MixedPrioritiesCase> kMixedPrioritiesCases = {
  // The cancel takes the younger docking (it goes first): the older cleaning runs, nothing docks.
  {"ADockingBesideADockingAfterOlderCleaning", task_center::TaskPriority::CLEANING, true, 10,
    105},
  {"AReturnWithoutAStationBesideADockingAfterOlderCleaning", task_center::TaskPriority::CLEANING,
    true, 2, 103},
  // The cancel takes the younger station work (it goes first): the older docking runs.
  {"ADockingBesideAnOlderDockingBeforeStationWork", task_center::TaskPriority::STATION, false, 10,
    105},
};

class HeldCancelBesideMixedPrioritiesTest : public AtTheDockingPointTest
{
protected:
  ScriptedTask * QueueOther(int32_t priority)
  {
    auto * const other = new ScriptedTask(4, priority, "other");
    other->Set(TaskStatus::TASK_RUNNING);
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->EnqueueUnlock(other);
    return other;
  }

  size_t DockingsCurrentOrQueued()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return static_cast<size_t>(std::count_if(center_->task_queue_.begin(),
           center_->task_queue_.end(), [](const task_center::TaskInterface * task) {
             return task->task_kind_ == task_center::TaskKind::TEMPORARY_DOCKING;
           }));
  }

  // One docking is under way afterwards, whatever the second request was answered: none when the
  // second docking was dropped as "already docking" (or the return refused as busy for it) and
  // the cancel then took the queued one; not two when the second was queued beside a docking
  // that runs.
  void OneDockingTakesTheRobot(const std::vector<MixedPrioritiesCase> & cases)
  {
    for (const MixedPrioritiesCase & c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c));
      Wake();
      if (c.other_first) {
        QueueOther(c.other_priority);
      }
      ASSERT_EQ(Call(10, 105).code, 0);
      if (!c.other_first) {
        QueueOther(c.other_priority);
      }
      ASSERT_EQ(Current(), nullptr) << "queued work is current already";
      ASSERT_EQ(QueueSize(), 2u);
      ASSERT_EQ(Call(7, 503).code, 0);
      const bool station_search_fails = c.second_model == 2 && c.second_cmd == 103;
      manager_.grant.store(!station_search_fails);
      const DoTaskSrv::Response second = Call(c.second_model, c.second_cmd);
      manager_.grant.store(true);
      for (int cycle = 0; cycle < 4; ++cycle) {
        center_->task_scheduler_.RunCycle();
      }
      const size_t dockings = DockingsCurrentOrQueued();
      if (station_search_fails) {
        EXPECT_FALSE(second.message == "it's has triggered TemporaryDockingTask!" && dockings == 0)
          << "the return was refused as busy for the docking the held cancel then took; nothing "
          << "docks";
        EXPECT_TRUE(center_->error_station_task_flag_.load() || dockings != 0)
          << "the failed return was not recorded and nothing docks";
      } else {
        EXPECT_EQ(dockings, 1u) << "10/105 answered \"" << second.message << "\" (" << second.code
                                << "): " << dockings << " dockings under way once the held cancel "
                                << "has taken the work that became current first";
      }
      DeleteEveryTask();
    }
  }
};

TEST_F(HeldCancelBesideMixedPrioritiesTest, OneDockingTakesTheRobot)
{
  OneDockingTakesTheRobot(kMixedPrioritiesCases);
}

// The older work goes first too: the cancel takes the one it was judged to take.
const std::vector<MixedPrioritiesCase> kOlderGoesFirstCases = {
  {"ADockingBesideAnOlderDockingBeforeCleaning", task_center::TaskPriority::CLEANING, false, 10,
    105},
  {"AReturnWithoutAStationBesideAnOlderDockingBeforeCleaning",
    task_center::TaskPriority::CLEANING, false, 2, 103},
  {"ADockingBesideADockingAfterOlderStationWork", task_center::TaskPriority::STATION, true, 10,
    105},
};

TEST_F(HeldCancelBesideMixedPrioritiesTest, OneDockingTakesTheRobotWhenTheOlderGoesFirst)
{
  OneDockingTakesTheRobot(kOlderGoesFirstCases);
}

// ---- The operator's return waits for its station's lease, a task asked after it is queued and
// never current, and the operator's cancel finds no current task: it is held for one of the two.
// The queued task becomes current before the return's lease comes; then the station search
// fails (the return never becomes work) or the lease comes. The cancel, answered success, takes
// one piece of the work that was to come: the queued task does not run on while the return, which
// failed on its own, is answered as the one the cancel took.
struct HeldCancelBesideAReturnCase
{
  const char * name;
  int32_t queued_priority;
  bool station_found;
};

std::ostream & operator<<(std::ostream & out, const HeldCancelBesideAReturnCase & c)
{
  return out << c.name;
}

// The station search fails: the return never becomes work, the cancel takes the queued task.
const std::vector<HeldCancelBesideAReturnCase> kNoStationCases = {
  {"StationWorkAndNoStation", task_center::TaskPriority::STATION, false},
  {"CleaningAndNoStation", task_center::TaskPriority::CLEANING, false},
};

class HeldCancelBesideAReturnTest : public AtTheDockingPointTest
{
protected:
  size_t CurrentOrQueued(const std::function<bool(const task_center::TaskInterface &)> & which)
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    return static_cast<size_t>(std::count_if(center_->task_queue_.begin(),
           center_->task_queue_.end(),
           [&which](const task_center::TaskInterface * task) {return which(*task);}));
  }

  void TakesOneOfTheTwo(const HeldCancelBesideAReturnCase & c)
  {
    SCOPED_TRACE(::testing::PrintToString(c));
    auto back_reply = SendReturnHeldAtItsLease();
    ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
    auto * const other = new ScriptedTask(4, c.queued_priority, "other");
    other->Set(TaskStatus::TASK_RUNNING);
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->EnqueueUnlock(other);
    }
    ASSERT_EQ(Current(), nullptr) << "the queued task is current already";
    ASSERT_EQ(Call(7, 503).code, 0);
    for (int cycle = 0; cycle < 3; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    manager_.grant.store(c.station_found);
    manager_.alloc_gate.Open();
    ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const DoTaskSrv::Response back = *back_reply.get();
    manager_.grant.store(true);
    for (int cycle = 0; cycle < 3; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    const size_t others = CurrentOrQueued(
      [](const task_center::TaskInterface & task) {return task.task_id_ == "other";});
    const size_t returns = CurrentOrQueued([](const task_center::TaskInterface & task) {
          return task.task_kind_ == task_center::TaskKind::STATION;
        });
    EXPECT_EQ(others + returns, c.station_found ? 1u : 0u)
      << "the return answered \"" << back.message << "\"; the queued task asked before the "
      << "cancel " << (others != 0 ? "runs" : "was taken") << ", " << returns
      << " return(s) queued";
    DeleteEveryTask();
  }
};

TEST_F(HeldCancelBesideAReturnTest, TakesTheQueuedTaskWhenTheReturnFindsNoStation)
{
  for (const HeldCancelBesideAReturnCase & c : kNoStationCases) {
    TakesOneOfTheTwo(c);
  }
}

// The return's lease comes after the queued cleaning became current: one of the two is taken.
TEST_F(HeldCancelBesideAReturnTest, TakesOneOfTheTwoWhenTheLeaseComesLater)
{
  TakesOneOfTheTwo({"CleaningAndTheLeaseComes", task_center::TaskPriority::CLEANING, true});
}

// ---- The operator's rest queued and never current, the operator's return asked after it and
// waiting for its station's lease, and one held cancel after both: the cancel takes one of the
// two, the rest if it becomes current first, the return if its lease comes first. A second rest
// asked after the cancel is judged with that one cancel spent once: not on the queued rest and
// again on the return. Whichever the cancel takes, the second rest is not answered success beside
// a return that then takes the robot back from it, nor queued beside the first rest that runs.
class RestBesideAReturnAndAHeldCancelTest : public AtTheDockingPointTest
{
protected:
  void SpendsTheCancelOnce(bool lease_comes_first)
  {
    Wake();
    ASSERT_EQ(Call(2, 106).code, 0);
    ASSERT_EQ(Current(), nullptr) << "the first rest is current already";
    auto back_reply = SendReturnHeldAtItsLease();
    ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
    ASSERT_EQ(Call(7, 503).code, 0);
    const DoTaskSrv::Response second = Call(2, 106);
    if (lease_comes_first) {
      manager_.alloc_gate.Open();
      ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    for (int cycle = 0; cycle < 3; ++cycle) {
      center_->task_scheduler_.RunCycle();
    }
    if (!lease_comes_first) {
      manager_.alloc_gate.Open();
      ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    const DoTaskSrv::Response back = *back_reply.get();
    size_t rests = 0;
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      rests = static_cast<size_t>(std::count_if(center_->task_queue_.begin(),
        center_->task_queue_.end(), [](const task_center::TaskInterface * task) {
          return task->task_kind_ == task_center::TaskKind::WAITING_POINT_REST;
        }));
    }
    EXPECT_LE(rests, 1u) << "the second rest (answered \"" << second.message << "\") was queued "
                         << "beside the first, which the cancel left to run";
    EXPECT_FALSE(second.code == 0 && back.code == 0 && rests != 0)
      << "the second rest was answered success while the return asked before it, which the cancel "
      << "left to run (answered \"" << back.message << "\"), takes the robot back from it";
    DeleteEveryTask();
  }
};

TEST_F(RestBesideAReturnAndAHeldCancelTest, TheRestBecomesCurrentFirst)
{
  SpendsTheCancelOnce(false);
}

TEST_F(RestBesideAReturnAndAHeldCancelTest, TheReturnsLeaseComesFirst)
{
  SpendsTheCancelOnce(true);
}

// The center's docking is current when the robot's own visit, of a higher priority, takes the
// robot from it; the docking waits in the queue to be resumed. A docking asked for now is
// answered as the docking under way, and the docking is current again once the visit has ended.
TEST_F(AtTheDockingPointTest, ADockingBesideAPreemptedDockingIsTheOneThatResumes)
{
  Wake();
  ScriptedTask * const docking = DockingUnderWay();
  ASSERT_EQ(Current(), docking) << "the docking never became current";
  ScriptedTask * const visit = VisitTakesTheRobot();
  ASSERT_EQ(Current(), visit) << "the visit never took the robot from the docking";
  const DoTaskSrv::Response again = Call(10, 105);
  EXPECT_EQ(again.code, 0) << again.message;
  EXPECT_EQ(QueueSize(), 2u) << "a second docking was queued beside the preempted one";
  VisitEndsAndGivesBack(visit, docking);
  EXPECT_EQ(Current(), docking) << "the preempted docking was not resumed";
}

// The operator's return and the robot's own visit both wait for the station's lease, and the
// operator cancels twice, each cancel answered success. Awake, the first cancel takes the first
// task and the second, pressed while that one winds down, takes the task that comes after it;
// held for requests on their way, the second cancel must not be swallowed by the first: answered
// success twice, neither request is queued.
TEST_F(AtTheDockingPointTest, TwoHeldCancelsTakeTwoRequestsOnTheirWay)
{
  auto back_reply = SendReturnHeldAtItsLease();
  ASSERT_TRUE(manager_.alloc_gate.WaitHeld(1, std::chrono::seconds(10)));
  auto own = std::make_shared<DoTaskSrv::Request>();
  own->model = 10;
  own->cmd = 103;
  auto own_reply = client_->async_send_request(own);
  ASSERT_TRUE(WaitUntil([this] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      return center_->lease_request_under_way_[task_center::kStationLease][
        task_center::kOwnNodeAsks];
    })) << "the robot's own visit is not on its way";
  const DoTaskSrv::Response first_cancel = Call(7, 503);
  const DoTaskSrv::Response second_cancel = Call(7, 503);
  ASSERT_EQ(first_cancel.code, 0) << first_cancel.message;
  ASSERT_EQ(second_cancel.code, 0) << second_cancel.message;
  manager_.alloc_gate.Open();
  ASSERT_EQ(back_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(own_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const DoTaskSrv::Response back_response = *back_reply.get();
  const DoTaskSrv::Response own_response = *own_reply.get();
  EXPECT_NE(back_response.code, 0) << "the return was queued after two cancels";
  EXPECT_NE(own_response.code, 0) << "the robot's own visit was queued after two cancels";
  EXPECT_EQ(QueueSize(), 0u);
}

// The center's docking waits for the docking point's lease when a cancel-all takes it; the
// docking task built once the lease has come is thrown away, and the docking point goes back.
TEST_F(AtTheDockingPointTest, ADockingTheCancelAllTookGivesItsPointBack)
{
  auto docking_reply = SendHeldAtTheDockingPoint(10, 105);
  ASSERT_EQ(Call(7, 506).code, 0);
  points_.alloc_gate.Open();
  ASSERT_EQ(docking_reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(docking_reply.get()->message, "cancelled by a cancel-all");
  EXPECT_TRUE(WaitUntil([this] {return points_.frees.load() >= 1;}))
    << "the docking point leased to the docking the cancel-all took was never given back";
  EXPECT_EQ(QueueSize(), 0u);
}

}  // namespace
}  // namespace move_again
}  // namespace task_handler_test
