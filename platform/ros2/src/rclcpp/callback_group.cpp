/*
 * Keeps the entities of a callback group, whether the group is free to run, and the notifier of
 * the executor to wake when work arrives. GroupLink passes a wake-up to the group's Notify, which
 * holds it back while a mutually exclusive group is taken; Release frees the group and wakes the
 * current executor if it is not the searcher. Entities are weak references under entities_mutex_,
 * and the notifier has a mutex of its own that is let go before a wake-up call.
 */
#include "rclcpp/callback_group.hpp"

#include <algorithm>
#include <utility>

namespace rclcpp
{

CallbackGroup::CallbackGroup(
  CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
: type_(group_type),
  automatically_add_to_executor_with_node_(automatically_add_to_executor_with_node)
{}

CallbackGroup::~CallbackGroup() = default;

// Expired entries stay in the list until DropExpiredUnlock, so they are skipped here.
size_t CallbackGroup::size() const
{
  std::lock_guard<std::mutex> lock(entities_mutex_);
  size_t count = 0;
  for (const Entry & entry : entities_) {
    if (!entry.entity.expired()) {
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
    const detail::Executable::Kind kind = entity->GetKind();
    // Inserting before the first larger kind keeps the list sorted by kind, and in order of
    // arrival within a kind.
    auto at = std::find_if(
      entities_.begin(), entities_.end(), [kind](const Entry & entry) {return entry.kind > kind;});
    const size_t index = static_cast<size_t>(at - entities_.begin());
    entities_.insert(at, Entry{entity, kind});
    // turn_ must stay on the same entity: with turn_ 2, an insertion at index 1 shifts that entity
    // to 3.
    if (index < turn_) {
      ++turn_;
    }
  }
  // Work may already be queued (a message delivered before the entity joined the group).
  Notify();
}

// Takes no lock itself, so the caller must hold entities_mutex_. Survivors are packed to the front
// in order and turn_ follows: for A, B, C, D with B expired and turn_ 2 (C), it becomes 1, where C
// now is. If nothing is left at or after turn_, it wraps to 0.
void CallbackGroup::DropExpiredUnlock()
{
  size_t keep = 0;
  size_t turn = turn_;
  for (size_t i = 0; i < entities_.size(); ++i) {
    if (entities_[i].entity.expired()) {
      if (i < turn_) {
        --turn;
      }
      continue;
    }
    if (keep != i) {
      entities_[keep] = std::move(entities_[i]);
    }
    ++keep;
  }
  entities_.resize(keep);
  turn_ = turn < keep ? turn : 0;
}

void CallbackGroup::SetNotifier(std::shared_ptr<detail::ExecutorNotifier> notifier)
{
  std::lock_guard<std::mutex> lock(notifier_mutex_);
  notifier_ = std::move(notifier);
  // Release compares this raw address without taking the mutex; it does not dereference it.
  notifier_seen_.store(notifier_.get());
}

std::shared_ptr<detail::ExecutorNotifier> CallbackGroup::GetNotifier() const
{
  std::lock_guard<std::mutex> lock(notifier_mutex_);
  return notifier_;
}

void CallbackGroup::Notify() const
{
  if (type_ == CallbackGroupType::MutuallyExclusive && !can_be_taken_from_.load()) {
    return;  // Release passes it on
  }
  std::shared_ptr<detail::ExecutorNotifier> notifier = GetNotifier();
  if (notifier) {
    notifier->Notify();
  }
}

void CallbackGroup::Release(const detail::ExecutorNotifier * searcher)
{
  // Freed before the executor is read: work notified while the group was held is then seen by
  // the search of whichever executor runs the group (pairs with the check in Notify).
  if (type_ == CallbackGroupType::MutuallyExclusive) {
    can_be_taken_from_.store(true);
  }
  if (notifier_seen_.load() == searcher) {
    return;  // a move after this wakes the new executor (NotifyMembership), which finds it free
  }
  std::shared_ptr<detail::ExecutorNotifier> notifier;
  {
    std::lock_guard<std::mutex> lock(notifier_mutex_);
    // Read again under the mutex, as the notifier may have changed since the first check.
    if (notifier_.get() != searcher) {
      notifier = notifier_;
    }
  }
  if (notifier) {
    notifier->Notify();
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
    // Gives null once the group is gone. The group is notified after mutex_ is released, so its
    // own locks are not taken under this one.
    group = group_.lock();
  }
  if (group) {
    group->Notify();
  }
}

}  // namespace detail
}  // namespace rclcpp
