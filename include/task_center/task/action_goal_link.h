#ifndef TASK_CENTER_TASK_ACTION_GOAL_LINK_H
#define TASK_CENTER_TASK_ACTION_GOAL_LINK_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <rclcpp_action/rclcpp_action.hpp>

#include "common_util/async_action.h"
#include "common_util/steady_clock.h"
#include "task_center/error_report.h"
#include "task_center/task/goal_keeper.h"
#include "task_center/task/goal_registry.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

// A goal ended with a result code that is none of succeeded, cancelled and aborted.
constexpr int kErrorGoalUnknownResult = 100500241;
// A goal ended cancelled although its task never asked for the cancel (someone else did).
constexpr int kErrorGoalCancelNotAsked = 100500248;

// Whether a goal's result code is an outcome: succeeded, cancelled or aborted. Any other (0 is
// what a server answers for a goal it does not know) ends the goal without one.
inline bool IsGoalOutcome(rclcpp_action::ResultCode code)
{
  return code == rclcpp_action::ResultCode::SUCCEEDED ||
         code == rclcpp_action::ResultCode::CANCELED ||
         code == rclcpp_action::ResultCode::ABORTED;
}

// What an action goal's callbacks hold instead of the task that sent the goal. The task cuts
// the link (task = nullptr under callback_mutex) when it goes, so a late answer never touches a
// destroyed task.
//
// The link also keeps the rules every planner- and arm-driven task follows: only the result of
// the goal last sent and accepted counts (a late result of a cancelled or replaced goal is
// stale), a refused goal is remembered (no result will ever follow it), the wait for a result
// is bounded by the task, and answers are kept for the scheduler thread to apply at the start
// of the task's step: the task's status has that one writer. A result ends the goal whatever
// its code: one without an outcome, and a cancel the task never asked for, are kept apart
// (Answers::unknown, Answers::canceled_not_asked) and end the task. Whether the goal may still
// drive the robot (StillRunning) and when a cancel may be sent again (CancelDue: after a refused
// one, and after a taken one whose end has not come, on the back-off) are the link's to say, so
// that the task lets go of the goal only once it has ended (GoalRelease). A goal accepted after
// its task gave up the send or went, and a goal still running when its task goes, is handed to
// the process's keeper (GoalKeeper): the robot held, the goal cancelled on the back-off until it
// has ended.
template <typename ActionT, typename TaskT>
struct ActionGoalLink : GoalInFlight, std::enable_shared_from_this<ActionGoalLink<ActionT, TaskT>>
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using TimePoint = std::chrono::steady_clock::time_point;

  using Feedback = typename ActionT::Feedback;

  // What came since the last Take: the goal's refusal, its latest feedback, its result (with an
  // outcome; in `unknown` without one; in `canceled_not_asked` when cancelled by someone else),
  // and late results of goals sent before it (cancelled or replaced), which never count as its
  // own.
  struct Answers
  {
    bool rejected = false;
    // The goal was accepted once the process had begun to end and is stopped by the link: no
    // result of it counts for the task.
    bool ended_for_process_end = false;
    std::shared_ptr<const Feedback> feedback;
    std::vector<WrappedResult> results;
    std::vector<WrappedResult> unknown;
    std::vector<WrappedResult> canceled_not_asked;
    std::vector<WrappedResult> stale;
  };

  ActionGoalLink() {Enter();}
  ~ActionGoalLink() override {Leave();}

  // The longest a goal being stopped is waited for (and the robot held) before it is given up.
  void BoundStop(std::chrono::steady_clock::duration limit)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    stop_limit_ = limit;
  }

  // The keeper goals let go are handed to; the process's (g_goal_keeper) when none is given.
  void UseKeeper(std::shared_ptr<GoalKeeper> keeper)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    keeper_ = std::move(keeper);
  }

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

  // The client the last goal was sent with, if it is still there.
  std::shared_ptr<rclcpp_action::Client<ActionT>> ClientInUse() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return client_.lock();
  }

  void CancelWithoutWaiting() override
  {
    // Read before the lock: reading a clock may deliver answers, which take it.
    const TimePoint now = Clock()->Now();
    typename GoalHandle::SharedPtr handle;
    typename GoalHandle::SharedPtr replaced;
    std::shared_ptr<rclcpp_action::Client<ActionT>> client;
    uint64_t ask = 0;
    {
      std::lock_guard<std::mutex> lock(handle_mutex_);
      ask = ++cancel_asks_;
      handle = running_ ? running_ : handle_;
      replaced = replaced_;
      client = client_.lock();
      // A goal sent and not answered yet is cancelled as soon as it is accepted.
      given_up_ = given_up_ || !answered_;
      if (running_ && client) {
        // The process's cancel is the task's own: the goal's cancelled end is no one else's,
        // and ends the task as a goal cancelled on acceptance does. It is an ask of the task's
        // stop like any: the next one goes on the back-off from it, without waiting.
        AskedUnlock(now);
        cancel_answer_awaited_ = true;
        cancelled_for_process_end_ = true;
      }
    }
    for (const auto & goal : {handle, replaced}) {
      if (goal && client) {
        // Not sent (the client no longer knows the goal): it has ended.
        SendCancel(client, goal, AnswerTo(goal->get_goal_id(), kProcessEndName, ask));
      }
    }
  }

  // Cuts the callbacks off the task and waits for one that is running.
  void Detach()
  {
    std::lock_guard<std::mutex> lock(callback_mutex);
    task = nullptr;
  }

  // Before each send, on the task's clock: answers to earlier goals no longer count; a result
  // kept and not yet taken stays as a stale one. A goal being stopped that still runs is left
  // to the keeper (GoalKeeper); one still driving stays the task's until the new goal
  // is accepted, and is stopped the same way when the send fails.
  void ExpectNewGoal(const std::shared_ptr<const common_util::SteadyClock> & clock)
  {
    const TimePoint now = clock->Now();
    std::lock_guard<std::mutex> lock(handle_mutex_);
    StopReplacedUnlock(now);
    if (running_ && stopping_) {
      StopUnownedUnlock(running_, now);
    } else {
      replaced_ = running_;
    }
    running_.reset();
    stopping_ = false;
    given_up_ = false;
    ++sends_;
    clock_ = clock;
    current_id_.reset();
    answered_ = false;
    awaiting_result_ = true;
    end_taken_ = false;
    cancel_taken_ = false;
    cancel_answer_awaited_ = false;
    failure_reported_ = false;
    cancelled_for_process_end_ = false;
    cancel_retry_ = std::chrono::milliseconds::zero();
    sent_at_ = result_wait_.At(now);
    kept_.rejected = false;
    kept_.ended_for_process_end = false;
    kept_.feedback.reset();
    kept_.stale.insert(kept_.stale.end(), kept_.results.begin(), kept_.results.end());
    kept_.results.clear();
  }

  // The send the next goal's answer belongs to (its options are made right after ExpectNewGoal).
  uint64_t CurrentSend() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return sends_;
  }

  // The server answered send number `send`: the goal it accepted is the task's when the send is
  // the last, its task still waits for it and is there (`task_there`); its id is then the one
  // whose result counts. A goal accepted for nobody is handed to the keeper (GoalKeeper).
  // False when the goal is not the task's.
  bool Answered(const typename GoalHandle::SharedPtr & handle, uint64_t send, bool task_there)
  {
    // Read before the lock: reading a clock may deliver answers, which take it.
    const TimePoint now = Clock()->Now();
    std::lock_guard<std::mutex> lock(handle_mutex_);
    if (send != sends_) {
      if (handle) {
        StopUnownedUnlock(handle, now);  // accepted after a later send began
      }
      return false;
    }
    answered_ = true;
    answer_handled_.notify_all();
    // A goal accepted once the process has begun to end would outlive it: it is nobody's.
    if (handle && task_there && !given_up_ && !ProcessEnding()) {
      current_id_ = handle->get_goal_id();
      running_ = handle;
      replaced_.reset();  // the server drives the new goal in its place
      return true;
    }
    StopReplacedUnlock(now);
    awaiting_result_ = false;
    if (!handle) {
      kept_.rejected = !given_up_;
      return false;
    }
    // Cancelled on acceptance because the process ends: its task is told, and ends cancelled
    // (EndOnResultsNotOwned) while the link stops the goal, instead of waiting for a result.
    kept_.ended_for_process_end = task_there && !given_up_;
    StopUnownedUnlock(handle, now);
    return false;
  }

  // The task gave up waiting for the answer to its send: a goal accepted later is nobody's and
  // is stopped as soon as it is accepted.
  void GiveUpSend()
  {
    // Read before the lock: reading a clock may deliver answers, which take it.
    const TimePoint now = Clock()->Now();
    std::lock_guard<std::mutex> lock(handle_mutex_);
    if (!answered_) {
      given_up_ = true;
      awaiting_result_ = false;
      StopReplacedUnlock(now);
    }
  }

  // The result of goal `goal_id` came: the goal has ended, whoever was stopping it.
  void NoteEnded(const rclcpp_action::GoalUUID & goal_id)
  {
    std::shared_ptr<GoalKeeper::Goal> unowned;
    std::shared_ptr<GoalKeeper> keeper;
    {
      std::lock_guard<std::mutex> lock(handle_mutex_);
      if (running_ && running_->get_goal_id() == goal_id) {
        running_.reset();
      }
      if (replaced_ && replaced_->get_goal_id() == goal_id) {
        replaced_.reset();
      }
      const auto found = unowned_.find(goal_id);
      if (found != unowned_.end()) {
        unowned = found->second.goal.lock();
        keeper = found->second.keeper.lock();
        unowned_.erase(found);
      }
    }
    stop_known_.notify_all();
    if (unowned && keeper) {
      keeper->Ended(unowned);
    }
  }

  // The task goes: a goal of its that may still run is stopped by the link from now on.
  void LetGoOfRunningGoal()
  {
    // Read before the lock: reading a clock may deliver answers, which take it.
    const TimePoint now = Clock()->Now();
    std::lock_guard<std::mutex> lock(handle_mutex_);
    StopReplacedUnlock(now);
    if (running_) {
      StopUnownedUnlock(running_, now);
      running_.reset();
    }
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

  // Sends `goal` with `options` (QueuedGoalOptions, made right after ExpectNewGoal) and waits up
  // to timeout_ms for the server's answer, then for its callback to have run, so that a cancel
  // right after the send finds the goal. A send not answered in time is given up (GiveUpSend):
  // a goal accepted later is stopped by the link. True once answered.
  template <typename NodePtr>
  bool SendGoal(
    const NodePtr & node, const std::shared_ptr<rclcpp_action::Client<ActionT>> & client,
    const typename ActionT::Goal & goal,
    const typename rclcpp_action::Client<ActionT>::SendGoalOptions & options, int64_t timeout_ms,
    const common_util::SteadyClock & clock)
  {
    const bool answered = AsyncCallAction(node, client, goal, options, timeout_ms, clock) &&
      WaitAnswerHandled(std::chrono::milliseconds(timeout_ms));
    if (!answered) {
      GiveUpSend();
    }
    return answered;
  }

  // The result of the goal last answered is kept for the scheduler thread (queued links) and
  // its handle dropped, in the one step that ends the wait for it: whoever sees the wait over
  // finds the result kept. False for the result of another goal.
  bool KeepOwnResult(const WrappedResult & result)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    if (!current_id_ || *current_id_ != result.goal_id) {
      return false;
    }
    awaiting_result_ = false;
    kept_.results.push_back(result);
    handle_.reset();
    return true;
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
    return kept_.rejected || kept_.ended_for_process_end || !kept_.results.empty();
  }

  // What came since the last call; on the scheduler thread. A refusal or result taken is the
  // goal's end, which stays noted (EndTaken) until the task has taken it in or sends again.
  Answers Take()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    Answers taken = std::move(kept_);
    kept_ = Answers();
    if (taken.rejected || taken.ended_for_process_end || !taken.results.empty()) {
      end_taken_ = true;
    }
    const auto no_outcome = std::stable_partition(taken.results.begin(), taken.results.end(),
        [](const WrappedResult & result) {return IsGoalOutcome(result.code);});
    taken.unknown.assign(no_outcome, taken.results.end());
    taken.results.erase(no_outcome, taken.results.end());
    const auto not_asked = std::stable_partition(taken.results.begin(), taken.results.end(),
        [this](const WrappedResult & result) {
          return stopping_ || result.code != rclcpp_action::ResultCode::CANCELED;
        });
    taken.canceled_not_asked.assign(not_asked, taken.results.end());
    taken.results.erase(not_asked, taken.results.end());
    if (cancelled_for_process_end_) {
      const auto canceled = std::remove_if(taken.results.begin(), taken.results.end(),
          [](const WrappedResult & result) {
            return result.code == rclcpp_action::ResultCode::CANCELED;
          });
      taken.ended_for_process_end = taken.ended_for_process_end || canceled != taken.results.end();
      taken.results.erase(canceled, taken.results.end());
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

  // A goal was sent more than `limit` of counted time (CountResultWait) before `now` and neither
  // its refusal nor its result came.
  bool ResultOverdue(TimePoint now, std::chrono::steady_clock::duration limit) const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return awaiting_result_ && result_wait_.At(now) - sent_at_ > limit;
  }

  // Whether the wait for a result counts from `now` on: not while the task is paused (its goal
  // held with the robot), so a pause never makes a result overdue. A goal sent meanwhile counts
  // from the resumption.
  void CountResultWait(bool counting, TimePoint now)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    result_wait_.Count(counting, now);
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
  // The goal last sent may still drive the robot at `now`: its server accepted it and its end
  // (a result of any code) has not come, whether or not a cancel of it was taken. A final status
  // ends it only once its result is kept or no longer counts: status and result travel apart,
  // and the result decides how the task ends. A goal being stopped for longer than the stop's
  // bound no longer keeps its task: the link goes on stopping it, the robot held, until its end
  // comes (GoalKeeper).
  bool StillRunning(TimePoint now)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    if (running_ && !awaiting_result_ && common_util::detail::GoalEnded(running_)) {
      running_.reset();
    }
    if (running_ && stopping_ && now - stop_since_ > stop_limit_) {
      StopUnownedUnlock(running_, now);  // whose keeper reports the stop overdue
      if (handle_ == running_) {
        handle_.reset();  // the keeper's now: the task holds it no longer
      }
      running_.reset();
    }
    return running_ != nullptr;
  }

  // Cancels the goal in flight with `client` for `who`, the task. The first ask waits up to
  // timeout_ms on `clock` for the answer: a refusal (or no answer) is reported and the goal runs
  // on, and an answer that comes after the wait is noted when it comes (AnswerTo); a cancel taken stops the goal, which runs until its end comes; a goal the server does not
  // know has ended. With drop_result the goal's result no longer counts (its end is only noted);
  // otherwise, and when the cancel takes no effect, `kept` is its result callback again. Every
  // later ask of the goal (after the task's first or the process's cancel), taken or refused
  // before, goes without waiting, its result callback as the first ask left it, and puts the
  // next off by the back-off (CancelDue); its answer is noted when it comes (AnswerTo), so a
  // silent server never holds the scheduler. A goal that is the keeper's is asked by the keeper
  // alone. False while no cancel of the goal was taken.
  template <typename NodePtr>
  bool CancelGoal(
    const NodePtr & node, const std::shared_ptr<rclcpp_action::Client<ActionT>> & client,
    bool drop_result, int64_t timeout_ms, const common_util::SteadyClock & clock,
    const std::string & who, typename GoalHandle::ResultCallback kept)
  {
    // Read before the lock: reading a clock may deliver answers, which take it.
    const TimePoint now = clock.Now();
    typename GoalHandle::SharedPtr handle;
    bool again = false;
    bool report = false;
    uint64_t ask = 0;
    {
      std::lock_guard<std::mutex> lock(handle_mutex_);
      again = cancel_retry_ != std::chrono::milliseconds::zero();
      handle = handle_ ? handle_ : (again ? running_ : nullptr);
      if (handle && unowned_.count(handle->get_goal_id()) > 0) {
        return true;  // the keeper's: it asks on its own back-off
      }
      if (again) {
        if (!handle || common_util::detail::GoalEnded(handle)) {
          return true;  // nothing runs to be asked: its end has come or is on its way
        }
        // An ask still unanswered once its back-off has passed has failed as a refused one has;
        // one that the next follows at once (the task going) has merely had no time.
        report = cancel_answer_awaited_ && now >= next_cancel_at_ && FirstFailureUnlock();
        cancel_answer_awaited_ = true;
      }
      ask = ++cancel_asks_;
    }
    if (again) {
      if (report) {
        ReportGoalNotStopped(who);
      }
      // Not sent (the client forgot the goal): it has ended, its result on its way.
      if (client) {
        SendCancel(client, handle, AnswerTo(handle->get_goal_id(), who, ask));
      }
      const TimePoint sent_at = clock.Now();  // the back-off runs from the send
      std::lock_guard<std::mutex> lock(handle_mutex_);
      AskedUnlock(sent_at);
      return cancel_taken_;
    }
    // An answer that comes once the wait has given up is noted all the same, however late.
    const common_util::CancelAnswer answer =
      AsyncCancelAction<ActionT>(node, client, handle, drop_result, timeout_ms, clock,
        std::move(kept), EndedCallback(),
        handle ? AnswerTo(handle->get_goal_id(), who, ask) : nullptr);
    const TimePoint answered_at = clock.Now();
    {
      std::lock_guard<std::mutex> lock(handle_mutex_);
      AskedUnlock(answered_at);
    }
    if (handle) {
      CancelAnswered(handle->get_goal_id(), answer, who, ask);
    } else {
      NoteAnswer(answer, who, ask);  // nothing was in flight: taken, unless there is no client
    }
    if (answer == common_util::CancelAnswer::kRefused) {
      return false;
    }
    if (drop_result) {
      StopWaiting();  // its result no longer comes
    }
    return true;
  }

  // Waits up to timeout_ms on `clock` until the stop of the goal last sent is known: a cancel of
  // it taken, its end come, or the last ask answered (an ask sent without waiting, CancelGoal).
  // True once a cancel of it was taken or it no longer runs.
  bool WaitStopKnown(int64_t timeout_ms, const common_util::SteadyClock & clock)
  {
    const auto known = [this] {return !running_ || cancel_taken_ || !cancel_answer_awaited_;};
    common_util::detail::WaitOnClock(clock, timeout_ms,
      [this, &known](std::chrono::milliseconds slice) {
        std::unique_lock<std::mutex> lock(handle_mutex_);
        return stop_known_.wait_for(lock, slice, known) ? std::future_status::ready :
        std::future_status::timeout;
      });
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return !running_ || cancel_taken_;
  }

  // The task asked for a cancel of the goal last sent (taken or refused).
  bool CancelAsked() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return stopping_;
  }

  // No cancel was taken or refused since the goal was sent, or the back-off after the last one
  // has passed (taken or refused, the goal has not ended).
  bool CancelDue(TimePoint now) const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return cancel_retry_ == std::chrono::milliseconds::zero() || now >= next_cancel_at_;
  }

  // The callback that replaces the result callback of a goal whose result the task drops: it
  // notes only that the goal has ended.
  typename GoalHandle::ResultCallback EndedCallback()
  {
    std::weak_ptr<ActionGoalLink> weak = this->weak_from_this();
    return [weak](const WrappedResult & result) {
             if (const auto link = weak.lock()) {
               link->NoteEnded(result.goal_id);
             }
           };
  }

private:
  using Client = rclcpp_action::Client<ActionT>;

  // Who the process's cancel of a goal is reported as when it fails.
  static constexpr const char * kProcessEndName = "the process's end";

  // The clock the goal last sent runs on; the system's before any send.
  std::shared_ptr<const common_util::SteadyClock> Clock() const
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return clock_ ? clock_ : common_util::SystemSteadyClock();
  }

  // Sends one cancel of `handle` with `client` without waiting; `answered` is told the server's
  // answer when it comes. False when the client no longer knows the goal (it has ended).
  static bool SendCancel(
    const std::shared_ptr<Client> & client, const typename GoalHandle::SharedPtr & handle,
    std::function<void(common_util::CancelAnswer)> answered)
  {
    try {
      client->async_cancel_goal(handle,
        [answered = std::move(answered)](typename Client::CancelResponse::SharedPtr response) {
          answered(response ? common_util::detail::ReadCancelAnswer(*response) :
          common_util::CancelAnswer::kRefused);
        });
    } catch (const std::exception &) {
      return false;
    }
    return true;
  }

  // Where the answer to ask number `ask`, a cancel of goal `goal_id` sent without waiting, goes,
  // on whatever thread it comes: to CancelAnswered, while the link is there.
  std::function<void(common_util::CancelAnswer)> AnswerTo(
    const rclcpp_action::GoalUUID & goal_id, std::string who, uint64_t ask)
  {
    const std::weak_ptr<ActionGoalLink> weak = this->weak_from_this();
    return [weak, goal_id, who = std::move(who), ask](common_util::CancelAnswer answer) {
             if (answer == common_util::CancelAnswer::kGoalUnknown) {
               RCLCPP_WARN(TaskCenterLogger(),
               "the server no longer knows a goal being cancelled: it has ended");
             }
             if (const auto link = weak.lock()) {
               link->CancelAnswered(goal_id, answer, who, ask);
             }
           };
  }

  // The one place an answer to a cancel of goal `goal_id` is noted, whoever asked (the task's
  // first ask, its later ones, the process's cancel) and however late it comes; it reads no
  // clock. For the goal last sent: taken, the goal winds down; refused before any was taken, the
  // stop has failed so far (reported once, for `who`); "unknown goal", no result of it comes,
  // its wait and handle are let go and it has ended (a task the process's cancel left waiting
  // takes that end at its next step). A taken or refused cancel of a goal the keeper has
  // meanwhile is the keeper's to know: after a taken one no later ask of it is a failed stop; a
  // refused one is its failed stop, reported by the keeper, which asks on its own back-off.
  // `ask` is the number of the ask answered: only the newest ask's answer ends the wait for one.
  void CancelAnswered(
    const rclcpp_action::GoalUUID & goal_id, common_util::CancelAnswer answer,
    const std::string & who, uint64_t ask)
  {
    bool report = false;
    std::shared_ptr<GoalKeeper::Goal> unowned;
    std::shared_ptr<GoalKeeper> keeper;
    {
      std::lock_guard<std::mutex> lock(handle_mutex_);
      if (current_id_ && *current_id_ == goal_id) {
        report = NoteAnswerUnlock(answer, ask);
        if (answer == common_util::CancelAnswer::kGoalUnknown) {
          // Its result never comes: a task still waiting for it after the process's cancel is
          // told at its next step, as of a goal the process's end stopped.
          kept_.ended_for_process_end = kept_.ended_for_process_end ||
            (awaiting_result_ && cancelled_for_process_end_);
          awaiting_result_ = false;
          if (handle_ && handle_->get_goal_id() == goal_id) {
            handle_.reset();
          }
        }
      }
      const auto found = unowned_.find(goal_id);
      if (answer != common_util::CancelAnswer::kGoalUnknown && found != unowned_.end()) {
        unowned = found->second.goal.lock();
        keeper = found->second.keeper.lock();
      }
    }
    stop_known_.notify_all();
    // A refusal of a goal the keeper has is its keeper's to report, once for the whole stop.
    report = report && !(unowned && keeper);
    if (report) {
      ReportGoalNotStopped(who);
    }
    if (answer == common_util::CancelAnswer::kGoalUnknown) {
      NoteEnded(goal_id);
    }
    if (unowned && keeper) {
      keeper->Answered(unowned, answer);
    }
  }

  // An answer to a cancel of the goal last sent, with no goal to name (none was in flight).
  void NoteAnswer(common_util::CancelAnswer answer, const std::string & who, uint64_t ask)
  {
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(handle_mutex_);
      report = NoteAnswerUnlock(answer, ask);
    }
    if (report) {
      ReportGoalNotStopped(who);
    }
  }

  // Notes `answer` to ask number `ask` for the goal last sent; true when it is the stop's first
  // failure. A late answer to an earlier ask counts for what it says (taken stays taken), but
  // the newest ask is still awaited.
  bool NoteAnswerUnlock(common_util::CancelAnswer answer, uint64_t ask)
  {
    if (ask == cancel_asks_) {
      cancel_answer_awaited_ = false;
    }
    if (answer != common_util::CancelAnswer::kRefused) {
      cancel_taken_ = true;
      return false;
    }
    return FirstFailureUnlock();
  }

  // A cancel of the goal last sent failed: true the first time, unless one was taken (the goal
  // winds down: a server cancelling it already refuses another).
  bool FirstFailureUnlock()
  {
    if (cancel_taken_ || failure_reported_) {
      return false;
    }
    failure_reported_ = true;
    return true;
  }

  // A cancel of the goal last sent went out at `now`: the stop is under way, and the next ask is
  // due after the back-off, which runs from the send.
  void AskedUnlock(TimePoint now)
  {
    BeginStopUnlock(now);
    cancel_retry_ = NextStopRetry(cancel_retry_);
    next_cancel_at_ = now + cancel_retry_;
  }

  void BeginStopUnlock(TimePoint now)
  {
    if (!stopping_) {
      stopping_ = true;
      stop_since_ = now;
    }
  }


  // The goal the last send was to replace still runs and nobody will drive in its place: it is
  // stopped as any goal let go.
  void StopReplacedUnlock(TimePoint now)
  {
    if (replaced_) {
      StopUnownedUnlock(replaced_, now);
      replaced_.reset();
    }
  }

  // Hands the goal of `handle` to the keeper, which holds the robot and cancels it until it has
  // ended; for the goal last sent, the stop goes on where the task left it. Without a keeper
  // (a process that made none) the goal is cancelled once and the failure reported.
  void StopUnownedUnlock(const typename GoalHandle::SharedPtr & handle, TimePoint now)
  {
    const std::shared_ptr<const common_util::SteadyClock> clock = clock_ ? clock_ :
      common_util::SystemSteadyClock();
    GoalKeeper::Standing standing;
    standing.since = now;
    standing.next_cancel_at = standing.since;
    if (handle == running_ && stopping_) {
      standing.next_cancel_at = cancel_retry_ == std::chrono::milliseconds::zero() ?
        standing.since : next_cancel_at_;
      standing.retry = cancel_retry_;
      standing.since = stop_since_;
      standing.cancel_taken = cancel_taken_;
      standing.failure_reported = failure_reported_;
    }
    const std::weak_ptr<Client> weak_client = client_;
    auto send = [weak_client, handle](std::function<void(common_util::CancelAnswer)> answered) {
        const auto client = weak_client.lock();
        // Without its client, or a client that no longer knows it, the goal has ended.
        return client && SendCancel(client, handle, std::move(answered));
      };
    auto gone = [weak_client, handle] {
        return weak_client.expired() || common_util::detail::GoalEnded(handle);
      };
    const std::shared_ptr<GoalKeeper> keeper = keeper_ ? keeper_ : g_goal_keeper.Get();
    if (!keeper) {
      ReportGoalNotStopped("a process without a keeper of goals");
      send([](common_util::CancelAnswer) {});
      return;
    }
    unowned_[handle->get_goal_id()] = Unowned{keeper, keeper->Keep(clock, stop_limit_, standing,
        std::move(send), std::move(gone))};
  }

  // A goal handed to a keeper, until its end comes.
  struct Unowned
  {
    std::weak_ptr<GoalKeeper> keeper;
    std::weak_ptr<GoalKeeper::Goal> goal;
  };

  mutable std::mutex handle_mutex_;
  typename GoalHandle::SharedPtr handle_;
  // The goal last sent, accepted for its task, until its end comes; guarded by handle_mutex_.
  typename GoalHandle::SharedPtr running_;
  // The goal the last send is to replace, still driving, until the new goal is accepted (the
  // server drives that one in its place) or the send fails (it is stopped); guarded likewise.
  typename GoalHandle::SharedPtr replaced_;
  // The number of the last send; its answer alone may be the task's goal.
  uint64_t sends_ = 0;
  // The task gave up the last send before its answer: a goal it accepts is nobody's.
  bool given_up_ = false;
  // A cancel of the goal running was sent (taken or refused), first at stop_since_.
  bool stopping_ = false;
  TimePoint stop_since_{};
  std::chrono::steady_clock::duration stop_limit_ = kDefaultStopLimit;
  std::shared_ptr<const common_util::SteadyClock> clock_;
  // Goals nobody owns, kept by the keeper until their end comes.
  std::map<rclcpp_action::GoalUUID, Unowned> unowned_;
  std::shared_ptr<GoalKeeper> keeper_;
  std::optional<rclcpp_action::GoalUUID> current_id_;
  // The answer to the goal last sent has come; guarded by handle_mutex_.
  bool answered_ = false;
  std::condition_variable answer_handled_;
  bool awaiting_result_ = false;
  // Set by Take for a refusal or result; cleared by EndTakenIn and by the next send.
  bool end_taken_ = false;
  // When the goal last sent went, on the counted time of the wait for its result.
  TimePoint sent_at_{};
  // The wait for a result counts only while its task is not paused.
  common_util::CountedTime result_wait_;
  Answers kept_;
  std::weak_ptr<rclcpp_action::Client<ActionT>> client_;
  // A cancel of the goal last sent was taken; guarded by handle_mutex_.
  bool cancel_taken_ = false;
  // The last cancel of it sent has not been answered yet.
  bool cancel_answer_awaited_ = false;
  // The number of the last cancel asked of the link's goals; each answer carries its ask's.
  uint64_t cancel_asks_ = 0;
  // Told when an answer to a cancel or a goal's end comes (WaitStopKnown).
  std::condition_variable stop_known_;
  // The first failed cancel of it has been reported.
  bool failure_reported_ = false;
  // The goal last sent was cancelled because the process ends (CancelWithoutWaiting).
  bool cancelled_for_process_end_ = false;
  // Back-off of the next cancel; zero while none was taken or refused.
  std::chrono::milliseconds cancel_retry_{0};
  TimePoint next_cancel_at_{};
};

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
           {
             std::lock_guard<std::mutex> lock(link->callback_mutex);
             if (link->task != nullptr && !link->KeepOwnResult(result)) {
               link->KeepStale(result);
               if (on_stale) {
                 on_stale(result);
               }
             }
           }
           // Noted once kept: whoever sees the goal ended finds its result waiting.
           link->NoteEnded(result.goal_id);
         };
}

// Send-goal options that only keep the answers in the link: the task applies them on the
// scheduler thread (link->Take()), under the task-center mutex, so its state is never written
// by an executor thread. The handle of the accepted goal is stored in the link; a goal answered
// for nobody (its task went or gave up the send) is stopped by the link.
template <typename ActionT, typename LinkT>
typename rclcpp_action::Client<ActionT>::SendGoalOptions QueuedGoalOptions(
  const std::shared_ptr<LinkT> & link,
  const std::shared_ptr<rclcpp_action::Client<ActionT>> & client,
  std::function<void(
    const typename rclcpp_action::ClientGoalHandle<ActionT>::WrappedResult &)> on_stale = {})
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  typename rclcpp_action::Client<ActionT>::SendGoalOptions options;
  link->SetClient(client);
  const uint64_t send = link->CurrentSend();
  options.goal_response_callback = [link, send](typename GoalHandle::SharedPtr handle) {
      std::lock_guard<std::mutex> lock(link->callback_mutex);
      if (link->Answered(handle, send, link->task != nullptr)) {
        link->SetHandle(std::move(handle));
      }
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
