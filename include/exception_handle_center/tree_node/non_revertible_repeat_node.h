#ifndef EXCEPTION_HANDLE_CENTER_TREE_NODE_NON_REVERTIBLE_REPEAT_NODE_H
#define EXCEPTION_HANDLE_CENTER_TREE_NODE_NON_REVERTIBLE_REPEAT_NODE_H

#include <cstdint>
#include <memory>
#include <string>

#include <behaviortree_cpp_v3/action_node.h>
#include "cloud/robot_api_server.pb.h"

#include "common_util/do_task_client.h"

namespace exception_handle_center
{

// An action done every time its tree handles an error; nothing is kept between ticks.
class NonRevertibleRepeatNode : public BT::SyncActionNode
{
public:
  NonRevertibleRepeatNode(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}

  static BT::PortsList providedPorts();

  // SUCCESS without acting when no number can be read.
  BT::NodeStatus tick() override;
  virtual BT::NodeStatus Tick(int errornum) = 0;
};

// Publishes the error's speech text as robot event 60000.
class SpeakNode : public NonRevertibleRepeatNode
{
public:
  using NonRevertibleRepeatNode::NonRevertibleRepeatNode;
  BT::NodeStatus Tick(int errornum) override;
};

// Publishes the error number and its screen text as robot event 60001.
class DisplayNode : public NonRevertibleRepeatNode
{
public:
  using NonRevertibleRepeatNode::NonRevertibleRepeatNode;
  BT::NodeStatus Tick(int errornum) override;
};

// Reports the error to the cloud through the error upload client.
class UploadNode : public NonRevertibleRepeatNode
{
public:
  using NonRevertibleRepeatNode::NonRevertibleRepeatNode;
  BT::NodeStatus Tick(int errornum) override;
};

// The cloud report level for a configured level.
robot_api_server::MsgRemindLevel UploadLevel(int32_t level);
// "错误码 : <n>,错误信息 : <text>"
std::string UploadText(int32_t errornum, const std::string & content);
// "故障编码：<n>\n故障名称：<text>"
std::string DisplayText(int32_t errornum, const std::string & content);

// Sends one "do_task" request; FAILURE unless the task center accepted it.
class DoTaskRequestNode : public NonRevertibleRepeatNode
{
public:
  struct Request
  {
    int32_t model;
    int32_t cmd;
    const char * entry_text;    // the reaction, for "errornum %d, do <it> action"
    const char * failure_text;  // ERROR on failure
    int failure_code;
  };

  DoTaskRequestNode(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<common_util::DoTaskClient> client, const Request & request)
  : NonRevertibleRepeatNode(name, config), do_task_client_(std::move(client)),
    request_(request) {}
  BT::NodeStatus Tick(int errornum) override;

private:
  std::shared_ptr<common_util::DoTaskClient> do_task_client_;
  Request request_;
};

// Sends the robot to a temporary docking point ("do_task" 10/105).
class ReturnTmpPointNode : public DoTaskRequestNode
{
public:
  ReturnTmpPointNode(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<common_util::DoTaskClient> client);
};

// Cancels the current task ("do_task" 7/503).
class CancelCurTaskNode : public DoTaskRequestNode
{
public:
  CancelCurTaskNode(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<common_util::DoTaskClient> client);
};

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_TREE_NODE_NON_REVERTIBLE_REPEAT_NODE_H
