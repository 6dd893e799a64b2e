#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_SWITCH_NODE_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_SWITCH_NODE_H

#include <string>

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// NUM_CASES + 1 children: ticks the child whose port case_<i> equals the text of "variable", or
// the last child when none does. A change of case halts the child that was running.
template <size_t NUM_CASES>
class SwitchNode : public ControlNode
{
public:
  SwitchNode(const std::string & name, const NodeConfiguration & config)
  : ControlNode(name, config) {}

  void halt() override
  {
    running_child_ = -1;
    ControlNode::halt();
  }

  static PortsList providedPorts()
  {
    PortsList ports;
    ports.insert(InputPort<std::string>("variable"));
    for (size_t i = 0; i < NUM_CASES; i++) {
      ports.insert(InputPort<std::string>("case_" + std::to_string(i + 1)));
    }
    return ports;
  }

private:
  NodeStatus tick() override
  {
    if (childrenCount() != NUM_CASES + 1) {
      throw LogicError("Wrong number of children in SwitchNode; ",
              "must be (num_cases + default)");
    }
    size_t match = NUM_CASES;  // the default child
    std::string variable;
    if (getInput("variable", variable)) {
      for (size_t i = 0; i < NUM_CASES; i++) {
        std::string value;
        if (getInput("case_" + std::to_string(i + 1), value) && value == variable) {
          match = i;
          break;
        }
      }
    }
    if (running_child_ != -1 && static_cast<size_t>(running_child_) != match) {
      haltChild(static_cast<size_t>(running_child_));
    }
    const NodeStatus status = children_nodes_[match]->executeTick();
    if (status == NodeStatus::RUNNING) {
      running_child_ = static_cast<int>(match);
    } else {
      haltChildren();
      running_child_ = -1;
    }
    return status;
  }

  int running_child_ = -1;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_SWITCH_NODE_H
