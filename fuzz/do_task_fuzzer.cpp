// "do_task" requests through the real dispatch of an active task center. Input: model and
// command as two little-endian 16-bit numbers, then the payload.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/message_lite.h>
#include <rclcpp/rclcpp.hpp>

#include "fuzz_support.h"
#include "task_center_process.h"
#include "robot/data_center.pb.h"
#include "robot/task_center.pb.h"
#include "task_center/do_task_request.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"
#include "task_center/task_handler.h"

namespace
{

// The message type of the query replies, which callers parse.
std::unique_ptr<google::protobuf::MessageLite> ReplyType(int32_t model, int32_t cmd)
{
  if (model != 101) {
    return nullptr;
  }
  switch (cmd) {
    case 1001: return std::make_unique<task_center::FsmStatus>();
    case 1002: return std::make_unique<data_center::MapInfo>();
    case 1005: return std::make_unique<task_center::TaskIdInfo>();
    case 1006: return std::make_unique<task_center::LocationScore>();
    case 1007: return std::make_unique<task_center::RobotInfoLevelZero>();
    default: return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  static const std::shared_ptr<task_center::TaskCenter> center =
    velkaron_fuzz::StartTaskCenter("do_task_fuzzer");
  if (size < 4) {
    return 0;
  }
  auto request = std::make_shared<task_center::DoTaskSrv::Request>();
  auto response = std::make_shared<task_center::DoTaskSrv::Response>();
  request->model = static_cast<int32_t>(data[0] | (data[1] << 8));
  request->cmd = static_cast<int32_t>(data[2] | (data[3] << 8));
  request->biz_data.assign(data + 4, data + size);
  task_center::TaskHandler::GetInstance().Dispatch(request, response);

  // Whatever was answered, the reply bytes of a query parse as the query's reply.
  if (const auto reply = ReplyType(request->model, request->cmd)) {
    velkaron_fuzz::Check(reply->ParseFromArray(
        response->reply.data(), static_cast<int>(response->reply.size())));
  }
  // A refusal carries no reply bytes.
  velkaron_fuzz::Check(response->code == 0 || response->reply.empty());
  return 0;
}
