#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_CONSUME_QUEUE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_CONSUME_QUEUE_H

#include <memory>
#include <mutex>
#include <string>

#include "behaviortree_cpp_v3/actions/pop_from_queue.hpp"
#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// Takes the items off the queue one by one into popped_item and ticks the child for each: a
// RUNNING child is ticked again at the next tick with the same item, a failing child ends the
// walk with FAILURE, and an empty (or absent) queue answers SUCCESS.
template <typename T>
class ConsumeQueue : public DecoratorNode
{
public:
  ConsumeQueue(const std::string & name, const NodeConfiguration & config)
  : DecoratorNode(name, config) {}

  static PortsList providedPorts()
  {
    return {InputPort<std::shared_ptr<ProtectedQueue<T>>>("queue"),
      OutputPort<T>("popped_item")};
  }

  void halt() override
  {
    child_running_ = false;
    DecoratorNode::halt();
  }

private:
  NodeStatus tick() override
  {
    setStatus(NodeStatus::RUNNING);
    if (child_running_) {
      const NodeStatus resumed = TickChild();
      if (resumed != NodeStatus::SUCCESS) {
        return resumed;
      }
    }
    std::shared_ptr<ProtectedQueue<T>> queue;
    if (!getInput("queue", queue) || !queue) {
      return NodeStatus::SUCCESS;
    }
    for (;;) {
      T item;
      {
        std::lock_guard<std::mutex> lock(queue->mtx);
        if (queue->items.empty()) {
          return NodeStatus::SUCCESS;
        }
        item = std::move(queue->items.front());
        queue->items.pop_front();
      }
      setOutput("popped_item", item);
      const NodeStatus child_status = TickChild();
      if (child_status != NodeStatus::SUCCESS) {
        return child_status;
      }
    }
  }

  // Ticks the child once; a finished child is reset so that the next item starts it anew.
  NodeStatus TickChild()
  {
    const NodeStatus child_status = child_node_->executeTick();
    child_running_ = child_status == NodeStatus::RUNNING;
    if (child_status == NodeStatus::IDLE) {
      throw LogicError("A child node must never return IDLE");
    }
    if (!child_running_) {
      haltChild();
    }
    return child_status;
  }

  bool child_running_ = false;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_CONSUME_QUEUE_H
