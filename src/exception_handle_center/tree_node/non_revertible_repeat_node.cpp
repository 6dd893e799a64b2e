/*
 * Carries out the reactions to an error that are not taken back: speaking, showing a text,
 * uploading a report and requesting a task. tick reads the error number from the input port and
 * passes it to the concrete node's Tick. The speak, display and upload nodes fetch their record
 * through FindContent and fail without one; the first two then publish a robot event, and the
 * third uses the shared upload client. The task nodes share one Tick and differ in the request
 * they are built with.
 */
#include "exception_handle_center/tree_node/non_revertible_repeat_node.h"

#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/exception_handle_center_constants.h"
#include "exception_handle_center/grpc/error_upload_client.h"
#include "exception_handle_center/tree_node/action_condition_node.h"

namespace exception_handle_center
{

namespace
{

// The record of the error in one table, or null after logging why there is nothing to do.
std::shared_ptr<VelkaronError> FindContent(const ErrorTable & table, int errornum,
  const char * kind, std::string VelkaronError::* content)
{
  auto logger = ExceptionHandleCenterInstance()->get_logger();
  const auto it = table.find(errornum);
  if (it == table.end()) {
    RCLCPP_INFO(logger, "can not find error %d in %s err list", errornum, kind);
    return nullptr;
  }
  // content names which text of the record is tested, so one function serves the three tables. An
  // entry with an empty text is treated like a missing one.
  if (((*it->second).*content).empty()) {
    RCLCPP_INFO(logger, "Error %d %s content is null", errornum, kind);
    return nullptr;
  }
  return it->second;
}

void PublishEvent(int32_t event_id, const std::string & parameter)
{
  velkaron_protocol::msg::RobotEvent event;
  event.source = kEventSource;
  event.event_id = event_id;
  event.params.push_back(parameter);
  // Without a publisher the event is dropped without a log line, and the speak and display nodes
  // still return SUCCESS.
  if (auto publisher = ExceptionHandleCenterInstance()->robot_event_pub) {
    publisher->publish(event);
  }
}

}  // namespace

BT::PortsList NonRevertibleRepeatNode::providedPorts()
{
  return {BT::InputPort<int>(kCurrentErrPort)};
}

BT::NodeStatus NonRevertibleRepeatNode::tick()
{
  int errornum = 0;
  // No error number means nothing to react to, which counts as SUCCESS so that this node does not
  // fail its parent. ActionConditionNode answers FAILURE in the same case, since a condition
  // cannot hold for an unknown error.
  if (!getInput(kCurrentErrPort, errornum)) {
    RCLCPP_INFO(ExceptionHandleCenterInstance()->get_logger(), "get cur_err failed, ignored");
    return BT::NodeStatus::SUCCESS;
  }
  return Tick(errornum);
}

BT::NodeStatus SpeakNode::Tick(int errornum)
{
  auto node = ExceptionHandleCenterInstance();
  RCLCPP_INFO(node->get_logger(), "errornum %d, do speak action", errornum);
  const auto record = FindContent(node->error_manager.speak_errors, errornum, "speak",
      &VelkaronError::speak_content);
  if (!record) {
    return BT::NodeStatus::FAILURE;
  }
  RCLCPP_DEBUG(node->get_logger(), "Error %d speak content is \"%s\"", errornum,
    record->speak_content.c_str());
  PublishEvent(kEventSpeak, record->speak_content);
  return BT::NodeStatus::SUCCESS;
}

// Builds two lines, the code above the name: 12 and "abc" give 故障编码：12 and below it 故障名称：abc.
std::string DisplayText(int32_t errornum, const std::string & content)
{
  return "故障编码：" + std::to_string(errornum) + "\n故障名称：" + content;
}

BT::NodeStatus DisplayNode::Tick(int errornum)
{
  auto node = ExceptionHandleCenterInstance();
  RCLCPP_INFO(node->get_logger(), "errornum %d, do display action", errornum);
  const auto record = FindContent(node->error_manager.display_errors, errornum, "display",
      &VelkaronError::display_content);
  if (!record) {
    return BT::NodeStatus::FAILURE;
  }
  RCLCPP_INFO(node->get_logger(), "Error %d display content is \"%s\"", errornum,
    record->display_content.c_str());
  PublishEvent(kEventScreen, DisplayText(record->errornum, record->display_content));
  return BT::NodeStatus::SUCCESS;
}

// Values other than info and warn become error: 1 stays info, 2 stays warn, and 0, 3 or -1 are all
// sent as error. An unexpected level is therefore raised rather than dropped.
robot_api_server::MsgRemindLevel UploadLevel(int32_t level)
{
  // The configured level follows the cloud schema's numbering (1 info, 2 warn).
  switch (level) {
    case robot_api_server::MsgRemindLevelInfo:
      return robot_api_server::MsgRemindLevelInfo;
    case robot_api_server::MsgRemindLevelWarn:
      return robot_api_server::MsgRemindLevelWarn;
    default:
      return robot_api_server::MsgRemindLevelError;
  }
}

// Keeps everything on one line, unlike DisplayText: 12 and "abc" give 错误码 : 12,错误信息 : abc.
std::string UploadText(int32_t errornum, const std::string & content)
{
  return "错误码 : " + std::to_string(errornum) + ",错误信息 : " + content;
}

BT::NodeStatus UploadNode::Tick(int errornum)
{
  auto node = ExceptionHandleCenterInstance();
  RCLCPP_DEBUG(node->get_logger(), "errornum %d, do upload action", errornum);
  const auto record = FindContent(node->error_manager.upload_errors, errornum, "upload",
      &VelkaronError::upload_content);
  if (!record) {
    return BT::NodeStatus::FAILURE;
  }
  RCLCPP_DEBUG(node->get_logger(), "Error %d upload content is \"%s\"", errornum,
    record->upload_content.c_str());
  auto client = g_error_upload_client.Get();
  // A missing client does not fail the reaction, whereas a missing record or text above does.
  if (!client) {
    return BT::NodeStatus::SUCCESS;
  }
  robot_api_server::AddMsgRemindReq request;
  request.set_robotid(client->robot_id_);
  request.set_level(UploadLevel(record->level));
  request.set_msg(UploadText(record->errornum, record->upload_content));
  // SUCCESS below means handed over, not delivered: SendMsgRemind returns nothing and logs its own
  // failures, and the call to the server may end much later.
  client->SendMsgRemind(request);
  return BT::NodeStatus::SUCCESS;
}

// Common to the task nodes; request_ supplies the model, the command, the log texts and the
// failure code. A missing client is handled like a refusal. Call gets no requester here, while
// PauseTaskAction names the center as one.
BT::NodeStatus DoTaskRequestNode::Tick(int errornum)
{
  auto node = ExceptionHandleCenterInstance();
  RCLCPP_INFO(node->get_logger(), "errornum %d, do %s action", errornum, request_.entry_text);
  // A refusal by the task center is a failure too: the reaction did not happen.
  if (!do_task_client_ || !do_task_client_->Call(request_.model, request_.cmd)) {
    RCLCPP_ERROR(node->get_logger(), "ErrorCode: %d, %s", request_.failure_code,
      request_.failure_text);
    return BT::NodeStatus::FAILURE;
  }
  return BT::NodeStatus::SUCCESS;
}

// The braces fill the request in the order model, command, entry text, failure text, failure code,
// so Tick ends up calling Call(10, 105). The texts are printed with %s and must outlive the node,
// which string literals do.
ReturnTmpPointNode::ReturnTmpPointNode(const std::string & name,
  const BT::NodeConfiguration & config, std::shared_ptr<common_util::DoTaskClient> client)
: DoTaskRequestNode(name, config, std::move(client),
    {10, 105, "return tmp point", "Return tmp point node distribute failed",
      kErrorReturnTmpPointFailed})
{
}

// Uses model 7, the same number that the pause and resume actions send, but with command 503
// instead of their 504 and 505.
CancelCurTaskNode::CancelCurTaskNode(const std::string & name,
  const BT::NodeConfiguration & config, std::shared_ptr<common_util::DoTaskClient> client)
: DoTaskRequestNode(name, config, std::move(client),
    {7, 503, "cancel cur task", "cancel cur task distribute failed",
      kErrorCancelTaskFailed})
{
}

}  // namespace exception_handle_center
