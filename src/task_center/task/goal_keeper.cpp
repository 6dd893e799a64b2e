#include "task_center/task/goal_keeper.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common_util/thread_name.h"
#include "task_center/error_report.h"
#include "task_center/robot_state.h"

namespace task_center
{

namespace
{

// Who reports a failed cancel of a goal let go.
constexpr const char * kKeeperName = "the keeper of a goal nobody owns";

}  // namespace

// Every member is guarded by the keeper's mutex.
class GoalKeeper::Goal
{
public:
  std::shared_ptr<const common_util::SteadyClock> clock;
  std::chrono::steady_clock::duration limit{};
  SendCancel send;
  std::function<bool()> gone;
  Standing standing;
  // The place in time the goal was kept at: an operator's resume after it lifts its hold.
  common_util::TimeOrder kept_at = 0;
  bool holding = true;
  bool ended = false;
  // The cancel last sent has not been answered yet.
  bool answer_awaited = false;
  // The number of the keeper's last ask; each answer carries its ask's.
  uint64_t asks = 0;
  // A cancel of the goal was taken: a refusal of a later one only says it is winding down.
  bool cancel_taken = false;
  bool failure_reported = false;
  bool overdue_reported = false;
};

std::chrono::milliseconds NextStopRetry(std::chrono::milliseconds retry)
{
  return retry == std::chrono::milliseconds::zero() ? kFirstStopRetry :
         std::min(retry * 2, kLastStopRetry);
}

void ReportGoalStopGivenUp()
{
  ReportError(kErrorGoalNotStopped,
    "the end of a goal being stopped did not come in time: the goal is cancelled until it has "
    "ended");
}

void ReportGoalNotStopped(const std::string & who)
{
  ReportError(kErrorGoalNotStopped,
    "%s could not stop its goal: the robot is held and the goal cancelled again", who.c_str());
}

GoalKeeper::GoalKeeper(bool driven)
{
  if (driven) {
    thread_ = std::thread([this] {
        common_util::NameThisThread("goal_keeper");
        Run();
      });
  }
}

GoalKeeper::~GoalKeeper()
{
  End();
}

std::shared_ptr<GoalKeeper::Goal> GoalKeeper::Keep(
  std::shared_ptr<const common_util::SteadyClock> clock,
  std::chrono::steady_clock::duration limit, Standing standing, SendCancel send,
  std::function<bool()> gone)
{
  auto goal = std::make_shared<Goal>();
  goal->clock = std::move(clock);
  goal->limit = limit;
  goal->send = std::move(send);
  goal->gone = std::move(gone);
  goal->standing = standing;
  goal->cancel_taken = standing.cancel_taken;
  goal->failure_reported = standing.failure_reported;
  goal->kept_at = common_util::NextTimeOrder();
  RCLCPP_WARN(TaskCenterLogger(),
    "a goal nobody owns may still drive the robot: the robot is held until it has ended");
  std::vector<std::shared_ptr<Goal>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_) {
      return goal;  // the keeper has ended: nothing is kept any more
    }
    goals_.push_back(goal);
    dropped = SettleUnlock();
    woken_ = true;
  }
  wake_.notify_all();
  return goal;
}

void GoalKeeper::Ended(const std::shared_ptr<Goal> & goal)
{
  std::vector<std::shared_ptr<Goal>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  goal->ended = true;
  dropped = SettleUnlock();
}

size_t GoalKeeper::Step()
{
  std::vector<std::shared_ptr<Goal>> goals;
  std::vector<common_util::TimeOrder> kept_at;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    goals = goals_;
    for (const auto & goal : goals) {
      kept_at.push_back(goal->kept_at);
    }
  }
  // Asked without the keeper's lock: a goal's client and the robot state have locks of their own.
  std::vector<char> gone(goals.size());
  std::vector<char> resumed(goals.size());
  const auto robot = GetRobotState();
  for (size_t i = 0; i < goals.size(); ++i) {
    gone[i] = goals[i]->gone();
    resumed[i] = robot && robot->OperatorResumedSince(kept_at[i]);
  }
  std::vector<std::shared_ptr<Goal>> due;
  std::vector<uint64_t> due_asks;
  std::vector<std::shared_ptr<Goal>> dropped;
  bool report_failure = false;
  bool report_overdue = false;
  bool let_go_on_resume = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < goals.size(); ++i) {
      Goal & goal = *goals[i];
      goal.ended = goal.ended || gone[i];
      if (goal.ended) {
        continue;
      }
      if (goal.holding && resumed[i]) {
        goal.holding = false;
        let_go_on_resume = true;
      }
      const TimePoint now = goal.clock->Now();
      if (!goal.overdue_reported && now - goal.standing.since > goal.limit) {
        goal.overdue_reported = true;
        report_overdue = true;
      }
      if (now >= goal.standing.next_cancel_at) {
        // A cancel still unanswered when the next is due has failed as a refused one has.
        report_failure = (goal.answer_awaited && FirstFailureUnlock(goal)) || report_failure;
        goal.answer_awaited = true;
        // The back-off runs from the send: an answer that comes late does not push it on.
        goal.standing.retry = NextStopRetry(goal.standing.retry);
        goal.standing.next_cancel_at = now + goal.standing.retry;
        due.push_back(goals[i]);
        due_asks.push_back(++goal.asks);
      }
    }
    dropped = SettleUnlock();
  }
  if (let_go_on_resume) {
    RCLCPP_INFO(TaskCenterLogger(),
      "the operator's resume lets the robot go; a goal nobody owns is still cancelled");
  }
  if (report_overdue) {
    ReportGoalStopGivenUp();
  }
  if (report_failure) {
    ReportGoalNotStopped(kKeeperName);
  }
  for (size_t i = 0; i < due.size(); ++i) {
    if (!SendOnce(due[i], due_asks[i])) {
      Ended(due[i]);  // its client went: nothing can stop it any more, nor follow it
    }
  }
  return KeptCount();
}

bool GoalKeeper::SendOnce(const std::shared_ptr<Goal> & goal, uint64_t ask)
{
  // The answer may come after the keeper has gone.
  const std::weak_ptr<GoalKeeper> weak = weak_from_this();
  const std::weak_ptr<Goal> weak_goal = goal;
  SendCancel send;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    send = goal->send;
  }
  return send([weak, weak_goal, ask](common_util::CancelAnswer answer) {
             const auto keeper = weak.lock();
             const auto kept = weak_goal.lock();
             if (keeper && kept) {
               keeper->NoteAnswer(kept, answer, ask);
             }
           });
}

void GoalKeeper::Answered(const std::shared_ptr<Goal> & goal, common_util::CancelAnswer answer)
{
  NoteAnswer(goal, answer, 0);
}

void GoalKeeper::NoteAnswer(
  const std::shared_ptr<Goal> & goal, common_util::CancelAnswer answer, uint64_t ask)
{
  bool report = false;
  std::vector<std::shared_ptr<Goal>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (goal->ended) {
      return;  // the stop is over: a server refuses any cancel of a goal it no longer drives
    }
    // A late answer to an earlier ask counts for what it says; the newest is still awaited.
    goal->answer_awaited = goal->answer_awaited && ask != goal->asks;
    // A server that does not know the goal is not driving it: the stop is over.
    goal->ended = goal->ended || answer == common_util::CancelAnswer::kGoalUnknown;
    goal->cancel_taken = goal->cancel_taken || answer != common_util::CancelAnswer::kRefused;
    report = !goal->cancel_taken && FirstFailureUnlock(*goal);
    dropped = SettleUnlock();
  }
  if (report) {
    ReportGoalNotStopped(kKeeperName);
  }
}

bool GoalKeeper::FirstFailureUnlock(Goal & goal)
{
  if (goal.cancel_taken) {
    return false;  // the goal is winding down
  }
  const bool first = !goal.failure_reported;
  goal.failure_reported = true;
  return first;
}

void GoalKeeper::CancelAllWithoutWaiting()
{
  std::vector<std::shared_ptr<Goal>> goals;
  std::vector<uint64_t> asks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    goals = goals_;
    for (const auto & goal : goals) {
      asks.push_back(++goal->asks);
    }
  }
  for (size_t i = 0; i < goals.size(); ++i) {
    if (!goals[i]->gone()) {
      SendOnce(goals[i], asks[i]);
    }
  }
}

void GoalKeeper::End()
{
  std::vector<std::shared_ptr<Goal>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    dropped.swap(goals_);
    static_cast<void>(SettleUnlock());  // nothing is kept: the hold is let go
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

size_t GoalKeeper::KeptCount() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return goals_.size();
}

bool GoalKeeper::Holding() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return holding_;
}

std::vector<std::shared_ptr<GoalKeeper::Goal>> GoalKeeper::SettleUnlock()
{
  const auto ended = std::stable_partition(goals_.begin(), goals_.end(),
      [](const std::shared_ptr<Goal> & goal) {return !goal->ended;});
  std::vector<std::shared_ptr<Goal>> dropped(std::make_move_iterator(ended),
    std::make_move_iterator(goals_.end()));
  goals_.erase(ended, goals_.end());
  const bool hold = std::any_of(goals_.begin(), goals_.end(),
      [](const std::shared_ptr<Goal> & goal) {return goal->holding;});
  if (hold && !holding_) {
    hold_.Set(0.0);
  } else if (!hold && holding_) {
    hold_.Release();
  }
  holding_ = hold;
  return dropped;
}

void GoalKeeper::Run()
{
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (goals_.empty()) {
      // Nothing kept: asleep until a goal comes.
      wake_.wait(lock, [this] {return quit_ || woken_;});
      woken_ = false;
      continue;
    }
    lock.unlock();
    Step();
    lock.lock();
    // Nothing tells the keeper that a client went or the operator resumed: it looks again.
    wake_.wait_for(lock, kKeeperLook, [this] {return quit_ || woken_;});
    woken_ = false;
  }
}

}  // namespace task_center
