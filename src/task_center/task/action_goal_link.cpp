#include "task_center/task/action_goal_link.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "common_util/owned_threads.h"
#include "common_util/thread_name.h"
#include "task_center/error_report.h"

namespace task_center
{

namespace
{

// Lock order: a link's own mutex may be held while a stop nobody owns is listed (unowned_mutex),
// never the other way round; the links' mutex is held only to go through the links.

// Who reports a failed cancel of a goal nobody owns.
constexpr const char * kKeeperName = "the keeper of a goal nobody owns";

struct GoalsInFlight
{
  std::mutex mutex;
  std::unordered_set<GoalInFlight *> links;
  std::mutex unowned_mutex;
  std::vector<std::weak_ptr<UnownedGoalStop>> unowned;
};

// Never destroyed: a link may go while the process exits.
GoalsInFlight & Goals()
{
  static auto * const goals = new GoalsInFlight();
  return *goals;
}

// The threads of the goals nobody owns; never destroyed: a stop may be started while the
// process's statics go. They are ended and joined before the robot state goes (KeepersEndAtExit).
common_util::OwnedThreads & UnownedStopThreads()
{
  static auto * const threads = new common_util::OwnedThreads();
  return *threads;
}

// At the process's exit the keepers end before the robot state they hold goes: made after that
// state, so destroyed before it.
struct KeepersEndAtExit
{
  KeepersEndAtExit() {GetRobotState();}
  ~KeepersEndAtExit() {UnownedGoalStop::EndAll();}
};

void EndKeepersAtExit()
{
  static KeepersEndAtExit at_exit;
}

// The stops listed and still there.
std::vector<std::shared_ptr<UnownedGoalStop>> ListedStops()
{
  GoalsInFlight & goals = Goals();
  std::vector<std::shared_ptr<UnownedGoalStop>> stops;
  std::lock_guard<std::mutex> lock(goals.unowned_mutex);
  for (const auto & listed : goals.unowned) {
    if (auto stop = listed.lock()) {
      stops.push_back(std::move(stop));
    }
  }
  return stops;
}

}  // namespace

std::chrono::milliseconds NextStopRetry(std::chrono::milliseconds retry)
{
  return retry == std::chrono::milliseconds::zero() ? kFirstStopRetry :
         std::min(retry * 2, kLastStopRetry);
}

void ReportGoalStopGivenUp()
{
  ReportError(kErrorGoalNotStopped,
    "the end of a goal being stopped did not come in time: the robot stays held and the goal "
    "cancelled until it has ended");
}

void ReportGoalNotStopped(const std::string & who)
{
  ReportError(kErrorGoalNotStopped,
    "%s could not stop its goal: the robot is held and the goal cancelled again", who.c_str());
}

std::shared_ptr<UnownedGoalStop> UnownedGoalStop::Start(
  std::shared_ptr<const common_util::SteadyClock> clock,
  std::chrono::steady_clock::duration limit, Standing standing, SendCancel send,
  std::function<bool()> gone)
{
  auto stop = std::make_shared<UnownedGoalStop>(std::move(clock), limit, standing,
      std::move(send), std::move(gone));
  stop->hold_.Set(0.0);
  RCLCPP_WARN(TaskCenterLogger(),
    "a goal nobody owns may still drive the robot: the robot is held until it has ended");
  EndKeepersAtExit();
  {
    GoalsInFlight & goals = Goals();
    std::lock_guard<std::mutex> lock(goals.unowned_mutex);
    goals.unowned.erase(std::remove_if(goals.unowned.begin(), goals.unowned.end(),
      [](const std::weak_ptr<UnownedGoalStop> & listed) {return listed.expired();}),
      goals.unowned.end());
    goals.unowned.push_back(stop);
  }
  UnownedStopThreads().Start([stop] {
      common_util::NameThisThread("goal_stop");
      stop->Run();
    });
  return stop;
}

UnownedGoalStop::UnownedGoalStop(
  std::shared_ptr<const common_util::SteadyClock> clock,
  std::chrono::steady_clock::duration limit, Standing standing, SendCancel send,
  std::function<bool()> gone)
: clock_(std::move(clock)), limit_(limit), send_(std::move(send)), gone_(std::move(gone)),
  standing_(standing)
{
}

void UnownedGoalStop::Ended()
{
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  wake_.notify_all();
}

size_t UnownedGoalStop::EndAll(std::chrono::milliseconds bound)
{
  const std::vector<std::shared_ptr<UnownedGoalStop>> stops = ListedStops();
  for (const auto & stop : stops) {
    std::lock_guard<std::mutex> lock(stop->mutex_);
    stop->quit_ = true;
    stop->wake_.notify_all();
  }
  const size_t left = UnownedStopThreads().JoinAllWithin(bound);
  // A keeper still running at the bound lets go here: none may touch the robot state later.
  for (const auto & stop : stops) {
    stop->hold_.Release();
  }
  return left;
}

void UnownedGoalStop::CancelWithoutWaiting()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) {
      return;
    }
  }
  if (!gone_()) {
    CancelOnce();
  }
}

bool UnownedGoalStop::CancelOnce()
{
  // A cancel's answer may come after the stop has gone.
  const std::weak_ptr<UnownedGoalStop> weak = weak_from_this();
  return send_([weak](common_util::CancelAnswer answer) {
             if (const auto stop = weak.lock()) {
               stop->CancelAnswered(answer);
             }
           });
}

void UnownedGoalStop::CancelAnswered(common_util::CancelAnswer answer)
{
  bool report = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_awaited_ = false;
    // A server that does not know the goal is not driving it: the stop is over.
    ended_ = ended_ || answer == common_util::CancelAnswer::kGoalUnknown;
    standing_.cancel_taken = standing_.cancel_taken ||
      answer != common_util::CancelAnswer::kRefused;
    report = !standing_.cancel_taken && FirstFailureUnlock();
    woken_ = true;
    wake_.notify_all();
  }
  if (report) {
    ReportGoalNotStopped(kKeeperName);
  }
}

bool UnownedGoalStop::FirstFailureUnlock()
{
  const bool first = !refusal_reported_;
  refusal_reported_ = true;
  return first;
}

UnownedGoalStop::TimePoint UnownedGoalStop::NextWakeUnlock() const
{
  // Past the bound the stop still looks, on the longest back-off, whether its client went.
  const TimePoint bound = overdue_reported_ ? clock_->Now() + kLastStopRetry :
    standing_.since + limit_;
  return standing_.cancel_taken ? bound : std::min(bound, standing_.next_cancel_at);
}

void UnownedGoalStop::Run()
{
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ended_ && !quit_ && !gone_()) {
    const TimePoint now = clock_->Now();
    if (!overdue_reported_ && now - standing_.since > limit_) {
      // Never let go while the goal may run: only reported, the cancels go on.
      overdue_reported_ = true;
      ReportGoalStopGivenUp();
    }
    if (!standing_.cancel_taken && now >= standing_.next_cancel_at) {
      // A cancel still unanswered when the next is due has failed as a refused one has.
      const bool report = answer_awaited_ && FirstFailureUnlock();
      answer_awaited_ = true;
      // The back-off runs from the send: an answer that comes late does not push it on.
      standing_.retry = NextStopRetry(standing_.retry);
      standing_.next_cancel_at = now + standing_.retry;
      lock.unlock();
      if (report) {
        ReportGoalNotStopped(kKeeperName);
      }
      const bool sent = CancelOnce();
      lock.lock();
      if (!sent) {
        break;
      }
      continue;
    }
    woken_ = false;
    // Nothing tells a keeper that its client went: it looks again every kKeeperLook.
    const TimePoint wake_at = std::min(NextWakeUnlock(), now + kKeeperLook);
    clock_->WaitUntil(lock, wake_, wake_at, [this] {return ended_ || woken_ || quit_ || gone_();});
  }
  lock.unlock();
  hold_.Release();
}

void EndOnUnknownResult(TaskInterface & task, int code)
{
  ReportError(kErrorGoalUnknownResult, "%s goal ended with unknown result code %d",
    task.task_id_.c_str(), code);
  if (task.IsAlive()) {
    task.errornum_ = 10004;
    task.errormsg_ = "Goal ended with an unknown result.";
    task.SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

void EndOnCancelNotAsked(TaskInterface & task)
{
  ReportError(kErrorGoalCancelNotAsked, "%s goal was cancelled, not by the task",
    task.task_id_.c_str());
  if (task.IsAlive()) {
    task.errornum_ = 10004;
    task.errormsg_ = "Goal cancelled by someone else.";
    task.SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

void EndOnProcessEnd(TaskInterface & task)
{
  RCLCPP_INFO(TaskCenterLogger(), "%s goal cancelled on acceptance, the process ends",
    task.task_id_.c_str());
  if (task.IsAlive()) {
    task.SetTaskStatus(TaskStatus::TASK_CANCEL);
  }
}

void GoalInFlight::Enter()
{
  GoalsInFlight & goals = Goals();
  std::lock_guard<std::mutex> lock(goals.mutex);
  goals.links.insert(this);
  listed_ = true;
}

GoalInFlight::~GoalInFlight()
{
  Leave();
}

void GoalInFlight::Leave()
{
  GoalsInFlight & goals = Goals();
  std::lock_guard<std::mutex> lock(goals.mutex);
  if (listed_) {
    goals.links.erase(this);
    listed_ = false;
  }
}

size_t CancelGoalsInFlight()
{
  GoalsInFlight & goals = Goals();
  size_t links = 0;
  {
    std::lock_guard<std::mutex> lock(goals.mutex);
    for (GoalInFlight * link : goals.links) {
      link->CancelWithoutWaiting();
    }
    links = goals.links.size();
  }
  // Taken out of the list first: a cancel sent never waits for a stop being listed.
  for (const auto & stop : ListedStops()) {
    stop->CancelWithoutWaiting();
  }
  return links;
}

void StopAllMotion(const char * why)
{
  RCLCPP_WARN(TaskCenterLogger(), "%s: robot held, goals in flight cancelled", why);
  static const char exit_owner = 0;
  const std::shared_ptr<RobotState> robot = GetRobotState();
  // Marked first: a goal accepted from now on is cancelled as soon as it is accepted.
  robot->MarkProcessEnding();
  robot->HoldRobotSpeed(&exit_owner, 0.0);
  CancelGoalsInFlight();
}

bool ProcessEnding()
{
  return GetRobotState()->ProcessEnding();
}

void GoalRelease::HoldRobot(const std::string & who)
{
  hold_.Set(0.0);
  // A failed stop is reported where its cancel failed: here the goal may only be winding down.
  RCLCPP_INFO(TaskCenterLogger(), "%s holds the robot until its goal has stopped", who.c_str());
}

void GoalRelease::Ask(TaskStatus status)
{
  if (!then_) {
    return;
  }
  const bool end = !IsAliveStatus(status);
  const bool asked_end = !IsAliveStatus(*then_);
  if (status == TaskStatus::TASK_CANCELING || (end && !asked_end) ||
    (status == TaskStatus::TASK_ROBED && !asked_end))
  {
    then_ = status;
  }
}

TaskStatus GoalRelease::End()
{
  const TaskStatus then = Then();
  then_.reset();
  hold_.Release();
  return then;
}

}  // namespace task_center
