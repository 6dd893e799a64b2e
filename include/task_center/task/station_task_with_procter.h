#ifndef TASK_CENTER_TASK_STATION_TASK_WITH_PROCTER_H
#define TASK_CENTER_TASK_STATION_TASK_WITH_PROCTER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "task_center/task/actuator_worker.h"
#include "task_center/task/station_task_base.h"

namespace task_center
{

// Step ids of the in-station lines; values in the step-status map are below.
struct StationStep
{
  enum : int
  {
    TASK_CLEAN_BOTTOM = 0,
    TASK_SPIN_DRY = 1,
    TASK_HOT_DRY = 2,
    TASK_CHANGE = 3,
    TASK_EMPTY_TANK = 4,
    TASK_ADD_WATER = 5,
    TASK_CLEAN_TANK = 6,
    TASK_CLEAN_DBOX_FIRST = 7,
    TASK_WAIT_DBOX = 8,
    TASK_CLEAN_DBOX = 9,
    TASK_WATER_FINISH = 11,
    TASK_REPLACE_WATER = 12,
    TASK_DUST_COLLECTION = 13,
    MATERIAL_SEWAGE_PUMP = 14,
  };
  // Values: not in the map, waiting, ready (the steps waiting for it may begin), finished.
  enum : int
  {
    ABSENT = 0,
    WAITING = 1,
    READY = 3,
    FINISHED = 4,
  };
};

// The robot side of an in-station sub-task: its actuators, charging and dirty-water tank
// through "bottom_operate" (one call at a time, in the order asked, on the sub-task's own
// worker), the step-status map through which the hooks wait for each other, and the in-station
// flag. Whatever may be on is switched off on cancel and at the end (EndActuators, or the
// destructor when the owner did not end them); neither waits for the worker. What may be on is
// the worker's record: a part is possibly on from the moment its switch-on is sent, answered or
// not, until a switch-off of it is confirmed.
class StationTaskWithProcter : public StationTaskBase
{
public:
  using Request = BottomOperate::Request;
  // The parts the record of what may be on keeps, as bits.
  enum Part : uint32_t
  {
    kActuators = actuator_part::kCleaning,   // the cleaning actuators of the prepared request
    kCharging = actuator_part::kCharging,
    kDirtyTank = actuator_part::kDirtyTank,
    kAllParts = kActuators | kCharging | kDirtyTank,
  };

  StationTaskWithProcter(
    std::string name, StationTaskContext context,
    ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());
  // Never waits: a worker still busy is released and finishes on its own.
  ~StationTaskWithProcter() override;

  bool DoTask() override;
  bool DoCancel() override;
  virtual bool SetInStation();

  bool IsInStation();
  bool IsDustCollectReady();
  // An actuator call is queued or running.
  bool IsProcterBusy() const {return !worker_->Idle();}
  // Charging is on as the controller confirmed it.
  bool IsChargingOn();
  // Whether any of `parts` may be on (its switch-on was sent, no switch-off confirmed since).
  bool MayBeOn(uint32_t parts) const {return worker_->MayBeOn(parts);}
  int GetStepStatus(int id);
  void UpdateStepStatus(int id, int value);
  // The dust bag matters from the first dust-box cleaning's readiness until the second's end.
  bool DustBagInUse();

  // Sends the prepared request, charging or the dirty-water tank; returns at once. Each of them
  // counts as possibly done once sent. The prepared request switches the actuators on unless it
  // leaves every channel stopped, which is their switch-off. `done`, when given, learns on the
  // worker thread whether the call was confirmed (for charging: whether it is now as asked).
  // With `only_if_may_be_on`, the prepared request goes only when one of those parts may be on
  // when its turn comes (a switch-on queued before it counts once it has gone).
  void AsyncDealProcter(
    bool update_ready, bool ready, std::function<void(bool)> done = {},
    uint32_t only_if_may_be_on = 0);
  void AsyncDealCharge(bool on, std::function<void(bool)> done = {});
  void AsyncDealDirtyTank(bool open, bool with_pump);
  // Queues the switch-off of whatever may be on, then `then` on the worker thread, told whether
  // a switch-off was refused or not answered.
  void StopProcter(std::function<void(bool failed)> then = {});
  // Starts StopProcter once; true once it has run.
  bool TryStopProcter();
  // Once TryStopProcter has run: whether a switch-off it sent was refused or not answered.
  bool StopFailed() const {return actuators_->stop_failed.load();}
  // The explicit end of the actuators: the queued calls are dropped, whatever is on is switched
  // off after the running call, and the worker ends; no later answer is told to the line. Waits
  // only for a `done` under way, never for a call; idempotent.
  void EndActuators();
  void CheckDustCollectStatus();

  // The actuator error of the last failed call (10004, 10009), 0 when none.
  int32_t ActuatorErrorNum();
  std::string ActuatorErrorMsg();
  ActuatorSnapshot ProcterSnapshot() const {return worker_->Snapshot();}
  bool WaitActuatorsIdle(std::chrono::milliseconds timeout) const
  {
    return worker_->WaitIdle(timeout);
  }

protected:
  // Edits the prepared request under the actuator mutex.
  template<class Fn>
  void EditRequest(Fn && edit)
  {
    std::lock_guard<std::mutex> lock(actuators_->mutex);
    edit(actuators_->procter_call);
  }
  // Steps' begin hooks wait until `id` has reached `value`.
  bool StepAtLeast(int id, int value) {return GetStepStatus(id) >= value;}
  bool StepFinished(int id) {return GetStepStatus(id) >= StationStep::FINISHED;}

  // What the worker's calls read and change. Shared with them: the last calls may end after the
  // sub-task is gone.
  struct Actuators
  {
    std::mutex mutex;
    Request procter_call;
    // As the controller confirmed it (for the FSM status); what may be on is the worker's.
    bool charging_on = false;
    bool dust_collect_ready = false;
    int32_t errornum = 0;
    std::string errormsg;
    std::atomic<bool> stop_done{false};
    std::atomic<bool> stop_failed{false};
    // Cleared by the destructor under owner_mutex: callbacks of the sub-task's leaves then no
    // longer run.
    std::mutex owner_mutex;
    bool owner_alive = true;

    void Fail(int32_t num, const std::string & msg, const std::string & log_text);
    // Runs a leaf's `done` with `as_asked` while the sub-task exists.
    void Tell(const std::function<void(bool)> & done, bool as_asked);
  };

  std::mutex task_mutex_;
  std::unordered_map<int, int> step_status_;
  bool in_station_ = false;
  std::atomic<bool> stop_started_{false};
  // The cancel's switch-offs are queued: once per sub-task.
  std::atomic<bool> cancel_started_{false};
  const std::shared_ptr<Actuators> actuators_ = std::make_shared<Actuators>();
  // Shared by the dust-box cleanings: the dust-collection state is logged every 5 s.
  int dust_log_counter_ = 0;

private:
  std::vector<ActuatorWorker::Job> SwitchOffs(std::shared_ptr<std::atomic<bool>> failed);

  // Its calls use only `actuators_`, so it may outlive the sub-task.
  std::unique_ptr<ActuatorWorker> worker_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STATION_TASK_WITH_PROCTER_H
