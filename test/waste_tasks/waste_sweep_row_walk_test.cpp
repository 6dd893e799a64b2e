// The waste sweep's rows walked from its own row lists, so a row added later is walked too: each
// timed activity ends on its time, with a controller that answers and one that refuses the end,
// and nothing is left on once the sweep has gone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support/task_center/parts_off.h"
#include "task_center/task/task_params.h"
#include "waste_sweep_fixture.h"

namespace waste_tasks_test
{
namespace
{

using std::chrono::milliseconds;
using std::chrono::seconds;

// How the controller meets the call that ends a row.
enum class EndCall {kAnswered, kRefused};

class WasteSweepRowWalk : public WasteSweepTaskTest
{
protected:
  // One scheduler cycle on the test's thread: once it returns, a whole cycle has run at the
  // clock as it stands.
  void Cycle() {center_->task_scheduler_.RunCycle();}

  size_t StatusCount() const {return statuses_->Get().size();}

  // The sweep has taken its switch-on and drives on, the clock standing still.
  void WaitDrivingAfter(size_t statuses)
  {
    ASSERT_TRUE(statuses_->WaitFor([statuses](const std::vector<TaskStatus> & all) {
        return all.size() > statuses &&
        std::find(all.begin() + statuses, all.end(), TaskStatus::TASK_CANCELING) != all.end() &&
        all.back() == TaskStatus::TASK_RUNNING;
      }));
  }

  // The controller refuses the next call and answers every later one.
  void RefuseTheNextCall()
  {
    auto seen = std::make_shared<std::atomic<size_t>>(bottom_->RequestCount());
    const size_t refused = seen->load();
    bottom_->AnswerWith([seen, refused](const Bottom::Request &) {
        Bottom::Response response;
        response.result = seen->fetch_add(1) == refused ? Bottom::Response::RESULT_OK + 1 :
        Bottom::Response::RESULT_OK;
        return response;
      });
  }

  // The sweep is cancelled (unless it has ended) with a controller that answers; once it has
  // gone and its last switch-offs are done, no part is left possibly on.
  void EndAndExpectNothingOn()
  {
    bottom_->AnswerWith([](const Bottom::Request &) {return Bottom::Response();});
    if (!deleted_->load()) {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      center_->CancelAllTaskUnlock();
    }
    // A switch-off refused before goes again on its back-off, on the test's clock.
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        clock_->Advance(seconds(1));
        return deleted_->load();
      }, seconds(30))) << "the sweep did not end";
    // The sweep's last switch-offs go out as its base goes, after the recording part.
    task_center::ActuatorWorker record(
      [](const Bottom::Request &, Bottom::Response &) {return false;});
    EXPECT_TRUE(velkaron_test::WaitUntil([&record] {
        return task_center::ActuatorWorker::JoinReleased(seconds(1)) && !record.MayBeOn(~0u);
      }, seconds(30))) << "a part is left possibly on";
  }

  // Starts a zone that collects water at its start: the squeegee water uptake runs while the
  // robot drives to the start point.
  void RunToSqueegeeUptake()
  {
    Start(Zone(3, task_center::CLEAN_TYPE_STANDARD), true, false);
    ASSERT_TRUE(bottom_->WaitForRequests(1));
    ASSERT_TRUE(planner_->WaitForGoals(1));
    ASSERT_NO_FATAL_FAILURE(WaitDrivingAfter(0));
  }

  // The squeegee water uptake runs out, on its time: the fan alone takes the water up.
  void RunToFanUptake()
  {
    ASSERT_NO_FATAL_FAILURE(RunToSqueegeeUptake());
    const size_t statuses = StatusCount();
    const size_t requests = bottom_->RequestCount();
    clock_->Advance(seconds(task_center::ParamsOrDefaults()->scraper_fan_water_uptake_timeout));
    ASSERT_TRUE(bottom_->WaitForRequests(requests + 1));
    ASSERT_NO_FATAL_FAILURE(WaitDrivingAfter(statuses));
  }
};

bool FanAlone(const Bottom::Request & r)
{
  return r.operate_type == Bottom::Request::OPERATE_PROCTER && r.squeegee_fan.cmd == 1 &&
         r.squeegee_lift.cmd == 0 && r.main_swp.cmd == 0 && r.roll_mop.cmd == 0;
}

// One row of the sweep's own list, met by one kind of controller.
template <typename Call>
struct RowCase
{
  int32_t id;
  std::string name;
  Call call;
};

template <typename Call>
void PrintTo(const RowCase<Call> & c, std::ostream * os) {*os << c.name;}

// Every row of `rows` that `walks` takes, with each of `calls`.
template <typename Call>
std::vector<RowCase<Call>> RowCases(
  const std::vector<task_center::StepSummary> & rows,
  const std::function<bool(const task_center::StepSummary &)> & walks,
  const std::vector<std::pair<Call, std::string>> & calls)
{
  std::vector<RowCase<Call>> cases;
  for (const task_center::StepSummary & row : rows) {
    for (const auto & call : calls) {
      if (walks(row)) {
        cases.push_back({row.id, std::string(row.name) + call.second, call.first});
      }
    }
  }
  return cases;
}

class ActivityWalk : public WasteSweepRowWalk,
  public ::testing::WithParamInterface<RowCase<EndCall>>
{
protected:
  // How the walk enters a timed activity, and the call that ends it once it has lasted its time.
  struct Entry
  {
    void (ActivityWalk::* enter)();
    bool (*ends)(const Bottom::Request &);
  };
  static const std::map<int32_t, Entry> & Entries()
  {
    static const std::map<int32_t, Entry> entries = {
      {task_center::kSelfCleanActivity, {&ActivityWalk::RunToSelfCleaningLeg, SelfCleanOff}},
      {task_center::kSqueegeeUptakeActivity, {&ActivityWalk::RunToSqueegeeUptake, FanAlone}},
      {task_center::kFanUptakeActivity, {&ActivityWalk::RunToFanUptake, AllOff}},
    };
    return entries;
  }
};

// Each timed activity of the sweep's own rows, entered the way the sweep enters it: nothing ends
// it before its time, its end call goes within one scheduler cycle of it, answered or refused,
// and once the sweep has gone nothing is left on. A row the walk knows no way into fails.
TEST_P(ActivityWalk, EndsOnItsTimeAndLeavesNothingOn)
{
  const RowCase<EndCall> & c = GetParam();
  const auto entry = Entries().find(c.id);
  ASSERT_NE(Entries().end(), entry) << "no known way into the activity " << c.name;
  task_center::StepSummary row{};
  for (const auto & candidate : task_center::BaseWasteSweepTask::ActivitySteps()) {
    row = candidate.id == c.id ? candidate : row;
  }
  ASSERT_NO_FATAL_FAILURE((this->*entry->second.enter)());
  const size_t statuses = StatusCount();
  const size_t requests = bottom_->RequestCount();
  if (c.call == EndCall::kRefused) {
    RefuseTheNextCall();
  }
  const int64_t lasts_ms = 1000 * row.lasts.Get();
  clock_->Advance(milliseconds(lasts_ms - 1));
  Cycle();
  EXPECT_EQ(requests, bottom_->RequestCount()) << "a call went out before the activity's time";
  EXPECT_EQ(statuses, StatusCount()) << "the activity ended before its time";
  clock_->Advance(milliseconds(1));
  Cycle();
  EXPECT_LT(statuses, StatusCount()) << "the activity did not end within a cycle of its time";
  ASSERT_TRUE(bottom_->WaitForRequests(requests + 1)) << "no call ended the activity";
  EXPECT_TRUE(entry->second.ends(bottom_->Requests().at(requests)));
  ASSERT_NO_FATAL_FAILURE(EndAndExpectNothingOn());
}

INSTANTIATE_TEST_SUITE_P(
  OwnRows, ActivityWalk,
  ::testing::ValuesIn(RowCases<EndCall>(task_center::BaseWasteSweepTask::ActivitySteps(),
  [](const task_center::StepSummary & row) {return row.lasts.Named();},
  {{EndCall::kAnswered, "Answered"}, {EndCall::kRefused, "Refused"}})),
  [](const ::testing::TestParamInfo<RowCase<EndCall>> & info) {return info.param.name;});

// How the controller meets the calls of a wait.
enum class Trouble {kSilent, kRefusing};

// Each wait state of the sweep's own rows, entered the way the sweep enters it, its call met by a
// controller that never answers and by one that refuses. A silent controller is borne for the
// call's time-out on the test's clock and not longer; a refusal is taken up at once. Taken up
// means the wait ends (in error or in the next state) or, for a close-down that holds the robot
// until everything is off, its close goes again. Once the sweep has gone nothing is left on.
class WaitWalk : public WasteSweepRowWalk, public ::testing::WithParamInterface<RowCase<Trouble>>
{
protected:
  enum class Mode {kAnswers, kSilent, kRefuses};
  // A call that finds no answer gives up after this long on the test's clock.
  static constexpr milliseconds kCallTimeout{2000};

  void SetUp() override
  {
    WasteSweepRowWalk::SetUp();
    call_ = [this](const Bottom::Request & request, Bottom::Response & response) {
        {
          std::lock_guard<std::mutex> lock(calls_mutex_);
          calls_.push_back(request);
        }
        // The calls the entry still has answered go first; a refusal meets one call.
        Mode mode = answered_.fetch_sub(1) > 0 ? Mode::kAnswers : mode_.load();
        if (mode == Mode::kRefuses) {
          mode_ = Mode::kAnswers;
        }
        switch (mode) {
          case Mode::kSilent: {
              std::mutex mutex;
              std::condition_variable wake;
              std::unique_lock<std::mutex> lock(mutex);
              // The controller answers again before the time-out: the call is answered.
              if (!clock_->WaitUntil(lock, wake, clock_->Now() + kCallTimeout,
                [this] {return mode_.load() != Mode::kSilent;}))
              {
                return false;
              }
              response.result = Bottom::Response::RESULT_OK;
              return true;
            }
          case Mode::kRefuses:
            response.result = Bottom::Response::RESULT_OK + 1;
            return true;
          default:
            response.result = Bottom::Response::RESULT_OK;
            return true;
        }
      };
  }
  void TearDown() override
  {
    mode_ = Mode::kAnswers;
    WasteSweepRowWalk::TearDown();
  }

  size_t CallCount() const
  {
    std::lock_guard<std::mutex> lock(calls_mutex_);
    return calls_.size();
  }
  bool WaitForCalls(size_t count)
  {
    return velkaron_test::WaitUntil([&] {return CallCount() >= count;});
  }

  // The sweep is on the way to its start point, nothing on yet.
  void StartZone(bool water_uptake_at_start = false, bool self_clean = false)
  {
    auto zone = Zone(3, task_center::CLEAN_TYPE_OFF);
    zone.set_self_clean_in_clean_start(self_clean);
    task_ = Start(zone, water_uptake_at_start, false);
  }
  void ToStartPoint() {StartZone();}
  void ToStartPointWithSelfClean() {StartZone(false, true);}
  void ToStartPointWithWaterUptake() {StartZone(true);}
  // The start point is reached: the sweep switches on what the path needs.
  void ReachStartPoint() {SucceedGoal(1);}
  // The path leg runs with the cleaning actuators on (the mop too when `mop`).
  void ToPathLeg() {RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF));}
  void ToPathLegWithMop() {RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_STANDARD));}
  void ToPathLegWithWaterUptakeAtEnd() {RunToPathLeg(Zone(3, task_center::CLEAN_TYPE_OFF), true);}
  void ReachPathEnd() {SucceedGoal(2);}
  // The self-cleaning move runs, the self clean on.
  void ToSelfCleaningLeg()
  {
    ToStartPointWithSelfClean();
    SucceedGoal(1);
    ASSERT_TRUE(planner_->WaitForGoals(2));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 2;}));
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_RUNNING));
  }
  // The water uptake at the start runs while the robot drives to the start point.
  void ToSqueegeeUptake()
  {
    ToStartPointWithWaterUptake();
    ASSERT_TRUE(planner_->WaitForGoals(1));
    ASSERT_NO_FATAL_FAILURE(WaitDrivingAfter(0));
  }
  // Then the fan alone takes the water up.
  void ToFanUptake()
  {
    ASSERT_NO_FATAL_FAILURE(ToSqueegeeUptake());
    const size_t statuses = StatusCount();
    SqueegeeTimeUp();
    ASSERT_NO_FATAL_FAILURE(WaitDrivingAfter(statuses));
  }
  void SelfCleanTimeUp()
  {
    clock_->Advance(seconds(
        task_center::ParamsOrDefaults()->sweep_task_self_clean_in_work_timeout));
  }
  void SqueegeeTimeUp()
  {
    clock_->Advance(seconds(task_center::ParamsOrDefaults()->scraper_fan_water_uptake_timeout));
  }
  void FanTimeUp()
  {
    clock_->Advance(seconds(task_center::ParamsOrDefaults()->fan_water_uptake_timeout));
  }
  void PauseIt()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->PauseTaskUnlock());
  }
  void PreemptIt()
  {
    auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent");
    urgent->priority_ = task_center::TaskPriority::NAVIGATION;
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->AddTaskUnlock(urgent.release()));
  }
  void ToPausedPathLeg()
  {
    ASSERT_NO_FATAL_FAILURE(ToPathLeg());
    ASSERT_NO_FATAL_FAILURE(PauseIt());
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  }
  // Paused with the mop on: the pause water uptake runs and waits for the resume.
  void ToPauseWaterUptake()
  {
    ASSERT_NO_FATAL_FAILURE(ToPathLegWithMop());
    ASSERT_NO_FATAL_FAILURE(PauseIt());
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_PAUSE));
  }
  void RecoverIt()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->RecoverTaskUnlock());
  }
  // The planner gives the path leg up.
  void AbortPathLeg() {planner_->AbortAll(Planner::Result());}
  void CancelIt()
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->CancelAllTaskUnlock();
  }

  // How the walk reaches a wait: the steps before it with a controller that answers, then the
  // step that makes the sweep send the wait's call.
  struct Entry
  {
    void (WaitWalk::* before)();
    void (WaitWalk::* enter)();
    // Calls of `enter` answered before the wait's own.
    int answered = 0;
  };
  static const std::map<int32_t, Entry> & Entries()
  {
    using namespace task_center;
    using W = WaitWalk;
    static const std::map<int32_t, Entry> entries = {
      {kWaitReady, {&W::ToStartPoint, &W::ReachStartPoint}},
      {kWaitStartSelfClean, {&W::ToStartPointWithSelfClean, &W::ReachStartPoint}},
      {kWaitStopSelfClean, {&W::ToSelfCleaningLeg, &W::SelfCleanTimeUp}},
      {kWaitProcterAfterSelfClean, {&W::ToSelfCleaningLeg, &W::SelfCleanTimeUp, 1}},
      {kWaitStopWaterUptakeWhenReachDest, {&W::ToSqueegeeUptake, &W::ReachStartPoint}},
      {kWaitStartWaterUptakeWhileTransZone, {nullptr, &W::ToStartPointWithWaterUptake}},
      {kWaitStartFanUptake, {&W::ToSqueegeeUptake, &W::SqueegeeTimeUp}},
      {kWaitStopTransZoneWaterUptake, {&W::ToFanUptake, &W::FanTimeUp}},
      {kWaitStartWaterUptakeWhenComplete, {&W::ToPathLegWithWaterUptakeAtEnd, &W::ReachPathEnd}},
      {kWaitComplete, {&W::ToPathLeg, &W::ReachPathEnd}},
      {kWaitCloseProcterWhenHandleReachDest, {&W::ToPathLeg, &W::AbortPathLeg}},
      {kWaitPause, {&W::ToPathLeg, &W::PauseIt}},
      {kWaitPauseSelfClean, {&W::ToSelfCleaningLeg, &W::PauseIt}},
      {kWaitPauseWaterUptakeReady, {&W::ToPathLegWithMop, &W::PauseIt}},
      {kWaitPauseWaterUptakeClose, {&W::ToPauseWaterUptake, &W::RecoverIt}},
      {kWaitRecovery, {&W::ToPausedPathLeg, &W::RecoverIt}},
      {kWaitRobed, {&W::ToPathLeg, &W::PreemptIt}},
      {kWaitRobedSelfClean, {&W::ToSelfCleaningLeg, &W::PreemptIt}},
      {kWaitCancelSelfClean, {&W::ToSelfCleaningLeg, &W::CancelIt}},
      {kWaitCancelClosed, {&W::ToPathLeg, &W::CancelIt}},
    };
    return entries;
  }
  // Waits the walk cannot enter on their own, and why.
  static const std::map<int32_t, const char *> & NotWalked()
  {
    using namespace task_center;
    static const std::map<int32_t, const char *> reasons = {
      {kNoWait, "the row of no wait: it sends no call"},
      {kWaitClosedAfterFailure, "entered only from another close-down's refused switch-off, "
        "its own call the retry: the preemption's wait with a refusing controller runs into it"},
      {kWaitResumeSelfCleanOff, "entered only from a resume that finds the self clean's "
        "switch-off, due during the pause, not yet confirmed: the paused self clean tests resume "
        "into it with that switch-off refused, unanswered and on its back-off"},
    };
    return reasons;
  }

  std::atomic<Mode> mode_{Mode::kAnswers};
  std::atomic<int> answered_{0};
  mutable std::mutex calls_mutex_;
  std::vector<Bottom::Request> calls_;
};

constexpr milliseconds WaitWalk::kCallTimeout;

TEST_P(WaitWalk, TakesUpItsCallWithinTheBoundAndLeavesNothingOn)
{
  const RowCase<Trouble> & c = GetParam();
  const auto skipped = NotWalked().find(c.id);
  if (skipped != NotWalked().end()) {
    GTEST_SKIP() << c.name << " is not walked: " << skipped->second;
  }
  const auto entry = Entries().find(c.id);
  ASSERT_NE(Entries().end(), entry) << "no known way into the wait " << c.name;
  if (entry->second.before != nullptr) {
    ASSERT_NO_FATAL_FAILURE((this->*entry->second.before)());
  }
  const size_t before = CallCount() + entry->second.answered;
  answered_ = entry->second.answered;
  mode_ = c.call == Trouble::kSilent ? Mode::kSilent : Mode::kRefuses;
  ASSERT_NO_FATAL_FAILURE((this->*entry->second.enter)());
  ASSERT_TRUE(WaitForCalls(before + 1)) << "the wait sent no call";
  const auto taken_up = [&](size_t calls) {
      const auto all = statuses_->Get();
      return deleted_->load() || (!all.empty() && all.back() != TaskStatus::TASK_CANCELING) ||
             CallCount() > calls;
    };
  if (c.call == Trouble::kSilent) {
    ASSERT_TRUE(clock_->WaitForSleeper(clock_->Now() - milliseconds(1)));
    ASSERT_TRUE(WaitLastStatus(TaskStatus::TASK_CANCELING));
    const size_t calls = CallCount();
    clock_->Advance(kCallTimeout - milliseconds(1));
    Cycle();
    EXPECT_FALSE(taken_up(calls)) << "given up before the call's time-out";
    clock_->Advance(milliseconds(1));
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return taken_up(calls);})) <<
      "not taken up at the call's time-out";
  } else {
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return taken_up(before + 1);})) <<
      "the refusal was not taken up";
  }
  mode_ = Mode::kAnswers;
  ASSERT_NO_FATAL_FAILURE(EndAndExpectNothingOn());
}

INSTANTIATE_TEST_SUITE_P(
  OwnRows, WaitWalk,
  ::testing::ValuesIn(RowCases<Trouble>(task_center::BaseWasteSweepTask::WaitSteps(),
  [](const task_center::StepSummary &) {return true;},
  {{Trouble::kSilent, "Silent"}, {Trouble::kRefusing, "Refusing"}})),
  [](const ::testing::TestParamInfo<RowCase<Trouble>> & info) {return info.param.name;});

}  // namespace
}  // namespace waste_tasks_test
