// The queries of model 101: FSM status, covered path, current task id, localization score and
// the robot's level-zero information.
#include <mutex>
#include <string>

#include "robot/task_center.pb.h"
#include "task_center/error_report.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/task/sweep_composite_task.h"
#include "task_center/task/task_interface.h"
#include "task_center/task_center.h"
#include "task_center/task_handler.h"
#include "task_center/topic_sub_manager.h"
#include "task_handler_reply.h"

namespace task_center
{

namespace
{


// Serializes the reply message and answers: `success_text` with code 0, or 10005 after error
// 100500005 with the query's texts.
void ReplyWith(const google::protobuf::MessageLite & message,
  const TaskHandler::ResponsePtr & response, const char * success_text, const char * error_log,
  const char * error_reply)
{
  // On failure the client gets the error code and text in place of a success. A null
  // `success_text` leaves the code and message of the response untouched, while an empty one still
  // sets code 0.
  if (!SerializeReply(message, *response)) {
    ReportError(kErrorReplySerialize, "%s", error_log);
    Reply(response, kDoTaskSerializeFailed, error_reply);
    return;
  }
  if (success_text != nullptr) {
    Reply(response, kDoTaskSuccess, success_text);
  }
}

}  // namespace

// Returns true even when the query was refused or could not be serialized, as the other queries
// here do: the outcome travels in the response's code.
bool TaskHandler::HandleFsmQuery(const RequestPtr &, const ResponsePtr & response)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  // The scheduler holds this mutex for a whole cycle, so status and sub-status are read between
  // two cycles and belong together.
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  const TaskCenter::FsmStatus fsm = center->GetFsmStatus();
  // The protobuf message, not the `TaskCenter::FsmStatus` read above; the casts carry the numbers
  // over unchanged, so both sets of enum values must stay in step.
  FsmStatus reply;
  reply.set_status(static_cast<EnumFsmStatus>(fsm.status));
  reply.set_sub_status(static_cast<EnumFsmSubStatus>(fsm.sub_status));
  ReplyWith(reply, response, kReplySuccess, "fsm pb status SerializeProtobuf failed",
    "fsm pb status SerializeProtobuf failed");
  return true;
}

bool TaskHandler::HandleMoveTraceQuery(const RequestPtr &, const ResponsePtr & response)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  // Held until the reply is serialized: `current` is a raw pointer, and the scheduler removes
  // ended tasks under this same mutex.
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  TaskInterface * const current = center->current_task_;
  // Having no sweep task is no error: the answer is code 0 with no trace written to the response.
  if (current == nullptr || current->model_ != kSweepTaskModel) {
    RCLCPP_INFO(center->get_logger(), "current task is null or current task is not sweep task");
    Reply(response, kDoTaskSuccess, kReplySuccess);
    return true;
  }
  // `model_` is only a number, so the cast confirms the type before the trace is read; a mismatch
  // is answered like a missing sweep task.
  auto * job = dynamic_cast<SweepCompositeTask *>(current);
  if (job == nullptr) {
    RCLCPP_INFO(center->get_logger(), "current task is null or current task is not sweep task");
    Reply(response, kDoTaskSuccess, kReplySuccess);
    return true;
  }
  // The success text is empty here, unlike in the other queries, but the code is still 0.
  ReplyWith(job->GetTaskDescWithTrace(), response, "",
    "handle move trace query SerializeProtobuf failed", "move trace query SerializeProtobuf failed");
  return true;
}

bool TaskHandler::HandleCurrentTaskIdQuery(const RequestPtr &, const ResponsePtr & response)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterOrRefuse(response);
  if (!center) {
    return true;
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  TaskInterface * const current = center->current_task_;
  // With no current task the answer is a success without a `TaskIdInfo`, so a client cannot take
  // code 0 alone as proof that a task exists.
  if (current == nullptr) {
    Reply(response, kDoTaskSuccess, kReplySuccess);
    return true;
  }
  TaskIdInfo reply;
  reply.set_task_id(current->task_id_);
  // The map id comes from the process's current map, not from the task.
  reply.set_map_id_str(GetMapId(CurrentMapId.Get()));
  ReplyWith(reply, response, kReplySuccess,
    "handle  current task id query SerializeProtobuf failed",
    "current task id query SerializeProtobuf failed");
  return true;
}

// Needs neither the task center nor its mutex, since the score comes from the topic subscriber; it
// is answered even while no task center is running.
bool TaskHandler::HandleScoreQuery(const RequestPtr &, const ResponsePtr & response)
{
  const double score = TopicSubManager::GetInstance()->topic_sub_track_location->GetScore();
  LocationScore reply;
  // Negative scores are reported as zero: -1.0 becomes 0.0, while 0.42 passes unchanged.
  reply.set_score(score < 0.0 ? 0.0 : score);
  ReplyWith(reply, response, kReplySuccess, "location score serialize to array failed",
    "location score serialize failed");
  return true;
}

bool TaskHandler::HandleQueryRobotInfo(const RequestPtr &, const ResponsePtr & response)
{
  RCLCPP_INFO(TaskCenterLogger(), "HandleQueryRobotInfo");
  // A local copy, so that all the fields below come from the same message even if a newer one
  // arrives meanwhile.
  const velkaron_protocol::msg::RobotInfoLevelZero info =
    TopicSubManager::GetInstance()->topic_sub_robot_info_level_zero->GetMsg();
  RobotInfoLevelZero reply;
  reply.set_power(info.power);
  reply.set_clean_water_can(info.clean_water_can);
  reply.set_dirty_water_can(info.dirty_water_can);
  reply.set_dust_box(info.dust_box);
  reply.set_mop_water_speed(info.mop_water_speed);
  // The flag is sent as a number, 1 while charging and 0 otherwise.
  reply.set_in_charge(info.in_charge ? 1 : 0);
  reply.set_voltage(info.voltage);
  reply.set_current(info.current);
  reply.set_charge_circle(info.charge_circle);
  reply.set_emergency_stop(info.emergency_stop);
  reply.set_bumper_trig(info.bumper_trig);
  ReplyWith(reply, response, kReplySuccess, "robot info pb SerializeProtobuf failed",
    "fsm pb robot info pb SerializeProtobuf failed");
  return true;
}

}  // namespace task_center
