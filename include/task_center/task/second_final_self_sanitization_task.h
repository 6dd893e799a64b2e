#ifndef TASK_CENTER_TASK_SECOND_FINAL_SELF_SANITIZATION_TASK_H
#define TASK_CENTER_TASK_SECOND_FINAL_SELF_SANITIZATION_TASK_H

#include <memory>
#include <string>

#include "task_center/task/second_self_sanitization_task.h"
#include "task_center/task/station_task_param.h"

namespace task_center
{

// The deep self-cleaning at the end of a cleaning job at an integrated station: beside the
// common line, a hot dry with the station's heating fan and wire after the water uptake, then
// charging up to change_threshold, or, in do-not-out mode, until another task needs the robot.
class SecondFinalSelfSanitizationTask : public SecondSelfSanitizationTask
{
public:
  SecondFinalSelfSanitizationTask(
    const std::string & station_id, int wash_sec, bool do_not_out, bool do_not_out_mode,
    StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());

  void InsertLine() override;
  // Releases a do-not-out stay once the hot dry and the rinse are over; never gives way at once.
  bool DoPreempt() override;

  bool DoNotOutMode() const {return do_not_out_mode_;}

private:
  bool do_not_out_mode_;
};

// The visit's sub-task for DEEP_SELF_CLEAN_FINAL: the visit's wash time and do-not-out mode.
std::shared_ptr<StationTaskWithProcter> MakeSecondFinalSelfSanitization(
  const std::string & station_id, const StationTaskParam & param, StationTaskContext context,
  ActuatorWorker::Call call);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SECOND_FINAL_SELF_SANITIZATION_TASK_H
