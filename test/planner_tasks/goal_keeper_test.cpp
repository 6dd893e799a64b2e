// The keeper of the goals let go, stepped alone on the manual clock: it asks each goal's server
// to cancel on the back-off, a taken cancel too, until the goal's end (its result, an "unknown
// goal" answer, its client gone); it holds the robot while a goal may still drive it, and an
// operator's resume or the goal's end lifts that hold. Its own thread, and the owner that ends
// it, are driven for real.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/time_order.h"
#include "support/clock/manual_clock.h"
#include "support/ros/log_capture.h"
#include "support/ros/wait.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/order_arbiter.h"
#include "task_center/robot_state.h"
#include "task_center/task/goal_keeper.h"

namespace task_center_test
{
namespace
{

using common_util::CancelAnswer;
using task_center::GoalKeeper;
using namespace std::chrono_literals;

// What a keeper is given of its goal: the cancels it sends are counted and their answers kept
// for the test to give, and the test says when the goal's client has gone.
struct KeptGoal
{
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  struct Sent
  {
    std::mutex mutex;
    std::vector<std::function<void(CancelAnswer)>> answers;
  };
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();

  // Keeps this goal with `keeper` on `clock`, its first cancel due after `first_in`; with
  // `cancel_taken` the goal is handed over winding down (its task's cancel was taken).
  std::shared_ptr<GoalKeeper::Goal> Keep(
    GoalKeeper & keeper, std::shared_ptr<const common_util::SteadyClock> clock,
    std::chrono::milliseconds first_in = 0ms, bool cancel_taken = false) const
  {
    GoalKeeper::Standing standing;
    standing.since = clock->Now();
    standing.next_cancel_at = standing.since + first_in;
    standing.cancel_taken = cancel_taken;
    auto cancels = sent;
    auto client_gone = gone;
    return keeper.Keep(std::move(clock), task_center::kDefaultStopLimit, standing,
             [cancels, client_gone](std::function<void(CancelAnswer)> answered) {
               std::lock_guard<std::mutex> lock(cancels->mutex);
               cancels->answers.push_back(std::move(answered));
               return !client_gone->load();
             },
             [client_gone] {return client_gone->load();});
  }

  size_t Cancels() const
  {
    std::lock_guard<std::mutex> lock(sent->mutex);
    return sent->answers.size();
  }

  // The server's answer to the last cancel sent.
  void Answer(CancelAnswer answer) const
  {
    std::function<void(CancelAnswer)> answered;
    {
      std::lock_guard<std::mutex> lock(sent->mutex);
      answered = sent->answers.back();
    }
    answered(answer);
  }

  // The server's answer to cancel number `index` (0: the first sent), however late.
  void AnswerSent(size_t index, CancelAnswer answer) const
  {
    std::function<void(CancelAnswer)> answered;
    {
      std::lock_guard<std::mutex> lock(sent->mutex);
      answered = sent->answers.at(index);
    }
    answered(answer);
  }
};

class GoalKeeperTest : public ::testing::Test
{
protected:
  double Speed() const {return robot_->effective_speed.load();}

  // The operator's resume, as the task center's 7/505 gives it.
  void OperatorResumes()
  {
    order_->OperatorResume(common_util::NextTimeOrder(), false, *task_center::GetRobotState());
  }

  velkaron_test::ScopedFakeRobotState robot_;
  const std::shared_ptr<task_center::OrderArbiter> order_ = [] {
      auto order = std::make_shared<task_center::OrderArbiter>();
      task_center::ConnectOrderArbiter(order);
      return order;
    }();
  std::shared_ptr<test_support::ManualClock> clock_ =
    std::make_shared<test_support::ManualClock>();
  // Stepped by the test: no thread of its own.
  std::shared_ptr<GoalKeeper> keeper_ = std::make_shared<GoalKeeper>(false);
};

// The server took the cancel and then went silent (it restarted, or lost the result): the
// keeper asks again on the back-off, as for a refused cancel, and the "unknown goal" answer of
// a server that no longer knows the goal ends it and lets the robot go.
TEST_F(GoalKeeperTest, ATakenCancelWithNoEndIsAskedAgainOnTheBackOff)
{
  const KeptGoal goal;
  goal.Keep(*keeper_, clock_);
  EXPECT_EQ(0.0, Speed());
  keeper_->Step();
  ASSERT_EQ(1u, goal.Cancels());
  goal.Answer(CancelAnswer::kTaken);
  clock_->Advance(task_center::kFirstStopRetry - 1ms);
  keeper_->Step();
  EXPECT_EQ(1u, goal.Cancels()) << "asked again within the back-off";
  clock_->Advance(1ms);
  keeper_->Step();
  ASSERT_EQ(2u, goal.Cancels()) << "a taken cancel whose end never comes is never asked again";
  // A server still winding the goal down refuses the second cancel: no failure, asked again.
  velkaron_test::LogCapture log;
  goal.Answer(CancelAnswer::kRefused);
  clock_->Advance(2 * task_center::kFirstStopRetry);
  keeper_->Step();
  ASSERT_EQ(3u, goal.Cancels());
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500242, "));
  EXPECT_EQ(0.0, Speed());
  goal.Answer(CancelAnswer::kGoalUnknown);
  EXPECT_EQ(0u, keeper_->KeptCount());
  EXPECT_EQ(1.0, Speed()) << "the hold outlives the goal";
}

// The goal was handed over winding down: its task's cancel was taken and its end has not come
// (the server died). The keeper asks again on the back-off and nothing answers: no cancel of it
// failed, and only its overdue end is reported, once, when the stop's bound has passed.
TEST_F(GoalKeeperTest, UnansweredAsksOfAGoalWindingDownAreNoFailedStop)
{
  velkaron_test::LogCapture log;
  const KeptGoal goal;
  goal.Keep(*keeper_, clock_, 0ms, true);
  auto retry = task_center::kFirstStopRetry;
  for (size_t round = 1; round <= 6; ++round) {
    keeper_->Step();
    ASSERT_EQ(round, goal.Cancels());
    clock_->Advance(retry);
    retry = task_center::NextStopRetry(retry);
  }
  keeper_->Step();
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500242, ")) << "a taken cancel reported as failed";
  EXPECT_EQ(0.0, Speed());
  clock_->Advance(task_center::kDefaultStopLimit);
  keeper_->Step();
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500242, the end of a goal being stopped did not come"));
  EXPECT_EQ(0u, log.Count("could not stop its goal"));
  EXPECT_EQ(1u, keeper_->KeptCount());
  EXPECT_EQ(0.0, Speed());
}

// Answers come late, twice and out of order: an answer to an ask of a goal that has ended, or
// to one the keeper sent before it ended, changes nothing; the goal that still runs holds the
// robot, and only a refusal before any cancel was taken is a failed stop.
TEST_F(GoalKeeperTest, LateRepeatedAndReorderedAnswersChangeNothingOnceTheGoalHasEnded)
{
  velkaron_test::LogCapture log;
  const KeptGoal ended;
  const KeptGoal running;
  ended.Keep(*keeper_, clock_, 0ms, true);
  running.Keep(*keeper_, clock_, 0ms, true);
  keeper_->Step();
  clock_->Advance(task_center::kFirstStopRetry);
  keeper_->Step();
  ASSERT_EQ(2u, ended.Cancels());
  ASSERT_EQ(2u, running.Cancels());
  // The second ask is answered first: the goal is unknown, it has ended.
  ended.AnswerSent(1, CancelAnswer::kGoalUnknown);
  EXPECT_EQ(1u, keeper_->KeptCount());
  EXPECT_EQ(0.0, Speed());
  // The first ask's answer comes after, then the second's again.
  ended.AnswerSent(0, CancelAnswer::kRefused);
  ended.AnswerSent(1, CancelAnswer::kGoalUnknown);
  running.AnswerSent(1, CancelAnswer::kRefused);
  running.AnswerSent(0, CancelAnswer::kTaken);
  EXPECT_EQ(1u, keeper_->KeptCount());
  EXPECT_EQ(0.0, Speed()) << "a late answer lets go of a goal that still runs";
  clock_->Advance(2 * task_center::kFirstStopRetry);
  keeper_->Step();
  EXPECT_EQ(2u, ended.Cancels()) << "a goal that has ended is asked again";
  EXPECT_EQ(3u, running.Cancels());
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500242, "));
  // The keeper ends while an answer is on its way: it comes to nobody.
  keeper_->End();
  running.AnswerSent(2, CancelAnswer::kGoalUnknown);
  EXPECT_EQ(0u, keeper_->KeptCount());
  EXPECT_EQ(1.0, Speed());
}

// The goal's end (its result) comes while a cancel of it is on its way; the server then refuses
// that cancel, as it refuses any of a goal it no longer drives. The stop is over: the refusal
// is no failed stop, and the robot stays let go.
TEST_F(GoalKeeperTest, ARefusalAnsweredAfterTheGoalsEndIsNoFailedStop)
{
  velkaron_test::LogCapture log;
  const KeptGoal goal;
  const auto kept = goal.Keep(*keeper_, clock_);
  keeper_->Step();
  ASSERT_EQ(1u, goal.Cancels());
  keeper_->Ended(kept);
  ASSERT_EQ(0u, keeper_->KeptCount());
  goal.Answer(CancelAnswer::kRefused);
  EXPECT_EQ(0u, log.Count("could not stop its goal")) << "a goal that has ended reported unstopped";
  EXPECT_EQ(1.0, Speed());
}

// A refusal of a cancel its task asked comes to the keeper (the task's link passes it on) while
// the keeper's own ask is on its way, and that one is refused too: one failed stop, reported
// once, and the next ask waits out the back-off of the keeper's last send, never earlier.
TEST_F(GoalKeeperTest, ARefusalPassedOnWhileTheKeepersAskRunsIsTheSameFailedStop)
{
  velkaron_test::LogCapture log;
  const KeptGoal goal;
  const auto kept = goal.Keep(*keeper_, clock_);
  keeper_->Step();
  ASSERT_EQ(1u, goal.Cancels());
  keeper_->Answered(kept, CancelAnswer::kRefused);  // the task's ask, passed on
  goal.Answer(CancelAnswer::kRefused);
  EXPECT_EQ(1u, log.Count("could not stop its goal"));
  clock_->Advance(task_center::kFirstStopRetry - 1ms);
  keeper_->Step();
  EXPECT_EQ(1u, goal.Cancels()) << "a passed refusal brings the keeper's next ask forward";
  clock_->Advance(1ms);
  keeper_->Step();
  EXPECT_EQ(2u, goal.Cancels());
  goal.Answer(CancelAnswer::kRefused);
  keeper_->Answered(kept, CancelAnswer::kRefused);
  EXPECT_EQ(1u, log.Count("could not stop its goal"));
  EXPECT_EQ(0.0, Speed());
  EXPECT_EQ(1u, keeper_->KeptCount());
}

// Past the stop's bound the keeper reports once and goes on cancelling; the operator's resume
// lifts its hold (the cancels go on), as it lifts every other stop.
TEST_F(GoalKeeperTest, TheOperatorsResumeLiftsTheHoldAndTheCancelsGoOn)
{
  velkaron_test::LogCapture log;
  const KeptGoal goal;
  goal.Keep(*keeper_, clock_);
  keeper_->Step();
  goal.Answer(CancelAnswer::kTaken);
  clock_->Advance(task_center::kDefaultStopLimit + 1s);
  keeper_->Step();
  EXPECT_EQ(1u, log.Count("the end of a goal being stopped did not come in time"));
  ASSERT_EQ(0.0, Speed());
  OperatorResumes();
  keeper_->Step();
  EXPECT_EQ(1.0, Speed()) << "an operator's resume does not lift the keeper's hold";
  const size_t cancels = goal.Cancels();
  clock_->Advance(task_center::kLastStopRetry);
  keeper_->Step();
  EXPECT_EQ(cancels + 1, goal.Cancels());
  EXPECT_EQ(1u, keeper_->KeptCount());
  // A goal let go after the resume is held again.
  const KeptGoal later;
  later.Keep(*keeper_, clock_, task_center::kFirstStopRetry);
  EXPECT_EQ(0.0, Speed());
}

// How a kept goal ends, and whether its hold goes with it; the keeper holds the robot while any
// goal it keeps may still drive it.
enum class End {kResult, kUnknownGoal, kClientGone};

class GoalEndTable : public GoalKeeperTest, public ::testing::WithParamInterface<End> {};

TEST_P(GoalEndTable, TheEndOfTheLastGoalKeptLetsTheRobotGo)
{
  const KeptGoal first;
  const KeptGoal second;
  const auto kept = first.Keep(*keeper_, clock_);
  second.Keep(*keeper_, clock_, task_center::kFirstStopRetry);
  keeper_->Step();
  switch (GetParam()) {
    case End::kResult:
      keeper_->Ended(kept);
      break;
    case End::kUnknownGoal:
      first.Answer(CancelAnswer::kGoalUnknown);
      break;
    case End::kClientGone:
      first.gone->store(true);
      keeper_->Step();
      break;
  }
  EXPECT_EQ(1u, keeper_->KeptCount());
  EXPECT_EQ(0.0, Speed()) << "let go while another goal kept still drives";
  second.gone->store(true);
  keeper_->Step();
  EXPECT_EQ(0u, keeper_->KeptCount());
  EXPECT_EQ(1.0, Speed());
}

std::string EndName(const ::testing::TestParamInfo<End> & info)
{
  const char * const names[] = {"Result", "UnknownGoal", "ClientGone"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Table, GoalEndTable,
  ::testing::Values(End::kResult, End::kUnknownGoal, End::kClientGone), EndName);

// Two asks of a kept goal are in flight at once, the keeper's own on the back-off and the
// process's cancel of every goal kept, and the operator resumed before either is answered. The
// answers come in either order: the resume's lift stays, a refusal before any take is the one
// failed stop, a take makes later refusals the goal winding down, "unknown goal" to either ask
// ends the goal, and an answer after the end changes nothing.
struct OverlapRow
{
  const char * name;
  // The answers, to the keeper's ask (index 0) and the process's (index 1), in the order given.
  size_t first_answered;
  CancelAnswer first;
  CancelAnswer second;
  size_t failures;
  bool ends;
};

class OverlappingAsksTable : public GoalKeeperTest,
  public ::testing::WithParamInterface<OverlapRow> {};

TEST_P(OverlappingAsksTable, EachAnswerCountsOnceWhicheverAskItAnswers)
{
  const OverlapRow & row = GetParam();
  velkaron_test::LogCapture log;
  const KeptGoal goal;
  goal.Keep(*keeper_, clock_);
  keeper_->Step();
  ASSERT_EQ(1u, goal.Cancels());
  OperatorResumes();
  keeper_->Step();
  ASSERT_EQ(1.0, Speed());
  keeper_->CancelAllWithoutWaiting();
  ASSERT_EQ(2u, goal.Cancels());
  goal.AnswerSent(row.first_answered, row.first);
  goal.AnswerSent(1 - row.first_answered, row.second);
  EXPECT_EQ(1.0, Speed()) << "an answer holds the robot again after the operator's resume";
  EXPECT_EQ(row.ends ? 0u : 1u, keeper_->KeptCount());
  EXPECT_EQ(row.failures, log.Count("could not stop its goal"));
  // The back-off after the keeper's ask passes: a goal still kept is asked again, once.
  clock_->Advance(task_center::kFirstStopRetry);
  keeper_->Step();
  keeper_->Step();
  EXPECT_EQ(row.ends ? 2u : 3u, goal.Cancels());
  // A late repeat of either answer changes nothing.
  goal.AnswerSent(0, row.first);
  goal.AnswerSent(1, row.second);
  EXPECT_EQ(row.ends ? 0u : 1u, keeper_->KeptCount());
  EXPECT_EQ(row.failures, log.Count("could not stop its goal"));
  EXPECT_EQ(1.0, Speed());
}

const OverlapRow kOverlapRows[] = {
  {"TakenThenRefused", 0, CancelAnswer::kTaken, CancelAnswer::kRefused, 0, false},
  {"RefusedThenTaken", 0, CancelAnswer::kRefused, CancelAnswer::kTaken, 1, false},
  {"ProcessRefusedFirst", 1, CancelAnswer::kRefused, CancelAnswer::kRefused, 1, false},
  {"ProcessTakenFirst", 1, CancelAnswer::kTaken, CancelAnswer::kRefused, 0, false},
  {"UnknownThenTaken", 0, CancelAnswer::kGoalUnknown, CancelAnswer::kTaken, 0, true},
  {"RefusedThenUnknown", 1, CancelAnswer::kRefused, CancelAnswer::kGoalUnknown, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Table, OverlappingAsksTable, ::testing::ValuesIn(kOverlapRows),
  [](const ::testing::TestParamInfo<OverlapRow> & info) {return std::string(info.param.name);});

// The keeper's own thread waits for a cancel's answer or its next cancel: its clock stands
// still, and its goal's client goes. Nothing is left to stop; the keeper must let the robot go,
// not wait for a time its clock may never reach.
class ClientGoneTable : public GoalKeeperTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClientGoneTable, AKeeperWhoseClientWentEndsWithoutItsClockMoving)
{
  const auto driven = std::make_shared<GoalKeeper>();
  const KeptGoal goal;
  const auto clock = std::make_shared<test_support::StillClock>();
  goal.Keep(*driven, clock);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return goal.Cancels() == 1;}));
  if (GetParam()) {
    goal.Answer(CancelAnswer::kTaken);
  }
  ASSERT_EQ(0.0, Speed());
  goal.gone->store(true);
  EXPECT_TRUE(velkaron_test::WaitUntil([this] {return Speed() == 1.0;}))
    << "a keeper whose client went holds the robot until its clock moves";
  driven->End();
}

INSTANTIATE_TEST_SUITE_P(Table, ClientGoneTable, ::testing::Values(true, false),
  [](const ::testing::TestParamInfo<bool> & info) {
    return std::string(info.param ? "CancelTaken" : "CancelDue");
  });

// Where the stop stood when the goal was handed over: the back-off goes on from there. Each ask
// goes exactly when its back-off has passed from the last send, never a beat before; the back-off
// doubles up to its last and stays there; answers that never come are one failed stop, reported
// once, and none for a goal handed over winding down.
struct HandOver
{
  const char * name;
  std::chrono::milliseconds first_in;  // the first ask of the keeper's, from the hand-over
  std::chrono::milliseconds retry;     // the back-off after the task's last ask
  bool cancel_taken;
};

class BackOffTable : public GoalKeeperTest, public ::testing::WithParamInterface<HandOver> {};

TEST_P(BackOffTable, EachAskWaitsOutItsBackOffFromTheLastSend)
{
  velkaron_test::LogCapture log;
  const HandOver & over = GetParam();
  GoalKeeper::Standing standing;
  standing.since = clock_->Now();
  standing.next_cancel_at = standing.since + over.first_in;
  standing.retry = over.retry;
  standing.cancel_taken = over.cancel_taken;
  const KeptGoal goal;
  auto cancels = goal.sent;
  keeper_->Keep(clock_, task_center::kDefaultStopLimit, standing,
    [cancels](std::function<void(CancelAnswer)> answered) {
      std::lock_guard<std::mutex> lock(cancels->mutex);
      cancels->answers.push_back(std::move(answered));
      return true;
    },
    [] {return false;});
  auto wait = over.first_in;
  auto retry = over.retry;
  for (size_t ask = 1; ask <= 7; ++ask) {
    if (wait > 0ms) {
      clock_->Advance(wait - 1ms);
      keeper_->Step();
      EXPECT_EQ(ask - 1, goal.Cancels()) << "asked " << ask << " before its back-off";
      clock_->Advance(1ms);
    }
    keeper_->Step();
    ASSERT_EQ(ask, goal.Cancels()) << "ask " << ask << " not sent once its back-off passed";
    retry = task_center::NextStopRetry(retry);
    wait = retry;
    EXPECT_EQ(0.0, Speed());
  }
  EXPECT_EQ(task_center::kLastStopRetry, retry);
  EXPECT_EQ(over.cancel_taken ? 0u : 1u, log.Count("could not stop its goal"));
}

INSTANTIATE_TEST_SUITE_P(Table, BackOffTable, ::testing::Values(
    HandOver{"NeverAsked", 0ms, 0ms, false},
    HandOver{"AskedOnceRefused", 400ms, 500ms, false},
    HandOver{"WindingDownMidway", 1500ms, 2000ms, true},
    HandOver{"AtTheLastBackOff", 8000ms, 8000ms, true}),
  [](const ::testing::TestParamInfo<HandOver> & info) {return std::string(info.param.name);});

// Its owner ends the keeper: its thread is joined and the robot let go before End returns,
// whatever the goal does.
TEST_F(GoalKeeperTest, EndingTheKeeperJoinsItsThreadAndLetsTheRobotGo)
{
  const auto driven = std::make_shared<GoalKeeper>();
  const KeptGoal goal;
  goal.Keep(*driven, clock_, task_center::kFirstStopRetry);
  ASSERT_EQ(0.0, Speed());
  driven->End();
  EXPECT_EQ(1.0, Speed());
  EXPECT_EQ(0u, driven->KeptCount());
  EXPECT_EQ(0u, goal.Cancels());
}

// The robot state the owner lets go last: it says on standard error when a hold is let go and
// when it goes.
class ExitRobotState : public velkaron_test::FakeRobotState
{
public:
  ~ExitRobotState() override {Say("gone;");}
  void ReleaseRobotSpeed(const void * owner) override
  {
    FakeRobotState::ReleaseRobotSpeed(owner);
    Say("released;");
  }

private:
  static void Say(const char * what)
  {
    (void)!write(STDERR_FILENO, what, std::char_traits<char>::length(what));
  }
};

// The process ends while the keeper waits for its goal's end: the keeper is ended, its hold let
// go, before the robot state goes, never after (or never).
TEST_F(GoalKeeperTest, TheProcessEndEndsAWaitingKeeperBeforeTheRobotStateGoes)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT({
      task_center::SetRobotState(std::make_shared<ExitRobotState>());
      auto keeper = std::make_shared<GoalKeeper>();
      const KeptGoal goal;
      const auto clock = std::make_shared<test_support::ManualClock>();
      goal.Keep(*keeper, clock, task_center::kFirstStopRetry);
      keeper.reset();
      task_center::SetRobotState(nullptr);
      std::exit(0);
    }, ::testing::ExitedWithCode(0), "released;gone;");
}

}  // namespace
}  // namespace task_center_test
