#ifndef TASK_CENTER_TASK_SELF_SANITIZATION_TASK_H
#define TASK_CENTER_TASK_SELF_SANITIZATION_TASK_H

#include <string>

#include "task_center/task/station_line_task.h"
#include "task_center/task/station_wash_engine.h"

namespace task_center
{

// A deep self-cleaning at a first-generation station: dust collection and dust-box cleanings,
// the bottom wash with spin dry (and hot dry at the end of a job), draining and rinsing of the
// tanks, charging, under a heartbeat that ends with the robot's wish to leave.
class SelfSanitizationTask : public StationLineTask
{
public:
  void InsertLine() override;
  void DealError() override;
  bool SetInStation() override;

  const StationWashEngine & Wash() const {return wash_;}

protected:
  // `charge_or_stay`: the insert variant's charging switch, the final variant's do-not-out mode.
  SelfSanitizationTask(
    const std::string & name, bool final_variant, std::string station_id, int clean_time_ms,
    bool charge_or_stay, StationTaskContext context, ActuatorWorker::Call call);

  std::string name_;
  bool final_;
  bool charge_or_stay_;
  StationWashEngine wash_;
};

class InsertSelfSanitizationTask : public SelfSanitizationTask
{
public:
  InsertSelfSanitizationTask(
    std::string station_id, int clean_time_ms, bool charge_switch, StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());
};

class FinalSelfSanitizationTask : public SelfSanitizationTask
{
public:
  FinalSelfSanitizationTask(
    std::string station_id, int clean_time_ms, bool do_not_out, StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());

  bool DoPreempt() override;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SELF_SANITIZATION_TASK_H
