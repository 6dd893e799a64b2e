#ifndef RCLCPP__DETAIL__EXECUTABLE_HPP_
#define RCLCPP__DETAIL__EXECUTABLE_HPP_

#include <chrono>
#include <memory>
#include <mutex>

#include "rmw/types.h"

namespace rclcpp
{
class CallbackGroup;

namespace detail
{

// Lets an entity (or anything that outlives it, such as a transport delivery or a clock jump)
// wake the executor that currently runs the entity's callback group.
class GroupLink
{
public:
  void Set(const std::shared_ptr<CallbackGroup> & group);
  void Notify() const;

private:
  mutable std::mutex mutex_;
  std::weak_ptr<CallbackGroup> group_;
};

// One unit of work taken from an entity: a message, a request or a response with its id.
struct TakenWork
{
  std::shared_ptr<const void> message;
  rmw_request_id_t request_id{};
};

// Something an executor runs: a subscription, timer, service or client.
class Executable
{
public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // The order in which the ready entities of a callback group take their turns.
  enum class Kind {kTimer, kSubscription, kService, kClient, kWaitable};

  virtual ~Executable() = default;

  virtual Kind GetKind() const {return Kind::kWaitable;}

  // Takes one unit of ready work. When nothing is ready, an entity that will become ready by
  // itself (a timer) lowers `wake_at` to that moment.
  virtual bool TakeReady(TakenWork & work, SteadyTime & wake_at) = 0;

  // Cheap look: would TakeReady succeed now?
  virtual bool HasReady() = 0;

  virtual void ExecuteTaken(TakenWork & work) = 0;

  const std::shared_ptr<GroupLink> & GetGroupLink() const {return group_link_;}

protected:
  void NotifyReady() const {group_link_->Notify();}

private:
  std::shared_ptr<GroupLink> group_link_ = std::make_shared<GroupLink>();
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__EXECUTABLE_HPP_
