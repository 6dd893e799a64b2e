/*
 * Runs behavior trees on threads of their own and hands each error number to a free one. TryTick
 * picks a tree, TryHandle puts the number on its blackboard and wakes the thread, and Tick runs
 * the tree to its end. The busy_ flag links them: TryHandle sets it, Tick clears it, and the pool
 * reads it to take trees back.
 */
#include "exception_handle_center/behavior_tree_pool.h"

#include <rclcpp/logging.hpp>

#include "exception_handle_center/exception_handle_center_constants.h"

namespace exception_handle_center
{

BehaviorTreeNode::BehaviorTreeNode(int tree_index, BT::Tree built_tree, rclcpp::Logger logger)
: index(tree_index), tree_(std::move(built_tree)), logger_(std::move(logger))
{
  thread_ = std::thread([this] {Tick();});
}

// Tick looks at stop_ only between runs, so the join waits for a running tree to finish.
BehaviorTreeNode::~BehaviorTreeNode()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

bool BehaviorTreeNode::TryHandle(int errornum)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ || stop_) {
      return false;
    }
    // Written while the thread is idle; busy_ then keeps a second number from replacing it during
    // the run.
    tree_.rootBlackboard()->set(names::cur_err, errornum);
    busy_ = true;
  }
  cv_.notify_one();
  return true;
}

bool BehaviorTreeNode::Busy()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

void BehaviorTreeNode::Tick()
{
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    cv_.wait(lock, [this] {return busy_ || stop_;});
    // Stop is tested first, so a number accepted but not yet started is dropped.
    if (stop_) {
      return;
    }
    RCLCPP_DEBUG(logger_, "Behavior tree %d tick", index);
    lock.unlock();
    try {
      // Reactions that wait on threads of their own keep the root RUNNING until they end.
      tree_.tickRootWhileRunning();
    } catch (const std::exception & error) {
      // A node that throws fails this dispatch only; the tree stays usable.
      RCLCPP_ERROR(logger_, "Behavior tree %d tick failed: %s", index, error.what());
      tree_.haltTree();
    }
    lock.lock();
    RCLCPP_DEBUG(logger_, "Behavior tree %d tick over", index);
    busy_ = false;
  }
}

BehaviorTreePool::BehaviorTreePool(int size, BT::BehaviorTreeFactory & factory,
  const std::string & tree_xml, rclcpp::Logger logger)
: size_(size), logger_(std::move(logger))
{
  for (int i = 0; i < size_; i++) {
    // Each tree has its own blackboard, otherwise parallel runs would overwrite each other's error
    // number.
    auto tree = factory.createTreeFromFile(tree_xml, BT::Blackboard::create());
    idle_trees_.emplace(i, std::make_shared<BehaviorTreeNode>(i, std::move(tree), logger_));
  }
}

bool BehaviorTreePool::TryTick(int errornum)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Finished trees are collected only when no idle one is left: with 3 trees, the fourth call is
  // the first to look for them.
  if (idle_trees_.empty()) {
    for (auto it = busy_trees_.begin(); it != busy_trees_.end(); ) {
      if (!it->second->Busy()) {
        idle_trees_.emplace(it->first, it->second);
        it = busy_trees_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (idle_trees_.empty()) {
    RCLCPP_INFO(logger_, "Not idle tree");
    return false;
  }
  auto chosen = idle_trees_.begin();
  auto tree = chosen->second;
  idle_trees_.erase(chosen);
  busy_trees_.emplace(tree->index, tree);
  return tree->TryHandle(errornum);
}

}  // namespace exception_handle_center
