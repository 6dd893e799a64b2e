#ifndef BEHAVIORTREE_CPP_V3_LOGGERS_BT_FILE_LOGGER_H
#define BEHAVIORTREE_CPP_V3_LOGGERS_BT_FILE_LOGGER_H

#include <cstdint>
#include <fstream>
#include <mutex>
#include <vector>

#include "behaviortree_cpp_v3/bt_factory.h"
#include "behaviortree_cpp_v3/loggers/abstract_logger.h"

namespace BT
{

// Records every status change in a binary file: a header (4-byte little-endian length, then one
// text line per node: "uid registration_ID name parent_uid"), then one 12-byte record per change
// (seconds u32, microseconds u32, uid u16, previous status u8, status u8). The header is our own
// text form, not a serialized tree for other viewers.
class FileLogger : public StatusChangeLogger
{
public:
  FileLogger(const Tree & tree, const char * filename, uint16_t buffer_size = 10);
  ~FileLogger() override;

  void callback(
    Duration timestamp, const TreeNode & node, NodeStatus prev_status,
    NodeStatus status) override;
  void flush() override;

private:
  std::mutex mutex_;
  std::ofstream file_;
  std::vector<uint8_t> buffer_;
  size_t buffer_max_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_LOGGERS_BT_FILE_LOGGER_H
