#ifndef BEHAVIORTREE_CPP_V3_CONTROLS_PARALLEL_NODE_H
#define BEHAVIORTREE_CPP_V3_CONTROLS_PARALLEL_NODE_H

#include <set>

#include "behaviortree_cpp_v3/control_node.h"

namespace BT
{

// Ticks all unfinished children on each tick. SUCCESS once success_threshold children have
// succeeded, FAILURE once failure_threshold have failed or success can no longer be reached.
// A negative threshold counts from the number of children (-1: all of them).
class ParallelNode : public ControlNode
{
public:
  ParallelNode(const std::string & name, int success_threshold, int failure_threshold = 1);
  ParallelNode(const std::string & name, const NodeConfiguration & config);

  static PortsList providedPorts()
  {
    return {InputPort<int>(THRESHOLD_SUCCESS, "children that must succeed"),
      InputPort<int>(THRESHOLD_FAILURE, 1, "children that may fail")};
  }

  void halt() override;
  size_t successThreshold() const;
  size_t failureThreshold() const;
  void setSuccessThreshold(int threshold) { success_threshold_ = threshold; }
  void setFailureThreshold(int threshold) { failure_threshold_ = threshold; }

  static constexpr const char * THRESHOLD_SUCCESS = "success_threshold";
  static constexpr const char * THRESHOLD_FAILURE = "failure_threshold";

private:
  NodeStatus tick() override;
  void Reset();

  int success_threshold_ = 1;
  int failure_threshold_ = 1;
  bool read_parameter_from_ports_ = false;
  std::set<size_t> skip_list_;
  size_t success_count_ = 0;
  size_t failure_count_ = 0;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_CONTROLS_PARALLEL_NODE_H
