#ifndef BEHAVIORTREE_CPP_V3_LOGGERS_BT_MINITRACE_LOGGER_H
#define BEHAVIORTREE_CPP_V3_LOGGERS_BT_MINITRACE_LOGGER_H

#include <cstdio>
#include <mutex>

#include "behaviortree_cpp_v3/bt_factory.h"
#include "behaviortree_cpp_v3/loggers/abstract_logger.h"

namespace BT
{

// Writes the time each node spends RUNNING as Chrome trace events (JSON, chrome://tracing).
class MinitraceLogger : public StatusChangeLogger
{
public:
  MinitraceLogger(const BT::Tree & tree, const char * filename_json);
  ~MinitraceLogger() override;

  void callback(
    Duration timestamp, const TreeNode & node, NodeStatus prev_status,
    NodeStatus status) override;
  void flush() override;

private:
  std::mutex mutex_;
  std::FILE * file_ = nullptr;
  bool first_event_ = true;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_LOGGERS_BT_MINITRACE_LOGGER_H
