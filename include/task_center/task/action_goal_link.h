#ifndef TASK_CENTER_TASK_ACTION_GOAL_LINK_H
#define TASK_CENTER_TASK_ACTION_GOAL_LINK_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rclcpp_action/rclcpp_action.hpp>

#include "task_center/robot_state.h"
#include "task_center/task/task_interface.h"

namespace task_center
{

// A goal ended with a result code that is none of succeeded, cancelled and aborted.
constexpr int kErrorGoalUnknownResult = 100500241;
// A cancel of a goal was refused: the task keeps the robot stopped and cancels again.
constexpr int kErrorGoalNotStopped = 100500242;

// Back-off between two cancels of a goal whose server refused one: doubles from the first up to
// the last, and stays there until the goal has ended.
constexpr std::chrono::milliseconds kFirstStopRetry{500};
constexpr std::chrono::milliseconds kLastStopRetry{8000};

// Whether a goal's result code is an outcome: succeeded, cancelled or aborted. Any other (0 is
// what a server answers for a goal it does not know) ends the goal without one.
inline bool IsGoalOutcome(rclcpp_action::ResultCode code)
{
  return code == rclcpp_action::ResultCode::SUCCEEDED ||
         code == rclcpp_action::ResultCode::CANCELED ||
         code == rclcpp_action::ResultCode::ABORTED;
}

// A goal that ended without an outcome ends its task: error 10004, reported with its own code.
void EndOnUnknownResult(TaskInterface & task, int code);

// Every goal link of the process, so that a goal in flight can be cancelled when the process is
// told to end (CancelGoalsInFlight).
class GoalInFlight
{
public:
  GoalInFlight() = default;
  virtual ~GoalInFlight();
  GoalInFlight(const GoalInFlight &) = delete;
  GoalInFlight & operator=(const GoalInFlight &) = delete;

  // Sends a cancel of the goal held, if any, without waiting for the answer.
  virtual void CancelWithoutWaiting() = 0;

protected:
  // Joins the process's list; the derived constructor calls it once its members are there, so
  // that a cancel on the way out never meets a link half built.
  void Enter();
  // Leaves the process's list; the derived destructor calls it before its members go.
  void Leave();

private:
  bool listed_ = false;
};

// Sends a cancel of every goal in flight in the process; waits for no answer. Returns how many
// links it went through.
size_t CancelGoalsInFlight();

// On the way out of the process: the robot is held at speed 0 and every goal in flight is
// cancelled, without waiting for any answer.
void StopAllMotion();

// What a task that sends goals keeps while it lets go of them: a task that ends, is cancelled or
// is preempted stops what it started first, and takes its new status only once nothing of it
// runs any more. While a stop is under way the task holds the robot at speed 0 in its own name
// and keeps the status it is to take; the task's own step tries the stop again.
class GoalRelease
{
public:
  bool Pending() const {return then_.has_value();}
  // The status to take once the stop is over.
  TaskStatus Then() const {return then_.value_or(TaskStatus::TASK_CANCELING);}
  // What the stop under way (or the last) began for, whatever was asked since: a preemption's
  // keeps the goal's result for the task.
  TaskStatus BeganFor() const {return began_for_;}

  // The task `who` lets go for `then`: `stop` tries once to stop what it started (true once
  // nothing runs); `set` writes the task's own status: `then` now, or TASK_CANCELING while the
  // stop goes on. True when the task took `then` at once.
  template <typename Stop, typename Set>
  bool LetGo(TaskStatus then, const std::string & who, Stop && stop, Set && set)
  {
    if (Pending()) {
      Ask(then);
      return false;
    }
    Begin(then);  // before the try, which asks what the stop is for
    if (stop()) {
      set(End());
      return true;
    }
    HoldRobot(who);
    set(TaskStatus::TASK_CANCELING);
    return false;
  }

  // At the start of the task's step: a stop under way is tried again; once it is over the task
  // takes the status it was to take. False while the stop goes on.
  template <typename Stop, typename Set>
  bool KeepStopping(Stop && stop, Set && set)
  {
    if (!Pending()) {
      return true;
    }
    if (!stop()) {
      return false;
    }
    set(End());
    return true;
  }

  // The task's SetTaskStatus, `write` being its base's: an end, or any status while a stop is
  // under way, lets go first (LetGo); any other, and the status a stop has decided on
  // (TakeStatus), is written at once. Whatever overrides the task's SetTaskStatus sees the
  // status once, as asked.
  template <typename Stop, typename Write>
  void SetStatus(TaskStatus status, const std::string & who, Stop && stop, Write && write)
  {
    if (taking_ || (!Pending() && IsAliveStatus(status))) {
      write(status);
      return;
    }
    LetGo(status, who, stop, write);
  }
  // Writes the status a stop decided on through `set`, the task's own SetTaskStatus, so that
  // whatever overrides it sees the change.
  template <typename Set>
  void TakeStatus(TaskStatus status, Set && set)
  {
    taking_ = true;
    set(status);
    taking_ = false;
  }

  // A stop for `then` begins; nothing is held yet.
  void Begin(TaskStatus then)
  {
    then_ = then;
    began_for_ = then;
  }
  // The first try did not stop everything: the robot is held at 0 until End, and it is reported
  // with `who`, the task's id.
  void HoldRobot(const std::string & who);
  // A status asked for while the stop is under way: an end replaces a preemption; the task's
  // own winding down (TASK_CANCELING) takes over whatever was asked before it, as its own step
  // decides the end once the goal has stopped; any other status waits for nothing and is
  // dropped.
  void Ask(TaskStatus status);
  // The stop is over: the robot is let go; returns the status to take.
  TaskStatus End();

private:
  std::optional<TaskStatus> then_;
  TaskStatus began_for_ = TaskStatus::TASK_IDLE;
  RobotSpeedHold hold_;
  bool taking_ = false;
};

// What an action goal's callbacks hold instead of the task that sent the goal. The task cuts
// the link (task = nullptr under callback_mutex) when it goes, so a late answer never touches a
// destroyed task.
//
// The link also keeps the rules every planner- and arm-driven task follows: only the result of
// the goal last sent and accepted counts (a late result of a cancelled or replaced goal is
// stale), a refused goal is remembered (no result will ever follow it), the wait for a result
// is bounded by the task, and answers are kept for the scheduler thread to apply at the start
// of the task's step: the task's status has that one writer. A result ends the goal whatever
// its code: one without an outcome is kept apart (Answers::unknown) and ends the task
// (EndOnUnknownResult). Whether the goal may still drive the robot (StillRunning) and when a
// refused cancel may be sent again (CancelDue) are the link's to say, so that the task lets go
// of the goal only once it has ended (GoalRelease).
template <typename ActionT, typename TaskT>
struct ActionGoalLink : GoalInFlight
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using TimePoint = std::chrono::steady_clock::time_point;

  using Feedback = typename ActionT::Feedback;

  // What came since the last Take: the goal's refusal, its latest feedback, its result (with an
  // outcome, or in `unknown` without one), and late results of goals sent before it (cancelled or
  // replaced), which never count as its own.
  struct Answers
  {
    bool rejected = false;
    std::shared_ptr<const Feedback> feedback;
    std::vector<WrappedResult> results;
    std::vector<WrappedResult> unknown;
    std::vector<WrappedResult> stale;
  };

  ActionGoalLink() {Enter();}
  ~ActionGoalLink() override {Leave();}

  // Held while a callback is inside the task; the task's destructor takes it to cut the link.
  std::mutex callback_mutex;
  TaskT * task = nullptr;

  // The handle of the goal in flight, empty when none; callable from any thread.
  typename GoalHandle::SharedPtr Handle() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return handle_;
  }

  void SetHandle(typename GoalHandle::SharedPtr handle)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    handle_ = std::move(handle);
  }

  // The client the goals are sent with, for a cancel on the way out of the process.
  void SetClient(const std::shared_ptr<rclcpp_action::Client<ActionT>> & client)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    client_ = client;
  }

  void CancelWithoutWaiting() override
  {
    typename GoalHandle::SharedPtr handle;
    std::shared_ptr<rclcpp_action::Client<ActionT>> client;
    {
      std::lock_guard<std::mutex> lock(handle_mutex_);
      handle = handle_;
      client = client_.lock();
    }
    if (handle && client) {
      try {
        client->async_cancel_goal(handle);
      } catch (const std::exception &) {
        // The client no longer knows the goal: it has ended.
      }
    }
  }

  // Cuts the callbacks off the task and waits for one that is running.
  void Detach()
  {
    std::lock_guard<std::mutex> lock(callback_mutex);
    task = nullptr;
  }

  // Before each send, `now` on the task's clock: answers to earlier goals no longer count; a
  // result kept and not yet taken stays as a stale one.
  void ExpectNewGoal(TimePoint now)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    current_id_.reset();
    answered_ = false;
    awaiting_result_ = true;
    end_taken_ = false;
    cancel_taken_ = false;
    cancel_retry_ = std::chrono::milliseconds::zero();
    sent_at_ = now;
    kept_.rejected = false;
    kept_.feedback.reset();
    kept_.stale.insert(kept_.stale.end(), kept_.results.begin(), kept_.results.end());
    kept_.results.clear();
  }

  // The server answered the goal: its id is the one whose result counts; none when refused.
  void Answered(const typename GoalHandle::SharedPtr & handle)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    answered_ = true;
    answer_handled_.notify_all();
    if (handle) {
      current_id_ = handle->get_goal_id();
      return;
    }
    awaiting_result_ = false;
    kept_.rejected = true;
  }

  // The send's future is ready before the answer's callback has run: waits until that callback
  // has returned, so a cancel right after the send finds the handle. False after `timeout`.
  bool WaitAnswerHandled(std::chrono::milliseconds timeout)
  {
    {
      std::unique_lock<std::mutex> lock(handle_mutex_);
      if (!answer_handled_.wait_for(lock, timeout, [this] {return answered_;})) {
        return false;
      }
    }
    // Answered runs under the callback lock: once it is free, the callback has returned.
    std::lock_guard<std::mutex> lock(callback_mutex);
    return true;
  }

  // The result belongs to the goal last answered; taking it ends the wait for a result.
  bool TakeOwnResult(const WrappedResult & result)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    if (!current_id_ || *current_id_ != result.goal_id) {
      return false;
    }
    awaiting_result_ = false;
    return true;
  }

  // Keeps an answer for the scheduler thread (queued links).
  void Keep(const WrappedResult & result)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    kept_.results.push_back(result);
  }

  // Keeps the latest feedback of the goal last answered; feedback of earlier goals is dropped.
  void KeepFeedback(const rclcpp_action::GoalUUID & goal_id, std::shared_ptr<const Feedback> feedback)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    if (current_id_ && *current_id_ == goal_id) {
      kept_.feedback = std::move(feedback);
    }
  }

  // Keeps the late result of an earlier goal for the scheduler thread (queued links).
  void KeepStale(const WrappedResult & result)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    kept_.stale.push_back(result);
  }

  // A refusal or a result of the goal is kept and not yet taken.
  bool HasAnswers() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return kept_.rejected || !kept_.results.empty();
  }

  // What came since the last call; on the scheduler thread. A refusal or result taken is the
  // goal's end, which stays noted (EndTaken) until the task has taken it in or sends again.
  Answers Take()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    Answers taken = std::move(kept_);
    kept_ = Answers();
    if (taken.rejected || !taken.results.empty()) {
      end_taken_ = true;
    }
    const auto no_outcome = std::stable_partition(taken.results.begin(), taken.results.end(),
        [](const WrappedResult & result) {return IsGoalOutcome(result.code);});
    taken.unknown.assign(no_outcome, taken.results.end());
    taken.results.erase(no_outcome, taken.results.end());
    return taken;
  }

  // The end of the goal last sent has been taken and the task has not taken it in yet.
  bool EndTaken() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return end_taken_;
  }

  // The task has taken in the goal's end.
  void EndTakenIn()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    end_taken_ = false;
  }

  // A goal was sent more than `limit` before `now` and neither its refusal nor its result came.
  bool ResultOverdue(TimePoint now, std::chrono::steady_clock::duration limit) const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return awaiting_result_ && now - sent_at_ > limit;
  }

  // The goal last sent is still awaited: neither its refusal nor its result has come, and the
  // task did not stop waiting for it.
  bool AwaitingResult() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return awaiting_result_;
  }

  // The task's step has something to do: an answer to apply, or a result overdue by `limit`
  // (none: the wait is not bounded). A task running on its own is stepped again once this holds.
  bool StepDue(TimePoint now, std::optional<std::chrono::steady_clock::duration> limit) const
  {
    return HasAnswers() || (limit && ResultOverdue(now, *limit));
  }

  // The task stopped waiting for the goal (it cancelled it and dropped its result).
  void StopWaiting()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    awaiting_result_ = false;
  }

  // ---- letting go ----
  // The goal last sent may still drive the robot: its server accepted it, its result has not
  // come and no cancel of it was taken.
  bool StillRunning() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return handle_ && awaiting_result_ && !cancel_taken_;
  }

  // The server took a cancel of the goal: it stops (its result, when kept, still comes).
  void CancelTaken()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    cancel_taken_ = true;
  }

  // A cancel was refused or went unanswered at `now`: the next one is due after the back-off.
  void CancelRefused(TimePoint now)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    cancel_retry_ = cancel_retry_ == std::chrono::milliseconds::zero() ? kFirstStopRetry :
      std::min(cancel_retry_ * 2, kLastStopRetry);
    next_cancel_at_ = now + cancel_retry_;
  }

  // No cancel was refused since the goal was sent, or the back-off after the last has passed.
  bool CancelDue(TimePoint now) const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return cancel_retry_ == std::chrono::milliseconds::zero() || now >= next_cancel_at_;
  }

private:
  mutable std::mutex handle_mutex_;
  typename GoalHandle::SharedPtr handle_;
  std::optional<rclcpp_action::GoalUUID> current_id_;
  // The answer to the goal last sent has come; guarded by handle_mutex_.
  bool answered_ = false;
  std::condition_variable answer_handled_;
  bool awaiting_result_ = false;
  // Set by Take for a refusal or result; cleared by EndTakenIn and by the next send.
  bool end_taken_ = false;
  TimePoint sent_at_{};
  Answers kept_;
  std::weak_ptr<rclcpp_action::Client<ActionT>> client_;
  // A cancel of the goal last sent was taken; guarded by handle_mutex_.
  bool cancel_taken_ = false;
  // Back-off of the next cancel after a refused one; zero when none was refused.
  std::chrono::milliseconds cancel_retry_{0};
  TimePoint next_cancel_at_{};
};

namespace detail
{

// A goal answered after its task went is cancelled: nobody would ever stop it otherwise.
template <typename ActionT>
void CancelOrphanGoal(
  const std::weak_ptr<rclcpp_action::Client<ActionT>> & weak_client,
  const typename rclcpp_action::ClientGoalHandle<ActionT>::SharedPtr & handle)
{
  const auto client = weak_client.lock();
  if (handle && client) {
    try {
      client->async_cancel_goal(handle);
    } catch (const std::exception &) {
    }
  }
}

}  // namespace detail

// The result callback of a queued goal: the result of the goal last answered is kept for the
// scheduler thread (and its handle dropped once kept); a stale one is kept apart and, when
// given, `on_stale` notes its arrival (it must not touch the task). Also what a refused cancel
// gives back to the goal.
template <typename ActionT, typename LinkT>
typename rclcpp_action::ClientGoalHandle<ActionT>::ResultCallback QueuedResultCallback(
  const std::shared_ptr<LinkT> & link,
  std::function<void(
    const typename rclcpp_action::ClientGoalHandle<ActionT>::WrappedResult &)> on_stale = {})
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  return [link, on_stale](const typename GoalHandle::WrappedResult & result) {
           std::lock_guard<std::mutex> lock(link->callback_mutex);
           if (link->task == nullptr) {
             return;
           }
           if (link->TakeOwnResult(result)) {
             // Kept first: whoever sees the handle gone finds the result waiting.
             link->Keep(result);
             link->SetHandle(nullptr);
             return;
           }
           link->KeepStale(result);
           if (on_stale) {
             on_stale(result);
           }
         };
}

// Send-goal options that only keep the answers in the link: the task applies them on the
// scheduler thread (link->Take()), under the task-center mutex, so its state is never written
// by an executor thread. The handle of the accepted goal is stored in the link; a goal answered
// after its task went is cancelled.
template <typename ActionT, typename LinkT>
typename rclcpp_action::Client<ActionT>::SendGoalOptions QueuedGoalOptions(
  const std::shared_ptr<LinkT> & link,
  const std::shared_ptr<rclcpp_action::Client<ActionT>> & client,
  std::function<void(
    const typename rclcpp_action::ClientGoalHandle<ActionT>::WrappedResult &)> on_stale = {})
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  const std::weak_ptr<rclcpp_action::Client<ActionT>> weak_client = client;
  typename rclcpp_action::Client<ActionT>::SendGoalOptions options;
  link->SetClient(client);
  options.goal_response_callback = [link, weak_client](typename GoalHandle::SharedPtr handle) {
      std::lock_guard<std::mutex> lock(link->callback_mutex);
      link->Answered(handle);
      if (link->task == nullptr) {
        detail::CancelOrphanGoal<ActionT>(weak_client, handle);
        return;
      }
      link->SetHandle(std::move(handle));
    };
  options.feedback_callback = [link](typename GoalHandle::SharedPtr handle,
      const std::shared_ptr<const typename ActionT::Feedback> feedback) {
      if (handle) {
        link->KeepFeedback(handle->get_goal_id(), feedback);
      }
    };
  options.result_callback = QueuedResultCallback<ActionT>(link, std::move(on_stale));
  return options;
}

}  // namespace task_center

#endif  // TASK_CENTER_TASK_ACTION_GOAL_LINK_H
