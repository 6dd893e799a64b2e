// The step machine driving a scripted task on the manual clock, one call a step: bounds, retries,
// holds kept while the goal stops and given back, stops answered or refused, devices switched off.
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/clock/manual_clock.h"
#include "task_center/task/step_machine.h"

namespace step_machine_test
{
namespace
{

using namespace std::chrono_literals;
using task_center::BoundScope;
using task_center::DeviceSet;
using task_center::HoldSet;
using task_center::RetryScope;
using task_center::StepAmount;
using task_center::StepDevice;
using task_center::StepHold;
using task_center::StepStop;
using task_center::StopSet;

// A task that records what the machine asks of it; its goal stops when the test says.
class ScriptedTask
{
public:
  std::vector<std::string> calls;
  std::set<StepHold> cannot_keep;
  bool goal_runs = false;
  // The task turns the stop down: its goal goes on and it says no.
  bool refuses_stop = false;
  bool stopping = false;
  bool runs = true;
  bool poll_result = true;
  int polls = 0;
  struct Overdue {int32_t id; int64_t elapsed; int64_t bound;};
  std::vector<Overdue> overdue;

  bool Start() {calls.push_back("start"); return true;}
  bool Poll() {++polls; return poll_result;}

  bool KeepHold(StepHold hold)
  {
    calls.push_back(std::string("keep ") + task_center::StepHoldName(hold));
    return cannot_keep.count(hold) == 0;
  }
  void GiveBackHold(StepHold hold)
  {
    calls.push_back(std::string("give back ") + task_center::StepHoldName(hold));
  }
  void SwitchOffDevice(StepDevice device)
  {
    calls.push_back(std::string("off ") + task_center::StepDeviceName(device));
  }
  bool GoalStopping() const {return stopping;}
  bool StopGoalFor(StepStop stop)
  {
    calls.push_back(std::string("stop for ") + task_center::StepStopName(stop));
    if (refuses_stop) {
      return false;
    }
    stopping = goal_runs;
    return !stopping;
  }
  bool StepRuns() const {return runs;}
  void OnStepOverdue(const task_center::StepRow<ScriptedTask> & row, int64_t elapsed, int64_t bound)
  {
    overdue.push_back({row.id, elapsed, bound});
  }

  // Calls since the last look.
  std::vector<std::string> Take()
  {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }
};

using Row = task_center::StepRow<ScriptedTask>;
using Machine = task_center::StepMachine<ScriptedTask>;
using Calls = std::vector<std::string>;

int64_t g_setting = 0;  // a setting read when used; each test sets it

Row Plain(int32_t id, const char * name)
{
  return Row(id, name, &ScriptedTask::Start, &ScriptedTask::Poll);
}

// Three steps: driving to a point with a lease (bound 10 s), in the car with the lift and its
// door (bound read from a setting, two retries, pumps off at its end, answers a preemption too),
// and a wait with no bound.
std::vector<Row> MakeRows()
{
  std::vector<Row> rows;
  rows.push_back(Plain(0, "drive").Bound(StepAmount::Value(10)).Holds({StepHold::kWaitPoint})
    .Status(100));
  rows.push_back(Plain(1, "in car")
    .Bound(StepAmount::Read([] {return g_setting;}))
    .Retries(StepAmount::Value(2))
    .Holds({StepHold::kLift, StepHold::kCarDoor, StepHold::kSpeed})
    .HoldsWhileStopping({StepHold::kLift, StepHold::kCarDoor})
    .OffAtEnd({StepDevice::kPumps, StepDevice::kBrushes})
    .Answers({StepStop::kCancel, StepStop::kPreempt})
    .Status(101));
  rows.push_back(Plain(2, "leave").Retries(StepAmount::Value(1), RetryScope::kRun)
    .Holds({StepHold::kLift}).Answers({}).Status(102));
  return rows;
}

class StepMachineTest : public ::testing::Test
{
protected:
  void SetUp() override {g_setting = 30;}

  int64_t Seconds() const
  {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch())
           .count();
  }

  const std::vector<Row> rows_ = MakeRows();
  test_support::ManualClock clock_;
  ScriptedTask task_;
  Machine machine_{task_, rows_, [this] {return Seconds() * 1000;}};
};

// ---- bounds ----

struct BoundCase
{
  int32_t step;
  int64_t setting;    // the setting read by step 1's bound
  int64_t advance;    // seconds after entry
  bool overdue;
};

class StepBoundTest : public StepMachineTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(StepBoundTest, StepIsOverdueOnlyPastItsBound)
{
  const BoundCase & c = GetParam();
  ASSERT_TRUE(machine_.Enter(c.step));
  g_setting = c.setting;  // read when checked, not when entered
  clock_.Advance(std::chrono::seconds(c.advance));
  EXPECT_EQ(!c.overdue, machine_.Poll());
  EXPECT_EQ(1, task_.polls);
  ASSERT_EQ(c.overdue ? 1u : 0u, task_.overdue.size());
  if (c.overdue) {
    EXPECT_EQ(c.step, task_.overdue[0].id);
    EXPECT_EQ(c.advance, task_.overdue[0].elapsed);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StepBoundTest, ::testing::Values(
    BoundCase{0, 0, 10, false},        // at the bound
    BoundCase{0, 0, 11, true},         // one second past it
    BoundCase{1, 30, 30, false},
    BoundCase{1, 30, 31, true},
    BoundCase{1, 5, 6, true},          // the setting lowered after entry counts
    BoundCase{2, 0, 1000000, false}));  // no bound named

TEST_F(StepMachineTest, BoundIsNotCheckedAfterAPollThatLeftTheStep)
{
  ASSERT_TRUE(machine_.Enter(0));
  clock_.Advance(20s);
  task_.runs = false;  // the poll ended the task or restarts the step
  EXPECT_TRUE(machine_.Poll());
  task_.runs = true;
  EXPECT_FALSE(machine_.Poll());
  EXPECT_EQ(1u, task_.overdue.size());
}

TEST_F(StepMachineTest, FailedPollIsReportedAsSuchNotAsOverdue)
{
  ASSERT_TRUE(machine_.Enter(0));
  clock_.Advance(20s);
  task_.poll_result = false;
  EXPECT_FALSE(machine_.Poll());
  EXPECT_TRUE(task_.overdue.empty());
}

TEST_F(StepMachineTest, EnteringAStepRestartsItsBound)
{
  ASSERT_TRUE(machine_.Enter(0));
  clock_.Advance(8s);
  ASSERT_TRUE(machine_.Enter(0));
  clock_.Advance(8s);
  EXPECT_TRUE(machine_.Poll());
  clock_.Advance(3s);
  EXPECT_FALSE(machine_.Poll());
}

// A bound over the run counts from the machine's first entry, whichever step it is in.
TEST_F(StepMachineTest, ABoundOverTheRunCountsFromTheFirstEntry)
{
  const std::vector<Row> rows = {
    Plain(0, "ask").Bound(StepAmount::Value(10), BoundScope::kRun),
    Plain(1, "wait").Bound(StepAmount::Value(10), BoundScope::kRun)};
  Machine machine{task_, rows, [this] {return Seconds() * 1000;}};
  ASSERT_TRUE(machine.Enter(0));
  clock_.Advance(6s);
  ASSERT_TRUE(machine.Enter(1));
  clock_.Advance(4s);
  EXPECT_TRUE(machine.Poll());  // at the bound, 4 s after this step's entry
  clock_.Advance(1s);
  EXPECT_FALSE(machine.Poll());
  ASSERT_EQ(1u, task_.overdue.size());
  EXPECT_EQ(1, task_.overdue[0].id);
  EXPECT_EQ(11, task_.overdue[0].elapsed);
}

// A bound from the step's start counts from its start, not from its entry a cycle before.
TEST_F(StepMachineTest, ABoundFromTheStartCountsFromTheStepsStart)
{
  const std::vector<Row> rows = {Plain(0, "subscribe").Bound(StepAmount::Value(10),
    BoundScope::kStart)};
  Machine machine{task_, rows, [this] {return Seconds() * 1000;}};
  ASSERT_TRUE(machine.Enter(0));
  clock_.Advance(5s);
  EXPECT_FALSE(machine.Overdue());  // not begun yet
  ASSERT_TRUE(machine.Start());
  clock_.Advance(10s);
  EXPECT_TRUE(machine.Poll());  // at the bound, 15 s after the entry
  clock_.Advance(1s);
  EXPECT_FALSE(machine.Poll());
  ASSERT_EQ(1u, task_.overdue.size());
  EXPECT_EQ(11, task_.overdue[0].elapsed);
}

// ---- retries ----

TEST_F(StepMachineTest, RetriesAreCountedPerEntryOrOverTheRun)
{
  ASSERT_TRUE(machine_.Enter(1));
  EXPECT_TRUE(machine_.TakeRetry());
  EXPECT_TRUE(machine_.TakeRetry());
  EXPECT_FALSE(machine_.RetryLeft());
  EXPECT_FALSE(machine_.TakeRetry());
  EXPECT_EQ(2, machine_.RetriesUsed());
  ASSERT_TRUE(machine_.Enter(1));  // per entry: a new budget
  EXPECT_EQ(0, machine_.RetriesUsed());
  EXPECT_TRUE(machine_.RetryLeft());

  ASSERT_TRUE(machine_.Enter(2));
  EXPECT_TRUE(machine_.TakeRetry());
  ASSERT_TRUE(machine_.Enter(1));
  ASSERT_TRUE(machine_.Enter(2));  // over the run: the budget stays used
  EXPECT_FALSE(machine_.TakeRetry());
  EXPECT_EQ(1, machine_.RetriesUsed());

  ASSERT_TRUE(machine_.Enter(0));  // no budget
  EXPECT_FALSE(machine_.TakeRetry());
}

// A budget over the run is judged and used up from another step.
TEST_F(StepMachineTest, ARunBudgetIsJudgedAndUsedUpFromAnotherStep)
{
  ASSERT_TRUE(machine_.Enter(2));
  ASSERT_TRUE(machine_.Enter(0));
  EXPECT_TRUE(machine_.RetryLeftAt(2));
  EXPECT_FALSE(machine_.RetryLeftAt(0));   // no budget
  EXPECT_FALSE(machine_.RetryLeftAt(7));   // no row
  machine_.UseUpRetries(2);
  EXPECT_FALSE(machine_.RetryLeftAt(2));
  ASSERT_TRUE(machine_.Enter(2));  // over the run: used up stays used up
  EXPECT_FALSE(machine_.TakeRetry());
  EXPECT_EQ(0, machine_.RetriesUsed());

  ASSERT_TRUE(machine_.Enter(1));
  machine_.UseUpRetries(1);
  EXPECT_FALSE(machine_.TakeRetry());
  ASSERT_TRUE(machine_.Enter(1));  // per entry: a new budget
  EXPECT_TRUE(machine_.TakeRetry());
}

// ---- holds and devices between steps ----

TEST_F(StepMachineTest, EnteringAStepGivesBackWhatTheLastHeldAndSwitchesOffItsDevices)
{
  ASSERT_TRUE(machine_.Enter(0));
  EXPECT_TRUE(task_.Take().empty());
  ASSERT_TRUE(machine_.Enter(1));
  EXPECT_EQ((Calls{"give back wait point"}), task_.Take());
  ASSERT_TRUE(machine_.Enter(2));
  EXPECT_EQ((Calls{"give back car door", "give back speed", "off brushes", "off pumps"}),
    task_.Take());
  EXPECT_FALSE(machine_.Enter(7));  // no such row: nothing changes
  EXPECT_EQ(2, machine_.CurrentId());
  EXPECT_TRUE(task_.Take().empty());
}

TEST_F(StepMachineTest, AHoldReleasedByTheStepIsGivenBackOnceAndKeptNoMore)
{
  ASSERT_TRUE(machine_.Enter(1));
  machine_.Release(StepHold::kCarDoor);
  machine_.Release(StepHold::kCarDoor);
  EXPECT_EQ((Calls{"give back car door"}), task_.Take());
  EXPECT_FALSE(machine_.Holding(StepHold::kCarDoor));
  task_.stopping = true;
  machine_.WhileStopping();
  EXPECT_EQ((Calls{"keep lift"}), task_.Take());
}

// ---- stops ----

TEST_F(StepMachineTest, HoldsAreKeptWhileTheGoalStopsAndGivenBackOnceItHasStopped)
{
  ASSERT_TRUE(machine_.Enter(1));
  task_.goal_runs = true;
  EXPECT_FALSE(machine_.Answer(StepStop::kCancel));
  EXPECT_EQ((Calls{"stop for cancel"}), task_.Take());
  for (int cycle = 0; cycle < 3; ++cycle) {
    machine_.WhileStopping();
    machine_.FinishStop();
    // The speed is held but not kept while stopping; nothing is given back yet.
    EXPECT_EQ((Calls{"keep lift", "keep car door"}), task_.Take()) << "cycle " << cycle;
  }
  task_.stopping = false;
  machine_.WhileStopping();
  machine_.FinishStop();
  EXPECT_EQ((Calls{"give back lift", "give back car door", "give back speed", "off brushes",
      "off pumps"}), task_.Take());
  machine_.FinishStop();
  EXPECT_TRUE(task_.Take().empty()) << "given back twice";
}

TEST_F(StepMachineTest, AHoldThatLapsesWhileStoppingTakesTheLaterOnesWithIt)
{
  ASSERT_TRUE(machine_.Enter(1));
  task_.goal_runs = true;
  machine_.Answer(StepStop::kCancel);
  task_.Take();
  task_.cannot_keep = {StepHold::kLift};
  machine_.WhileStopping();
  EXPECT_EQ((Calls{"keep lift"}), task_.Take());
  machine_.WhileStopping();
  EXPECT_TRUE(task_.Take().empty());
  EXPECT_TRUE(machine_.Lapsed().Has(StepHold::kCarDoor));
}

TEST_F(StepMachineTest, ADoorRefusedWhileStoppingIsAskedNoMoreButTheLiftIsKept)
{
  ASSERT_TRUE(machine_.Enter(1));
  task_.goal_runs = true;
  machine_.Answer(StepStop::kCancel);
  task_.Take();
  task_.cannot_keep = {StepHold::kCarDoor};
  machine_.WhileStopping();
  machine_.WhileStopping();
  EXPECT_EQ((Calls{"keep lift", "keep car door", "keep lift"}), task_.Take());
}

// A cancel and a preemption at each step, with its goal running or not: a stop the row answers
// stops the goal and gives back what the step holds once the goal has stopped; one it does not
// answer is refused and changes nothing.
struct StopCase
{
  int32_t step;
  StepStop stop;
  bool goal_runs;
  bool answered;
  Calls at_end;  // once the goal has stopped
};

class StepStopTest : public StepMachineTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StepStopTest, StopIsAnsweredAsTheRowSays)
{
  const StopCase & c = GetParam();
  ASSERT_TRUE(machine_.Enter(c.step));
  task_.Take();
  task_.goal_runs = c.goal_runs;
  const bool answer = machine_.Answer(c.stop);
  if (!c.answered) {
    EXPECT_FALSE(answer);
    EXPECT_TRUE(task_.Take().empty());
    EXPECT_FALSE(machine_.GivingBackAfterStop());
    return;
  }
  Calls expected{std::string("stop for ") + task_center::StepStopName(c.stop)};
  if (c.goal_runs) {
    EXPECT_FALSE(answer);
    EXPECT_EQ(expected, task_.Take());
    EXPECT_TRUE(machine_.GivingBackAfterStop());
    task_.stopping = false;
    machine_.FinishStop();
  } else {
    EXPECT_TRUE(answer);
    expected.insert(expected.end(), c.at_end.begin(), c.at_end.end());
    EXPECT_EQ(expected, task_.Take());
    return;
  }
  EXPECT_EQ(c.at_end, task_.Take());
  EXPECT_FALSE(machine_.GivingBackAfterStop());
}

const Calls kEnd0{"give back wait point"};
const Calls kEnd1{"give back lift", "give back car door", "give back speed", "off brushes",
  "off pumps"};

INSTANTIATE_TEST_SUITE_P(EveryStep, StepStopTest, ::testing::Values(
    StopCase{0, StepStop::kCancel, false, true, kEnd0},
    StopCase{0, StepStop::kCancel, true, true, kEnd0},
    StopCase{0, StepStop::kPreempt, true, false, {}},
    StopCase{1, StepStop::kCancel, false, true, kEnd1},
    StopCase{1, StepStop::kCancel, true, true, kEnd1},
    StopCase{1, StepStop::kPreempt, false, true, kEnd1},
    StopCase{1, StepStop::kPreempt, true, true, kEnd1},
    StopCase{1, StepStop::kPause, true, false, {}},
    StopCase{2, StepStop::kCancel, true, false, {}},
    StopCase{2, StepStop::kPreempt, true, false, {}}));

// A stop the row answers but the task turns down (its goal goes on, the step runs on): what the
// step holds stays held and nothing is switched off; the step gives it back at its own end, once.
TEST_F(StepMachineTest, AStopTheTaskTurnsDownLeavesTheStepItsHolds)
{
  for (const StepStop stop : {StepStop::kCancel, StepStop::kPreempt}) {
    SCOPED_TRACE(task_center::StepStopName(stop));
    Machine machine{task_, rows_, [this] {return Seconds() * 1000;}};
    ASSERT_TRUE(machine.Enter(1));
    task_.Take();
    task_.refuses_stop = true;
    EXPECT_FALSE(machine.Answer(stop));
    EXPECT_EQ((Calls{std::string("stop for ") + task_center::StepStopName(stop)}), task_.Take());
    EXPECT_TRUE(machine.Holding(StepHold::kLift));
    EXPECT_FALSE(machine.GivingBackAfterStop());
    machine.FinishStop();
    EXPECT_TRUE(task_.Take().empty());
    machine.End();
    EXPECT_EQ(kEnd1, task_.Take());
    task_.refuses_stop = false;
  }
}

// A cancel that comes while the preemption's goal is still stopping: the holds are kept meanwhile
// and given back once, when the goal has stopped.
TEST_F(StepMachineTest, ACancelWhileAPreemptionStopsGivesBackOnce)
{
  ASSERT_TRUE(machine_.Enter(1));
  task_.goal_runs = true;
  EXPECT_FALSE(machine_.Answer(StepStop::kPreempt));
  machine_.WhileStopping();
  task_.Take();
  EXPECT_FALSE(machine_.Answer(StepStop::kCancel));
  EXPECT_EQ((Calls{"stop for cancel"}), task_.Take());
  machine_.WhileStopping();
  EXPECT_EQ((Calls{"keep lift", "keep car door"}), task_.Take());
  task_.stopping = false;
  machine_.FinishStop();
  EXPECT_EQ(kEnd1, task_.Take());
  machine_.FinishStop();
  EXPECT_TRUE(task_.Take().empty());
}

// A bound from the step's start: a step that is entered and stopped before it began never
// times out, and one started late counts from its start only.
TEST_F(StepMachineTest, AStepNotBegunIsNeverOverdue)
{
  const std::vector<Row> rows = {Plain(0, "stop").Bound(StepAmount::Read([] {return g_setting;}),
    BoundScope::kStart)};
  Machine machine{task_, rows, [this] {return Seconds() * 1000;}};
  g_setting = 5;
  ASSERT_TRUE(machine.Enter(0));
  clock_.Advance(60s);
  EXPECT_FALSE(machine.Overdue());
  EXPECT_EQ(0, machine.StartElapsed());
  ASSERT_TRUE(machine.Start());
  clock_.Advance(5s);
  EXPECT_TRUE(machine.Poll());
  g_setting = 3;  // lowered while the step runs: counts at the next check
  EXPECT_FALSE(machine.Poll());
  ASSERT_EQ(1u, task_.overdue.size());
  EXPECT_EQ(5, task_.overdue[0].elapsed);
  EXPECT_EQ(3, task_.overdue[0].bound);
}

// A start that waits for its row's condition: neither the entry's start nor a poll before the
// condition holds begins the step; the first poll that finds it ready starts it, once, before
// its poll, and a bound from the start counts from then.
TEST_F(StepMachineTest, AStartThatWaitsRunsOnceAtTheFirstPollThatFindsItReady)
{
  bool ready = false;
  const std::vector<Row> rows = {Plain(0, "off").StartsWhen([&ready](ScriptedTask &) {
      return ready;
    }).Bound(StepAmount::Value(5), BoundScope::kStart)};
  Machine machine{task_, rows, [this] {return Seconds() * 1000;}};
  ASSERT_TRUE(machine.Enter(0));
  ASSERT_TRUE(machine.Start());
  clock_.Advance(60s);
  ASSERT_TRUE(machine.Poll());
  EXPECT_FALSE(machine.Started());
  EXPECT_TRUE(task_.Take().empty());
  EXPECT_EQ(1, task_.polls) << "the step is polled while its start waits";
  ready = true;
  ASSERT_TRUE(machine.Poll());
  EXPECT_TRUE(machine.Started());
  EXPECT_EQ(Calls{"start"}, task_.Take());
  clock_.Advance(5s);
  EXPECT_TRUE(machine.Poll());
  EXPECT_TRUE(task_.Take().empty()) << "the start ran again";
  EXPECT_EQ(3, task_.polls);
  clock_.Advance(1s);
  EXPECT_FALSE(machine.Poll());
  EXPECT_EQ(1u, task_.overdue.size());
}

// A waiting start that never becomes ready: the step is polled, never begun, and a bound from
// its entry still ends it, on the bound plus one second.
TEST_F(StepMachineTest, AWaitingStartNeverReadyStillEndsOnABoundFromItsEntry)
{
  const std::vector<Row> rows = {Plain(0, "off").StartsWhen([](ScriptedTask &) {
      return false;
    }).Bound(StepAmount::Value(5))};
  Machine machine{task_, rows, [this] {return Seconds() * 1000;}};
  ASSERT_TRUE(machine.Enter(0));
  ASSERT_TRUE(machine.Start());
  clock_.Advance(5s);
  EXPECT_TRUE(machine.Poll());
  clock_.Advance(1s);
  EXPECT_FALSE(machine.Poll());
  ASSERT_EQ(1u, task_.overdue.size());
  EXPECT_EQ(6, task_.overdue[0].elapsed);
  EXPECT_FALSE(machine.Started());
  EXPECT_TRUE(task_.Take().empty()) << "a start that was never ready ran";
}

// The step entered again, once begun and while its start waits: the started mark goes with the
// entry, so the start waits again and runs once more at the first check that finds it ready.
TEST_F(StepMachineTest, AWaitingStartEnteredAgainWaitsAndRunsOnceMore)
{
  bool ready = true;
  const std::vector<Row> rows = {Plain(0, "off").StartsWhen([&ready](ScriptedTask &) {
      return ready;
    }), Plain(1, "next")};
  Machine machine{task_, rows, [this] {return Seconds() * 1000;}};
  ASSERT_TRUE(machine.Enter(0));
  ASSERT_TRUE(machine.Start());
  EXPECT_TRUE(machine.Started());
  EXPECT_EQ(Calls{"start"}, task_.Take());
  ready = false;
  for (int32_t through : {0, 1}) {
    ASSERT_TRUE(machine.Enter(through));
    ASSERT_TRUE(machine.Enter(0));
    ASSERT_TRUE(machine.Start());
    ASSERT_TRUE(machine.Poll());
    EXPECT_FALSE(machine.Started()) << "entered again through " << through;
    EXPECT_TRUE(task_.Take().empty()) << "entered again through " << through;
  }
  ready = true;
  ASSERT_TRUE(machine.Poll());
  ASSERT_TRUE(machine.Poll());
  EXPECT_EQ(Calls{"start"}, task_.Take());
}

// The machines whose rows name no waiting start: a poll never runs a start the task has not run,
// and a bound from the start stays unbegun until it does.
TEST_F(StepMachineTest, APollNeverStartsARowWithoutAWaitingStart)
{
  const std::vector<Row> rows = {Plain(0, "plain").Bound(StepAmount::Value(5), BoundScope::kStart)};
  Machine machine{task_, rows, [this] {return Seconds() * 1000;}};
  ASSERT_TRUE(machine.Enter(0));
  clock_.Advance(60s);
  EXPECT_TRUE(machine.Poll());
  EXPECT_FALSE(machine.Started());
  EXPECT_TRUE(task_.Take().empty());
  EXPECT_EQ(1, task_.polls);
}

TEST_F(StepMachineTest, TheEndGivesBackWhatTheStepHoldsAndSwitchesOffItsDevices)
{
  ASSERT_TRUE(machine_.Enter(1));
  machine_.End();
  EXPECT_EQ(kEnd1, task_.Take());
  machine_.End();
  EXPECT_EQ((Calls{"off brushes", "off pumps"}), task_.Take());
}

// ---- the rows, listed ----

TEST_F(StepMachineTest, RowsAreListedWithTheirColumns)
{
  ASSERT_EQ(3u, machine_.Rows().size());
  EXPECT_EQ(nullptr, machine_.Current());
  EXPECT_EQ(-1, machine_.CurrentId());
  ASSERT_TRUE(machine_.Enter(1));
  const Row * row = machine_.Current();
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(101, row->status);
  EXPECT_TRUE(row->bound.Named());
  EXPECT_FALSE(machine_.Rows()[2].bound.Named());
  EXPECT_EQ(&machine_.Rows()[2], machine_.Find(2));
  EXPECT_EQ(nullptr, machine_.Find(9));
  EXPECT_EQ((HoldSet{StepHold::kLift, StepHold::kCarDoor}), row->holds_stopping);
  EXPECT_EQ((DeviceSet{StepDevice::kPumps, StepDevice::kBrushes}), row->off_at_end);
  EXPECT_TRUE(machine_.Start());
  EXPECT_EQ((Calls{"start"}), task_.Take());
}

}  // namespace
}  // namespace step_machine_test
