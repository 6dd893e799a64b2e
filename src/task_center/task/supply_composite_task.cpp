/*
 * Runs a station supply as a chain of sub-tasks: an elevator ride if the station lies on another
 * map, the station visit, then a rest at the wait point if one was asked for. The constructor
 * checks the command and secures a station handle. UpdateSubTask then uses step_ to tell which
 * part comes next and puts it in sub_task_. The handle belongs to this task until the visit is
 * made and is handed over to it then.
 */
#include "task_center/task/supply_composite_task.h"

#include <ctime>
#include <string>
#include <utility>

#include <rclcpp/rclcpp.hpp>

#include "cloud/temporary_docking_point.h"
#include "task_center/error_report.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/param_manager.h"
#include "task_center/task/composite_steps.h"
#include "task_center/task/station_task_param.h"
#include "task_center/task/station_task_total.h"
#include "task_center/task/step_on_map.h"
#include "task_center/task/temporary_docking_task.h"
#include "task_center/task_center.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

bool DoNotOutDefault()
{
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  // Without a param manager the robot is kept in the station.
  return params ? params->final_deep_self_clean_do_not_out : true;
}

}  // namespace

std::function<bool()> SupplyCompositeTask::ReleaseCallback()
{
  return CancelOnLeaseLoss(this);
}

SupplyCompositeTask::SupplyCompositeTask(
  int32_t model, int32_t cmd, const SubTaskStationDesc & description,
  const bool & return_wait_point, std::unique_ptr<velkaron_base_station_manager::BSHandle> handle)
: CompositeTask(model, cmd, TaskPriority::STATION, TaskKind::STATION,
    "Supply_Composite_Task_" + std::to_string(static_cast<int64_t>(std::time(nullptr)))),
  return_wait_point_(return_wait_point),
  bs_handle_(std::move(handle)),
  station_desc_(description)
{
  // Models 2 and 10 are taken with commands 103 and 105; model 2 with command 104, for example,
  // ends here with error 10003, before any new station handle is asked for.
  if (!((model == 2 || model == 10) && (cmd == 103 || cmd == 105))) {
    errornum_ = 10003;
    errormsg_ = "ModelId " + std::to_string(model) + " unsupport CMD " + std::to_string(cmd);
    ReportError(kErrorSupplyUnsupported, "%s", errormsg_.c_str());
    return;
  }
  // A handle that was passed in keeps its station and is just tied to this task's release
  // callback. Without one, a new handle is made below, with the same callback.
  if (bs_handle_) {
    bs_handle_->SetReleaseCallback(ReleaseCallback());
    return;
  }
  bs_handle_ = std::make_unique<velkaron_base_station_manager::BSHandle>(
    ReleaseCallback(), SupplyTagMessage());
  // An empty station id is how the handle says that it got no station.
  if (bs_handle_->Get().station_id.empty()) {
    errornum_ = 30003;
    errormsg_ = "SupplyCompositeTask find no base station.";
    ReportError(kErrorSupplyNoStation, "%s", errormsg_.c_str());
    SetTaskStatus(TaskStatus::TASK_ERROR);
  }
}

SupplyCompositeTask::~SupplyCompositeTask()
{
  if (GetTaskStatus() == TaskStatus::TASK_CANCEL) {
    RCLCPP_INFO(TaskCenterLogger(), "station task is canceled, send event try reset auto trig flag");
    // The task center may be gone already, so the event is sent only if it can still be had.
    if (const std::shared_ptr<TaskCenter> center = TaskCenterInstance()) {
      center->PublishRobotEvent(kEventSupplyCanceled, {});
    }
  }
  // The visit goes first: it holds the lease once it has started.
  sub_task_.reset();
  bs_handle_.reset();
}

void SupplyCompositeTask::SwitchSupplyCompositeStep(const int32_t & step)
{
  if (step != step_) {
    RCLCPP_INFO(TaskCenterLogger(), "switch supply composite step, step %d to %d", step_, step);
    step_ = step;
  }
}

void SupplyCompositeTask::FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status)
{
  if (sub_task_) {
    sub_task_->FillFsmStatus(status);
  } else {
    status.sub_status = FSM_SUB_STATUS_IGNORE;
  }
}

// Puts the next part of the chain in sub_task_. False means that this part could not be made; true
// with sub_task_ unchanged means that the chain has nothing more to add.
bool SupplyCompositeTask::UpdateSubTask()
{
  switch (step_) {
    case INIT: {
        RCLCPP_INFO(TaskCenterLogger(), "SupplyCompositeStep::INIT UpdateStep");
        // A null handle yields an empty StationInfo, so it is refused by the same empty-id test as
        // a handle without a station.
        const velkaron_base_station_manager::StationInfo station =
          bs_handle_ ? bs_handle_->Get() : velkaron_base_station_manager::StationInfo();
        if (station.station_id.empty()) {
          ReportError(kErrorSupplyNoStation, "SupplyCompositeTask Get station data error.");
          return false;
        }
        const std::string current_map = GetMapId(CurrentMapId.Get());
        if (station.station_meta.map_id() != current_map) {
          RCLCPP_INFO(TaskCenterLogger(),
            "cur map id : %s, station map id : %s, will try change map", current_map.c_str(),
            station.station_meta.map_id().c_str());
        }
        // The visit at once on the station's map, else the elevator ride there first.
        bool visit_made = false;
        // NextStepOnMap returns a visit and a ride as the same pointer type. The flag set in the
        // callback tells them apart, and thus which step to switch to.
        std::shared_ptr<TaskInterface> next = NextStepOnMap(station.station_meta.map_id(),
            [this, &visit_made]() -> std::shared_ptr<TaskInterface> {
              visit_made = true;
              return MakeVisit();
            });
        // Tested before the switch, so a refused ride leaves step_ at INIT and sub_task_ as it
        // was.
        if (!next) {
          return false;
        }
        SwitchSupplyCompositeStep(visit_made ? STATION_TASK : TAKE_ELEVATOR);
        sub_task_ = next;
        return true;
      }
    case TAKE_ELEVATOR:
      // The ride was made for the station's map, so the visit follows without another map
      // comparison.
      SwitchSupplyCompositeStep(STATION_TASK);
      sub_task_ = MakeVisit();
      return sub_task_ != nullptr;
    case STATION_TASK:
      if (!return_wait_point_) {
        return true;
      }
      SwitchSupplyCompositeStep(GO_WAIT_POINT);
      return StartWaitPointRest();
    default:
      return true;
  }
}

std::shared_ptr<TaskInterface> SupplyCompositeTask::MakeVisit()
{
  StationTaskParam param;
  UpdateStationTaskParam(station_desc_, param);
  int32_t visit_priority = TaskPriority::STATION;
  // With the default on, each supply except DEEP_SELF_CLEAN_INSERT stays in the station. Otherwise
  // do_not_out keeps what UpdateStationTaskParam left in param.
  if (DoNotOutDefault() && param.supply_tag != DEEP_SELF_CLEAN_INSERT) {
    visit_priority = TaskPriority::STAY_IN_STATION;
    param.do_not_out = true;
    // The composite takes the visit's priority too, so that both carry the same one while the
    // robot stays in.
    priority_ = TaskPriority::STAY_IN_STATION;
  }
  RCLCPP_INFO(TaskCenterLogger(),
    "Create base-station task, final_deep_self_clean_do_not_out is %d, SupplyCompositeTask "
    "Priority is %d.", param.do_not_out ? 1 : 0, GetPriority());
  // The visit takes over the station handle here; bs_handle_ must not be used for station data
  // after this.
  return MakeStationVisit(10, 103, visit_priority, param, std::move(bs_handle_));
}

bool SupplyCompositeTask::StartWaitPointRest()
{
  std::shared_ptr<TaskInterface> rest = MakeWaitPointRest();
  if (!rest) {
    return false;
  }
  // Replaced only once the rest exists, so a failure leaves the finished visit in sub_task_.
  sub_task_ = std::move(rest);
  return true;
}

}  // namespace task_center
