/*
 * Keeps the client's picture of one accepted goal: its fixed info, its latest status and a promise
 * for its result. The befriended Client feeds it through the private methods, while user code
 * reads it through the public ones or gets called back. One mutex guards the state that changes.
 * The promise is settled at most once, by set_result() or invalidate(), whichever comes first, and
 * result_set_ remembers that.
 */
#ifndef RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// How a goal ended, as its result reports it.
enum class ResultCode : int8_t
{
  // The values are those of GoalStatus, which lets set_result() cast a code straight into status_.
  UNKNOWN = GoalStatus::STATUS_UNKNOWN,
  SUCCEEDED = GoalStatus::STATUS_SUCCEEDED,
  CANCELED = GoalStatus::STATUS_CANCELED,
  ABORTED = GoalStatus::STATUS_ABORTED
};

template<typename ActionT>
class Client;

/// The client's view of one accepted goal. Made by the client only; thread-safe.
template<typename ActionT>
class ClientGoalHandle
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientGoalHandle)

  struct WrappedResult
  {
    GoalUUID goal_id;
    ResultCode code;
    typename ActionT::Result::SharedPtr result;
  };

  using Feedback = typename ActionT::Feedback;
  using Result = typename ActionT::Result;
  using FeedbackCallback = std::function<void (
        typename ClientGoalHandle<ActionT>::SharedPtr,
        const std::shared_ptr<const Feedback>)>;
  using ResultCallback = std::function<void (const WrappedResult & result)>;

  virtual ~ClientGoalHandle() = default;

  // No lock here or in get_goal_stamp(): info_ is const after construction.
  const GoalUUID & get_goal_id() const {return info_.goal_id.uuid;}

  rclcpp::Time get_goal_stamp() const {return rclcpp::Time(info_.stamp);}

  /// The result future. \throws exceptions::UnawareGoalHandleError when the result is not tracked.
  std::shared_future<WrappedResult> async_result()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    // Awareness starts out false, so this throws until set_result_awareness(true) has been called.
    // invalidate() leaves the flag alone: an aware handle still returns its future, which then
    // rethrows the stored error if no result came first.
    if (!is_result_aware_) {
      throw exceptions::UnawareGoalHandleError();
    }
    return result_future_;
  }

  /// One of the action_msgs GoalStatus values.
  int8_t get_status()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return status_;
  }

  bool is_feedback_aware()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return feedback_callback_ != nullptr;
  }

  bool is_result_aware()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return is_result_aware_;
  }

private:
  friend class Client<ActionT>;

  ClientGoalHandle(
    const GoalInfo & info, FeedbackCallback feedback_callback, ResultCallback result_callback)
  : info_(info), result_future_(result_promise_.get_future()),
    feedback_callback_(std::move(feedback_callback)), result_callback_(std::move(result_callback))
  {
  }

  // A feedback call that has already copied the old callback still runs that one.
  void set_feedback_callback(FeedbackCallback callback)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    feedback_callback_ = std::move(callback);
  }

  void set_result_callback(ResultCallback callback)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    result_callback_ = std::move(callback);
  }

  // Returns the previous awareness.
  bool set_result_awareness(bool awareness)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    const bool previous = is_result_aware_;
    is_result_aware_ = awareness;
    return previous;
  }

  void set_status(int8_t status)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    status_ = status;
  }

  void call_feedback_callback(SharedPtr shared_this, std::shared_ptr<const Feedback> feedback)
  {
    FeedbackCallback callback;
    {
      // The callback is copied under the lock and run after it is released. handle_mutex_ is not
      // recursive, so a callback that called get_status() with the lock held would deadlock.
      std::lock_guard<std::mutex> lock(handle_mutex_);
      callback = feedback_callback_;
    }
    if (callback) {
      callback(shared_this, feedback);
    }
  }

  // The callback runs without the handle's lock, so it may read the handle's status.
  void set_result(const WrappedResult & wrapped_result)
  {
    ResultCallback callback;
    {
      std::lock_guard<std::mutex> lock(handle_mutex_);
      // A second result, or one arriving after invalidate(), is dropped whole: setting the promise
      // again would throw std::future_error, and the result callback would run twice.
      if (result_set_) {
        return;
      }
      result_set_ = true;
      status_ = static_cast<int8_t>(wrapped_result.code);
      // Settled before the callback runs, so a callback on a result-aware handle can call
      // async_result().get() without blocking.
      result_promise_.set_value(wrapped_result);
      callback = result_callback_;
    }
    if (callback) {
      callback(wrapped_result);
    }
  }

  // The client is going away: the handle stays usable but tracks nothing any more.
  void invalidate(const exceptions::UnawareGoalHandleError & error)
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    // Overwrites even a final status: a goal that had succeeded reads STATUS_UNKNOWN from here on.
    status_ = GoalStatus::STATUS_UNKNOWN;
    invalidate_exception_ = std::make_exception_ptr(error);
    // A result already delivered stays in the future; otherwise waiters wake with the error. The
    // result callback is not called in either case.
    if (!result_set_) {
      result_set_ = true;
      result_promise_.set_exception(invalidate_exception_);
    }
  }

  bool is_invalidated()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return invalidate_exception_ != nullptr;
  }

  std::exception_ptr invalidate_exception()
  {
    std::lock_guard<std::mutex> lock(handle_mutex_);
    return invalidate_exception_;
  }

  const GoalInfo info_;
  // Must stay declared before result_future_: members are initialised in declaration order, and
  // the constructor takes the future from this promise.
  std::promise<WrappedResult> result_promise_;
  std::shared_future<WrappedResult> result_future_;
  std::exception_ptr invalidate_exception_{nullptr};
  bool is_result_aware_{false};
  bool result_set_{false};
  FeedbackCallback feedback_callback_{nullptr};
  ResultCallback result_callback_{nullptr};
  int8_t status_{GoalStatus::STATUS_ACCEPTED};
  std::mutex handle_mutex_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_
