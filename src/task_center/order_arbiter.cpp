#include "task_center/order_arbiter.h"

#include <algorithm>
#include <utility>

#include "task_center/robot_state.h"

namespace task_center
{

namespace
{

size_t Index(StopOwner owner)
{
  return owner == StopOwner::kExceptionReport ? 0 : 1;
}

}  // namespace

void OrderArbiter::Stop(common_util::TimeOrder at, StopOwner owner, RobotState & robot)
{
  std::lock_guard<std::mutex> lock(mutex_);
  StopUnlock(at, owner, robot);
}

void OrderArbiter::StopUnlock(common_util::TimeOrder at, StopOwner owner, RobotState & robot)
{
  OwnedStop & stop = stops_[Index(owner)];
  if (at <= stop.lifted_through) {
    // A lift later than the stop came first: it lifted the stop before the stop arrived.
    return;
  }
  stop.standing = true;
  stop.stopped_at = std::max(stop.stopped_at, at);
  robot.SetStopped(true);
}

bool OrderArbiter::LiftBefore(
  common_util::TimeOrder place, StopOwners owners, RobotState & robot)
{
  std::lock_guard<std::mutex> lock(mutex_);
  return LiftBeforeUnlock(
    place, Lifting{owners, LiftBy::kResume, common_util::NextTimeOrder()}, robot);
}

bool OrderArbiter::LiftBeforeUnlock(
  common_util::TimeOrder place, const Lifting & lift, RobotState & robot)
{
  for (size_t i = 0; i < stops_.size(); ++i) {
    if ((lift.owners & (1U << i)) == 0) {
      continue;
    }
    OwnedStop & stop = stops_[i];
    stop.lifted_through = std::max(stop.lifted_through, place);
    if (lift.by == LiftBy::kResume) {
      stop.resumed_through = std::max(stop.resumed_through, place);
    }
    if (stop.stopped_at < place) {
      stop.standing = false;
    }
    // A grant answered before a carried pause held the robot ran before that pause's work
    // started: the pause is owed to that work, and the grant, made at the release, leaves it.
    // Each carried pause is judged on its own: its place, and when it held.
    for (auto carried = stop.carried.begin();
      carried != stop.carried.end() && carried->first < place; )
    {
      if (lift.by == LiftBy::kResume || lift.answered > carried->second) {
        carried = stop.carried.erase(carried);
      } else {
        ++carried;
      }
    }
  }
  if (AnyStopStandsUnlock()) {
    return false;
  }
  robot.SetStopped(false);
  return true;
}

bool OrderArbiter::AnyStopStandsUnlock() const
{
  return std::any_of(stops_.begin(), stops_.end(),
           [](const OwnedStop & stop) {return stop.standing || !stop.carried.empty();});
}

OrderArbiter::Lift OrderArbiter::MoveAgain(
  common_util::TimeOrder place, StopOwners owners, bool blocked, RobotState & robot)
{
  std::lock_guard<std::mutex> lock(mutex_);
  return MoveAgainUnlock(place, owners, LiftBy::kResume, blocked, robot);
}

OrderArbiter::Lift OrderArbiter::MoveAgainUnlock(common_util::TimeOrder place,
  StopOwners owners, LiftBy by, bool blocked, RobotState & robot)
{
  const Lifting lift{owners, by, common_util::NextTimeOrder()};
  if (blocked) {
    Lifting & kept = kept_lifts_[place];
    kept = Lifting{static_cast<StopOwners>(kept.owners | owners), by, lift.answered};
    return Lift::kKeptForTheRelease;
  }
  return LiftBeforeUnlock(place, lift, robot) ? Lift::kMoves : Lift::kStopStands;
}

bool OrderArbiter::LiftKept(bool blocked, RobotState & robot)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_lifts_.empty() || blocked) {
    return false;
  }
  for (const auto & lift : std::exchange(kept_lifts_, {})) {
    LiftBeforeUnlock(lift.first, lift.second, robot);
  }
  return true;
}

void OrderArbiter::Grant(common_util::TimeOrder asked)
{
  std::lock_guard<std::mutex> lock(mutex_);
  grants_.emplace(asked, false);
}

OrderArbiter::Lift OrderArbiter::SpendGrant(
  common_util::TimeOrder asked, bool blocked, RobotState & robot)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto grant = grants_.find(asked);
  if (grant == grants_.end() || grant->second) {
    return Lift::kNoGrant;
  }
  if (blocked) {
    // Kept by its place, and withdrawn with its request: the task may be gone or preempted by
    // the release.
    grant->second = true;
  } else {
    grants_.erase(grant);
  }
  return MoveAgainUnlock(asked, kEveryStopOwner, LiftBy::kGrant, blocked, robot);
}

void OrderArbiter::WithdrawGrant(common_util::TimeOrder asked)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto grant = grants_.find(asked);
  if (grant == grants_.end()) {
    return;
  }
  if (grant->second) {
    kept_lifts_.erase(asked);
  }
  grants_.erase(grant);
}

OrderArbiter::Lift OrderArbiter::OperatorResume(
  common_util::TimeOrder place, bool blocked, RobotState & robot)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept as the latest: two resumes noted out of order never move it back.
  operator_resume_ = std::max(operator_resume_, place);
  return MoveAgainUnlock(place, kEveryStopOwner, LiftBy::kResume, blocked, robot);
}

bool OrderArbiter::OperatorResumedSince(common_util::TimeOrder place) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return operator_resume_ > place;
}

void OrderArbiter::NoteErrorHold(int32_t errornum)
{
  std::lock_guard<std::mutex> lock(mutex_);
  ErrorHolds & holds = error_holds_[errornum];
  ++holds.granted;
  // Placed under the lock, as a decision is: every hold is either before it or after it.
  holds.last = common_util::NextTimeOrder();
}

common_util::TimeOrder OrderArbiter::PlaceErrorDecision()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return common_util::NextTimeOrder();
}

bool OrderArbiter::ErrorHeldSince(int32_t errornum, common_util::TimeOrder decision) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto holds = error_holds_.find(errornum);
  return holds != error_holds_.end() && holds->second.last > decision;
}

bool OrderArbiter::ErrorHoldReleasedByOperator(int32_t errornum) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto holds = error_holds_.find(errornum);
  return operator_resume_ > (holds == error_holds_.end() ? 0 : holds->second.last);
}

uint64_t OrderArbiter::ErrorHoldsGranted(int32_t errornum) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto holds = error_holds_.find(errornum);
  return holds == error_holds_.end() ? 0 : holds->second.granted;
}

bool OrderArbiter::JoinPause(common_util::TimeOrder task, Requester who, bool paused)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const uint8_t owner = static_cast<uint8_t>(who);
  const auto found = pauses_.find(task);
  if (!paused && found == pauses_.end()) {
    return false;
  }
  // Paused, or a pause under way: a task closing its actuators refuses a second pause.
  Pause & pause = found == pauses_.end() ? pauses_[task] : found->second;
  if (std::exchange(pause.let_go, false)) {
    // Every owner let go of it: this pause alone holds it now.
    pause.owners = owner;
    return true;
  }
  // A pause whose owner is not known is the operator's: only the operator's resume lifts it.
  if (pause.owners == 0) {
    pause.owners = static_cast<uint8_t>(Requester::kOperator);
  }
  pause.owners |= owner;
  return true;
}

void OrderArbiter::PauseTaken(common_util::TimeOrder task, Requester who)
{
  std::lock_guard<std::mutex> lock(mutex_);
  pauses_[task] = Pause{static_cast<uint8_t>(who), false};
}

bool OrderArbiter::PauseHeld(common_util::TimeOrder task) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return pauses_.count(task) != 0;
}

bool OrderArbiter::LetGoOfPauseUnderWay(common_util::TimeOrder task)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pauses_.find(task);
  if (found == pauses_.end() || found->second.owners == 0) {
    return false;
  }
  found->second = Pause{0, true};
  return true;
}

OrderArbiter::OwnResume OrderArbiter::ResumeOwnPause(
  common_util::TimeOrder task, Requester who, bool paused)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const uint8_t owner = static_cast<uint8_t>(who);
  const auto found = pauses_.find(task);
  if (found == pauses_.end() || (found->second.owners & owner) == 0) {
    return OwnResume::kHeldNone;
  }
  Pause & pause = found->second;
  if ((pause.owners & static_cast<uint8_t>(~owner)) != 0) {
    pause.owners &= static_cast<uint8_t>(~owner);
    return OwnResume::kAnotherHolds;
  }
  if (!paused) {
    pause = Pause{0, true};
    return OwnResume::kLetGoUnderWay;
  }
  return OwnResume::kResumeTheTask;
}

bool OrderArbiter::PauseLetGo(common_util::TimeOrder task) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = pauses_.find(task);
  return found != pauses_.end() && found->second.let_go;
}

void OrderArbiter::PauseLifted(common_util::TimeOrder task)
{
  std::lock_guard<std::mutex> lock(mutex_);
  pauses_.erase(task);
}

void OrderArbiter::CarryCenterPause(common_util::TimeOrder asked,
  const std::vector<common_util::TimeOrder> & coming_next)
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<common_util::TimeOrder> & work = carried_center_pauses_[asked];
  // Those a cancel took already are its own too: they are answered without being queued, and it
  // goes with them.
  for (const auto & request : on_their_way_) {
    work.insert(request.first);
  }
  work.insert(coming_next.begin(), coming_next.end());
}

void OrderArbiter::HoldForCarriedPause(common_util::TimeOrder starting, RobotState & robot)
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto pause = carried_center_pauses_.begin(); pause != carried_center_pauses_.end(); ) {
    // Work none of its own (asked after it, or never to come when it was refused) starts free.
    if (!pause->second.empty() && pause->second.count(starting) == 0) {
      ++pause;
      continue;
    }
    // Owed to its work: only a resume placed after it lifts it, never a grant of other work.
    OwnedStop & stop = stops_[Index(StopOwner::kCenterPause)];
    if (pause->first > stop.resumed_through) {
      stop.carried[pause->first] = common_util::NextTimeOrder();
      robot.SetStopped(true);
    }
    pause = carried_center_pauses_.erase(pause);
  }
}

void OrderArbiter::DropFromCarriedPausesUnlock(common_util::TimeOrder asked)
{
  for (auto pause = carried_center_pauses_.begin(); pause != carried_center_pauses_.end(); ) {
    if (pause->second.erase(asked) != 0 && pause->second.empty()) {
      pause = carried_center_pauses_.erase(pause);
    } else {
      ++pause;
    }
  }
}

void OrderArbiter::CancelAll(common_util::TimeOrder place)
{
  std::lock_guard<std::mutex> lock(mutex_);
  cancel_all_ = std::max(cancel_all_, place);
}

bool OrderArbiter::TakenByACancelAll(common_util::TimeOrder asked) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return cancel_all_ > asked;
}

void OrderArbiter::OnItsWay(common_util::TimeOrder asked, int32_t priority)
{
  std::lock_guard<std::mutex> lock(mutex_);
  on_their_way_.emplace(asked, priority);
}

void OrderArbiter::Queued(common_util::TimeOrder asked)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // What was carried to it stays with its task until work starts or the task is gone.
  on_their_way_.erase(asked);
}

void OrderArbiter::Arrived(common_util::TimeOrder asked)
{
  std::lock_guard<std::mutex> lock(mutex_);
  taken_by_a_cancel_.erase(asked);
  if (on_their_way_.erase(asked) != 0) {
    // Answered without being queued: it will never be work.
    DropFromCarriedPausesUnlock(asked);
  }
}

bool OrderArbiter::RequestsOnTheirWay() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return !on_their_way_.empty();
}

std::map<common_util::TimeOrder, common_util::TimeOrder> OrderArbiter::PairCarriedCancelsUnlock(
  const std::vector<Work> & queued, common_util::TimeOrder first) const
{
  std::map<common_util::TimeOrder, int32_t> pieces(on_their_way_);
  for (const Work & task : queued) {
    pieces.emplace(task.asked, task.priority);
  }
  // A cancel-all takes every piece asked before it; each carried cancel takes one at most.
  std::vector<Work> work;
  for (const auto & piece : pieces) {
    if (piece.first > cancel_all_ && taken_by_a_cancel_.count(piece.first) == 0) {
      work.push_back(Work{piece.second, piece.first});
    }
  }
  // Judged at run time (`first` becoming work now): the queued tasks and it come before the
  // requests still on their way, whose leases have not come yet; each part in the queue's order.
  const auto queued_now = [first, &queued](common_util::TimeOrder asked) {
      return first != 0 && (asked == first ||
             std::any_of(queued.begin(), queued.end(),
             [asked](const Work & task) {return task.asked == asked;}));
    };
  std::sort(work.begin(), work.end(),
    [&queued_now](const Work & a, const Work & b) {
      const bool a_now = queued_now(a.asked);
      const bool b_now = queued_now(b.asked);
      return a_now != b_now ? a_now : RunsAfter(b, a);
    });
  std::set<common_util::TimeOrder> left = carried_cancels_;
  std::map<common_util::TimeOrder, common_util::TimeOrder> paired;
  for (const Work & piece : work) {
    const auto cancel = left.upper_bound(piece.asked);
    if (cancel != left.end()) {
      paired.emplace(piece.asked, *cancel);
      left.erase(cancel);
    }
  }
  return paired;
}

std::vector<OrderArbiter::Work> OrderArbiter::EqualPriorities(
  const std::vector<common_util::TimeOrder> & places)
{
  std::vector<Work> work;
  for (const common_util::TimeOrder place : places) {
    work.push_back(Work{0, place});
  }
  return work;
}

bool OrderArbiter::OnItsWayBefore(
  common_util::TimeOrder asked, const std::vector<Work> & queued) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto paired = PairCarriedCancelsUnlock(queued);
  return std::any_of(on_their_way_.begin(), on_their_way_.lower_bound(asked),
           [this, &paired](const std::pair<const common_util::TimeOrder, int32_t> & request) {
             return request.first > cancel_all_ && taken_by_a_cancel_.count(request.first) == 0 &&
             paired.count(request.first) == 0;
           });
}

bool OrderArbiter::CarriedCancelWillTake(const Work & asked, const std::vector<Work> & queued) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Work> work = queued;
  work.push_back(asked);
  return PairCarriedCancelsUnlock(work).count(asked.asked) != 0;
}

bool OrderArbiter::CarriedCancelWillTake(
  common_util::TimeOrder asked, const std::vector<common_util::TimeOrder> & queued) const
{
  return CarriedCancelWillTake(Work{0, asked}, EqualPriorities(queued));
}

OrderArbiter::Fate OrderArbiter::FateOf(
  common_util::TimeOrder asked, bool becomes_work, const std::vector<Work> & queued)
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (cancel_all_ > asked) {
    return Fate::kTakenByACancelAll;
  }
  if (taken_by_a_cancel_.count(asked) != 0) {
    return Fate::kTakenByACancel;
  }
  if (on_their_way_.count(asked) == 0) {
    return Fate::kGoesOn;
  }
  if (!becomes_work) {
    // Failing on its own it never becomes work: told the cancel took it only while a cancel is
    // still paired with it, judged in the queue's order; that cancel stays for other work. One
    // whose cancel went to work that became current first answers its own failure.
    return PairCarriedCancelsUnlock(queued).count(asked) != 0 ? Fate::kTakenByACancel :
           Fate::kGoesOn;
  }
  // Its lease came: it joins the queued tasks ahead of every request still on their way, and
  // takes a cancel placed after it whichever request that cancel was paired with in advance
  // (leases come in no order); the queued tasks that run before it keep theirs.
  const auto paired = PairCarriedCancelsUnlock(queued, asked);
  const auto cancel = paired.find(asked);
  if (cancel == paired.end()) {
    return Fate::kGoesOn;
  }
  carried_cancels_.erase(cancel->second);
  taken_by_a_cancel_.insert(asked);
  return Fate::kTakenByACancel;
}

void OrderArbiter::CarryCancel(common_util::TimeOrder place)
{
  std::lock_guard<std::mutex> lock(mutex_);
  carried_cancels_.insert(place);
}

bool OrderArbiter::CarriedCancelTakes(const Work & asked, const std::vector<Work> & queued)
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Work> work = queued;
  work.push_back(asked);
  // Judged from what becomes current now: the first piece asked before a cancel to become
  // current takes it, whichever piece it was paired with in advance (a request still on its way
  // becomes work later, if ever).
  const auto paired = PairCarriedCancelsUnlock(work, asked.asked);
  const auto cancel = paired.find(asked.asked);
  if (cancel != paired.end()) {
    carried_cancels_.erase(cancel->second);
    return true;
  }
  // A cancel stays while work asked before it may still become current, and is spent once none
  // may.
  common_util::TimeOrder oldest_to_come = on_their_way_.empty() ? 0 : on_their_way_.begin()->first;
  for (const Work & task : queued) {
    oldest_to_come = oldest_to_come == 0 ? task.asked : std::min(oldest_to_come, task.asked);
  }
  carried_cancels_.erase(carried_cancels_.begin(), oldest_to_come == 0 ?
    carried_cancels_.end() : carried_cancels_.upper_bound(oldest_to_come));
  return false;
}

bool OrderArbiter::CarriedCancelTakes(
  common_util::TimeOrder asked, const std::vector<common_util::TimeOrder> & queued)
{
  return CarriedCancelTakes(Work{0, asked}, EqualPriorities(queued));
}

void OrderArbiter::Forget(common_util::TimeOrder task)
{
  std::lock_guard<std::mutex> lock(mutex_);
  pauses_.erase(task);
  DropFromCarriedPausesUnlock(task);
  // A grant kept for the release stays with its lift: the task ran, and the release makes it.
  grants_.erase(task);
}

}  // namespace task_center
