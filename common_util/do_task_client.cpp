#include "common_util/do_task_client.h"

#include "common_util/sync_call_service_core.h"

namespace common_util
{

DoTaskClient::DoTaskClient(
  rclcpp::Client<Service>::SharedPtr client, rclcpp::Logger logger, int64_t timeout_ms,
  int64_t server_wait_ms)
: client_(std::move(client)), logger_(std::move(logger)), timeout_ms_(timeout_ms),
  server_wait_ms_(server_wait_ms)
{
}

bool DoTaskClient::Call(int32_t model, int32_t cmd, const std::string & biz_data,
  DoTaskReply * reply)
{
  ServiceCallData<Service> data;
  data.request->model = model;
  data.request->cmd = cmd;
  data.request->biz_data.assign(biz_data.begin(), biz_data.end());
  if (!detail::SyncCallServiceWithLogger<Service>(
      logger_, client_, data, timeout_ms_, server_wait_ms_))
  {
    return false;
  }
  const auto & response = *data.response;
  if (reply != nullptr) {
    reply->code = response.code;
    reply->message = response.message;
    reply->reply.assign(response.reply.begin(), response.reply.end());
  }
  if (response.code != 0) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, do_task(%d, %d) refused with %d: %s",
      kErrorDoTaskRefused, model, cmd, response.code, response.message.c_str());
    return false;
  }
  return true;
}

bool DoTaskClient::Call(int32_t model, int32_t cmd,
  const google::protobuf::MessageLite & payload, DoTaskReply * reply)
{
  std::string bytes;
  if (!payload.SerializeToString(&bytes)) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, do_task(%d, %d) payload %s cannot be serialized",
      kErrorDoTaskPayload, model, cmd, payload.GetTypeName().c_str());
    return false;
  }
  return Call(model, cmd, bytes, reply);
}

}  // namespace common_util
