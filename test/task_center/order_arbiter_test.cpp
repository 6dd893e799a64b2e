// The arbiter of order in time alone, no threads: every pair of the events it orders, placed in
// either order and arriving in either order, decided by their places only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common_util/time_order.h"
#include "support/task_center/fake_robot_state.h"
#include "task_center/order_arbiter.h"

namespace task_center_test
{
namespace
{

using task_center::OrderArbiter;
using task_center::StopOwner;
using common_util::TimeOrder;

enum class Event
{
  kStop,            // a module's exception report stops the robot
  kGrant,           // the operator's task, queued before anything here, runs: its grant is spent
  kResume,          // the operator's resume
  kCenterPause,     // the exception center's pause stops the robot
  kCenterRecovery,  // the exception center's resume of its own pause
  kCancelAll,       // a cancel-all
  kAsked,           // a request asked for: on its way to the queue (waiting for its lease)
  kQueued,          // a request asked before anything here arrives, queued once its lease came
};

const char * Name(Event event)
{
  switch (event) {
    case Event::kStop: return "Stop";
    case Event::kGrant: return "Grant";
    case Event::kResume: return "Resume";
    case Event::kCenterPause: return "CenterPause";
    case Event::kCenterRecovery: return "CenterRecovery";
    case Event::kCancelAll: return "CancelAll";
    case Event::kAsked: return "Asked";
    case Event::kQueued: return "Queued";
  }
  return "?";
}

struct PairCase
{
  Event a;
  Event b;
  // The place of `a` comes before that of `b`.
  bool a_first;
  // Afterwards: the robot stands; the request (or the granted task) was taken by the cancel-all;
  // the operator resumed since the other event's place.
  bool stopped;
  bool taken;
  bool resumed;
};

std::ostream & operator<<(std::ostream & out, const PairCase & c)
{
  return out << (c.a_first ? Name(c.a) : Name(c.b)) << "Before" <<
         (c.a_first ? Name(c.b) : Name(c.a));
}

using E = Event;
constexpr bool kAFirst = true;
constexpr bool kBFirst = false;

// One row per pair and order of places: a lift takes only what came before it, the center's
// recovery only its own pause, a cancel-all only what was asked before it.
const std::vector<PairCase> kPairs = {
  {E::kStop, E::kGrant, kAFirst, false, false, false},
  {E::kStop, E::kGrant, kBFirst, true, false, false},
  {E::kStop, E::kResume, kAFirst, false, false, true},
  {E::kStop, E::kResume, kBFirst, true, false, false},
  {E::kStop, E::kCenterPause, kAFirst, true, false, false},
  {E::kStop, E::kCenterPause, kBFirst, true, false, false},
  {E::kStop, E::kCenterRecovery, kAFirst, true, false, false},
  {E::kStop, E::kCenterRecovery, kBFirst, true, false, false},
  {E::kStop, E::kCancelAll, kAFirst, true, false, false},
  {E::kStop, E::kCancelAll, kBFirst, true, false, false},
  {E::kStop, E::kAsked, kAFirst, true, false, false},
  {E::kStop, E::kAsked, kBFirst, true, false, false},
  {E::kStop, E::kQueued, kAFirst, false, false, false},
  {E::kStop, E::kQueued, kBFirst, true, false, false},
  {E::kGrant, E::kResume, kAFirst, false, false, true},
  {E::kGrant, E::kResume, kBFirst, false, false, false},
  {E::kGrant, E::kCenterPause, kAFirst, true, false, false},
  {E::kGrant, E::kCenterPause, kBFirst, false, false, false},
  {E::kGrant, E::kCenterRecovery, kAFirst, false, false, false},
  {E::kGrant, E::kCenterRecovery, kBFirst, false, false, false},
  {E::kGrant, E::kCancelAll, kAFirst, false, true, false},
  {E::kGrant, E::kCancelAll, kBFirst, false, false, false},
  {E::kGrant, E::kAsked, kAFirst, false, false, false},
  {E::kGrant, E::kAsked, kBFirst, false, false, false},
  {E::kGrant, E::kQueued, kAFirst, false, false, false},
  {E::kGrant, E::kQueued, kBFirst, false, false, false},
  {E::kResume, E::kCenterPause, kAFirst, true, false, false},
  {E::kResume, E::kCenterPause, kBFirst, false, false, true},
  {E::kResume, E::kCenterRecovery, kAFirst, false, false, false},
  {E::kResume, E::kCenterRecovery, kBFirst, false, false, true},
  {E::kResume, E::kCancelAll, kAFirst, false, false, false},
  {E::kResume, E::kCancelAll, kBFirst, false, false, true},
  {E::kResume, E::kAsked, kAFirst, false, false, false},
  {E::kResume, E::kAsked, kBFirst, false, false, true},
  {E::kResume, E::kQueued, kAFirst, false, false, false},
  {E::kResume, E::kQueued, kBFirst, false, false, true},
  {E::kCenterPause, E::kCenterRecovery, kAFirst, false, false, false},
  {E::kCenterPause, E::kCenterRecovery, kBFirst, true, false, false},
  {E::kCenterPause, E::kCancelAll, kAFirst, true, false, false},
  {E::kCenterPause, E::kCancelAll, kBFirst, true, false, false},
  {E::kCenterPause, E::kAsked, kAFirst, true, false, false},
  {E::kCenterPause, E::kAsked, kBFirst, true, false, false},
  {E::kCenterPause, E::kQueued, kAFirst, false, false, false},
  {E::kCenterPause, E::kQueued, kBFirst, true, false, false},
  {E::kCenterRecovery, E::kCancelAll, kAFirst, false, false, false},
  {E::kCenterRecovery, E::kCancelAll, kBFirst, false, false, false},
  {E::kCenterRecovery, E::kAsked, kAFirst, false, false, false},
  {E::kCenterRecovery, E::kAsked, kBFirst, false, false, false},
  {E::kCenterRecovery, E::kQueued, kAFirst, false, false, false},
  {E::kCenterRecovery, E::kQueued, kBFirst, false, false, false},
  {E::kCancelAll, E::kAsked, kAFirst, false, false, false},
  {E::kCancelAll, E::kAsked, kBFirst, false, true, false},
  {E::kCancelAll, E::kQueued, kAFirst, false, false, false},
  {E::kCancelAll, E::kQueued, kBFirst, false, true, false},
  {E::kAsked, E::kQueued, kAFirst, false, false, false},
  {E::kAsked, E::kQueued, kBFirst, false, false, false},
};

// Runs a pair on a fresh arbiter, the events arriving in the order given, and observes.
class PairRun
{
public:
  PairRun(const PairCase & c, TimeOrder place_a, TimeOrder place_b)
  : c_(c), place_a_(place_a), place_b_(place_b)
  {
    // A granted task and a request asked before anything here arrives are placed already: a
    // granted task is queued, a request waits for its lease.
    for (const auto & [event, place] : {std::make_pair(c.a, place_a),
        std::make_pair(c.b, place_b)})
    {
      if (event == Event::kGrant) {
        arbiter_.Grant(place);
      } else if (event == Event::kQueued) {
        arbiter_.OnItsWay(place);
      }
    }
  }

  void Arrive(Event event, TimeOrder place)
  {
    switch (event) {
      case Event::kStop:
        arbiter_.Stop(place, StopOwner::kExceptionReport, robot_);
        break;
      case Event::kCenterPause:
        arbiter_.Stop(place, StopOwner::kCenterPause, robot_);
        break;
      case Event::kGrant:
        // The task center takes a task the cancel-all took out of the queue before it runs.
        if (arbiter_.TakenByACancelAll(place)) {
          arbiter_.WithdrawGrant(place);
        } else {
          arbiter_.SpendGrant(place, false, robot_);
        }
        break;
      case Event::kResume:
        arbiter_.OperatorResume(place, false, robot_);
        break;
      case Event::kCenterRecovery:
        arbiter_.MoveAgain(place, static_cast<task_center::StopOwners>(StopOwner::kCenterPause),
          false, robot_);
        break;
      case Event::kCancelAll:
        arbiter_.CancelAll(place);
        break;
      case Event::kAsked:
        arbiter_.OnItsWay(place);
        break;
      case Event::kQueued:
        queued_fate_ = arbiter_.FateOf(place);
        if (queued_fate_ == OrderArbiter::Fate::kGoesOn) {
          // Queued with the operator's grant, and run at once.
          arbiter_.Grant(place);
          arbiter_.Arrived(place);
          arbiter_.SpendGrant(place, false, robot_);
        } else {
          arbiter_.Arrived(place);
        }
        break;
    }
  }

  bool Stopped() const {return robot_.effective_speed.load() == 0.0;}

  // Not const: asking a request's fate is the decision a carried cancel is spent by.
  bool Taken()
  {
    for (const auto & [event, place] : {std::make_pair(c_.a, place_a_),
        std::make_pair(c_.b, place_b_)})
    {
      if ((event == Event::kGrant && arbiter_.TakenByACancelAll(place)) ||
        (event == Event::kAsked && arbiter_.FateOf(place) != OrderArbiter::Fate::kGoesOn) ||
        (event == Event::kQueued && (queued_fate_ != OrderArbiter::Fate::kGoesOn ||
        arbiter_.TakenByACancelAll(place))))
      {
        return true;
      }
    }
    return false;
  }

  // Whether the operator resumed since the place of the event that is no resume.
  bool Resumed() const
  {
    if (c_.a == Event::kResume) {
      return arbiter_.OperatorResumedSince(place_b_);
    }
    return c_.b == Event::kResume && arbiter_.OperatorResumedSince(place_a_);
  }

private:
  const PairCase & c_;
  const TimeOrder place_a_;
  const TimeOrder place_b_;
  OrderArbiter arbiter_;
  velkaron_test::FakeRobotState robot_;
  OrderArbiter::Fate queued_fate_ = OrderArbiter::Fate::kGoesOn;
};

class OrderPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(OrderPairTest, DecidedByPlacesWhateverTheArrival)
{
  const PairCase & c = GetParam();
  const TimeOrder first = common_util::NextTimeOrder();
  const TimeOrder second = common_util::NextTimeOrder();
  const TimeOrder place_a = c.a_first ? first : second;
  const TimeOrder place_b = c.a_first ? second : first;
  for (const bool a_arrives_first : {true, false}) {
    SCOPED_TRACE(a_arrives_first ? "a arrives first" : "b arrives first");
    PairRun run(c, place_a, place_b);
    if (a_arrives_first) {
      run.Arrive(c.a, place_a);
      run.Arrive(c.b, place_b);
    } else {
      run.Arrive(c.b, place_b);
      run.Arrive(c.a, place_a);
    }
    EXPECT_EQ(run.Stopped(), c.stopped);
    EXPECT_EQ(run.Taken(), c.taken);
    EXPECT_EQ(run.Resumed(), c.resumed);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPair, OrderPairTest, ::testing::ValuesIn(kPairs),
  [](const ::testing::TestParamInfo<PairCase> & info) {
    std::ostringstream name;
    name << info.param;
    return name.str();
  });

// ---- Holds the exception center was granted for an error: a recovery step's decision keeps a
// hold of the error granted after it, and the operator's resume releases the error only when it
// came after the error's last hold.
enum class HoldStep
{
  kHold,           // a hold of the error is granted
  kOtherHold,      // a hold of another error is granted
  kDecide,         // a recovery step of the error places its decision
  kResumePlaced,   // the operator's resume takes its place,
  kResumeArrives,  // and passes its checks later
  kResume,         // both at once
};

struct HoldCase
{
  const char * name;
  std::vector<HoldStep> steps;
  // Afterwards: a hold of the error was granted after the decision; the operator resumed after
  // the error's last hold.
  bool held_since;
  bool released;
};

std::ostream & operator<<(std::ostream & out, const HoldCase & c)
{
  return out << c.name;
}

using H = HoldStep;

const std::vector<HoldCase> kHoldCases = {
  {"AHoldBeforeTheDecisionIsCovered", {H::kHold, H::kDecide}, false, false},
  {"AHoldAfterTheDecisionIsKept", {H::kDecide, H::kHold}, true, false},
  {"ASecondHoldAfterTheDecisionIsKept", {H::kHold, H::kDecide, H::kHold}, true, false},
  {"AnotherErrorsHoldIsNotThisOnes", {H::kHold, H::kDecide, H::kOtherHold}, false, false},
  {"AResumeAfterTheHoldReleases", {H::kHold, H::kResume, H::kDecide}, false, true},
  {"AResumeBeforeTheHoldDoesNot", {H::kResume, H::kHold, H::kDecide}, false, false},
  {"AResumePlacedBeforeTheHoldAndArrivingAfterItDoesNot", {H::kResumePlaced, H::kHold,
      H::kResumeArrives, H::kDecide}, false, false},
  {"AResumePlacedAfterTheHoldReleasesWhenItArrivesAfterTheDecision", {H::kHold,
      H::kResumePlaced, H::kDecide, H::kResumeArrives}, false, true},
  {"AHoldAfterTheResumeIsKept", {H::kHold, H::kResume, H::kDecide, H::kHold}, true, false},
  {"AnotherErrorsHoldAfterTheResumeLeavesItReleased", {H::kHold, H::kResume, H::kOtherHold,
      H::kDecide}, false, true},
  {"AnErrorNeverHeldIsReleasedByAnyResume", {H::kResume, H::kDecide}, false, true},
  {"AnErrorNeverHeldWaitsForAResume", {H::kOtherHold, H::kDecide}, false, false},
};

class ErrorHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(ErrorHoldTest, DecidedByThePlacesOfTheHolds)
{
  constexpr int32_t kError = 800;
  constexpr int32_t kOtherError = 300;
  OrderArbiter arbiter;
  velkaron_test::FakeRobotState robot;
  TimeOrder decision = 0;
  TimeOrder resume = 0;
  uint64_t holds = 0;
  for (const HoldStep step : GetParam().steps) {
    switch (step) {
      case HoldStep::kHold:
        arbiter.NoteErrorHold(kError);
        ++holds;
        break;
      case HoldStep::kOtherHold:
        arbiter.NoteErrorHold(kOtherError);
        break;
      case HoldStep::kDecide:
        decision = arbiter.PlaceErrorDecision();
        break;
      case HoldStep::kResumePlaced:
        resume = common_util::NextTimeOrder();
        break;
      case HoldStep::kResumeArrives:
        arbiter.OperatorResume(resume, false, robot);
        break;
      case HoldStep::kResume:
        arbiter.OperatorResume(common_util::NextTimeOrder(), false, robot);
        break;
    }
  }
  ASSERT_NE(decision, 0u) << "every row places a decision";
  EXPECT_EQ(arbiter.ErrorHeldSince(kError, decision), GetParam().held_since);
  EXPECT_EQ(arbiter.ErrorHoldReleasedByOperator(kError), GetParam().released);
  EXPECT_EQ(arbiter.ErrorHoldsGranted(kError), holds);
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorHoldTest, ::testing::ValuesIn(kHoldCases),
  [](const ::testing::TestParamInfo<HoldCase> & info) {return std::string(info.param.name);});

// ---- Owners of a pause: a pause stands while one of its owners holds it; a resume of every
// owner while it is still under way lifts it once complete.
enum class PauseStep
{
  kOperatorPauses,
  kCenterPauses,
  kCompletes,       // the pause under way completes, and the scheduler's next cycle runs
  kOperatorResumes,
  kCenterResumes,
};

struct PauseCase
{
  const char * name;
  std::vector<PauseStep> steps;
  bool paused;
};

std::ostream & operator<<(std::ostream & out, const PauseCase & c)
{
  return out << c.name;
}

using P = PauseStep;

const std::vector<PauseCase> kPauseCases = {
  {"TheCentersResumeLeavesTheOperatorsPause", {P::kOperatorPauses, P::kCompletes,
      P::kCenterResumes}, true},
  {"TheCentersResumeLeavesAPauseBothAskedFor", {P::kOperatorPauses, P::kCenterPauses,
      P::kCompletes, P::kCenterResumes}, true},
  {"TheOperatorsResumeLiftsEveryOwnersPause", {P::kCenterPauses, P::kOperatorPauses,
      P::kCompletes, P::kOperatorResumes}, false},
  {"TheCentersResumeLiftsItsOwnPause", {P::kCenterPauses, P::kCompletes, P::kCenterResumes},
    false},
  {"APauseLetGoWhileUnderWayIsLiftedOnceComplete", {P::kCenterPauses, P::kCenterResumes,
      P::kCompletes}, false},
  {"TheOperatorsResumeOfItsPauseUnderWay", {P::kOperatorPauses, P::kOperatorResumes,
      P::kCompletes}, false},
  {"APauseAskedAgainAfterTheLetGoHolds", {P::kCenterPauses, P::kCenterResumes,
      P::kCenterPauses, P::kCompletes}, true},
  {"TheOperatorsPauseAfterTheCentersLetGoHolds", {P::kCenterPauses, P::kCenterResumes,
      P::kOperatorPauses, P::kCompletes, P::kCenterResumes}, true},
};

class PauseOwnersTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PauseOwnersTest, APauseStandsWhileAnOwnerHoldsIt)
{
  OrderArbiter arbiter;
  const TimeOrder task = common_util::NextTimeOrder();
  // The task's own state: paused, or a pause asked of it still under way.
  bool paused = false;
  auto pause = [&](task_center::Requester who) {
      if (!arbiter.JoinPause(task, who, paused)) {
        arbiter.PauseTaken(task, who);
      }
    };
  auto resume = [&] {
      paused = false;
      arbiter.PauseLifted(task);
    };
  for (const PauseStep step : GetParam().steps) {
    switch (step) {
      case PauseStep::kOperatorPauses:
        pause(task_center::Requester::kOperator);
        break;
      case PauseStep::kCenterPauses:
        pause(task_center::Requester::kExceptionCenter);
        break;
      case PauseStep::kCompletes:
        paused = true;
        if (arbiter.PauseLetGo(task)) {
          resume();
        }
        break;
      case PauseStep::kOperatorResumes:
        if (paused) {
          resume();
        } else {
          arbiter.LetGoOfPauseUnderWay(task);
        }
        break;
      case PauseStep::kCenterResumes:
        if (arbiter.ResumeOwnPause(task, task_center::Requester::kExceptionCenter, paused) ==
          OrderArbiter::OwnResume::kResumeTheTask)
        {
          resume();
        }
        break;
    }
  }
  EXPECT_EQ(paused, GetParam().paused);
  EXPECT_EQ(arbiter.PauseHeld(task), GetParam().paused);
}

INSTANTIATE_TEST_SUITE_P(Table, PauseOwnersTest, ::testing::ValuesIn(kPauseCases),
  [](const ::testing::TestParamInfo<PauseCase> & info) {return std::string(info.param.name);});

// ---- A cancel that finds no current task is carried to the first request on its way asked
// before it: as that request arrives after its lease, or as its queued task is about to become
// current. It takes one request, and none asked after it. Asked at the end, a request asked
// before a rest is on its way and goes on (it would take the robot back from the rest once
// queued) when a carried cancel leaves it: of two asked before one cancel, one goes on.
enum class CancelStep
{
  kAsked,           // a request waits for its lease
  kSecondAsked,     // another request waits for its lease
  kCancel,          // the cancel is carried
  kLeaseComes,      // the first request's lease comes: it arrives
  kFailsOnItsOwn,   // the first request is answered refused for a reason of its own (no station
                    // on a map the robot holds, a payload the visit refuses): it never runs
  kSecondLeaseComes,
  // The first request's lease comes, or fails, but the request is answered without being queued
  // (its lease or station search failed, the queue refuses it): told whether the cancel took it.
  kAnsweredUnqueued,
  kBecomesCurrent,  // a queued task asked before everything here is about to become current
  kNewBecomesCurrent,  // a task asked after the cancel is about to become current
  kThirdAsked,      // a third request waits for its lease
  kCancelAll,       // a cancel-all is answered
};

struct CancelCase
{
  const char * name;
  std::vector<CancelStep> steps;
  // Taken: the first request, the second one, the queued task.
  bool first_taken;
  bool second_taken;
  bool queued_taken;
  // When given: whether a request asked before a rest asked at the end goes on (OnItsWayBefore).
  std::optional<bool> goes_on_before = std::nullopt;
};

std::ostream & operator<<(std::ostream & out, const CancelCase & c)
{
  return out << c.name;
}

using C = CancelStep;

const std::vector<CancelCase> kCancelCases = {
  {"TakesTheRequestOnItsWay", {C::kAsked, C::kCancel, C::kLeaseComes}, true, false, false},
  {"TakesNoRequestAskedAfterIt", {C::kCancel, C::kAsked, C::kLeaseComes}, false, false, false},
  {"TakesOnlyTheFirstToArrive", {C::kAsked, C::kSecondAsked, C::kCancel, C::kSecondLeaseComes,
      C::kLeaseComes}, false, true, false},
  {"TakesTheQueuedTaskAboutToRun", {C::kCancel, C::kBecomesCurrent, C::kAsked, C::kLeaseComes},
    false, false, true},
  {"IsSpentWhenNewerWorkRunsFirst", {C::kCancel, C::kNewBecomesCurrent, C::kBecomesCurrent},
    false, false, false},
  {"StaysForARequestStillWaitingWhenNewerWorkRunsFirst", {C::kAsked, C::kCancel,
      C::kNewBecomesCurrent, C::kLeaseComes}, true, false, false},
  // The request on its way never runs: it was not the cancel's to take, and the queued task
  // asked before the cancel is what becomes current next.
  {"StaysForTheQueuedTaskWhenTheRequestFailsOnItsOwn", {C::kAsked, C::kCancel,
      C::kFailsOnItsOwn, C::kBecomesCurrent}, false, false, true},
  {"TakesTheQueuedTaskBeforeTheRequestFailsOnItsOwn", {C::kAsked, C::kCancel,
      C::kBecomesCurrent, C::kFailsOnItsOwn}, false, false, true},
  // Spent by the request it took: the queued task then runs.
  {"IsSpentOnTheRequestItTakes", {C::kAsked, C::kCancel, C::kLeaseComes, C::kBecomesCurrent},
    true, false, false},
  {"TakesTheSecondRequestWhenTheFirstFailsOnItsOwn", {C::kAsked, C::kSecondAsked, C::kCancel,
      C::kFailsOnItsOwn, C::kSecondLeaseComes}, false, true, false},
  {"TakesTheSecondRequestArrivingBeforeTheFirstFails", {C::kAsked, C::kSecondAsked, C::kCancel,
      C::kSecondLeaseComes, C::kFailsOnItsOwn, C::kBecomesCurrent}, false, true, false},
  // A request that never becomes work is told the cancel took it, and the cancel stays for the
  // work it takes: the queued task, or the next request on its way.
  {"IsNotSpentOnARequestAnsweredUnqueued", {C::kAsked, C::kCancel, C::kAnsweredUnqueued,
      C::kBecomesCurrent}, true, false, true},
  {"TakesTheSecondRequestWhenTheFirstIsAnsweredUnqueued", {C::kAsked, C::kSecondAsked,
      C::kCancel, C::kAnsweredUnqueued, C::kSecondLeaseComes, C::kBecomesCurrent}, true, true,
    false},
  {"TellsNoRequestAskedAfterItAnsweredUnqueued", {C::kCancel, C::kAsked, C::kAnsweredUnqueued,
      C::kBecomesCurrent}, false, false, true},
  // Two cancels, each answered success while nothing is current, take two of the requests asked
  // before them (awake, the second would take the task after the one the first took); the
  // second is not swallowed by the first.
  {"TwoCancelsTakeTwoRequests", {C::kAsked, C::kSecondAsked, C::kCancel, C::kCancel,
      C::kLeaseComes, C::kSecondLeaseComes}, true, true, false},
  {"TwoCancelsTakeARequestAndTheQueuedTask", {C::kAsked, C::kCancel, C::kCancel,
      C::kLeaseComes, C::kBecomesCurrent}, true, false, true},
  // Whether a request asked before a rest goes on: every request the carried cancels leave
  // counts.
  {"NotTheOneRequestTheCancelTakes", {C::kAsked, C::kCancel}, false, false, false, false},
  {"OneOfTwoRequestsTheCancelTakesOneOf", {C::kAsked, C::kSecondAsked, C::kCancel}, false, false,
    false, true},
  {"TheSecondOnceTheCancelTookTheFirst", {C::kAsked, C::kSecondAsked, C::kCancel,
      C::kLeaseComes}, true, false, false, true},
  {"NotTheSecondOnceTheFirstWasAnsweredUnqueued", {C::kAsked, C::kSecondAsked, C::kCancel,
      C::kAnsweredUnqueued}, true, false, false, false},
  {"ARequestAskedAfterTheCancel", {C::kCancel, C::kAsked}, false, false, false, true},
  {"TheRequestAskedAfterTheCancelBesideOneBeforeIt", {C::kAsked, C::kCancel, C::kSecondAsked},
    false, false, false, true},
  // Three requests and two cancels: the cancels take two, one goes on.
  {"OneOfThreeRequestsBesideTwoCancels", {C::kAsked, C::kSecondAsked, C::kThirdAsked,
      C::kCancel, C::kCancel}, false, false, false, true},
  {"NoneOfTwoRequestsBesideTwoCancels", {C::kAsked, C::kSecondAsked, C::kCancel, C::kCancel},
    false, false, false, false},
  {"TheThirdOnceTheCancelTookTheFirstAndASecondCancelCame", {C::kAsked, C::kSecondAsked,
      C::kThirdAsked, C::kCancel, C::kLeaseComes, C::kCancel}, true, false, false, true},
  // A cancel-all takes every request asked before it; a cancel after it takes one of the rest.
  {"NoneBesideACancelAllAndACancelAfterIt", {C::kAsked, C::kSecondAsked, C::kCancelAll,
      C::kThirdAsked, C::kCancel}, false, false, false, false},
  {"TheRequestAfterACancelAllThatTookTheCancelsRequest", {C::kAsked, C::kCancel, C::kCancelAll,
      C::kSecondAsked}, false, false, false, true},
};

class CarriedCancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CarriedCancelTest, TakesTheFirstRequestOnItsWayAskedBeforeIt)
{
  OrderArbiter arbiter;
  const TimeOrder queued = common_util::NextTimeOrder();
  TimeOrder first = 0;
  TimeOrder second = 0;
  bool first_taken = false;
  bool second_taken = false;
  bool queued_taken = false;
  auto arrive = [&arbiter](TimeOrder asked) {
      const bool taken = arbiter.FateOf(asked) == OrderArbiter::Fate::kTakenByACancel;
      arbiter.Arrived(asked);
      return taken;
    };
  for (const CancelStep step : GetParam().steps) {
    switch (step) {
      case CancelStep::kAsked:
        first = common_util::NextTimeOrder();
        arbiter.OnItsWay(first);
        break;
      case CancelStep::kSecondAsked:
        second = common_util::NextTimeOrder();
        arbiter.OnItsWay(second);
        break;
      case CancelStep::kCancel:
        arbiter.CarryCancel(common_util::NextTimeOrder());
        break;
      case CancelStep::kLeaseComes:
        first_taken = arrive(first);
        break;
      case CancelStep::kSecondLeaseComes:
        second_taken = arrive(second);
        break;
      case CancelStep::kFailsOnItsOwn:
        arbiter.Arrived(first);
        break;
      case CancelStep::kAnsweredUnqueued:
        first_taken = arbiter.FateOf(first, false) == OrderArbiter::Fate::kTakenByACancel;
        arbiter.Arrived(first);
        break;
      case CancelStep::kBecomesCurrent:
        queued_taken = arbiter.CarriedCancelTakes(queued);
        break;
      case CancelStep::kNewBecomesCurrent:
        EXPECT_FALSE(arbiter.CarriedCancelTakes(common_util::NextTimeOrder()));
        break;
      case CancelStep::kThirdAsked:
        arbiter.OnItsWay(common_util::NextTimeOrder());
        break;
      case CancelStep::kCancelAll:
        arbiter.CancelAll(common_util::NextTimeOrder());
        break;
    }
  }
  EXPECT_EQ(first_taken, GetParam().first_taken);
  EXPECT_EQ(second_taken, GetParam().second_taken);
  EXPECT_EQ(queued_taken, GetParam().queued_taken);
  if (GetParam().goes_on_before) {
    EXPECT_EQ(arbiter.OnItsWayBefore(common_util::NextTimeOrder()), *GetParam().goes_on_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CarriedCancelTest, ::testing::ValuesIn(kCancelCases),
  [](const ::testing::TestParamInfo<CancelCase> & info) {return std::string(info.param.name);});

// ---- The center's refused pause carried to the work that comes next: held by its own place when
// that work starts, so a lift answered meanwhile takes it only when placed after it.
struct CarriedPauseCase
{
  const char * name;
  // The lift, placed before the pause when `lift_first`, answered before the pause is held.
  bool lift_first;
  task_center::StopOwners lifts;
  bool stopped;
};

std::ostream & operator<<(std::ostream & out, const CarriedPauseCase & c)
{
  return out << c.name;
}

const std::vector<CarriedPauseCase> kCarriedPauseCases = {
  {"TheCentersRecoveryAfterItLiftsIt", false,
    static_cast<task_center::StopOwners>(StopOwner::kCenterPause), false},
  {"TheOperatorsResumeAfterItLiftsIt", false, task_center::kEveryStopOwner, false},
  {"TheCentersRecoveryBeforeItLeavesItStanding", true,
    static_cast<task_center::StopOwners>(StopOwner::kCenterPause), true},
  {"AModulesLiftAfterItLeavesItStanding", false,
    static_cast<task_center::StopOwners>(StopOwner::kExceptionReport), true},
};

class CarriedPauseTest : public ::testing::TestWithParam<CarriedPauseCase> {};

TEST_P(CarriedPauseTest, HeldByItsPlaceWhenTheNextWorkStarts)
{
  const CarriedPauseCase & c = GetParam();
  OrderArbiter arbiter;
  velkaron_test::FakeRobotState robot;
  // Queued before either: the work that comes next.
  const TimeOrder work = common_util::NextTimeOrder();
  const TimeOrder first = common_util::NextTimeOrder();
  const TimeOrder second = common_util::NextTimeOrder();
  arbiter.CarryCenterPause(c.lift_first ? second : first, {work});
  arbiter.MoveAgain(c.lift_first ? first : second, c.lifts, false, robot);
  arbiter.HoldForCarriedPause(work, robot);
  EXPECT_EQ(robot.effective_speed.load() == 0.0, c.stopped);
  // Held once: the work after it starts with nothing carried.
  arbiter.LiftBefore(common_util::NextTimeOrder(), task_center::kEveryStopOwner, robot);
  arbiter.HoldForCarriedPause(common_util::NextTimeOrder(), robot);
  EXPECT_EQ(robot.effective_speed.load(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Table, CarriedPauseTest, ::testing::ValuesIn(kCarriedPauseCases),
  [](const ::testing::TestParamInfo<CarriedPauseCase> & info) {
    return std::string(info.param.name);
  });

// ---- The center's pause refused while requests are on their way is carried to them and to the
// queued work that comes next: it holds the first of them to start, and goes with them when none
// will (a cancel took it, it failed on its own, or its queued task was taken out before it
// started). Carried before a request was asked, or refused by the running job (whose next stage
// is work to come), it holds that work whatever becomes of the requests. The work that starts
// last is the queued task asked first, or new work when none is queued.
enum class CarryStep
{
  kFirstAsked,
  kSecondAsked,
  kPause,           // the center's pause is refused and carried
  kFirstQueued,     // the first request's lease comes and its task is queued, then answered
  kSecondQueued,
  kFirstFails,      // the first request is answered refused for a reason of its own
  kSecondFails,
  kCancelTakesFirst,  // a cancel carried after the pause takes the first request as it arrives
  kCancelAll,       // a cancel-all takes every request asked before it
  // The first request's lease comes and its task is queued; a cancel carried after the pause
  // takes that task as it is about to become current, and it is gone from the queue.
  kCancelTakesFirstQueued,
  // The center's pause is refused by the running job and carried: to the requests on their way
  // and the queued work, as any refusal, and to that job's next stage (a job asked before
  // everything here, queued from then on).
  kPauseByTheWork,
  kFirstGone,       // the first request's queued task is taken out of the queue before it starts
  // Work asked after the pause and never carried to starts (the center's own docking): it is
  // none of the requests the pause belongs to.
  kLaterWorkStarts,
  kJobQueued,       // a task is queued without a lease (a job that comes next)
  kJobGone,         // that task is taken out of the queue before it starts
  kCentersResume,   // the center's resume of its own pause, answered with nothing held
  kOperatorsResume,  // the operator's resume
  kFirstStarts,     // the first request's queued task starts (and may be held)
  // Other work, asked now, runs and spends its grant: while the bumper holds the robot (the lift
  // kept for the release), or with nothing pressed.
  kLaterGrantKept,
  kLaterGrantSpent,
  // The first request's queued task starts, and is left as it is held (no lift afterwards).
  kFirstStartsAndStays,
  kRelease,         // the bumper is released: the lifts kept meanwhile are made
  kCentersResumeKept,  // the center's resume of its own pause, answered under the bumper
  kLaterEnds,       // the other work whose grant was spent last ends and is gone from the queue
};

struct CarryCase
{
  const char * name;
  std::vector<CarryStep> steps;
  // The next work to start starts with the robot stopped.
  bool stopped;
};

std::ostream & operator<<(std::ostream & out, const CarryCase & c)
{
  return out << c.name;
}

using S = CarryStep;

const std::vector<CarryCase> kCarryCases = {
  {"HoldsTheRequestOnceQueued", {S::kFirstAsked, S::kPause, S::kFirstQueued}, true},
  {"GoesWithTheRequestThatFails", {S::kFirstAsked, S::kPause, S::kFirstFails}, false},
  {"GoesWithTheRequestACancelTook", {S::kFirstAsked, S::kPause, S::kCancelTakesFirst}, false},
  {"StaysForTheNextWorkWhenCarriedBeforeTheRequest", {S::kPause, S::kFirstAsked,
      S::kFirstFails}, true},
  {"HoldsTheSecondQueuedAfterTheFirstFails", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kFirstFails, S::kSecondQueued}, true},
  {"HoldsTheSecondQueuedBeforeTheFirstFails", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kSecondQueued, S::kFirstFails}, true},
  {"GoesWhenEveryRequestItWasCarriedToFails", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kSecondFails, S::kFirstFails}, false},
  {"GoesWithTheRequestACancelAllTookAfterThePause", {S::kFirstAsked, S::kPause, S::kCancelAll,
      S::kFirstFails}, false},
  {"HoldsTheFirstQueuedWhenTheSecondThenFails", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kFirstQueued, S::kSecondFails}, true},
  // Refused while the only request on its way is one a cancel-all took already: that request
  // never runs, and the pause goes with it as with any other it was carried to.
  {"GoesWithTheRequestACancelAllTookBeforeThePause", {S::kFirstAsked, S::kCancelAll, S::kPause,
      S::kFirstFails}, false},
  // Carried to the first request, which is queued; a second pause is refused for a second
  // request on its way, which then fails: the first pause still holds the queued request.
  {"ASecondPauseForAFailingRequestKeepsTheFirstForTheQueuedOne", {S::kFirstAsked, S::kPause,
      S::kFirstQueued, S::kSecondAsked, S::kPause, S::kSecondFails}, true},
  {"GoesWithTheQueuedRequestACancelTook", {S::kFirstAsked, S::kPause,
      S::kCancelTakesFirstQueued}, false},
  {"GoesWithTheQueuedRequestTakenOut", {S::kFirstAsked, S::kPause, S::kFirstQueued,
      S::kFirstGone}, false},
  {"HoldsTheSecondQueuedAfterTheFirstQueuedIsGone", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kFirstQueued, S::kFirstGone, S::kSecondQueued}, true},
  {"HoldsTheSecondQueuedBeforeTheFirstQueuedIsGone", {S::kFirstAsked, S::kSecondAsked,
      S::kPause, S::kFirstQueued, S::kSecondQueued, S::kFirstGone}, true},
  {"GoesWhenTheFirstQueuedIsGoneAndTheSecondFails", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kFirstQueued, S::kFirstGone, S::kSecondFails}, false},
  {"GoesWhenTheSecondFailsAndTheFirstQueuedIsGone", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kFirstQueued, S::kSecondFails, S::kFirstGone}, false},
  // Refused by the running job, it is that job's next stage's too: it stays for it whatever
  // becomes of the requests on their way.
  {"ByTheWorkStaysWhenTheRequestFails", {S::kFirstAsked, S::kPauseByTheWork, S::kFirstFails},
    true},
  {"ByTheWorkStaysWhenTheRequestIsTakenOnceQueued", {S::kFirstAsked, S::kPauseByTheWork,
      S::kCancelTakesFirstQueued}, true},
  {"ByTheWorkThenAsBusyStaysWhenTheRequestFails", {S::kFirstAsked, S::kPauseByTheWork,
      S::kPause, S::kFirstFails}, true},
  {"AsBusyThenByTheWorkStaysWhenTheRequestFails", {S::kFirstAsked, S::kPause,
      S::kPauseByTheWork, S::kFirstFails}, true},
  // Refused once before and once after a cancel-all took the first request: the first goes with
  // it, the second holds the request asked after the cancel-all once queued, and goes when that
  // fails too.
  {"AfterACancelAllTheSecondPauseHoldsTheSecondQueued", {S::kFirstAsked, S::kPause,
      S::kCancelAll, S::kSecondAsked, S::kPause, S::kFirstFails, S::kSecondQueued}, true},
  {"AfterACancelAllBothPausesGoWhenBothRequestsFail", {S::kFirstAsked, S::kPause, S::kCancelAll,
      S::kSecondAsked, S::kPause, S::kFirstFails, S::kSecondFails}, false},
  // One refused by the job before any request was asked stays for the job's next stage whatever
  // becomes of requests asked after it and of a later refusal carried to them.
  {"ByTheWorkThenTwoRequestsThenAsBusyStaysWhenBothFail", {S::kPauseByTheWork, S::kFirstAsked,
      S::kSecondAsked, S::kPause, S::kFirstFails, S::kSecondFails}, true},
  // Work asked after the pause starts while the pause's request still waits for its lease: the
  // pause holds the request once queued, not that work, and goes with the request that fails.
  {"LaterWorkFirstThenTheRequestQueuedIsHeld", {S::kFirstAsked, S::kPause, S::kLaterWorkStarts,
      S::kFirstQueued}, true},
  {"LaterWorkFirstIsNotHeldForARequestThatFails", {S::kFirstAsked, S::kPause,
      S::kLaterWorkStarts, S::kFirstFails}, false},
  // Queued work that comes next when the pause is refused for a request is the pause's as well:
  // without the request the pause would have held it. Work queued after the pause is not.
  {"TheQueuedWorkIsHeldWhenTheRequestFails", {S::kJobQueued, S::kFirstAsked, S::kPause,
      S::kFirstFails}, true},
  {"TheQueuedWorkIsHeldBeforeTheRequestFails", {S::kJobQueued, S::kFirstAsked, S::kPause},
    true},
  {"LaterWorkFirstThenTheQueuedWorkIsHeld", {S::kJobQueued, S::kFirstAsked, S::kPause,
      S::kLaterWorkStarts, S::kFirstFails}, true},
  {"GoesWhenTheRequestFailsAndTheQueuedWorkIsGone", {S::kJobQueued, S::kFirstAsked, S::kPause,
      S::kFirstFails, S::kJobGone}, false},
  {"HoldsTheRequestQueuedWhenTheQueuedWorkIsGone", {S::kJobQueued, S::kFirstAsked, S::kPause,
      S::kJobGone, S::kFirstQueued}, true},
  {"WorkQueuedAfterThePauseIsNotHeldWhenTheRequestFails", {S::kFirstAsked, S::kPause,
      S::kJobQueued, S::kFirstFails}, false},
  {"WorkQueuedAfterThePauseIsNotHeldWhileTheRequestWaits", {S::kFirstAsked, S::kPause,
      S::kJobQueued}, false},
  // A resume placed between the refusal and the work starting lifts the pause carried to it; one
  // placed before a second refusal leaves that one to hold the work.
  {"TheCentersResumeBeforeTheRequestIsQueuedLiftsIt", {S::kFirstAsked, S::kPause,
      S::kCentersResume, S::kFirstQueued}, false},
  {"TheOperatorsResumeBeforeTheQueuedWorkStartsLiftsIt", {S::kJobQueued, S::kFirstAsked,
      S::kPause, S::kOperatorsResume, S::kFirstFails}, false},
  {"TheCentersResumeBeforeASecondRefusalLeavesTheSecondHolding", {S::kFirstAsked, S::kPause,
      S::kCentersResume, S::kPause, S::kFirstQueued}, true},
  {"TheCentersResumeAfterBothRefusalsLiftsBoth", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kFirstQueued, S::kPause, S::kCentersResume, S::kSecondFails}, false},
  // Two refusals whose sets overlap on the first request: the first to start holds for both, and
  // the second, queued after it, starts with nothing carried to it.
  {"OverlappingSetsAreBothSpentOnTheFirstToStart", {S::kFirstAsked, S::kSecondAsked, S::kPause,
      S::kPause, S::kFirstQueued, S::kFirstStarts, S::kSecondQueued}, false},
  {"OverlappingSetsTheSecondStillHoldsWhenTheFirstFails", {S::kFirstAsked, S::kPause,
      S::kSecondAsked, S::kPause, S::kFirstFails, S::kSecondQueued}, true},
  // A grant of other work asked after the pause, spent before the request it was carried to
  // starts, does not lift it: with nothing pressed, and kept under the bumper and made at a
  // release before the request starts.
  {"AGrantOfLaterWorkSpentFirstLeavesItForTheRequest", {S::kFirstAsked, S::kPause,
      S::kLaterGrantSpent, S::kFirstQueued}, true},
  {"AGrantOfLaterWorkReleasedFirstLeavesItForTheRequest", {S::kFirstAsked, S::kPause,
      S::kLaterGrantKept, S::kRelease, S::kFirstQueued}, true},
  // The same grant kept under the bumper, the request starting held before the release: the
  // grant's task ran before the request started, as with nothing pressed, and its lift made at
  // the release must not take the pause the request started held by.
  {"AGrantOfLaterWorkKeptUnderTheBumperLeavesItStandingAtTheRelease", {S::kFirstAsked,
      S::kPause, S::kLaterGrantKept, S::kFirstQueued, S::kFirstStartsAndStays, S::kRelease},
    true},
  // A resume kept under the bumper and placed after the pause lifts it at the release, the
  // request having started held meanwhile.
  {"TheCentersResumeKeptUnderTheBumperLiftsItAtTheRelease", {S::kFirstAsked, S::kPause,
      S::kLaterGrantKept, S::kCentersResumeKept, S::kFirstQueued, S::kFirstStartsAndStays,
      S::kRelease}, false},
  // Once it has held its request, work asked after the pause that runs later (and takes the
  // robot from the request) lifts it with its grant, as it lifts any pause of the center older
  // than itself.
  {"AGrantOfLaterWorkStartedAfterTheRequestLiftsIt", {S::kFirstAsked, S::kPause,
      S::kFirstQueued, S::kFirstStartsAndStays, S::kLaterGrantSpent}, false},
  // The grant's task ends under the bumper before the request starts held: its lift, kept for
  // the release, is still the lift of work that ran before the request, and leaves the pause.
  {"AGrantOfLaterWorkThatEndedUnderTheBumperLeavesItStandingAtTheRelease", {S::kFirstAsked,
      S::kPause, S::kLaterGrantKept, S::kLaterEnds, S::kFirstQueued, S::kFirstStartsAndStays,
      S::kRelease}, true},
  // Kept under the bumper after the request started held, the grant of the work that takes the
  // robot from it lifts the pause at the release, as it would have with nothing pressed.
  {"AGrantOfLaterWorkKeptAfterTheRequestStartedLiftsItAtTheRelease", {S::kFirstAsked,
      S::kPause, S::kFirstQueued, S::kFirstStartsAndStays, S::kLaterGrantKept, S::kRelease},
    false},
};

class CarriedToRequestsTest : public ::testing::TestWithParam<CarryCase> {};

TEST_P(CarriedToRequestsTest, HoldsTheRequestQueuedOrGoesWithThem)
{
  OrderArbiter arbiter;
  velkaron_test::FakeRobotState robot;
  // The job that refuses a pause: asked before everything else here.
  const TimeOrder running = common_util::NextTimeOrder();
  TimeOrder first = 0;
  TimeOrder second = 0;
  TimeOrder job = 0;
  TimeOrder later = 0;
  // The queued tasks not started, by place (the running job once it refused a pause: its next
  // stage is yet to start).
  std::set<TimeOrder> queued;
  auto queue = [&arbiter, &queued](TimeOrder asked) {
      EXPECT_EQ(arbiter.FateOf(asked), OrderArbiter::Fate::kGoesOn);
      arbiter.Queued(asked);
      arbiter.Arrived(asked);
      queued.insert(asked);
    };
  auto gone = [&arbiter, &queued](TimeOrder task) {
      arbiter.Forget(task);
      queued.erase(task);
    };
  auto pause = [&arbiter, &queued]() {
      arbiter.CarryCenterPause(common_util::NextTimeOrder(),
        std::vector<TimeOrder>(queued.begin(), queued.end()));
    };
  for (const CarryStep step : GetParam().steps) {
    switch (step) {
      case CarryStep::kFirstAsked:
        first = common_util::NextTimeOrder();
        arbiter.OnItsWay(first);
        break;
      case CarryStep::kSecondAsked:
        second = common_util::NextTimeOrder();
        arbiter.OnItsWay(second);
        break;
      case CarryStep::kPause:
        pause();
        break;
      case CarryStep::kFirstQueued:
        queue(first);
        break;
      case CarryStep::kSecondQueued:
        queue(second);
        break;
      case CarryStep::kFirstFails:
        arbiter.Arrived(first);
        break;
      case CarryStep::kSecondFails:
        arbiter.Arrived(second);
        break;
      case CarryStep::kCancelTakesFirst:
        arbiter.CarryCancel(common_util::NextTimeOrder());
        EXPECT_EQ(arbiter.FateOf(first), OrderArbiter::Fate::kTakenByACancel);
        arbiter.Arrived(first);
        break;
      case CarryStep::kCancelAll:
        arbiter.CancelAll(common_util::NextTimeOrder());
        break;
      case CarryStep::kCancelTakesFirstQueued:
        queue(first);
        arbiter.CarryCancel(common_util::NextTimeOrder());
        EXPECT_TRUE(arbiter.CarriedCancelTakes(first));
        gone(first);
        break;
      case CarryStep::kPauseByTheWork:
        queued.insert(running);
        pause();
        break;
      case CarryStep::kFirstGone:
        gone(first);
        break;
      case CarryStep::kLaterWorkStarts:
        arbiter.HoldForCarriedPause(common_util::NextTimeOrder(), robot);
        break;
      case CarryStep::kJobQueued:
        job = common_util::NextTimeOrder();
        queued.insert(job);
        break;
      case CarryStep::kJobGone:
        gone(job);
        break;
      case CarryStep::kCentersResume:
        arbiter.MoveAgain(common_util::NextTimeOrder(),
          static_cast<task_center::StopOwners>(StopOwner::kCenterPause), false, robot);
        break;
      case CarryStep::kOperatorsResume:
        arbiter.OperatorResume(common_util::NextTimeOrder(), false, robot);
        break;
      case CarryStep::kFirstStarts:
        arbiter.HoldForCarriedPause(first, robot);
        ASSERT_EQ(robot.effective_speed.load(), 0.0) << "the first request started free";
        // Its own stop is lifted for the rest of the case (the center's resume of that task).
        arbiter.LiftBefore(common_util::NextTimeOrder(), task_center::kEveryStopOwner, robot);
        queued.erase(first);
        break;
      case CarryStep::kLaterGrantKept:
      case CarryStep::kLaterGrantSpent: {
          later = common_util::NextTimeOrder();
          arbiter.Grant(later);
          const bool kept = step == CarryStep::kLaterGrantKept;
          EXPECT_EQ(arbiter.SpendGrant(later, kept, robot), kept ?
            OrderArbiter::Lift::kKeptForTheRelease : OrderArbiter::Lift::kMoves);
          break;
        }
      case CarryStep::kLaterEnds:
        arbiter.Forget(later);
        break;
      case CarryStep::kFirstStartsAndStays:
        arbiter.HoldForCarriedPause(first, robot);
        queued.erase(first);
        break;
      case CarryStep::kRelease:
        EXPECT_TRUE(arbiter.LiftKept(false, robot));
        break;
      case CarryStep::kCentersResumeKept:
        arbiter.MoveAgain(common_util::NextTimeOrder(),
          static_cast<task_center::StopOwners>(StopOwner::kCenterPause), true, robot);
        break;
    }
  }
  arbiter.HoldForCarriedPause(queued.empty() ? common_util::NextTimeOrder() : *queued.begin(),
    robot);
  EXPECT_EQ(robot.effective_speed.load() == 0.0, GetParam().stopped);
}

INSTANTIATE_TEST_SUITE_P(Table, CarriedToRequestsTest, ::testing::ValuesIn(kCarryCases),
  [](const ::testing::TestParamInfo<CarryCase> & info) {return std::string(info.param.name);});

// ---- Whether a carried cancel will take a queued task never current: work and cancels placed in
// order ('R' a request on its way, 'Q' a queued task, 'C' a cancel, 'A' a cancel-all); each
// cancel takes the oldest piece left asked before it and after the cancel-all, the requests
// on their way among them. Nothing is spent by asking.
struct WillTakeCase
{
  const char * name;
  const char * order;
  // For each queued task, in order: whether a carried cancel will take it.
  std::vector<bool> taken;
};

std::ostream & operator<<(std::ostream & out, const WillTakeCase & c)
{
  return out << c.name;
}

const std::vector<WillTakeCase> kWillTakeCases = {
  {"OneCancelAfterTheTaskTakesIt", "QC", {true}},
  {"ACancelBeforeTheTaskLeavesIt", "CQ", {false}},
  {"OneCancelAfterTwoTakesTheOlderOnly", "QQC", {true, false}},
  {"TwoCancelsAfterTwoTakeBoth", "QQCC", {true, true}},
  {"ACancelBetweenTakesTheOlderOnly", "QCQ", {true, false}},
  {"ARequestOnItsWayAskedFirstIsTakenInstead", "RQC", {false}},
  {"ARequestAskedAfterLeavesTheTaskToTheCancel", "QRC", {true}},
  {"TheCancelAllTakesTheOlderAndTheCancelTheYounger", "QAQC", {false, true}},
};

class CarriedCancelWillTakeTest : public ::testing::TestWithParam<WillTakeCase> {};

TEST_P(CarriedCancelWillTakeTest, PairsAsTheCancelsTakeTheWork)
{
  OrderArbiter arbiter;
  std::vector<TimeOrder> queued;
  for (const char * event = GetParam().order; *event != '\0'; ++event) {
    const TimeOrder place = common_util::NextTimeOrder();
    switch (*event) {
      case 'R':
        arbiter.OnItsWay(place);
        break;
      case 'Q':
        queued.push_back(place);
        break;
      case 'C':
        arbiter.CarryCancel(place);
        break;
      default:
        arbiter.CancelAll(place);
        break;
    }
  }
  ASSERT_EQ(queued.size(), GetParam().taken.size());
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < queued.size(); ++i) {
      std::vector<TimeOrder> others = queued;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      EXPECT_EQ(arbiter.CarriedCancelWillTake(queued[i], others), GetParam().taken[i])
        << "queued task " << i << ", round " << round;
    }
  }
}


// What CarriedCancelWillTake answers of queued tasks never current is what comes about, whichever
// of them becomes current first (the queue runs them by priority, not by place): the pieces it
// said go on are not taken, those it said are taken are. Requests on their way stay out of it.
TEST_P(CarriedCancelWillTakeTest, TheAnswerHoldsWhicheverBecomesCurrentFirst)
{
  const std::string order = GetParam().order;
  if (order.find('R') != std::string::npos) {
    GTEST_SKIP() << "requests on their way";
  }
  std::vector<size_t> arrival(GetParam().taken.size());
  for (size_t i = 0; i < arrival.size(); ++i) {
    arrival[i] = i;
  }
  do {
    std::ostringstream trace;
    for (const size_t index : arrival) {
      trace << index;
    }
    SCOPED_TRACE("current first: " + trace.str());
    OrderArbiter arbiter;
    std::vector<TimeOrder> queued;
    for (const char event : order) {
      const TimeOrder place = common_util::NextTimeOrder();
      if (event == 'Q') {
        queued.push_back(place);
      } else if (event == 'C') {
        arbiter.CarryCancel(place);
      } else {
        arbiter.CancelAll(place);
      }
    }
    std::vector<bool> said(queued.size());
    for (size_t i = 0; i < queued.size(); ++i) {
      std::vector<TimeOrder> others = queued;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      said[i] = arbiter.CarriedCancelWillTake(queued[i], others);
    }
    std::set<size_t> left(arrival.begin(), arrival.end());
    for (const size_t index : arrival) {
      left.erase(index);
      if (arbiter.TakenByACancelAll(queued[index])) {
        continue;
      }
      std::vector<TimeOrder> still_queued;
      for (const size_t other : left) {
        still_queued.push_back(queued[other]);
      }
      EXPECT_EQ(arbiter.CarriedCancelTakes(queued[index], still_queued), said[index])
        << "queued task " << index;
    }
  } while (std::next_permutation(arrival.begin(), arrival.end()));
}
INSTANTIATE_TEST_SUITE_P(Table, CarriedCancelWillTakeTest, ::testing::ValuesIn(kWillTakeCases),
  [](const ::testing::TestParamInfo<WillTakeCase> & info) {return std::string(info.param.name);});

// ---- Three pieces of work and two carried cancels, placed in every order, with or without a
// cancel-all among them, the work arriving in every order: each piece is a request waiting for
// its lease (it arrives, FateOf) or a queued task never current (it is about to become current,
// CarriedCancelTakes with the other queued tasks not current yet). A cancel-all takes every piece
// asked before it; each cancel takes one piece asked before it and after the cancel-all, so the
// cancels together take as many as the places allow, whichever comes first, and none twice.
struct Piece
{
  bool request;
  TimeOrder place;
};

// How many pieces the cancels may take at the most: placed in order, each cancel takes one piece
// asked before it and after every cancel-all.
size_t MostTheCancelsTake(const std::string & order)
{
  size_t waiting = 0;
  size_t taken = 0;
  for (const char event : order) {
    if (event == 'A') {
      // Everything asked before it is the cancel-all's.
      waiting = 0;
      taken = 0;
    } else if (event == 'C') {
      if (waiting > 0) {
        --waiting;
        ++taken;
      }
    } else {
      ++waiting;
    }
  }
  return taken;
}

TEST(CarriedCancelOrderTest, EveryOrderOfThreePiecesAndTwoCancelsTakesAsManyAsThePlacesAllow)
{
  // 'W' a piece of work, 'C' a cancel, 'A' a cancel-all; every order of the multiset.
  std::vector<std::string> orders;
  for (std::string base : {std::string("WWWCC"), std::string("AWWWCC")}) {
    std::sort(base.begin(), base.end());
    do {
      orders.push_back(base);
    } while (std::next_permutation(base.begin(), base.end()));
  }
  for (const std::string & order : orders) {
    for (int kinds = 0; kinds < 8; ++kinds) {
      std::vector<size_t> arrival = {0, 1, 2};
      do {
        std::ostringstream trace;
        trace << order << " requests " << kinds << " arrival " << arrival[0] << arrival[1] <<
          arrival[2];
        SCOPED_TRACE(trace.str());
        OrderArbiter arbiter;
        std::vector<Piece> pieces;
        TimeOrder cancel_all = 0;
        for (const char event : order) {
          const TimeOrder place = common_util::NextTimeOrder();
          if (event == 'A') {
            arbiter.CancelAll(place);
            cancel_all = place;
          } else if (event == 'C') {
            arbiter.CarryCancel(place);
          } else {
            const bool request = (kinds & (1 << pieces.size())) != 0;
            if (request) {
              arbiter.OnItsWay(place);
            }
            pieces.push_back({request, place});
          }
        }
        // What goes on before a rest asked now, judged while only requests are on their way.
        const bool only_requests = kinds == 7;
        if (only_requests) {
          const size_t after_the_cancel_all = static_cast<size_t>(std::count_if(
            pieces.begin(), pieces.end(), [cancel_all](const Piece & p) {
              return p.place > cancel_all;
            }));
          EXPECT_EQ(arbiter.OnItsWayBefore(common_util::NextTimeOrder()),
            after_the_cancel_all > MostTheCancelsTake(order));
        }
        std::set<size_t> left = {0, 1, 2};
        size_t taken = 0;
        for (const size_t index : arrival) {
          left.erase(index);
          const Piece & piece = pieces[index];
          if (piece.request) {
            const OrderArbiter::Fate fate = arbiter.FateOf(piece.place);
            EXPECT_EQ(fate == OrderArbiter::Fate::kTakenByACancelAll, piece.place < cancel_all);
            taken += fate == OrderArbiter::Fate::kTakenByACancel ? 1 : 0;
            arbiter.Arrived(piece.place);
            continue;
          }
          if (piece.place < cancel_all) {
            // The cancel-all took it out of the queue when it was answered.
            arbiter.Forget(piece.place);
            continue;
          }
          std::vector<TimeOrder> queued;
          for (const size_t other : left) {
            if (!pieces[other].request && pieces[other].place > cancel_all) {
              queued.push_back(pieces[other].place);
            }
          }
          taken += arbiter.CarriedCancelTakes(piece.place, queued) ? 1 : 0;
        }
        EXPECT_EQ(taken, MostTheCancelsTake(order));
      } while (std::next_permutation(arrival.begin(), arrival.end()));
    }
  }
}


// ---- Lifts made at once or kept while the emergency stop or the bumper holds the robot, beside
// the center's refused pause carried to the work that comes next: each lift is judged by its place and by
// when it was answered, whatever the order in which the releases and the answers arrive.
enum class KeptLiftStep
{
  kPlaceResume,      // a resume of the center is placed now, answered by a later step
  kCarry,            // the center's pause is refused and carried to the work that comes next
  kCenterStop,       // the center's pause stops the robot (placed now)
  kGrantSpent,       // other work asked now runs with nothing pressed: its grant is spent
  kGrantKept,        // the same under the bumper: its grant is kept for the release
  kHold,             // that work starts: the carried pause holds it
  kResumeAnswered,   // the resume placed earlier is answered with nothing pressed
  kResumeKept,       // the resume placed earlier is answered under the bumper
  kOperatorResumeKept,  // the operator's resume placed earlier is answered under the bumper
  kNewResumeKept,    // a resume of the center placed now, answered under the bumper
  kOneReleased,      // one of the emergency stop and the bumper is released, the other holds
  kRelease,          // both are released: the kept lifts are made
  kStillStopped,     // the robot stands at this point
  kPreemptedBack,    // the work the carried pause held is gone; the work it preempted is back
  // A second refusal, carried to other work queued before everything here, and that work
  // starting (the second pause holds it).
  kCarryToOther,
  kHoldOther,
  kPlaceGrant,       // the operator's task is queued now with its grant, spent by a later step
  kSpendPlacedGrant,  // that task starts with nothing pressed: its grant is spent
};

struct KeptLiftCase
{
  const char * name;
  std::vector<KeptLiftStep> steps;
  bool stopped;
};

std::ostream & operator<<(std::ostream & out, const KeptLiftCase & c)
{
  return out << c.name;
}

using KL = KeptLiftStep;

const std::vector<KeptLiftCase> kKeptLiftCases = {
  // A resume placed before the pause and answered only once the pause held, kept under the
  // bumper: it never lifts the pause, the center's or the operator's.
  {"ACentersResumePlacedBeforeThePauseKeptLeavesIt", {KL::kPlaceResume, KL::kCarry, KL::kHold,
      KL::kResumeKept, KL::kRelease}, true},
  {"AnOperatorsResumePlacedBeforeThePauseKeptLeavesIt", {KL::kPlaceResume, KL::kCarry, KL::kHold,
      KL::kOperatorResumeKept, KL::kRelease}, true},
  // A grant kept, then the pause held, then a resume kept: the resume lifts it at the release,
  // whether the emergency stop and the bumper are released together or one after the other.
  {"AGrantKeptThenHeldThenAResumeKeptLiftsAtTheRelease", {KL::kCarry, KL::kGrantKept, KL::kHold,
      KL::kNewResumeKept, KL::kRelease}, false},
  {"AGrantKeptThenHeldThenAResumeKeptWaitsForTheSecondRelease", {KL::kCarry, KL::kGrantKept,
      KL::kHold, KL::kNewResumeKept, KL::kOneReleased, KL::kStillStopped, KL::kRelease}, false},
  {"AResumeKeptBetweenTheTwoReleasesLiftsAtTheSecond", {KL::kCarry, KL::kGrantKept, KL::kHold,
      KL::kOneReleased, KL::kNewResumeKept, KL::kStillStopped, KL::kRelease}, false},
  // The same with the resume placed before the pause: only the grant is left, and it was
  // answered before the pause held.
  {"AGrantKeptThenHeldThenAResumePlacedBeforeThePauseKeptLeavesIt", {KL::kPlaceResume, KL::kCarry,
      KL::kGrantKept, KL::kHold, KL::kResumeKept, KL::kOneReleased, KL::kRelease}, true},
  // Held on work that preempted the granted work; that work gone, the preempted work is back
  // with its grant spent at the release: the pause stands until a resume placed after it.
  {"HeldOnThePreemptingWorkStandsWhenThePreemptedWorkIsBack", {KL::kCarry, KL::kGrantKept,
      KL::kHold, KL::kRelease, KL::kPreemptedBack}, true},
  {"HeldOnThePreemptingWorkALaterResumeLiftsItWhenThePreemptedWorkIsBack", {KL::kCarry,
      KL::kGrantKept, KL::kHold, KL::kPreemptedBack, KL::kNewResumeKept, KL::kRelease}, false},
  // A resume placed after the pause lifts it wherever it is answered: before the work starts
  // (the pause never holds), or once it held. A later stop of the center that a grant lifted
  // meanwhile is no reason to leave it.
  {"AResumePlacedAfterThePauseAnsweredBeforeItHeldLeavesTheWorkFree", {KL::kCarry,
      KL::kPlaceResume, KL::kCenterStop, KL::kGrantSpent, KL::kResumeAnswered, KL::kHold}, false},
  {"AResumePlacedAfterThePauseAnsweredOnceItHeldLiftsIt", {KL::kCarry, KL::kPlaceResume,
      KL::kCenterStop, KL::kGrantSpent, KL::kHold, KL::kResumeAnswered}, false},
  {"AResumePlacedAfterThePauseKeptOnceItHeldLiftsItAtTheRelease", {KL::kCarry, KL::kPlaceResume,
      KL::kCenterStop, KL::kGrantSpent, KL::kHold, KL::kResumeKept, KL::kRelease}, false},
  // Under the bumper: the center's stop placed before the grant, the grant answered before the
  // pause held, the resume placed after the pause. The grant lifts the stop older than it, the
  // resume the pause older than it: nothing is left to hold the robot at the release.
  {"AGrantKeptAndAResumeKeptEachLiftWhatCameBeforeThemAtTheRelease", {KL::kCarry,
      KL::kPlaceResume, KL::kCenterStop, KL::kGrantKept, KL::kHold, KL::kResumeKept,
      KL::kRelease}, false},
  // Two refusals carried to two pieces of work, the later refusal held first and lifted by the
  // grant of work that ran afterwards, the earlier held next: a lift placed between the two
  // refusals, answered once the earlier held, takes the earlier one, the only one standing.
  {"AResumeBetweenTwoPausesLiftsTheOlderHeldAfterTheLaterWasLifted", {KL::kCarry,
      KL::kPlaceResume, KL::kCarryToOther, KL::kHoldOther, KL::kGrantSpent, KL::kHold,
      KL::kResumeAnswered}, false},
  {"AGrantBetweenTwoPausesLiftsTheOlderHeldAfterTheLaterWasLifted", {KL::kCarry,
      KL::kPlaceGrant, KL::kCarryToOther, KL::kHoldOther, KL::kGrantSpent, KL::kHold,
      KL::kSpendPlacedGrant}, false},
  // Under the bumper: the resume placed between the two refusals lifts the older, the grant
  // answered once the later held lifts the later, both made at the release.
  {"UnderTheBumperEachOfTwoPausesGoesWithTheLiftThatMayTakeIt", {KL::kCarry, KL::kPlaceResume,
      KL::kResumeKept, KL::kCarryToOther, KL::kHoldOther, KL::kGrantKept, KL::kHold,
      KL::kRelease}, false},
  // Guards: the later pause still standing, or nothing lifting the older one, the robot stays.
  {"AResumeBetweenTwoPausesLeavesTheLaterStanding", {KL::kCarry, KL::kPlaceResume,
      KL::kCarryToOther, KL::kHoldOther, KL::kHold, KL::kResumeAnswered}, true},
  {"TheOlderPauseHeldAfterTheLaterWasLiftedStands", {KL::kCarry, KL::kCarryToOther,
      KL::kHoldOther, KL::kGrantSpent, KL::kHold}, true},
  {"AGrantPlacedBeforeBothPausesLeavesTheOlderHeldAfterTheLaterWasLifted", {KL::kPlaceGrant,
      KL::kCarry, KL::kCarryToOther, KL::kHoldOther, KL::kGrantSpent, KL::kHold,
      KL::kSpendPlacedGrant}, true},
};

class KeptLiftTest : public ::testing::TestWithParam<KeptLiftCase> {};

TEST_P(KeptLiftTest, JudgedByPlaceAndAnswerWhateverTheReleases)
{
  OrderArbiter arbiter;
  velkaron_test::FakeRobotState robot;
  const auto center = static_cast<task_center::StopOwners>(StopOwner::kCenterPause);
  // Queued before everything here: the work that comes next.
  const TimeOrder work = common_util::NextTimeOrder();
  const TimeOrder other = common_util::NextTimeOrder();
  TimeOrder resume = 0;
  TimeOrder granted = 0;
  TimeOrder placed_grant = 0;
  for (const KeptLiftStep step : GetParam().steps) {
    switch (step) {
      case KeptLiftStep::kPlaceResume:
        resume = common_util::NextTimeOrder();
        break;
      case KeptLiftStep::kCarry:
        arbiter.CarryCenterPause(common_util::NextTimeOrder(), {work});
        break;
      case KeptLiftStep::kCenterStop:
        arbiter.Stop(common_util::NextTimeOrder(), StopOwner::kCenterPause, robot);
        break;
      case KeptLiftStep::kGrantSpent:
      case KeptLiftStep::kGrantKept: {
          granted = common_util::NextTimeOrder();
          arbiter.Grant(granted);
          const bool kept = step == KeptLiftStep::kGrantKept;
          EXPECT_EQ(arbiter.SpendGrant(granted, kept, robot), kept ?
            OrderArbiter::Lift::kKeptForTheRelease : OrderArbiter::Lift::kMoves);
          break;
        }
      case KeptLiftStep::kHold:
        arbiter.HoldForCarriedPause(work, robot);
        break;
      case KeptLiftStep::kResumeAnswered:
        arbiter.MoveAgain(resume, center, false, robot);
        break;
      case KeptLiftStep::kResumeKept:
        EXPECT_EQ(arbiter.MoveAgain(resume, center, true, robot),
          OrderArbiter::Lift::kKeptForTheRelease);
        break;
      case KeptLiftStep::kOperatorResumeKept:
        EXPECT_EQ(arbiter.OperatorResume(resume, true, robot),
          OrderArbiter::Lift::kKeptForTheRelease);
        break;
      case KeptLiftStep::kNewResumeKept:
        EXPECT_EQ(arbiter.MoveAgain(common_util::NextTimeOrder(), center, true, robot),
          OrderArbiter::Lift::kKeptForTheRelease);
        break;
      case KeptLiftStep::kOneReleased:
        EXPECT_FALSE(arbiter.LiftKept(true, robot)) << "a lift was made while the robot is held";
        break;
      case KeptLiftStep::kRelease:
        EXPECT_TRUE(arbiter.LiftKept(false, robot));
        break;
      case KeptLiftStep::kStillStopped:
        EXPECT_EQ(robot.effective_speed.load(), 0.0);
        break;
      case KeptLiftStep::kPreemptedBack:
        // The granted work is current again: nothing is carried to it and its grant is spent.
        arbiter.HoldForCarriedPause(granted, robot);
        EXPECT_EQ(arbiter.SpendGrant(granted, false, robot), OrderArbiter::Lift::kNoGrant);
        break;
      case KeptLiftStep::kCarryToOther:
        arbiter.CarryCenterPause(common_util::NextTimeOrder(), {other});
        break;
      case KeptLiftStep::kHoldOther:
        arbiter.HoldForCarriedPause(other, robot);
        EXPECT_EQ(robot.effective_speed.load(), 0.0) << "the other work started free";
        break;
      case KeptLiftStep::kPlaceGrant:
        placed_grant = common_util::NextTimeOrder();
        arbiter.Grant(placed_grant);
        break;
      case KeptLiftStep::kSpendPlacedGrant:
        arbiter.HoldForCarriedPause(placed_grant, robot);
        EXPECT_NE(arbiter.SpendGrant(placed_grant, false, robot), OrderArbiter::Lift::kNoGrant);
        break;
    }
  }
  EXPECT_EQ(robot.effective_speed.load() == 0.0, GetParam().stopped);
}

INSTANTIATE_TEST_SUITE_P(Table, KeptLiftTest, ::testing::ValuesIn(kKeptLiftCases),
  [](const ::testing::TestParamInfo<KeptLiftCase> & info) {return std::string(info.param.name);});

// ---- One held cancel placed after a request on its way and a queued task never current: the
// queued task becomes current before the request's lease comes; then the lease comes (the request
// would be queued) or the request fails on its own (answered without being queued). The cancel
// takes one piece asked before it, whichever that turns out to be: it is not left to a request
// that never becomes work while the work that did become current runs on.
struct FirstCurrentCase
{
  const char * name;
  // Queue priorities (the smaller first) of the request's task and of the queued task.
  int32_t request_priority;
  int32_t queued_priority;
  // Whether the request is asked before the queued task.
  bool request_first;
  // Whether the request's lease comes (else it fails on its own).
  bool lease_comes;
};

std::ostream & operator<<(std::ostream & out, const FirstCurrentCase & c)
{
  return out << c.name;
}

constexpr int32_t kStationPriority = -4;
constexpr int32_t kCleaningPriority = 0;

const std::vector<FirstCurrentCase> kFirstCurrentCases = {
  {"EqualPrioritiesOlderRequestFails", kCleaningPriority, kCleaningPriority, true, false},
  {"EqualPrioritiesOlderRequestsLeaseComes", kCleaningPriority, kCleaningPriority, true, true},
  {"HigherRequestAskedAfterFails", kStationPriority, kCleaningPriority, false, false},
  {"HigherRequestAskedAfterLeaseComes", kStationPriority, kCleaningPriority, false, true},
  {"HigherRequestAskedFirstFails", kStationPriority, kCleaningPriority, true, false},
  // The queued task is paired with the cancel already.
  {"LowerRequestAskedFirstFails", kCleaningPriority, kStationPriority, true, false},
  {"EqualPrioritiesYoungerRequestFails", kCleaningPriority, kCleaningPriority, false, false},
};

class HeldCancelFirstCurrentTest : public ::testing::TestWithParam<FirstCurrentCase>
{
protected:
  // Places the pieces and the cancel, makes the queued task current, then lets the request end:
  // whether the queued task was taken, and the request's fate.
  std::pair<bool, OrderArbiter::Fate> Run(OrderArbiter & arbiter)
  {
    const FirstCurrentCase & c = GetParam();
    TimeOrder request = 0;
    TimeOrder queued = 0;
    (c.request_first ? request : queued) = common_util::NextTimeOrder();
    (c.request_first ? queued : request) = common_util::NextTimeOrder();
    arbiter.OnItsWay(request, c.request_priority);
    arbiter.CarryCancel(common_util::NextTimeOrder());
    const bool queued_taken =
      arbiter.CarriedCancelTakes(OrderArbiter::Work{c.queued_priority, queued}, {});
    const OrderArbiter::Fate fate = arbiter.FateOf(request, c.lease_comes);
    arbiter.Arrived(request);
    return {queued_taken, fate};
  }
};

// However the request ends, the cancel answered success took one of the two: the work that runs
// or the request that would have become work.
TEST_P(HeldCancelFirstCurrentTest, TakesOnePieceWhateverBecomesOfTheRequest)
{
  OrderArbiter arbiter;
  const auto [queued_taken, fate] = Run(arbiter);
  const bool request_taken = GetParam().lease_comes && fate == OrderArbiter::Fate::kTakenByACancel;
  EXPECT_EQ((queued_taken ? 1 : 0) + (request_taken ? 1 : 0), 1)
    << "queued task taken: " << queued_taken << ", request's fate: " << static_cast<int>(fate);
}

// The work that becomes current first is the next work the cancel was held for: it takes that,
// and the request whose lease comes later goes on.
TEST_P(HeldCancelFirstCurrentTest, TakesTheWorkThatBecomesCurrentFirst)
{
  OrderArbiter arbiter;
  const auto [queued_taken, fate] = Run(arbiter);
  EXPECT_TRUE(queued_taken) << "the queued task asked before the cancel became current and runs";
  if (GetParam().lease_comes) {
    EXPECT_EQ(fate, OrderArbiter::Fate::kGoesOn);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HeldCancelFirstCurrentTest, ::testing::ValuesIn(kFirstCurrentCases),
  [](const ::testing::TestParamInfo<FirstCurrentCase> & info) {
    return std::string(info.param.name);
  });

// ---- Two requests on their way of different priorities and one held cancel, their leases coming
// in either order: the first to arrive is taken, the other goes on; with a cancel-all placed
// between the requests and the cancel, the cancel-all takes both and the cancel none.
struct TwoLeasesCase
{
  const char * name;
  int32_t first_asked_priority;
  int32_t second_asked_priority;
  bool second_asked_arrives_first;
  bool cancel_all_between;
};

std::ostream & operator<<(std::ostream & out, const TwoLeasesCase & c)
{
  return out << c.name;
}

const std::vector<TwoLeasesCase> kTwoLeasesCases = {
  {"HigherAskedSecondArrivesFirst", -3, kStationPriority, true, false},
  {"HigherAskedSecondArrivesLast", -3, kStationPriority, false, false},
  {"HigherAskedFirstArrivesLast", kStationPriority, -3, true, false},
  {"HigherAskedFirstArrivesFirst", kStationPriority, -3, false, false},
  {"ACancelAllBetweenTakesBoth", kStationPriority, -3, true, true},
};

class TwoLeasesTest : public ::testing::TestWithParam<TwoLeasesCase> {};

TEST_P(TwoLeasesTest, TheFirstToArriveIsTaken)
{
  const TwoLeasesCase & c = GetParam();
  OrderArbiter arbiter;
  const TimeOrder first = common_util::NextTimeOrder();
  arbiter.OnItsWay(first, c.first_asked_priority);
  const TimeOrder second = common_util::NextTimeOrder();
  arbiter.OnItsWay(second, c.second_asked_priority);
  if (c.cancel_all_between) {
    arbiter.CancelAll(common_util::NextTimeOrder());
  }
  arbiter.CarryCancel(common_util::NextTimeOrder());
  const TimeOrder arrives_first = c.second_asked_arrives_first ? second : first;
  const TimeOrder arrives_last = c.second_asked_arrives_first ? first : second;
  const OrderArbiter::Fate expected_first = c.cancel_all_between ?
    OrderArbiter::Fate::kTakenByACancelAll : OrderArbiter::Fate::kTakenByACancel;
  const OrderArbiter::Fate expected_last = c.cancel_all_between ?
    OrderArbiter::Fate::kTakenByACancelAll : OrderArbiter::Fate::kGoesOn;
  EXPECT_EQ(arbiter.FateOf(arrives_first), expected_first);
  arbiter.Arrived(arrives_first);
  EXPECT_EQ(arbiter.FateOf(arrives_last), expected_last);
  arbiter.Arrived(arrives_last);
  // Nothing of the cancel is left for work asked later.
  EXPECT_FALSE(arbiter.CarriedCancelTakes(common_util::NextTimeOrder()));
}

INSTANTIATE_TEST_SUITE_P(Table, TwoLeasesTest, ::testing::ValuesIn(kTwoLeasesCases),
  [](const ::testing::TestParamInfo<TwoLeasesCase> & info) {return std::string(info.param.name);});

}  // namespace
}  // namespace task_center_test
