#ifndef TASK_CENTER_TASK_SUPPLY_COMPOSITE_TASK_H
#define TASK_CENTER_TASK_SUPPLY_COMPOSITE_TASK_H

#include <cstdint>
#include <memory>

#include "cloud/base_station.h"
#include "robot/task_center.pb.h"
#include "task_center/task/composite_task.h"

namespace task_center
{

constexpr int kErrorSupplyUnsupported = 100500003;
constexpr int kErrorSupplyNoStation = 100500079;
constexpr int32_t kEventSupplyCanceled = 10050;

enum SupplyCompositeStep : int32_t
{
  INIT = 0,
  TAKE_ELEVATOR = 1,
  STATION_TASK = 2,
  GO_WAIT_POINT = 3,
};

// One base-station visit outside a cleaning job (sent home, supply wanted by the robot monitor,
// a failed visit taken up again): an elevator ride when the station lies on another map, the
// visit for the station's generation, then, when asked, the rest at the station's waiting point.
class SupplyCompositeTask : public CompositeTask
{
public:
  // Without a handle one is made from the current map or the base-station manager.
  SupplyCompositeTask(
    int32_t model, int32_t cmd, const SubTaskStationDesc & description,
    const bool & return_wait_point,
    std::unique_ptr<velkaron_base_station_manager::BSHandle> handle);
  ~SupplyCompositeTask() override;

  void FillFsmStatus(velkaron_protocol::msg::TaskCenterFsmStatus & status) override;
  bool UpdateSubTask() override;
  // The visit (after a ride to its floor) and, when asked for, the way to the waiting point.
  bool HasNextStage() const override
  {
    return step_ == INIT || step_ == TAKE_ELEVATOR || (step_ == STATION_TASK && return_wait_point_);
  }

  void SwitchSupplyCompositeStep(const int32_t & step);
  int32_t Step() const {return step_;}

  bool return_wait_point_;
  int32_t step_ = INIT;
  std::unique_ptr<velkaron_base_station_manager::BSHandle> bs_handle_;
  SubTaskStationDesc station_desc_;

private:
  std::shared_ptr<TaskInterface> MakeVisit();
  bool StartWaitPointRest();
  std::function<bool()> ReleaseCallback();
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SUPPLY_COMPOSITE_TASK_H
