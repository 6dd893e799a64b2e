#include "rclcpp/callback_group.hpp"

#include <utility>

namespace rclcpp
{

CallbackGroup::CallbackGroup(
  CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
: type_(group_type),
  automatically_add_to_executor_with_node_(automatically_add_to_executor_with_node)
{}

CallbackGroup::~CallbackGroup() = default;

size_t CallbackGroup::size() const
{
  std::lock_guard<std::mutex> lock(entities_mutex_);
  size_t count = 0;
  for (const auto & entity : entities_) {
    if (!entity.expired()) {
      ++count;
    }
  }
  return count;
}

std::atomic_bool & CallbackGroup::can_be_taken_from()
{
  return can_be_taken_from_;
}

const CallbackGroupType & CallbackGroup::type() const
{
  return type_;
}

std::atomic_bool & CallbackGroup::get_associated_with_executor_atomic()
{
  return associated_with_executor_;
}

bool CallbackGroup::automatically_add_to_executor_with_node() const
{
  return automatically_add_to_executor_with_node_;
}

void CallbackGroup::AddEntity(const std::shared_ptr<detail::Executable> & entity)
{
  {
    std::lock_guard<std::mutex> lock(entities_mutex_);
    entities_.push_back(entity);
  }
  // Work may already be queued (a message delivered before the entity joined the group).
  Notify();
}

void CallbackGroup::SetNotifier(std::shared_ptr<detail::ExecutorNotifier> notifier)
{
  std::lock_guard<std::mutex> lock(notifier_mutex_);
  notifier_ = std::move(notifier);
}

std::shared_ptr<detail::ExecutorNotifier> CallbackGroup::GetNotifier() const
{
  std::lock_guard<std::mutex> lock(notifier_mutex_);
  return notifier_;
}

void CallbackGroup::Notify() const
{
  if (type_ == CallbackGroupType::MutuallyExclusive && !can_be_taken_from_.load()) {
    // The thread running this group's callback looks for more work when it finishes.
    return;
  }
  std::shared_ptr<detail::ExecutorNotifier> notifier = GetNotifier();
  if (notifier) {
    notifier->Notify(
      type_ == CallbackGroupType::MutuallyExclusive ? &can_be_taken_from_ : nullptr);
  }
}

namespace detail
{

void GroupLink::Set(const std::shared_ptr<CallbackGroup> & group)
{
  std::lock_guard<std::mutex> lock(mutex_);
  group_ = group;
}

void GroupLink::Notify() const
{
  std::shared_ptr<CallbackGroup> group;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    group = group_.lock();
  }
  if (group) {
    group->Notify();
  }
}

}  // namespace detail
}  // namespace rclcpp
