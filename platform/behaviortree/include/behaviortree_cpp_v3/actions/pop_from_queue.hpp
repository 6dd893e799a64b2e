#ifndef BEHAVIORTREE_CPP_V3_ACTIONS_POP_FROM_QUEUE_HPP
#define BEHAVIORTREE_CPP_V3_ACTIONS_POP_FROM_QUEUE_HPP

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "behaviortree_cpp_v3/action_node.h"

namespace BT
{

// A queue shared through the blackboard by pointer, so that the nodes popping it change the one
// queue every reader sees; lock mtx around any use of items.
template <typename T>
struct ProtectedQueue
{
  std::list<T> items;
  std::mutex mtx;
};

// Takes the first item off the queue into popped_item; FAILURE when there is no queue or it is
// empty.
template <typename T>
class PopFromQueue : public SyncActionNode
{
public:
  PopFromQueue(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

  static PortsList providedPorts()
  {
    return {BidirectionalPort<std::shared_ptr<ProtectedQueue<T>>>("queue"),
      OutputPort<T>("popped_item")};
  }

  NodeStatus tick() override
  {
    std::shared_ptr<ProtectedQueue<T>> queue;
    if (!getInput("queue", queue) || !queue) {
      return NodeStatus::FAILURE;
    }
    T item;
    {
      std::lock_guard<std::mutex> lock(queue->mtx);
      if (queue->items.empty()) {
        return NodeStatus::FAILURE;
      }
      item = std::move(queue->items.front());
      queue->items.pop_front();
    }
    setOutput("popped_item", item);
    return NodeStatus::SUCCESS;
  }
};

// Writes the number of items of the queue to size; FAILURE when there is no queue or it is
// empty.
template <typename T>
class QueueSize : public SyncActionNode
{
public:
  QueueSize(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

  static PortsList providedPorts()
  {
    return {InputPort<std::shared_ptr<ProtectedQueue<T>>>("queue"), OutputPort<int>("size")};
  }

  NodeStatus tick() override
  {
    std::shared_ptr<ProtectedQueue<T>> queue;
    if (!getInput("queue", queue) || !queue) {
      return NodeStatus::FAILURE;
    }
    int size = 0;
    {
      std::lock_guard<std::mutex> lock(queue->mtx);
      size = static_cast<int>(queue->items.size());
    }
    if (size == 0) {
      return NodeStatus::FAILURE;
    }
    setOutput("size", size);
    return NodeStatus::SUCCESS;
  }
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_ACTIONS_POP_FROM_QUEUE_HPP
