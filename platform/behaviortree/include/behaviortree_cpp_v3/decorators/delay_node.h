#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_DELAY_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_DELAY_NODE_H

#include <mutex>

#include "behaviortree_cpp_v3/decorator_node.h"
#include "behaviortree_cpp_v3/utils/timer_queue.h"

namespace BT
{

// Answers RUNNING for delay_msec milliseconds from its first tick and wakes the tree when they
// are over; from then on it ticks the child and answers its status.
class DelayNode : public DecoratorNode
{
public:
  DelayNode(const std::string & name, unsigned milliseconds);
  DelayNode(const std::string & name, const NodeConfiguration & config);
  ~DelayNode() override;

  static PortsList providedPorts()
  {
    return {InputPort<unsigned>("delay_msec", "milliseconds before the child is ticked")};
  }
  void halt() override;

private:
  NodeStatus tick() override;
  void OnDelayOver(uint64_t run, bool aborted);

  unsigned msec_ = 0;
  bool read_parameter_from_ports_ = false;
  std::mutex delay_mutex_;
  bool delay_started_ = false;
  bool delay_complete_ = false;
  // Tells a timer of an earlier run from the current one.
  uint64_t run_ = 0;
  // Last, so that its thread ends before the members it uses go.
  TimerQueue<> timer_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_DELAY_NODE_H
