#ifndef TASK_CENTER_ORDER_ARBITER_H
#define TASK_CENTER_ORDER_ARBITER_H

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "common_util/time_order.h"

namespace task_center
{

class RobotState;

// Who asks for a pause of the running task or for its resume. A pause stands while any of its
// owners holds it (bits of the owners the arbiter keeps for the task).
enum class Requester : uint8_t
{
  kOperator = 1,
  kExceptionCenter = 2,
};

// Who stopped the robot: a module's exception report, or the exception handling center's pause.
// Each lift names the owners whose stops it may take.
enum class StopOwner : uint8_t
{
  kExceptionReport = 1,
  kCenterPause = 2,
};
using StopOwners = uint8_t;
constexpr StopOwners kEveryStopOwner = 3;

// The one judge of order in time: every stop, grant, pause owner, resume, cancel-all and request
// on its way to the queue is kept here with its place, and every decision between two of them is
// a question to it; nobody else compares places. The task center makes one and answers the other
// nodes through the robot-state interface (RobotState::OperatorResumedSince, the stop door and
// the exception center's error holds).
// Every method may be called from any thread: each is one step under the arbiter's own lock,
// which is taken after the task-center mutex and before the robot state's, and which calls out
// only to apply its verdict on the stops to the robot state it is given.
class OrderArbiter
{
public:
  // What a lift did: the robot may move, a stop still stands, or the emergency stop or the
  // bumper holds the robot and the lift is kept, by its place, until they are released; or there
  // was nothing to lift with (a task without a grant, or one spent already).
  enum class Lift {kMoves, kStopStands, kKeptForTheRelease, kNoGrant};
  // What became of a request on its way to the queue (waiting for its lease): it goes on, or a
  // cancel-all or a cancel answered after it was asked took it.
  enum class Fate {kGoesOn, kTakenByACancelAll, kTakenByACancel};
  // A resume of the center's own pause of a task: it held none, another owner's pause stays, it
  // let go of a pause still under way (lifted once complete), or the task is to be resumed.
  enum class OwnResume {kHeldNone, kAnotherHolds, kLetGoUnderWay, kResumeTheTask};

  // A piece of work to come as the queue orders it: the more urgent priority (the smaller) first,
  // then the earlier place.
  struct Work
  {
    int32_t priority = 0;
    common_util::TimeOrder asked = 0;
  };

  OrderArbiter() = default;
  OrderArbiter(const OrderArbiter &) = delete;
  OrderArbiter & operator=(const OrderArbiter &) = delete;

  // ---- Stops. A stop of `owner` placed at `at` stops `robot` unless a lift of that owner later
  // than `at` came first.
  void Stop(common_util::TimeOrder at, StopOwner owner, RobotState & robot);
  // Lifts the stops of `owners` placed before `place` now; true, `robot` moving again, when no
  // stop stands afterwards.
  bool LiftBefore(common_util::TimeOrder place, StopOwners owners, RobotState & robot);
  // The same for a grant or a resume answered while the robot may be held: while `blocked` (the
  // emergency stop or the bumper) it is kept with its place and made at the release.
  Lift MoveAgain(common_util::TimeOrder place, StopOwners owners, bool blocked, RobotState & robot);
  // The lifts kept while the robot was held, once it is not; each takes only what came before
  // its own place, judged as when it was answered (a grant answered before a carried pause held
  // the robot leaves that pause). False when there were none to make.
  bool LiftKept(bool blocked, RobotState & robot);

  // ---- Grants: a request that may move a robot stopped before it (the operator's) lifts the
  // stops older than its place once its task runs.
  void Grant(common_util::TimeOrder asked);
  // The granted task runs: its grant is spent now, or kept for the release while `blocked`
  // (through any preemption meanwhile); once only.
  Lift SpendGrant(common_util::TimeOrder asked, bool blocked, RobotState & robot);
  // The request is taken back (a cancel, a cancel-all, a lost lease): its grant lifts nothing,
  // a grant kept for the release included.
  void WithdrawGrant(common_util::TimeOrder asked);

  // ---- Resumes. The operator's resume at `place` passed its checks: it lifts every stop older
  // than itself (kept for the release while `blocked`), and counts for the holds that wait for
  // the operator.
  Lift OperatorResume(common_util::TimeOrder place, bool blocked, RobotState & robot);
  // Whether an operator's resume came after `place`.
  bool OperatorResumedSince(common_util::TimeOrder place) const;

  // ---- Holds the exception handling center was granted for an error (a pause, a wheel lock),
  // each placed as it is noted here; a recovery step of the error places its decision here too,
  // before it reads what says the error is over.
  void NoteErrorHold(int32_t errornum);
  common_util::TimeOrder PlaceErrorDecision();
  // Whether a hold of the error was granted after the decision placed at `decision`.
  bool ErrorHeldSince(int32_t errornum, common_util::TimeOrder decision) const;
  // Whether an operator's resume came after the error's last hold (after any place, none held).
  bool ErrorHoldReleasedByOperator(int32_t errornum) const;
  // How many holds of the error were granted so far.
  uint64_t ErrorHoldsGranted(int32_t errornum) const;

  // ---- Pauses of the task placed at `task` and their owners.
  // A pause of `who` asked of the task, paused already when `paused`: true when it joins the pause
  // standing or under way (nothing more is asked of the task); false when the task is to be asked
  // to pause (PauseTaken once it has taken it).
  bool JoinPause(common_util::TimeOrder task, Requester who, bool paused);
  void PauseTaken(common_util::TimeOrder task, Requester who);
  // Some owner holds a pause of the task, or every owner let go of one still under way.
  bool PauseHeld(common_util::TimeOrder task) const;
  // The operator's resume of a pause still under way lets go of it for every owner: true when
  // there was one.
  bool LetGoOfPauseUnderWay(common_util::TimeOrder task);
  // The center's resume of its own pause of the task; paused when `paused`.
  OwnResume ResumeOwnPause(common_util::TimeOrder task, Requester who, bool paused);
  // Every owner let go of the pause while it was under way: once paused the task is resumed.
  bool PauseLetGo(common_util::TimeOrder task) const;
  // The task resumed, or refused to: no pause of it is held any more.
  void PauseLifted(common_util::TimeOrder task);

  // ---- The center's pause refused (by the running task, or while a mapping run starts or a
  // request is on its way): the work it holds starts with the robot stopped for it, at the
  // pause's place.
  // It belongs to the work that was to come when it was asked: every request on its way, taken or not, and the other work to come (`coming_next`:
  // the queued tasks, the current one's next stage, a mapping run starting), as a pause answered
  // without those requests would have held that work. It holds the first of them to become
  // current, and no other work; it goes once each will never be work (answered without being
  // queued, or its task taken out of the queue by a cancel, a cancel-all or its end). Each
  // refusal keeps its own. The task center carries a refusal only when some work is to come;
  // with none (no request on its way, nothing `coming_next`) it names no work and holds whatever
  // starts next.
  void CarryCenterPause(common_util::TimeOrder asked,
    const std::vector<common_util::TimeOrder> & coming_next = {});
  // The work placed at `starting` becomes current, or the current job placed there takes up its
  // next stage: the pauses carried to it, or naming no work, stop the robot, once. Each is owed
  // to its work: a resume placed after it lifts it, a grant of other work spent meanwhile does not.
  void HoldForCarriedPause(common_util::TimeOrder starting, RobotState & robot);

  // ---- Cancel-alls. A cancel-all at `place` takes every request asked before it.
  void CancelAll(common_util::TimeOrder place);
  bool TakenByACancelAll(common_util::TimeOrder asked) const;

  // ---- Requests on their way to the queue (waiting for a lease): each is part of the order
  // from when it was asked until it is queued or answered, with the priority its task will have
  // there (equal for all when none is given).
  void OnItsWay(common_util::TimeOrder asked, int32_t priority = 0);
  // Its task is queued: what was carried to it stays with that task until it starts or is gone.
  void Queued(common_util::TimeOrder asked);
  // It is answered; when it was never queued (taken, or failed on its own), what was carried to it
  // alone goes with it. A request that fails on its own spends no carried cancel: only one that
  // took it (FateOf) did.
  void Arrived(common_util::TimeOrder asked);
  // A request that acts on the current task and finds none: while a request is on its way it
  // may not be answered as done (the request on its way becomes current later).
  bool RequestsOnTheirWay() const;
  // Whether a request asked before `asked` is on its way and goes on: a cancel-all took none of
  // it, and the carried cancels, paired with it, the other requests on their way and the queued
  // tasks never current yet (`queued`) in the queue's order, leave it (of two one cancel may
  // take, one goes on). It takes the robot once queued.
  bool OnItsWayBefore(
    common_util::TimeOrder asked, const std::vector<Work> & queued = {}) const;
  // Asked once its lease has come. Judged now: it joins the queued tasks never current yet
  // (`queued`) ahead of the requests still on their way (leases come in no order: the first to
  // arrive takes a cancel paired with another), and a carried cancel that pairing gives it is
  // spent on it when it would otherwise become work now (`becomes_work`); it stays taken until it
  // arrives. One answered for a reason of its own spends nothing: it is told the cancel took it
  // only while one is still paired with it in the queue's order (that cancel stays for other
  // work), and answers its own failure once its cancel went to work that became current first.
  Fate FateOf(common_util::TimeOrder asked, bool becomes_work = true,
    const std::vector<Work> & queued = {});

  // ---- A cancel at `place` that finds no current task, or one it has nothing to add to, while
  // work is on its way (a request waiting for its lease, a queued task not current yet): it takes
  // one piece of it asked before it. The cancels are paired with that work in the order the
  // queue makes it current (RunsAfter), requests on their way among the queued tasks by the
  // priority their tasks will have: each piece in turn takes the oldest cancel left placed after
  // it. One pairing answers every question (OnItsWayBefore, CarriedCancelWillTake) and spends
  // the cancels (FateOf as a request arrives, CarriedCancelTakes as a task is about to become
  // current): a cancel is spent on the piece it was paired with, whichever piece comes first,
  // and a second cancel is never swallowed by the first.
  void CarryCancel(common_util::TimeOrder place);
  // The task `asked`, never current before, is about to become current beside the other queued
  // tasks never current yet (`queued`): true, its cancel spent, when one is paired with it, judged
  // now with the requests still on their way after the queued tasks (the first piece asked before
  // a cancel to become current takes it, whichever it was paired with in advance). A
  // cancel no work asked before it is left to take (none on its way, none queued) is spent too.
  bool CarriedCancelTakes(const Work & asked, const std::vector<Work> & queued);
  // Whether a carried cancel is paired with the queued task `asked`, never current yet, beside the
  // requests on their way and the other queued tasks never current yet (`queued`): it is work
  // that takes the robot nowhere. Nothing is spent.
  bool CarriedCancelWillTake(const Work & asked, const std::vector<Work> & queued) const;
  // The same among tasks of equal priorities, by place alone.
  bool CarriedCancelTakes(
    common_util::TimeOrder asked, const std::vector<common_util::TimeOrder> & queued = {});
  bool CarriedCancelWillTake(
    common_util::TimeOrder asked, const std::vector<common_util::TimeOrder> & queued) const;

  // ---- The task placed at `task` is gone from the queue: what was kept for it goes (the center's
  // pause carried to it alone included), except a grant kept for the release, which it spent.
  void Forget(common_util::TimeOrder task);

  // The queue's order among equal priorities: whether the task asked at `a` runs after the one
  // asked at `b`.
  static bool AskedLater(common_util::TimeOrder a, common_util::TimeOrder b) {return a > b;}
  // The queue's order: whether work `a` becomes current after work `b`.
  static bool RunsAfter(const Work & a, const Work & b)
  {
    return a.priority != b.priority ? a.priority > b.priority : AskedLater(a.asked, b.asked);
  }

private:
  // The center's refused pauses holding the work they were carried to: stops of their own, apart
  // from the center's direct stops, one per pause, by its place, with the place at which it held
  // the robot. Each stands until a lift that may take it (placed after it) is made.
  using CarriedStops = std::map<common_util::TimeOrder, common_util::TimeOrder>;
  // One owner's latest stop, whether it stands, its latest lift and its latest lift by a resume
  // (a grant's lift is no resume: it never takes a pause carried to other work), and the pauses
  // carried to work that hold the robot for it.
  struct OwnedStop
  {
    bool standing = false;
    common_util::TimeOrder stopped_at = 0;
    common_util::TimeOrder lifted_through = 0;
    common_util::TimeOrder resumed_through = 0;
    CarriedStops carried;
  };
  // Whether a lift is a grant's, spent by the task it was granted to, or a resume.
  enum class LiftBy {kResume, kGrant};
  // A lift as answered, made then or kept for the release: the owners it may lift, whose it is,
  // and when it was answered. Wherever it is made it is judged as when answered: a grant
  // answered before a carried pause held the robot never lifts that pause.
  struct Lifting
  {
    StopOwners owners = 0;
    LiftBy by = LiftBy::kResume;
    common_util::TimeOrder answered = 0;
  };
  // One error's holds granted: their count and the place of the last.
  struct ErrorHolds
  {
    uint64_t granted = 0;
    common_util::TimeOrder last = 0;
  };
  struct Pause
  {
    uint8_t owners = 0;
    bool let_go = false;
  };

  // Every lift is made here, at once or at the release: the stops of its owners placed before
  // `place` are lifted; a carried pause placed before it goes by a resume whenever answered, by a
  // grant only when answered once that pause held the robot.
  bool LiftBeforeUnlock(common_util::TimeOrder place, const Lifting & lift, RobotState & robot);
  Lift MoveAgainUnlock(common_util::TimeOrder place, StopOwners owners, LiftBy by, bool blocked,
    RobotState & robot);
  void StopUnlock(common_util::TimeOrder at, StopOwner owner, RobotState & robot);
  bool AnyStopStandsUnlock() const;
  // The carried cancels paired with the requests on their way and `queued` (queued tasks never
  // current): the pieces taken, each with its cancel. None a cancel-all or a cancel took already
  // is paired; in the queue's order each piece takes the oldest cancel left placed after it. With
  // `first`, work becoming current or queued now, that work and `queued` go before the requests
  // still on their way.
  std::map<common_util::TimeOrder, common_util::TimeOrder> PairCarriedCancelsUnlock(
    const std::vector<Work> & queued, common_util::TimeOrder first = 0) const;
  static std::vector<Work> EqualPriorities(const std::vector<common_util::TimeOrder> & places);
  // The work asked at `asked` will never be current: a pause carried to it alone goes.
  void DropFromCarriedPausesUnlock(common_util::TimeOrder asked);

  mutable std::mutex mutex_;
  std::array<OwnedStop, 2> stops_{};
  // Lifts answered while the robot was held, by place, with the owners they may lift.
  std::map<common_util::TimeOrder, Lifting> kept_lifts_;
  // Grants of queued tasks not spent yet, by place; true once kept for the release.
  std::map<common_util::TimeOrder, bool> grants_;
  std::map<common_util::TimeOrder, Pause> pauses_;
  common_util::TimeOrder operator_resume_ = 0;
  // One entry per error that ever had a hold, kept: a hold granted while a recovery step of the
  // error runs is never forgotten.
  std::map<int32_t, ErrorHolds> error_holds_;
  // The center's refused pauses not held yet, by place, each with the places of the work it was
  // carried to that may still become current (requests on their way, queued tasks); one carried
  // to none holds the next work whatever happens.
  std::map<common_util::TimeOrder, std::set<common_util::TimeOrder>> carried_center_pauses_;
  common_util::TimeOrder cancel_all_ = 0;
  // Requests on their way, by place, with the priority of their tasks.
  std::map<common_util::TimeOrder, int32_t> on_their_way_;
  // Carried cancels not spent yet, by place.
  std::set<common_util::TimeOrder> carried_cancels_;
  // Requests on their way a carried cancel took, until they arrive.
  std::set<common_util::TimeOrder> taken_by_a_cancel_;
};

}  // namespace task_center

#endif  // TASK_CENTER_ORDER_ARBITER_H
