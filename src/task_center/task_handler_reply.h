// Reply helpers shared by the "do_task" handler files.
#ifndef TASK_CENTER_TASK_HANDLER_REPLY_H
#define TASK_CENTER_TASK_HANDLER_REPLY_H

#include <memory>
#include <string>

#include "common_util/time_order.h"
#include "task_center/do_task_request.h"
#include "task_center/task_center.h"
#include "task_center/task_handler.h"

namespace task_center
{

inline void Reply(
  const std::shared_ptr<DoTaskSrv::Response> & response, int32_t code, const std::string & text)
{
  response->code = code;
  response->message = text;
}

// The process's task center, or null after refusing the request: the service can outlive the
// node's registration only in a broken start-up, which must not crash the process.
inline std::shared_ptr<TaskCenter> TaskCenterOrRefuse(
  const std::shared_ptr<DoTaskSrv::Response> & response)
{
  std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center) {
    Reply(response, kDoTaskFailed, "task center is not running");
  }
  return center;
}

// The exception handling center names itself in the payload of its pause and resume; every
// other pause and resume is the operator's.
inline Requester RequesterOf(const DoTaskSrv::Request & request)
{
  const std::string payload(request.biz_data.begin(), request.biz_data.end());
  return payload == common_util::kExceptionCenterRequester ? Requester::kExceptionCenter :
         Requester::kOperator;
}

// A request that acts on the current task while the task it would act on is not current yet (a
// mapping run starting, a request on its way to the queue) is refused as busy, never answered
// as done and dropped; the exception center's refused pause is carried to the work coming next.
inline void RefuseAsBusyUnlock(TaskCenter & center, const TakenRequest & request,
  const std::shared_ptr<DoTaskSrv::Response> & response, const char * why)
{
  RCLCPP_INFO(center.get_logger(), "%s, request %d/%d refused", why, request.model, request.cmd);
  if (request.model == 7 && request.cmd == 504) {
    center.CarryRefusedPauseUnlock(RequesterOf(request), request.place);
  }
  Reply(response, kDoTaskBusy, "TaskCenter is busy");
}

}  // namespace task_center

#endif  // TASK_CENTER_TASK_HANDLER_REPLY_H
