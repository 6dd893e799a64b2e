#ifndef EXCEPTION_HANDLE_CENTER_BEHAVIOR_TREE_POOL_H
#define EXCEPTION_HANDLE_CENTER_BEHAVIOR_TREE_POOL_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <behaviortree_cpp_v3/bt_factory.h>
#include <rclcpp/logger.hpp>

namespace exception_handle_center
{

// One tree and the thread that ticks it once per error handed to it.
class BehaviorTreeNode
{
public:
  BehaviorTreeNode(int tree_index, BT::Tree built_tree, rclcpp::Logger logger);
  // Stops and joins the thread; waits for a tick in progress.
  ~BehaviorTreeNode();

  // Hands the error to the tree when it is idle; false when it is busy.
  bool TryHandle(int errornum);
  bool Busy();

  const int index;

private:
  void Tick();

  std::mutex mutex_;
  std::condition_variable cv_;
  BT::Tree tree_;
  bool busy_ = false;
  bool stop_ = false;
  rclcpp::Logger logger_;
  std::thread thread_;
};

// The trees of the exception handling center, all from the same file.
class BehaviorTreePool
{
public:
  // Throws what the tree library throws for a file that cannot be built.
  BehaviorTreePool(int size, BT::BehaviorTreeFactory & factory, const std::string & tree_xml,
    rclcpp::Logger logger);

  // True when an idle tree took the number.
  bool TryTick(int errornum);

private:
  std::mutex mutex_;
  std::unordered_map<int, std::shared_ptr<BehaviorTreeNode>> idle_trees_;
  std::unordered_map<int, std::shared_ptr<BehaviorTreeNode>> busy_trees_;
  int size_;
  rclcpp::Logger logger_;
};

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_BEHAVIOR_TREE_POOL_H
