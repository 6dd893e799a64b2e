#ifndef RCLCPP__EXECUTOR_HPP_
#define RCLCPP__EXECUTOR_HPP_

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/deadline.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/executor_notifier.hpp"
#include "rclcpp/executor_options.hpp"
#include "rclcpp/future_return_code.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp
{

class Node;

// Runs the callbacks of the nodes and callback groups added to it. Waiting is event driven: a
// thread sleeps until an entity reports work or the earliest timer of an available group is
// due. A mutually exclusive group runs one callback at a time; a reentrant group any number.
class Executor
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Executor)

  explicit Executor(const rclcpp::ExecutorOptions & options = rclcpp::ExecutorOptions());
  virtual ~Executor();

  virtual void spin() = 0;

  // Throws std::runtime_error when the group already belongs to an executor.
  virtual void add_callback_group(
    rclcpp::CallbackGroup::SharedPtr group_ptr,
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);

  virtual std::vector<rclcpp::CallbackGroup::WeakPtr> get_all_callback_groups();
  virtual std::vector<rclcpp::CallbackGroup::WeakPtr> get_manually_added_callback_groups();
  virtual std::vector<rclcpp::CallbackGroup::WeakPtr>
  get_automatically_added_callback_groups_from_nodes();

  virtual void remove_callback_group(
    rclcpp::CallbackGroup::SharedPtr group_ptr, bool notify = true);

  // Adds the node's groups that are automatically added with it, now and when created later.
  // Throws std::runtime_error when the node already belongs to an executor.
  virtual void add_node(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  virtual void add_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);

  virtual void remove_node(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_ptr, bool notify = true);
  virtual void remove_node(std::shared_ptr<rclcpp::Node> node_ptr, bool notify = true);

  template<typename RepT = int64_t, typename T = std::milli>
  void spin_node_once(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node,
    std::chrono::duration<RepT, T> timeout = std::chrono::duration<RepT, T>(-1))
  {
    return spin_node_once_nanoseconds(
      node, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  template<typename NodeT = rclcpp::Node, typename RepT = int64_t, typename T = std::milli>
  void spin_node_once(
    std::shared_ptr<NodeT> node,
    std::chrono::duration<RepT, T> timeout = std::chrono::duration<RepT, T>(-1))
  {
    return spin_node_once_nanoseconds(
      node->get_node_base_interface(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  void spin_node_some(rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node);
  void spin_node_some(std::shared_ptr<rclcpp::Node> node);

  // Looks once for ready work, without waiting, and runs each entity found ready once, timers
  // first; stops after max_duration when it is positive (zero: no limit; negative: runs nothing).
  virtual void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));

  // Runs ready work until none is left or max_duration passed (zero: no limit).
  // \throws std::invalid_argument for a negative max_duration.
  virtual void spin_all(std::chrono::nanoseconds max_duration);

  // Waits up to `timeout` (negative: without limit) for one piece of work and runs it.
  virtual void spin_once(std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));

  // Spins in this thread until the future is ready, the timeout passes or the context shuts down.
  template<typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode spin_until_future_complete(
    const FutureT & future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1))
  {
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      return FutureReturnCode::SUCCESS;
    }
    const bool forever = timeout < std::chrono::duration<TimeRepT, TimeT>::zero();
    const auto start = std::chrono::steady_clock::now();
    const auto end_time = detail::DeadlineAfter(timeout, start);
    auto timeout_left = forever ? std::chrono::nanoseconds(-1) :
      std::chrono::duration_cast<std::chrono::nanoseconds>(end_time - start);
    if (spinning.exchange(true)) {
      throw std::runtime_error("spin_until_future_complete() called while already spinning");
    }
    SpinningGuard guard(spinning);
    while (rclcpp::ok(this->context_) && spinning.load()) {
      spin_once_impl(timeout_left);
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        return FutureReturnCode::SUCCESS;
      }
      if (forever) {
        continue;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= end_time) {
        return FutureReturnCode::TIMEOUT;
      }
      timeout_left = std::chrono::duration_cast<std::chrono::nanoseconds>(end_time - now);
    }
    return FutureReturnCode::INTERRUPTED;
  }

  // Makes spin() return soon (running callbacks finish first).
  void cancel();

  bool is_spinning();

protected:
  struct SpinningGuard
  {
    explicit SpinningGuard(std::atomic_bool & flag)
    : flag_(flag) {}
    ~SpinningGuard() {flag_.store(false);}
    std::atomic_bool & flag_;
  };

  // One piece of work taken from an entity, with what is needed to run it. Its group stays
  // taken after the callback until the thread looks for work again (GetNextExecutable) or calls
  // ReleaseKept; CallbackGroup::Release says why.
  struct ReadyWork
  {
    std::shared_ptr<detail::Executable> entity;
    rclcpp::CallbackGroup::SharedPtr group;
    detail::TakenWork work;
    // Set by ExecuteReady: the next search looks briefly for new work before the thread sleeps.
    bool ran = false;
  };

  void spin_node_once_nanoseconds(
    rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node, std::chrono::nanoseconds timeout);

  void spin_once_impl(std::chrono::nanoseconds timeout);

  // Frees the group of the work `ready` ran, then waits up to `timeout` (negative: without
  // limit) for work; false on timeout, cancel or shutdown.
  bool GetNextExecutable(ReadyWork & ready, std::chrono::nanoseconds timeout);

  // Runs the work; its group stays taken (frees it if the callback throws).
  void ExecuteReady(ReadyWork & ready);

  // Frees the group of the work `ready` ran; for a thread that stops looking for work.
  void ReleaseKept(ReadyWork & ready);

  struct ReleaseOnExit
  {
    ~ReleaseOnExit() {executor.ReleaseKept(ready);}
    Executor & executor;
    ReadyWork & ready;
  };

  std::atomic_bool spinning;
  rclcpp::Context::SharedPtr context_;

private:
  struct GroupEntry
  {
    rclcpp::CallbackGroup::WeakPtr group;
    rclcpp::node_interfaces::NodeBaseInterface::WeakPtr node;
  };

  // Strong references taken while the executor mutex is held; they are released after it, as
  // the last one may destroy an entity or node whose destructor wakes this executor.
  using Graveyard = std::vector<std::shared_ptr<const void>>;

  // A graveyard whose storage is kept per thread, so that looking for work allocates nothing
  // once the thread has warmed up. Release the executor mutex before it is destroyed.
  struct GraveyardLease
  {
    GraveyardLease();
    ~GraveyardLease();
    GraveyardLease(const GraveyardLease &) = delete;
    GraveyardLease & operator=(const GraveyardLease &) = delete;
    static Graveyard & Spare();
    Graveyard items;
  };

  void RebuildUnlock(Graveyard & graveyard);
  bool FindReadyUnlock(
    ReadyWork & ready, detail::Executable::SteadyTime & wake_at, bool & more,
    Graveyard & graveyard);
  // Visits the entities of the groups that can be taken from until `visit` returns true; the
  // groups and entities visited go to `graveyard`. Returns whether a visit returned true.
  template<class Visit>
  bool VisitTakeableUnlock(Graveyard & graveyard, Visit && visit);
  // Whether any entity of a group that can be taken from has work; no work is taken.
  bool AnyReadyUnlock(Graveyard & graveyard);
  // An entity found ready by a look of spin_some(); held weakly until its turn comes.
  struct CollectedWork
  {
    std::weak_ptr<detail::Executable> entity;
    rclcpp::CallbackGroup::WeakPtr group;
    detail::Executable::Kind kind;
  };

  // The entities of groups that can be taken from that have work now, timers first.
  void CollectReadyUnlock(std::vector<CollectedWork> & collected, Graveyard & graveyard);
  // Takes one item of the collected entity if its group can be taken from.
  bool TakeCollectedUnlock(ReadyWork & ready);
  static void Disassociate(const rclcpp::CallbackGroup::SharedPtr & group);
  // Frees the group of finished work, telling the executor that runs the group unless it is
  // `searcher`, and drops the references; called without the executor mutex.
  static void Release(ReadyWork & ready, const detail::ExecutorNotifier * searcher);

  std::shared_ptr<detail::ExecutorNotifier> notifier_;
  rclcpp::memory_strategy::MemoryStrategy::SharedPtr memory_strategy_;
  rclcpp::OnShutdownCallbackHandle shutdown_callback_handle_;

  // Guarded by notifier_->mutex.
  std::vector<rclcpp::node_interfaces::NodeBaseInterface::WeakPtr> nodes_;
  std::vector<GroupEntry> manual_groups_;
  std::vector<GroupEntry> node_groups_;
  std::vector<rclcpp::CallbackGroup::WeakPtr> groups_;
  size_t next_group_ = 0;
};

}  // namespace rclcpp

#endif  // RCLCPP__EXECUTOR_HPP_
