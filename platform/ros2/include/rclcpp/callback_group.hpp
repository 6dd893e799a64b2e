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
    bool stopped = false;
    size_t keep = 0;
    for (size_t i = 0; i < entities_.size(); ++i) {
      if (!stopped) {
        std::shared_ptr<detail::Executable> entity = entities_[i].lock();
        if (!entity) {
          continue;
        }
        stopped = visit(entity);
      }
      if (keep != i) {
        entities_[keep] = std::move(entities_[i]);
      }
      ++keep;
    }
    entities_.resize(keep);
  }

  // The executor that runs this group (nullptr: none).
  void SetNotifier(std::shared_ptr<detail::ExecutorNotifier> notifier);
  std::shared_ptr<detail::ExecutorNotifier> GetNotifier() const;

  // Wakes the executor that runs this group.
  void Notify() const;

private:
  CallbackGroupType type_;
  bool automatically_add_to_executor_with_node_;
  std::atomic_bool can_be_taken_from_{true};
  std::atomic_bool associated_with_executor_{false};

  mutable std::mutex entities_mutex_;
  std::vector<std::weak_ptr<detail::Executable>> entities_;

  mutable std::mutex notifier_mutex_;
  std::shared_ptr<detail::ExecutorNotifier> notifier_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CALLBACK_GROUP_HPP_
