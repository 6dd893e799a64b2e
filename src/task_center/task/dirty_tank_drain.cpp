#include "task_center/task/dirty_tank_drain.h"

#include "task_center/error_report.h"
#include "task_center/task/station_line_task.h"

namespace task_center
{

namespace
{

constexpr int kErrorDirtyWater = 100500098;
using S = StationStep;

}  // namespace

bool PumpOverDelay::Taken(velkaron_mqtt::StepTime now, int seconds)
{
  if (!until_) {
    until_ = now + std::chrono::seconds(seconds);
  }
  if (now < *until_) {
    return false;
  }
  until_.reset();
  return true;
}

DirtyTankDrain::DirtyTankDrain(
  StationLineTask & task, std::string prefix, PumpOverDelay & pump_over)
: task_(task), prefix_(std::move(prefix)), pump_over_(pump_over) {}

void DirtyTankDrain::AddStep()
{
  auto begin = task_.BeginWhen(
    [this] {return task_.StepAtLeast(S::TASK_EMPTY_TANK, S::READY);},
    [this] {
      const int dirty = StationLineTask::Levels().dirty_water;
      const int threshold = StationLineTask::P().dirty_tank_empty_threshold;
      if (!DirtyTankLevel::Empty(dirty, threshold)) {
        task_.AsyncDealDirtyTank(true, false);
        RCLCPP_INFO(
          TaskCenterLogger(), "%s AsyncDealDirtyTank do dirty-water tank.", prefix_.c_str());
      } else {
        RCLCPP_INFO(
          TaskCenterLogger(), "%s ignore TASK_EMPTY_TANK because dirty_water_can_ is %d.",
          prefix_.c_str(), dirty);
      }
      RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_EMPTY_TANK.", prefix_.c_str());
    });
  auto keep = [this](velkaron_mqtt::StepTime start) {
      const auto & p = StationLineTask::P();
      const int dirty = StationLineTask::Levels().dirty_water;
      if (!DirtyTankLevel::Empty(dirty, p.dirty_tank_empty_threshold) &&
        task_.Seconds(start) <= p.dirty_tank_empty_timeout_sec)
      {
        return true;
      }
      if (!pump_over_.Taken(task_.Now(), p.dirty_tank_pump_over_time)) {
        return true;
      }
      task_.UpdateStepStatus(S::TASK_EMPTY_TANK, S::FINISHED);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s last TASK_EMPTY_TANK, dirty_water_can_ is %d, use time %ld.",
        prefix_.c_str(), dirty, static_cast<long>(task_.Nanos(start)));
      if (DirtyTankLevel::Blocked(dirty, p.dirty_tank_empty_threshold)) {
        ReportError(kErrorDirtyWater, "Dirty water can blocking");
      }
      task_.AsyncDealDirtyTank(false, false);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s AsyncDealDirtyTank finish dirty-water tank.", prefix_.c_str());
      return false;
    };
  task_.AddEmpty(StationLineTask::P().heart_beat_sec, std::move(begin), task_.KeepWhile(keep));
}

}  // namespace task_center
