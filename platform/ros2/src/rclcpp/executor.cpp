#include "rclcpp/executor.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/node.hpp"

namespace rclcpp
{
namespace
{
using SteadyTime = detail::Executable::SteadyTime;

template<typename T>
bool SameOwner(const std::weak_ptr<T> & weak, const std::shared_ptr<T> & strong)
{
  return !weak.owner_before(strong) && !strong.owner_before(weak);
}
}  // namespace

Executor::GraveyardLease::GraveyardLease()
{
  items.swap(Spare());
}

Executor::GraveyardLease::~GraveyardLease()
{
  items.clear();
  Graveyard & spare = Spare();
  if (spare.capacity() < items.capacity()) {
    spare.swap(items);
  }
}

Executor::Graveyard & Executor::GraveyardLease::Spare()
{
  thread_local Graveyard spare;
  return spare;
}

Executor::Executor(const rclcpp::ExecutorOptions & options)
: spinning(false), context_(options.context),
  notifier_(std::make_shared<detail::ExecutorNotifier>()),
  memory_strategy_(options.memory_strategy)
{
  if (!context_) {
    context_ = contexts::get_global_default_context();
  }
  std::weak_ptr<detail::ExecutorNotifier> weak_notifier = notifier_;
  shutdown_callback_handle_ = context_->add_on_shutdown_callback(
    [weak_notifier]() {
      if (auto notifier = weak_notifier.lock()) {
        notifier->NotifyAll();
      }
    });
}

Executor::~Executor()
{
  context_->remove_on_shutdown_callback(shutdown_callback_handle_);
  std::lock_guard<std::mutex> lock(notifier_->mutex);
  for (const auto & entry : manual_groups_) {
    if (auto group = entry.group.lock()) {
      Disassociate(group);
    }
  }
  for (const auto & entry : node_groups_) {
    if (auto group = entry.group.lock()) {
      Disassociate(group);
    }
  }
  for (const auto & weak_node : nodes_) {
    if (auto node = weak_node.lock()) {
      node->SetExecutorNotifier(nullptr);
      node->get_associated_with_executor_atomic().store(false);
    }
  }
}

void Executor::Disassociate(const rclcpp::CallbackGroup::SharedPtr & group)
{
  group->SetNotifier(nullptr);
  group->get_associated_with_executor_atomic().store(false);
}

void Executor::add_callback_group(
  rclcpp::CallbackGroup::SharedPtr group_ptr,
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  (void)notify;
  if (group_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error("Callback group has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(notifier_->mutex);
    manual_groups_.push_back(GroupEntry{group_ptr, node_ptr});
  }
  group_ptr->SetNotifier(notifier_);
  notifier_->NotifyMembership();
}

std::vector<rclcpp::CallbackGroup::WeakPtr> Executor::get_all_callback_groups()
{
  auto groups = get_manually_added_callback_groups();
  auto from_nodes = get_automatically_added_callback_groups_from_nodes();
  groups.insert(groups.end(), from_nodes.begin(), from_nodes.end());
  return groups;
}

std::vector<rclcpp::CallbackGroup::WeakPtr> Executor::get_manually_added_callback_groups()
{
  std::lock_guard<std::mutex> lock(notifier_->mutex);
  std::vector<rclcpp::CallbackGroup::WeakPtr> groups;
  for (const auto & entry : manual_groups_) {
    groups.push_back(entry.group);
  }
  return groups;
}

std::vector<rclcpp::CallbackGroup::WeakPtr>
Executor::get_automatically_added_callback_groups_from_nodes()
{
  GraveyardLease graveyard;
  std::lock_guard<std::mutex> lock(notifier_->mutex);
  RebuildUnlock(graveyard.items);
  std::vector<rclcpp::CallbackGroup::WeakPtr> groups;
  for (const auto & entry : node_groups_) {
    groups.push_back(entry.group);
  }
  return groups;
}

void Executor::remove_callback_group(rclcpp::CallbackGroup::SharedPtr group_ptr, bool notify)
{
  (void)notify;
  {
    std::lock_guard<std::mutex> lock(notifier_->mutex);
    auto it = std::find_if(
      manual_groups_.begin(), manual_groups_.end(),
      [&](const GroupEntry & entry) {return SameOwner(entry.group, group_ptr);});
    if (it == manual_groups_.end()) {
      throw std::runtime_error("Callback group needs to be associated with executor.");
    }
    manual_groups_.erase(it);
  }
  Disassociate(group_ptr);
  notifier_->NotifyMembership();
}

void Executor::add_node(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  (void)notify;
  if (node_ptr->get_associated_with_executor_atomic().exchange(true)) {
    throw std::runtime_error(
            std::string("Node '") + node_ptr->get_fully_qualified_name() +
            "' has already been added to an executor.");
  }
  {
    std::lock_guard<std::mutex> lock(notifier_->mutex);
    nodes_.push_back(node_ptr);
  }
  node_ptr->SetExecutorNotifier(notifier_);
  notifier_->NotifyMembership();
}

void Executor::add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  add_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::remove_node(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify)
{
  (void)notify;
  {
    std::lock_guard<std::mutex> lock(notifier_->mutex);
    auto it = std::find_if(
      nodes_.begin(), nodes_.end(),
      [&](const rclcpp::node_interfaces::NodeBaseInterface::WeakPtr & weak) {
        return SameOwner(weak, node_ptr);
      });
    if (it == nodes_.end()) {
      throw std::runtime_error("Node needs to be associated with this executor.");
    }
    nodes_.erase(it);
    for (auto entry = node_groups_.begin(); entry != node_groups_.end(); ) {
      if (SameOwner(entry->node, node_ptr)) {
        if (auto group = entry->group.lock()) {
          Disassociate(group);
        }
        entry = node_groups_.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  node_ptr->SetExecutorNotifier(nullptr);
  node_ptr->get_associated_with_executor_atomic().store(false);
  notifier_->NotifyMembership();
}

void Executor::remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify)
{
  remove_node(node_ptr->get_node_base_interface(), notify);
}

void Executor::spin_node_once_nanoseconds(
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node, std::chrono::nanoseconds timeout)
{
  add_node(node, false);
  try {
    spin_once(timeout);
  } catch (...) {
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

void Executor::spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node)
{
  add_node(node, false);
  try {
    spin_some();
  } catch (...) {
    remove_node(node, false);
    throw;
  }
  remove_node(node, false);
}

void Executor::spin_node_some(std::shared_ptr<rclcpp::Node> node)
{
  spin_node_some(node->get_node_base_interface());
}

void Executor::spin_some(std::chrono::nanoseconds max_duration)
{
  if (spinning.exchange(true)) {
    throw std::runtime_error("spin_some() called while already spinning");
  }
  SpinningGuard guard(spinning);
  if (max_duration < std::chrono::nanoseconds::zero()) {
    return;  // out of time before it started, as in rclcpp
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<CollectedWork> collected;
  {
    GraveyardLease graveyard;  // emptied after `lock` is released
    std::lock_guard<std::mutex> lock(notifier_->mutex);
    if (notifier_->membership_changed) {
      RebuildUnlock(graveyard.items);
    }
    CollectReadyUnlock(collected, graveyard.items);
  }
  for (const CollectedWork & item : collected) {
    if (!rclcpp::ok(context_) || !spinning.load() ||
      (max_duration > std::chrono::nanoseconds::zero() &&
      std::chrono::steady_clock::now() - start >= max_duration))
    {
      return;
    }
    // An entity its owner dropped since the look, maybe in an earlier callback, is not run.
    ReadyWork ready{item.entity.lock(), item.group.lock(), {}, false};
    if (!ready.entity || !ready.group) {
      continue;
    }
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(notifier_->mutex);
      taken = TakeCollectedUnlock(ready);
    }
    if (taken) {
      ExecuteReady(ready);
      ReleaseKept(ready);
    }
  }
}

void Executor::spin_all(std::chrono::nanoseconds max_duration)
{
  if (max_duration < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("max_duration must be greater than or equal to 0");
  }
  if (spinning.exchange(true)) {
    throw std::runtime_error("spin_some() called while already spinning");
  }
  SpinningGuard guard(spinning);
  auto start = std::chrono::steady_clock::now();
  ReadyWork ready;
  ReleaseOnExit release{*this, ready};
  while (rclcpp::ok(context_) && spinning.load()) {
    if (max_duration > std::chrono::nanoseconds::zero() &&
      std::chrono::steady_clock::now() - start >= max_duration)
    {
      return;
    }
    if (!GetNextExecutable(ready, std::chrono::nanoseconds::zero())) {
      return;
    }
    ExecuteReady(ready);
  }
}

void Executor::spin_once(std::chrono::nanoseconds timeout)
{
  if (spinning.exchange(true)) {
    throw std::runtime_error("spin_once() called while already spinning");
  }
  SpinningGuard guard(spinning);
  spin_once_impl(timeout);
}

void Executor::spin_once_impl(std::chrono::nanoseconds timeout)
{
  ReadyWork ready;
  if (GetNextExecutable(ready, timeout)) {
    ExecuteReady(ready);
    ReleaseKept(ready);
  }
}

void Executor::cancel()
{
  spinning.store(false);
  notifier_->NotifyAll();
}

bool Executor::is_spinning()
{
  return spinning.load();
}

void Executor::RebuildUnlock(Graveyard & graveyard)
{
  notifier_->membership_changed = false;
  nodes_.erase(
    std::remove_if(
      nodes_.begin(), nodes_.end(),
      [](const rclcpp::node_interfaces::NodeBaseInterface::WeakPtr & weak) {
        return weak.expired();
      }),
    nodes_.end());
  manual_groups_.erase(
    std::remove_if(
      manual_groups_.begin(), manual_groups_.end(),
      [](const GroupEntry & entry) {return entry.group.expired();}),
    manual_groups_.end());

  std::vector<GroupEntry> node_groups;
  for (const auto & weak_node : nodes_) {
    auto node = weak_node.lock();
    if (!node) {
      continue;
    }
    graveyard.push_back(node);
    node->for_each_callback_group(
      [&](const rclcpp::CallbackGroup::SharedPtr & group) {
        graveyard.push_back(group);
        if (!group->automatically_add_to_executor_with_node()) {
          return;
        }
        bool ours = std::any_of(
          node_groups_.begin(), node_groups_.end(),
          [&](const GroupEntry & entry) {return SameOwner(entry.group, group);});
        if (!ours) {
          if (group->get_associated_with_executor_atomic().exchange(true)) {
            return;  // another executor runs it
          }
          group->SetNotifier(notifier_);
        }
        node_groups.push_back(GroupEntry{group, node});
      });
  }
  // Groups of nodes that went away are released.
  for (const auto & entry : node_groups_) {
    auto group = entry.group.lock();
    if (!group) {
      continue;
    }
    bool kept = std::any_of(
      node_groups.begin(), node_groups.end(),
      [&](const GroupEntry & other) {return SameOwner(other.group, group);});
    if (!kept) {
      Disassociate(group);
    }
  }
  node_groups_ = std::move(node_groups);

  groups_.clear();
  for (const auto & entry : manual_groups_) {
    groups_.push_back(entry.group);
  }
  for (const auto & entry : node_groups_) {
    groups_.push_back(entry.group);
  }
  if (next_group_ >= groups_.size()) {
    next_group_ = 0;
  }
}

bool Executor::FindReadyUnlock(
  ReadyWork & ready, SteadyTime & wake_at, bool & more, Graveyard & graveyard)
{
  const size_t count = groups_.size();
  bool taken = false;
  auto note_more = [&](const std::shared_ptr<detail::Executable> & entity) {
      graveyard.push_back(entity);
      more = entity->HasReady();
      return more;
    };
  for (size_t n = 0; n < count && !(taken && more); ++n) {
    // Start where the last search ended so that a busy group cannot starve the others.
    size_t index = (next_group_ + n) % count;
    auto group = groups_[index].lock();
    if (!group) {
      continue;
    }
    graveyard.push_back(group);
    const bool exclusive = group->type() == rclcpp::CallbackGroupType::MutuallyExclusive;
    if (exclusive && !group->can_be_taken_from().load()) {
      continue;  // its release lets its executor know
    }
    if (taken) {
      group->ForEachEntity(note_more);  // work for a peer?
      continue;
    }
    group->VisitInTurn(
      [&](const std::shared_ptr<detail::Executable> & entity) {
        graveyard.push_back(entity);
        if (entity->TakeReady(ready.work, wake_at)) {
          ready.entity = entity;
          taken = true;
          return true;
        }
        return false;
      });
    if (taken) {
      ready.group = group;
      if (exclusive) {
        group->can_be_taken_from().store(false);
      } else {
        group->ForEachEntity(note_more);  // a peer may run the group's next item at once
      }
      next_group_ = (index + 1) % count;
    }
  }
  return taken;
}

template<class Visit>
bool Executor::VisitTakeableUnlock(Graveyard & graveyard, Visit && visit)
{
  for (const auto & weak_group : groups_) {
    auto group = weak_group.lock();
    if (!group) {
      continue;
    }
    graveyard.push_back(group);
    if (group->type() == rclcpp::CallbackGroupType::MutuallyExclusive &&
      !group->can_be_taken_from().load())
    {
      continue;
    }
    bool stop = false;
    group->ForEachEntity(
      [&](const std::shared_ptr<detail::Executable> & entity) {
        graveyard.push_back(entity);
        stop = visit(group, entity);
        return stop;
      });
    if (stop) {
      return true;
    }
  }
  return false;
}

void Executor::CollectReadyUnlock(std::vector<CollectedWork> & collected, Graveyard & graveyard)
{
  VisitTakeableUnlock(
    graveyard, [&collected](const rclcpp::CallbackGroup::SharedPtr & group,
    const std::shared_ptr<detail::Executable> & entity) {
      if (entity->HasReady()) {
        collected.push_back(CollectedWork{entity, group, entity->GetKind()});
      }
      return false;
    });
  std::stable_sort(
    collected.begin(), collected.end(), [](const CollectedWork & a, const CollectedWork & b) {
      return a.kind < b.kind;
    });
}

bool Executor::TakeCollectedUnlock(ReadyWork & ready)
{
  const bool exclusive = ready.group->type() == rclcpp::CallbackGroupType::MutuallyExclusive;
  if ((exclusive && !ready.group->can_be_taken_from().load()) ||
    ready.group->GetNotifier() != notifier_)  // moved to another executor meanwhile
  {
    return false;
  }
  SteadyTime wake_at = SteadyTime::max();
  if (!ready.entity->TakeReady(ready.work, wake_at)) {
    return false;
  }
  if (exclusive) {
    ready.group->can_be_taken_from().store(false);
  }
  return true;
}

bool Executor::AnyReadyUnlock(Graveyard & graveyard)
{
  return VisitTakeableUnlock(
    graveyard, [](const rclcpp::CallbackGroup::SharedPtr &,
    const std::shared_ptr<detail::Executable> & entity) {return entity->HasReady();});
}

bool Executor::GetNextExecutable(ReadyWork & ready, std::chrono::nanoseconds timeout)
{
  detail::ExecutorNotifier & notifier = *notifier_;
  struct Looker
  {
    detail::ExecutorNotifier & notifier;
    detail::ExecutorNotifier::Look look;  // token 0: not the looker
    ~Looker()
    {
      if (look.token != 0) {
        notifier.StopLooking(look.token);
      }
    }
  } looker{notifier, ready.ran ? notifier.StartLooking() : detail::ExecutorNotifier::Look{}};
  ready.ran = false;
  GraveyardLease graveyard;  // emptied after `lock` is released
  // This thread looks for work in this executor right after: no wake-up for its group here.
  Release(ready, notifier_.get());
  std::unique_lock<std::mutex> lock(notifier.mutex);
  const bool forever = timeout < std::chrono::nanoseconds::zero();
  const SteadyTime deadline = forever ? SteadyTime::max() : detail::DeadlineAfter(timeout);
  bool held_timer_role = false;
  while (spinning.load() && context_->is_valid()) {
    const uint64_t seen = notifier.generation.load();
    if (notifier.membership_changed) {
      RebuildUnlock(graveyard.items);
    }
    SteadyTime wake_at = SteadyTime::max();
    bool more = false;
    if (FindReadyUnlock(ready, wake_at, more, graveyard.items)) {
      if (looker.look.token != 0) {
        // Notifications during the search woke nobody: maybe for more than this thread took.
        notifier.StopLooking(looker.look.token, true);
        looker.look.token = 0;
        more = more || (notifier.generation.load() != seen && AnyReadyUnlock(graveyard.items));
      }
      // Wake a peer for the other ready work, or to take over waiting for the timers.
      detail::ExecutorNotifier::Sleeper * peer = nullptr;
      if (more || held_timer_role) {
        peer = notifier.WakeOneUnlock(held_timer_role);
      }
      lock.unlock();
      detail::ExecutorNotifier::Signal(peer);
      return true;
    }
    if (!forever && std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // Entities dropped by their owners must not be kept alive while this thread sleeps; any
    // notification in between shows in `generation`.
    lock.unlock();
    graveyard.items.clear();
    if (looker.look.token != 0) {
      const uint64_t token = looker.look.token;
      looker.look.token = 0;
      if (!looker.look.wait) {
        notifier.StopLooking(token);  // work notified meanwhile shows in `generation`
      } else if (notifier.LookBriefly(token, seen, std::min(deadline, wake_at))) {
        lock.lock();
        continue;
      }
    }
    lock.lock();
    SteadyTime until = deadline;
    held_timer_role = wake_at != SteadyTime::max() && wake_at < notifier.timer_deadline;
    if (held_timer_role) {
      notifier.timer_deadline = wake_at;
      until = std::min(until, wake_at);
    }
    notifier.SleepUnlock(lock, seen, until);
    if (held_timer_role && notifier.timer_deadline == wake_at) {
      notifier.timer_deadline = SteadyTime::max();
    }
  }
  return false;
}

void Executor::Release(ReadyWork & ready, const detail::ExecutorNotifier * searcher)
{
  if (!ready.group) {
    return;
  }
  ready.group->Release(searcher);
  // Let go at once: an entity its owner dropped in the callback must not be found alive by the
  // search that follows.
  ready.entity = nullptr;
  ready.group = nullptr;
  ready.work = detail::TakenWork{};
}

void Executor::ReleaseKept(ReadyWork & ready)
{
  Release(ready, nullptr);
}

void Executor::ExecuteReady(ReadyWork & ready)
{
  ready.ran = true;
  try {
    ready.entity->ExecuteTaken(ready.work);
  } catch (...) {
    ReleaseKept(ready);
    throw;
  }
}

}  // namespace rclcpp
