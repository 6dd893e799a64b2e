#ifndef TASK_CENTER_TASK_SECOND_INSERT_SELF_SANITIZATION_TASK_H
#define TASK_CENTER_TASK_SECOND_INSERT_SELF_SANITIZATION_TASK_H

#include <memory>
#include <string>

#include "task_center/task/second_self_sanitization_task.h"
#include "task_center/task/station_task_param.h"

namespace task_center
{

// The deep self-cleaning inserted into a cleaning job at an integrated station: beside the
// common line, a timed drain of the dirty-water tank from the start and, with the charge switch
// on, charging up to insert_self_clean_charge_threshold once the rake and the tank are done.
// The robot leaves when the water uptake, the rinse and the charging (switched off again) are
// done.
class SecondInsertSelfSanitizationTask : public SecondSelfSanitizationTask
{
public:
  SecondInsertSelfSanitizationTask(
    const std::string & station_id, int wash_sec, bool do_not_out, bool charge_switch,
    StationTaskContext context = {},
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());

  void InsertLine() override;

  bool ChargeSwitch() const {return charge_switch_;}

private:
  bool charge_switch_;
};

// The visit's sub-task for DEEP_SELF_CLEAN_INSERT: the visit's wash time, charging as the
// insert_self_clean_charge_switch parameter says (on when no parameters are loaded).
std::shared_ptr<StationTaskWithProcter> MakeSecondInsertSelfSanitization(
  const std::string & station_id, const StationTaskParam & param, StationTaskContext context,
  ActuatorWorker::Call call);

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SECOND_INSERT_SELF_SANITIZATION_TASK_H
