/*
 * Adds to a station line one empty step that drains the dirty-water tank. The step begins once
 * TASK_EMPTY_TANK has reached READY, starts the drain unless the tank already counts as empty, and
 * is then polled. It lasts until the level is low or the timeout has passed, and then until the
 * pump-over wait has run out. The last poll marks the step FINISHED and switches the drain off.
 */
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

void DirtyTankDrain::Add(
  StationLineTask & task, const std::string & prefix, StationLineTask::OneShotWait & pump_over)
{
  // The callbacks run after this call has returned and hold plain pointers, so the task and the
  // wait must both outlive the step.
  StationLineTask * const line = &task;
  StationLineTask::OneShotWait * const wait = &pump_over;
  auto begin = line->BeginWhen(
    [line] {return line->StepAtLeast(S::TASK_EMPTY_TANK, S::READY);},
    [line, prefix] {
      const int dirty = StationLineTask::Levels().dirty_water;
      const int threshold = StationLineTask::P().dirty_tank_empty_threshold;
      if (!DirtyTankLevel::Empty(dirty, threshold)) {
        line->AsyncDealDirtyTank(true, false);
        RCLCPP_INFO(
          TaskCenterLogger(), "%s AsyncDealDirtyTank do dirty-water tank.", prefix.c_str());
      } else {
        RCLCPP_INFO(
          TaskCenterLogger(), "%s ignore TASK_EMPTY_TANK because dirty_water_can_ is %d.",
          prefix.c_str(), dirty);
      }
      RCLCPP_INFO(TaskCenterLogger(), "%s begin TASK_EMPTY_TANK.", prefix.c_str());
    });
  auto keep = [line, prefix, wait](velkaron_mqtt::StepTime start) {
      const auto & p = StationLineTask::P();
      const int dirty = StationLineTask::Levels().dirty_water;
      // The timeout ends only the wait for the level, not the step. With a timeout of 60 s, a tank
      // still full at 61 s goes on to the pump-over wait below.
      if (!DirtyTankLevel::Empty(dirty, p.dirty_tank_empty_threshold) &&
        line->Seconds(start) <= p.dirty_tank_empty_timeout_sec)
      {
        return true;
      }
      if (!line->PumpOverRunOut(*wait, p.dirty_tank_pump_over_time)) {
        return true;
      }
      line->UpdateStepStatus(S::TASK_EMPTY_TANK, S::FINISHED);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s last TASK_EMPTY_TANK, dirty_water_can_ is %d, use time %ld.",
        prefix.c_str(), dirty, static_cast<long>(line->Nanos(start)));
      if (DirtyTankLevel::Blocked(dirty, p.dirty_tank_empty_threshold)) {
        ReportError(kErrorDirtyWater, "Dirty water can blocking");
      }
      // Sent on every finish, also when begin found the tank empty and started nothing.
      line->AsyncDealDirtyTank(false, false);
      RCLCPP_INFO(
        TaskCenterLogger(), "%s AsyncDealDirtyTank finish dirty-water tank.", prefix.c_str());
      return false;
    };
  line->AddEmpty(StationLineTask::P().heart_beat_sec, std::move(begin), line->KeepWhile(keep));
}

}  // namespace task_center
