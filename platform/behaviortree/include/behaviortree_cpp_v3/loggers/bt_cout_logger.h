#ifndef BEHAVIORTREE_CPP_V3_LOGGERS_BT_COUT_LOGGER_H
#define BEHAVIORTREE_CPP_V3_LOGGERS_BT_COUT_LOGGER_H

#include "behaviortree_cpp_v3/bt_factory.h"
#include "behaviortree_cpp_v3/loggers/abstract_logger.h"

namespace BT
{

// Writes every status change of the tree's nodes to standard output.
class StdCoutLogger : public StatusChangeLogger
{
public:
  explicit StdCoutLogger(const BT::Tree & tree);
  ~StdCoutLogger() override;

  void callback(
    Duration timestamp, const TreeNode & node, NodeStatus prev_status,
    NodeStatus status) override;
  void flush() override;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_LOGGERS_BT_COUT_LOGGER_H
