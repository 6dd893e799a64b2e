#ifndef RCLCPP__CALLBACK_GROUP_HPP_
#define RCLCPP__CALLBACK_GROUP_HPP_

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/executor_notifier.hpp"
#include "rclcpp/macros.hpp"

namespace rclcpp
{

enum class CallbackGroupType
{
  MutuallyExclusive,
  Reentrant
};

// A set of entities whose callbacks follow one concurrency rule: a mutually exclusive group runs
// at most one of its callbacks at a time, a reentrant one any number. The group holds its
// entities weakly; an entity that is destroyed simply drops out.
class CallbackGroup
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(CallbackGroup)

  explicit CallbackGroup(
    CallbackGroupType group_type, bool automatically_add_to_executor_with_node = true);

  ~CallbackGroup();

  size_t size() const;

  std::atomic_bool & can_be_taken_from();

  const CallbackGroupType & type() const;

  std::atomic_bool & get_associated_with_executor_atomic();

  bool automatically_add_to_executor_with_node() const;

  // The following are used by node interfaces and executors of this library.

  void AddEntity(const std::shared_ptr<detail::Executable> & entity);

  // Visits the live entities until `visit` returns true; drops expired ones on the way.
  template<typename VisitT>
  void ForEachEntity(VisitT && visit)
  {
    std::lock_guard<std::mutex> lock(entities_mutex_);
    bool expired = false;
    for (const Entry & entry : entities_) {
      std::shared_ptr<detail::Executable> entity = entry.entity.lock();
      if (!entity) {
        expired = true;
      } else if (visit(entity)) {
        break;
      }
    }
    if (expired) {
      DropExpiredUnlock();
    }
  }

  // Visits the live entities in turn, timers first, then subscriptions, services, clients and
  // the rest, starting after the entity that last ended a visit, until `visit` returns true (it
  // took that entity's work): every ready entity runs once before any runs again.
  template<typename VisitT>
  void VisitInTurn(VisitT && visit)
  {
    std::lock_guard<std::mutex> lock(entities_mutex_);
    const size_t count = entities_.size();
    bool expired = false;
    for (size_t n = 0; n < count; ++n) {
      const size_t index = (turn_ + n) % count;
      std::shared_ptr<detail::Executable> entity = entities_[index].entity.lock();
      if (!entity) {
        expired = true;
      } else if (visit(entity)) {
        turn_ = (index + 1) % count;
        break;
      }
    }
    if (expired) {
      DropExpiredUnlock();
    }
  }

  // The executor that runs this group (nullptr: none).
  void SetNotifier(std::shared_ptr<detail::ExecutorNotifier> notifier);
  std::shared_ptr<detail::ExecutorNotifier> GetNotifier() const;

  // Wakes the executor that runs this group.
  void Notify() const;

  // Frees a mutually exclusive group after its callback. The one place where a wake-up may be
  // left out: a held group's notifications were not passed on (Notify), so its release tells
  // the executor that runs the group now, unless `searcher` is that executor: the releasing
  // thread then looks for work in it right after, seeing all this group's work.
  void Release(const detail::ExecutorNotifier * searcher);

private:
  CallbackGroupType type_;
  bool automatically_add_to_executor_with_node_;
  std::atomic_bool can_be_taken_from_{true};
  std::atomic_bool associated_with_executor_{false};

  struct Entry
  {
    std::weak_ptr<detail::Executable> entity;
    detail::Executable::Kind kind;
  };

  void DropExpiredUnlock();

  mutable std::mutex entities_mutex_;
  std::vector<Entry> entities_;  // in the order of their turns
  size_t turn_ = 0;  // the entity whose turn comes next

  mutable std::mutex notifier_mutex_;
  std::shared_ptr<detail::ExecutorNotifier> notifier_;
  std::atomic<const detail::ExecutorNotifier *> notifier_seen_{nullptr};  // notifier_, lock-free
};

}  // namespace rclcpp

#endif  // RCLCPP__CALLBACK_GROUP_HPP_
