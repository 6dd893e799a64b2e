// The waste sweep's rows walked from its own row lists, so a row added later is walked too: each
// timed activity ends on its time, with a controller that answers and one that refuses the end,
// and nothing is left on once the sweep has gone.
#include <algorithm>
#include <atomic>
#include <chrono>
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
    ASSERT_TRUE(task_center::ActuatorWorker::JoinReleased(seconds(30)));
    task_center::ActuatorWorker record(
      [](const Bottom::Request &, Bottom::Response &) {return false;});
    EXPECT_FALSE(record.MayBeOn(~0u)) << "a part is left possibly on";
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

bool SelfCleanOff(const Bottom::Request & r) {return SelfCleanSwitch(r, false);}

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

}  // namespace
}  // namespace waste_tasks_test
