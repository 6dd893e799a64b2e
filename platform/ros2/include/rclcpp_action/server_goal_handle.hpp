#ifndef RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "rclcpp/macros.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// The goal state machine shared by every action type: accepted -> executing -> canceling ->
/// succeeded / aborted / canceled, with the transitions the action protocol allows. Every change
/// holds the server's lock, under which the server reads the state it publishes.
class ServerGoalHandleBase
{
public:
  /// A cancel request was accepted; the goal should wind down.
  bool is_canceling() const;
  /// The goal has not reached a terminal state.
  bool is_active() const;
  bool is_executing() const;

  virtual ~ServerGoalHandleBase();

protected:
  explicit ServerGoalHandleBase(std::shared_ptr<std::recursive_mutex> server_mutex);

  // Each takes the server's lock and throws rclcpp::exceptions::RCLError for a transition the state does not allow.
  void _execute();
  void _cancel_goal();
  void _succeed();
  void _abort();
  void _canceled();
  // To canceled from any active state; false when already terminal.
  bool try_canceling() noexcept;
  int8_t state() const;
  // Held across a change and what reports it, so the two are one step to the server.
  std::recursive_mutex & server_mutex() const {return *server_mutex_;}

private:
  void Transition(int8_t to, const char * event, std::initializer_list<int8_t> from);

  const std::shared_ptr<std::recursive_mutex> server_mutex_;
  std::atomic<int8_t> state_;
};

template<typename ActionT>
class Server;

/// The server's handle on one accepted goal, given to the accepted and cancel callbacks. When the
/// last reference goes while the goal is still active, the goal ends as canceled.
template<typename ActionT>
class ServerGoalHandle : public ServerGoalHandleBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ServerGoalHandle)

  void publish_feedback(std::shared_ptr<typename ActionT::Feedback> feedback_msg)
  {
    auto message = std::make_shared<typename ActionT::Impl::FeedbackMessage>();
    message->goal_id.uuid = uuid_;
    message->feedback = *feedback_msg;
    publish_feedback_(message);
  }

  /// Ends an executing or canceling goal as aborted.
  void abort(typename ActionT::Result::SharedPtr result_msg)
  {
    End(&ServerGoalHandle::_abort, GoalStatus::STATUS_ABORTED, result_msg);
  }

  /// Ends an executing or canceling goal as succeeded.
  void succeed(typename ActionT::Result::SharedPtr result_msg)
  {
    End(&ServerGoalHandle::_succeed, GoalStatus::STATUS_SUCCEEDED, result_msg);
  }

  /// Ends a canceling goal as canceled.
  void canceled(typename ActionT::Result::SharedPtr result_msg)
  {
    End(&ServerGoalHandle::_canceled, GoalStatus::STATUS_CANCELED, result_msg);
  }

  /// Starts a goal that was accepted with ACCEPT_AND_DEFER.
  void execute()
  {
    std::lock_guard<std::recursive_mutex> lock(server_mutex());
    _execute();
    on_executing_(uuid_);
  }

  const std::shared_ptr<const typename ActionT::Goal> get_goal() const {return goal_;}

  const GoalUUID & get_goal_id() const {return uuid_;}

  virtual ~ServerGoalHandle()
  {
    std::lock_guard<std::recursive_mutex> lock(server_mutex());
    if (try_canceling()) {
      Finish(GoalStatus::STATUS_CANCELED, nullptr);
    }
  }

protected:
  using ResultResponse = typename ActionT::Impl::GetResultService::Response;

  ServerGoalHandle(
    std::shared_ptr<std::recursive_mutex> server_mutex,
    const GoalUUID & uuid, std::shared_ptr<const typename ActionT::Goal> goal,
    std::function<void(const GoalUUID &, std::shared_ptr<ResultResponse>)> on_terminal_state,
    std::function<void(const GoalUUID &)> on_executing,
    std::function<void(std::shared_ptr<typename ActionT::Impl::FeedbackMessage>)>
    publish_feedback)
  : ServerGoalHandleBase(std::move(server_mutex)),
    uuid_(uuid), goal_(std::move(goal)), on_terminal_state_(std::move(on_terminal_state)),
    on_executing_(std::move(on_executing)), publish_feedback_(std::move(publish_feedback))
  {
  }

private:
  friend class Server<ActionT>;

  void End(
    void (ServerGoalHandleBase::*transition)(), int8_t status,
    const typename ActionT::Result::SharedPtr & result_msg)
  {
    std::lock_guard<std::recursive_mutex> lock(server_mutex());
    (this->*transition)();
    Finish(status, result_msg);
  }

  void Finish(int8_t status, const typename ActionT::Result::SharedPtr & result_msg)
  {
    auto response = std::make_shared<ResultResponse>();
    response->status = status;
    if (result_msg) {
      response->result = *result_msg;
    }
    on_terminal_state_(uuid_, response);
  }

  const GoalUUID uuid_;
  const std::shared_ptr<const typename ActionT::Goal> goal_;
  std::function<void(const GoalUUID &, std::shared_ptr<ResultResponse>)> on_terminal_state_;
  std::function<void(const GoalUUID &)> on_executing_;
  std::function<void(std::shared_ptr<typename ActionT::Impl::FeedbackMessage>)> publish_feedback_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
