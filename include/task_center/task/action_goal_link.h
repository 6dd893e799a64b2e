#ifndef TASK_CENTER_TASK_ACTION_GOAL_LINK_H
#define TASK_CENTER_TASK_ACTION_GOAL_LINK_H

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <rclcpp_action/rclcpp_action.hpp>

namespace task_center
{

// What an action goal's callbacks hold instead of the task that sent the goal. The task cuts
// the link (task = nullptr under callback_mutex) when it goes, so a late answer never touches a
// destroyed task.
template <typename ActionT, typename TaskT>
struct ActionGoalLink
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;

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

private:
  mutable std::mutex handle_mutex_;
  typename GoalHandle::SharedPtr handle_;
};

// Send-goal options whose callbacks call the linked task's members, each under the link's
// callback lock, and nothing once the link is cut. A goal answered after its task went is
// cancelled: nobody would ever stop it otherwise.
template <typename ActionT, typename TaskT, typename LinkT>
typename rclcpp_action::Client<ActionT>::SendGoalOptions LinkedGoalOptions(
  const std::shared_ptr<LinkT> & link,
  const std::shared_ptr<rclcpp_action::Client<ActionT>> & client,
  void (TaskT::*on_response)(typename rclcpp_action::ClientGoalHandle<ActionT>::SharedPtr),
  void (TaskT::*on_feedback)(
    typename rclcpp_action::ClientGoalHandle<ActionT>::SharedPtr,
    const std::shared_ptr<const typename ActionT::Feedback>),
  void (TaskT::*on_result)(const typename rclcpp_action::ClientGoalHandle<ActionT>::WrappedResult &))
{
  using GoalHandle = rclcpp_action::ClientGoalHandle<ActionT>;
  const std::weak_ptr<rclcpp_action::Client<ActionT>> weak_client = client;
  typename rclcpp_action::Client<ActionT>::SendGoalOptions options;
  options.goal_response_callback =
    [link, weak_client, on_response](typename GoalHandle::SharedPtr handle) {
      std::lock_guard<std::mutex> lock(link->callback_mutex);
      if (link->task != nullptr) {
        (link->task->*on_response)(std::move(handle));
        return;
      }
      const auto client = weak_client.lock();
      if (handle && client) {
        try {
          client->async_cancel_goal(handle);
        } catch (const std::exception &) {
        }
      }
    };
  options.feedback_callback = [link, on_feedback](typename GoalHandle::SharedPtr handle,
      const std::shared_ptr<const typename ActionT::Feedback> feedback) {
      std::lock_guard<std::mutex> lock(link->callback_mutex);
      if (link->task != nullptr) {
        (link->task->*on_feedback)(std::move(handle), feedback);
      }
    };
  options.result_callback = [link, on_result](const typename GoalHandle::WrappedResult & result) {
      std::lock_guard<std::mutex> lock(link->callback_mutex);
      if (link->task != nullptr) {
        (link->task->*on_result)(result);
      }
    };
  return options;
}

}  // namespace task_center

#endif  // TASK_CENTER_TASK_ACTION_GOAL_LINK_H
