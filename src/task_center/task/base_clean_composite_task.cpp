#include "task_center/task/base_clean_composite_task.h"

#include <utility>

#include "cloud/task_manage.pb.h"
#include "task_center/error_report.h"
#include "task_center/grpc/task_upload.h"
#include "task_center/map_manager.h"

namespace task_center
{

namespace
{

// A sweep sub-task: its FSM sub status follows the job's type.
constexpr int32_t kSweepModel = 4;

}  // namespace

BaseCleanCompositeTask::BaseCleanCompositeTask(
  int32_t model, int32_t cmd, const TaskDesc & desc)
: CompositeTask(model, cmd, TaskPriority::CLEANING, TaskKind::CLEANING, desc.id()),
  task_desc_(desc),
  trace_task_desc_(desc),
  zone_traces_(desc.sub_task_size())
{
  for (auto & step : *trace_task_desc_.mutable_sub_task()) {
    if (step.type() == SubTaskDescTypeClean) {
      step.mutable_action_zone()->mutable_action_data()->clear_action_pts();
    }
  }
}

BaseCleanCompositeTask::~BaseCleanCompositeTask()
{
  const int32_t steps = trace_task_desc_.sub_task_size();
  int32_t i = trace_index_;
  while (i <= stage_ && i < steps) {
    SubTaskDesc * step = trace_task_desc_.mutable_sub_task(i);
    if (step->type() == SubTaskDescTypeClean) {
      auto * points = step->mutable_action_zone()->mutable_action_data()->mutable_action_pts();
      points->Clear();
      for (const TracePoint & covered : zone_traces_[i]) {
        ActionPoint * point = points->Add();
        point->set_x(covered.x);
        point->set_y(covered.y);
        point->set_angle(covered.angle);
      }
    }
    ++i;
    trace_index_ = i;
  }
  trace_index_ = i - 1;
  task_manage::TaskDataManageReq request;
  request.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  *request.mutable_taskdesc() = std::move(trace_task_desc_);
  if (const std::shared_ptr<TaskUploadClient> upload = GetTaskUploadClient()) {
    upload->UploadTaskData(request);
  }
  // The sub-tasks go before the base-station hold, which a station visit may still use.
  robed_task_.reset();
  sub_task_.reset();
  bs_handle_.reset();
}

void BaseCleanCompositeTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  if (!sub_task_) {
    status.sub_status = FSM_SUB_STATUS_IGNORE;
    return;
  }
  if (sub_task_->model_ != kSweepModel) {
    sub_task_->FillFsmStatus(status);
    return;
  }
  if (sub_task_->GetTaskStatus() == TaskStatus::TASK_CANCELING) {
    status.sub_status = FSM_SUB_STATUS_PROCESSING;
    return;
  }
  switch (task_desc_.task_type()) {
    case TASK_TYPE_CRON:
      status.sub_status = FSM_SUB_STATUS_CRON;
      break;
    case TASK_TYPE_TEMP:
      status.sub_status = FSM_SUB_STATUS_TEMP;
      break;
    case TASK_TYPE_CRUISE:
      status.sub_status = FSM_SUB_STATUS_CRUISE;
      break;
    default:
      status.sub_status = FSM_SUB_STATUS_IGNORE;
      break;
  }
}

bool BaseCleanCompositeTask::FillTaskAndMapId(velkaron_protocol::msg::TaskAndMapId & ids)
{
  ids.task_id = task_desc_.id();
  ids.map_id = GetMapId(CurrentMapId.Get());
  if (stage_ >= 0 && stage_ < task_desc_.sub_task_size()) {
    ids.sub_task_id = task_desc_.sub_task(stage_).uuid();
  }
  return true;
}

void BaseCleanCompositeTask::SetTaskStatus(TaskStatus status)
{
  TaskInterface::SetTaskStatus(status);
  if (const std::shared_ptr<TaskUploadClient> upload = GetTaskUploadClient()) {
    upload->UploadRecordStatus(this);
  }
}

bool BaseCleanCompositeTask::DoRobedRecover()
{
  return UpdateSubTask();
}

}  // namespace task_center
