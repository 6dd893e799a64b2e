#ifndef COMMON_UTIL_ASYNC_ACTION_H
#define COMMON_UTIL_ASYNC_ACTION_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include <action_msgs/msg/goal_status.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_action/rclcpp_action.hpp>

#include "common_util/steady_clock.h"

// Sending a goal and cancelling it, each waiting for the server's answer. Neither spins: other
// threads of the process's multi-threaded executor deliver the answers meanwhile.

namespace common_util
{

// Failure codes of the two routines; logged only, never published.
constexpr int kErrorActionClientNull = 100500033;
constexpr int kErrorActionServerAbsent = 100500034;
constexpr int kErrorActionAnswerTimeout = 100500035;
constexpr int kErrorActionAnswerDeferred = 100500036;
constexpr int kErrorActionResultCallback = 100500037;
constexpr int kErrorActionCancelRefused = 100500167;

// How a cancel of one goal ended.
enum class CancelAnswer
{
  kTaken,        // the goal is being cancelled, or had ended: its end comes
  kGoalUnknown,  // the server does not know the goal: it no longer runs and no end will come
  kRefused,      // refused or unanswered: the goal may still run
};

namespace detail
{

template <typename NodePtr>
rclcpp::Logger ActionLogger(const NodePtr & node)
{
  return node ? node->get_logger() : rclcpp::get_logger("common_util");
}

// Whether the goal has reached a terminal state as far as the client knows.
template <typename GoalHandlePtr>
bool GoalEnded(const GoalHandlePtr & handle)
{
  const int8_t status = handle->get_status();
  return status == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED ||
         status == action_msgs::msg::GoalStatus::STATUS_CANCELED ||
         status == action_msgs::msg::GoalStatus::STATUS_ABORTED;
}

// Whether the server's answer to a cancel of one goal says that goal is no longer running: it
// is being cancelled (ERROR_NONE) or it had already ended (ERROR_GOAL_TERMINATED) — taken; the
// server does not know it (ERROR_UNKNOWN_GOAL_ID: it restarted, and no result will come) — the
// goal is gone; or a refusal (ERROR_REJECTED), which cancelled nothing.
template <typename CancelResponse>
CancelAnswer ReadCancelAnswer(const CancelResponse & answer)
{
  if (answer.return_code == CancelResponse::ERROR_NONE ||
    answer.return_code == CancelResponse::ERROR_GOAL_TERMINATED)
  {
    return CancelAnswer::kTaken;
  }
  return answer.return_code == CancelResponse::ERROR_UNKNOWN_GOAL_ID ?
         CancelAnswer::kGoalUnknown : CancelAnswer::kRefused;
}

// Waits in short slices of real time until `ready_for` (given a slice) reports ready or
// deferred, or `clock` has passed timeout_ms; a clock moved by hand ends the wait when moved.
template <typename ReadyFor>
std::future_status WaitOnClock(const SteadyClock & clock, int64_t timeout_ms, ReadyFor ready_for)
{
  constexpr std::chrono::milliseconds kSlice{5};
  const SteadyClock::TimePoint deadline = clock.Now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const SteadyClock::Duration left = deadline - clock.Now();
    const auto slice = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(left),
        std::chrono::milliseconds(1), kSlice);
    const std::future_status status = ready_for(slice);
    if (status != std::future_status::timeout || clock.Now() >= deadline) {
      return status;
    }
  }
}

// Where the answer to one cancel goes: to the waiter while it waits (Settle), to `late` once the
// waiter has given up. Whichever way, an answer goes to exactly one of them.
class CancelAnswerRoute
{
public:
  explicit CancelAnswerRoute(std::function<void(CancelAnswer)> late)
  : late_(std::move(late)) {}

  // The server's answer came, on whatever thread.
  void Came(CancelAnswer answer)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!settled_) {
        came_ = true;
        return;
      }
      if (!gave_up_ || !late_) {
        return;
      }
    }
    late_(answer);
  }

  // The wait ended, `answered` in time or not: true when the waiter reads the answer itself
  // (in time, or come while the wait was giving up); false when it goes to `late` once it comes.
  bool Settle(bool answered)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settled_ = true;
    gave_up_ = !answered && !came_;
    return !gave_up_;
  }

private:
  std::mutex mutex_;
  std::function<void(CancelAnswer)> late_;
  bool settled_ = false;
  bool came_ = false;
  bool gave_up_ = false;
};

// Waits for the action server as long as WaitOnClock would.
template <typename ClientPtr>
bool WaitForServer(const ClientPtr & client, const SteadyClock & clock, int64_t timeout_ms)
{
  return WaitOnClock(clock, timeout_ms, [&client](std::chrono::milliseconds slice) {
             return client->wait_for_action_server(slice) ? std::future_status::ready :
             std::future_status::timeout;
           }) == std::future_status::ready;
}

// Waits for an answer as long as WaitOnClock would: ready, timed out or deferred.
template <typename FutureT>
std::future_status WaitAnswerStatus(
  const FutureT & future, int64_t timeout_ms, const SteadyClock & clock)
{
  return WaitOnClock(clock, timeout_ms,
           [&future](std::chrono::milliseconds slice) {return future.wait_for(slice);});
}

// The wait for an answer has given up for good (`status`, timed out or deferred): logs it with
// `what` and clears the client's on-ready callback.
template <typename ClientPtr>
void GiveUpAnswer(
  const rclcpp::Logger & logger, const ClientPtr & client, std::future_status status,
  const char * what)
{
  if (status == std::future_status::timeout) {
    RCLCPP_ERROR(logger, "ErrorCode: %d, %s server send goal timeout", kErrorActionAnswerTimeout,
      what);
  } else {
    RCLCPP_ERROR(logger, "ErrorCode: %d, %s server wait_for deferred",
      kErrorActionAnswerDeferred, what);
  }
  client->clear_on_ready_callback();
}

// Waits for an answer; logs the time-out or deferral with `what` and clears the client's
// on-ready callback then.
template <typename FutureT, typename ClientPtr>
bool WaitForAnswer(
  const rclcpp::Logger & logger, const ClientPtr & client, const FutureT & future,
  int64_t timeout_ms, const char * what, const SteadyClock & clock)
{
  const std::future_status status = WaitAnswerStatus(future, timeout_ms, clock);
  if (status == std::future_status::ready) {
    return true;
  }
  GiveUpAnswer(logger, client, status, what);
  return false;
}

}  // namespace detail
}  // namespace common_util

// Sends `goal` with `options` and waits up to timeout_ms for the server (first) and for its
// answer (then): true once the server answered, whether it accepted or rejected the goal (the
// goal response callback tells which). The whole call can take twice timeout_ms.
template <typename ActionT, typename NodePtr>
bool AsyncCallAction(
  const NodePtr & node, const std::shared_ptr<rclcpp_action::Client<ActionT>> & client,
  const typename ActionT::Goal & goal,
  const typename rclcpp_action::Client<ActionT>::SendGoalOptions & options, int64_t timeout_ms,
  const common_util::SteadyClock & clock = *common_util::SystemSteadyClock())
{
  const rclcpp::Logger logger = common_util::detail::ActionLogger(node);
  if (!client) {
    RCLCPP_ERROR(logger, "ErrorCode: %d, AsyncCallAction client is nullptr",
      common_util::kErrorActionClientNull);
    return false;
  }
  if (!common_util::detail::WaitForServer(client, clock, timeout_ms)) {
    RCLCPP_ERROR(logger, "ErrorCode: %d, Action server not exist",
      common_util::kErrorActionServerAbsent);
    return false;
  }
  const auto answer = client->async_send_goal(goal, options);
  return common_util::detail::WaitForAnswer(logger, client, answer, timeout_ms,
           "AsyncCallAction", clock);
}

// Cancels the goal of `goal_handle` and waits up to timeout_ms for the server (first) and its
// answer (then): kTaken once the server answered that the goal is being cancelled or had ended,
// kGoalUnknown when it does not know the goal, kRefused (logged) when it refused or did not
// answer: the goal may still be running. With drop_result_callback the goal's result callback
// is replaced before the cancel is sent by `ended_callback` (when given: it only notes that the
// goal has ended) or by one that does nothing; when the cancel then is refused or unanswered,
// `kept_result_callback` (when given) is put back, so the result of the goal still running
// reaches its owner. A goal with no handle, or one that has already ended, has nothing to
// cancel: kTaken at once. The answer to a cancel sent whose wait gave up goes to `late_answer`
// (when given) once it comes, on the thread it comes on, however late.
template <typename ActionT, typename NodePtr>
common_util::CancelAnswer AsyncCancelAction(
  const NodePtr & node, const std::shared_ptr<rclcpp_action::Client<ActionT>> & client,
  const typename rclcpp_action::ClientGoalHandle<ActionT>::SharedPtr & goal_handle,
  bool drop_result_callback, int64_t timeout_ms,
  const common_util::SteadyClock & clock = *common_util::SystemSteadyClock(),
  typename rclcpp_action::ClientGoalHandle<ActionT>::ResultCallback kept_result_callback = nullptr,
  typename rclcpp_action::ClientGoalHandle<ActionT>::ResultCallback ended_callback = nullptr,
  std::function<void(common_util::CancelAnswer)> late_answer = nullptr)
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  const rclcpp::Logger logger = common_util::detail::ActionLogger(node);
  if (!client) {
    RCLCPP_ERROR(logger, "ErrorCode: %d, AsyncCancelAction client is nullptr",
      common_util::kErrorActionClientNull);
    return common_util::CancelAnswer::kRefused;
  }
  // Before the server check: a task that never sent a goal cancels cleanly without a planner.
  if (!goal_handle) {
    RCLCPP_DEBUG(logger, "AsyncCancelAction goal handle is nullptr.");
    return common_util::CancelAnswer::kTaken;
  }
  if (!common_util::detail::WaitForServer(client, clock, timeout_ms)) {
    RCLCPP_ERROR(logger, "ErrorCode: %d, Action server not exist",
      common_util::kErrorActionServerAbsent);
    return common_util::CancelAnswer::kRefused;
  }
  if (drop_result_callback) {
    try {
      if (!ended_callback) {
        ended_callback = [](const typename GoalHandle::WrappedResult &) {};
      }
      client->async_get_result(goal_handle, std::move(ended_callback));
    } catch (const std::exception & e) {
      if (common_util::detail::GoalEnded(goal_handle)) {
        RCLCPP_DEBUG(logger, "AsyncCancelAction goal has already ended.");
        return common_util::CancelAnswer::kTaken;
      }
      RCLCPP_ERROR(logger, "ErrorCode: %d, set goal_handle result callback failed: %s",
        common_util::kErrorActionResultCallback, e.what());
      return common_util::CancelAnswer::kRefused;
    }
  }
  using CancelResponse = typename rclcpp_action::Client<ActionT>::CancelResponse;
  std::shared_future<typename CancelResponse::SharedPtr> answer;
  const auto route = std::make_shared<common_util::detail::CancelAnswerRoute>(
    std::move(late_answer));
  try {
    answer = client->async_cancel_goal(goal_handle,
        [route](typename CancelResponse::SharedPtr response) {
          route->Came(response ? common_util::detail::ReadCancelAnswer(*response) :
          common_util::CancelAnswer::kRefused);
        });
  } catch (const std::exception &) {
    // The client forgets a goal once it has ended: its result came in meanwhile.
    RCLCPP_DEBUG(logger, "AsyncCancelAction goal has already ended.");
    return common_util::CancelAnswer::kTaken;
  }
  // An answer that came while the wait gave up is read here (its future is set before the
  // callback runs); one still to come goes to `late_answer`. The give-up is logged only then.
  const std::future_status status =
    common_util::detail::WaitAnswerStatus(answer, timeout_ms, clock);
  const bool answered = route->Settle(status == std::future_status::ready);
  if (!answered) {
    common_util::detail::GiveUpAnswer(logger, client, status, "AsyncCancelAction");
  }
  const auto response = answered ? answer.get() : nullptr;
  const common_util::CancelAnswer read = response ?
    common_util::detail::ReadCancelAnswer(*response) : common_util::CancelAnswer::kRefused;
  if (read == common_util::CancelAnswer::kGoalUnknown) {
    RCLCPP_WARN(logger, "AsyncCancelAction the server does not know the goal: it no longer runs");
  }
  if (read != common_util::CancelAnswer::kRefused) {
    return read;
  }
  // Refused or unanswered alike: the goal may still run, so its result goes back to its owner.
  if (drop_result_callback && kept_result_callback) {
    try {
      client->async_get_result(goal_handle, std::move(kept_result_callback));
    } catch (const std::exception &) {
      // Forgotten by the client: the goal has ended meanwhile (checked below).
    }
  }
  // The result may have come while the server answered: then the goal is over all the same.
  if (common_util::detail::GoalEnded(goal_handle)) {
    RCLCPP_DEBUG(logger, "AsyncCancelAction goal has already ended.");
    return common_util::CancelAnswer::kTaken;
  }
  if (!answered) {
    return common_util::CancelAnswer::kRefused;  // the time-out or deferral is logged by the wait
  }
  RCLCPP_ERROR(logger, "ErrorCode: %d, AsyncCancelAction cancel refused, return code %d",
    common_util::kErrorActionCancelRefused,
    response ? static_cast<int>(response->return_code) : -1);
  return common_util::CancelAnswer::kRefused;
}

#endif  // COMMON_UTIL_ASYNC_ACTION_H
