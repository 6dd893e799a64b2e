/*
 * Tracks the state of one action goal and refuses events that do not fit it. The event methods go
 * through Transition, which checks the current state against the allowed ones and then stores the
 * new one, all under the server's mutex. Readers load the atomic state without that lock, so an
 * answer can be out of date by the time it is used.
 */
#include "rclcpp_action/server_goal_handle.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "rclcpp/exceptions.hpp"

namespace rclcpp_action
{

namespace
{

const char * StateName(int8_t state)
{
  switch (state) {
    case GoalStatus::STATUS_ACCEPTED: return "ACCEPTED";
    case GoalStatus::STATUS_EXECUTING: return "EXECUTING";
    case GoalStatus::STATUS_CANCELING: return "CANCELING";
    case GoalStatus::STATUS_SUCCEEDED: return "SUCCEEDED";
    case GoalStatus::STATUS_CANCELED: return "CANCELED";
    case GoalStatus::STATUS_ABORTED: return "ABORTED";
    default: return "UNKNOWN";
  }
}

constexpr int kRclRetActionGoalEventInvalid = 2301;

}  // namespace

// The mutex is shared with whoever passed it in and is dereferenced on each state change, so it
// must not be null.
ServerGoalHandleBase::ServerGoalHandleBase(std::shared_ptr<std::recursive_mutex> server_mutex)
: server_mutex_(std::move(server_mutex)), state_(GoalStatus::STATUS_ACCEPTED)
{
}

ServerGoalHandleBase::~ServerGoalHandleBase() = default;

bool ServerGoalHandleBase::is_canceling() const
{
  return state() == GoalStatus::STATUS_CANCELING;
}

// False once the goal has succeeded, been canceled or aborted.
bool ServerGoalHandleBase::is_active() const
{
  const int8_t current = state();
  return current == GoalStatus::STATUS_ACCEPTED || current == GoalStatus::STATUS_EXECUTING ||
         current == GoalStatus::STATUS_CANCELING;
}

bool ServerGoalHandleBase::is_executing() const
{
  return state() == GoalStatus::STATUS_EXECUTING;
}

int8_t ServerGoalHandleBase::state() const
{
  return state_.load();
}

// Throws and leaves the state as it was when the current one is not in from: SUCCEED on a goal
// that is still ACCEPTED fails, because _execute has to come first.
void ServerGoalHandleBase::Transition(
  int8_t to, const char * event, std::initializer_list<int8_t> from)
{
  // Held over both the check and the store, so two threads cannot both end the same goal.
  std::lock_guard<std::recursive_mutex> lock(*server_mutex_);
  const int8_t current = state_.load();
  if (std::find(from.begin(), from.end(), current) == from.end()) {
    throw rclcpp::exceptions::RCLError(
            kRclRetActionGoalEventInvalid,
            std::string("goal_handle attempted invalid transition from state ") +
            StateName(current) + " with event " + event, "");
  }
  state_ = to;
}

void ServerGoalHandleBase::_execute()
{
  Transition(GoalStatus::STATUS_EXECUTING, "EXECUTE", {GoalStatus::STATUS_ACCEPTED});
}

void ServerGoalHandleBase::_cancel_goal()
{
  Transition(
    GoalStatus::STATUS_CANCELING, "CANCEL_GOAL",
    {GoalStatus::STATUS_ACCEPTED, GoalStatus::STATUS_EXECUTING});
}

void ServerGoalHandleBase::_succeed()
{
  Transition(
    GoalStatus::STATUS_SUCCEEDED, "SUCCEED",
    {GoalStatus::STATUS_EXECUTING, GoalStatus::STATUS_CANCELING});
}

void ServerGoalHandleBase::_abort()
{
  Transition(
    GoalStatus::STATUS_ABORTED, "ABORT",
    {GoalStatus::STATUS_EXECUTING, GoalStatus::STATUS_CANCELING});
}

void ServerGoalHandleBase::_canceled()
{
  Transition(GoalStatus::STATUS_CANCELED, "CANCELED", {GoalStatus::STATUS_CANCELING});
}

// Moves an active goal straight to CANCELED, without a stop in CANCELING, and returns false for a
// finished goal instead of throwing as Transition does.
bool ServerGoalHandleBase::try_canceling() noexcept
{
  std::lock_guard<std::recursive_mutex> lock(*server_mutex_);
  const int8_t current = state_.load();
  if (current != GoalStatus::STATUS_ACCEPTED && current != GoalStatus::STATUS_EXECUTING &&
    current != GoalStatus::STATUS_CANCELING)
  {
    return false;
  }
  state_ = GoalStatus::STATUS_CANCELED;
  return true;
}

}  // namespace rclcpp_action
