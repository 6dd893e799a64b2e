#ifndef BEHAVIORTREE_CPP_V3_DECORATORS_RETRY_NODE_H
#define BEHAVIORTREE_CPP_V3_DECORATORS_RETRY_NODE_H

#include "behaviortree_cpp_v3/decorator_node.h"

namespace BT
{

// Ticks a failing child again, up to num_attempts times in all (-1: without end), within one
// tick unless the child answers RUNNING.
class RetryNode : public DecoratorNode
{
public:
  RetryNode(const std::string & name, int num_attempts);
  RetryNode(const std::string & name, const NodeConfiguration & config);

  static PortsList providedPorts()
  {
    return {InputPort<int>(NUM_ATTEMPTS, "times the child is tried, -1 for ever")};
  }
  void halt() override;

  static constexpr const char * NUM_ATTEMPTS = "num_attempts";

private:
  NodeStatus tick() override;

  int max_attempts_ = 1;
  int try_index_ = 0;
  bool read_parameter_from_ports_ = false;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_DECORATORS_RETRY_NODE_H
