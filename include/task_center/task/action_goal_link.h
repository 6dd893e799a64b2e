#ifndef TASK_CENTER_TASK_ACTION_GOAL_LINK_H
#define TASK_CENTER_TASK_ACTION_GOAL_LINK_H

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <rclcpp_action/rclcpp_action.hpp>

namespace task_center
{

// What an action goal's callbacks hold instead of the task that sent the goal. The task cuts
// the link (task = nullptr under callback_mutex) when it goes, so a late answer never touches a
// destroyed task.
//
// The link also keeps the rule every planner- and arm-driven task follows: only the result of
// the goal last sent and accepted counts (a late result of a cancelled or replaced goal is
// stale), a refused goal is remembered (no result will ever follow it), the wait for a result
// is bounded by the task, and answers are kept for the scheduler thread to apply at the start
// of the task's step: the task's status has that one writer.
template <typename ActionT, typename TaskT>
struct ActionGoalLink
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using TimePoint = std::chrono::steady_clock::time_point;

  using Feedback = typename ActionT::Feedback;

  // What came since the last Take: the goal's refusal, its latest feedback, its result, and late
  // results of goals sent before it (cancelled or replaced), which never count as its own.
  struct Answers
  {
    bool rejected = false;
    std::shared_ptr<const Feedback> feedback;
    std::vector<WrappedResult> results;
    std::vector<WrappedResult> stale;
  };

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
