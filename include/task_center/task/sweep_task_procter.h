#ifndef TASK_CENTER_TASK_SWEEP_TASK_PROCTER_H
#define TASK_CENTER_TASK_SWEEP_TASK_PROCTER_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "robot/task_center.pb.h"
#include "task_center/task/actuator_worker.h"
#include "task_center/task/sweep_task_procter_param_factory.h"

namespace task_center
{

// The actuator side of a cleaning zone: starts its works off the scheduler thread, tells the
// stages when the latest one is done and keeps the task's actuator error. The actuators count as
// open from the moment a work that opens them is sent, answered or not, until a close is
// confirmed; everything is switched off when it is destroyed with actuators possibly open, after
// it: the destructor never waits for the controller.
class SweepTaskProcter
{
public:
  explicit SweepTaskProcter(ActuatorWorker::Call call = ActuatorWorker::BottomOperateCall());
  ~SweepTaskProcter();

  // Queues one work built for `zone`; returns at once.
  void StartAsyncThread(int type, const ActionZone & zone);
  // Drops works not yet started and switches everything off.
  void CloseNow();

  // No work was needed: the stage counts as done at once.
  void MarkDone();
  // The latest started work ended well.
  bool AsyncWorkDone() const;
  // The actuators may be open: a work opening them was sent and no close confirmed since.
  bool ProcterOpen() const;
  int32_t ErrorNum() const;
  std::string ErrorMsg() const;
  ActuatorSnapshot Snapshot() const {return worker_->Snapshot();}
  // What the actuator checkers compare against: the last request answered and whether a call
  // is in flight, both under CheckerMutex().
  BottomOperate::Request & CheckerRequest() {return procter_request_;}
  std::mutex & CheckerMutex() {return procter_request_mutex_;}
  bool & CheckerInCall() {return in_procter_;}
  bool WaitIdle(std::chrono::milliseconds timeout) const {return worker_->WaitIdle(timeout);}

private:
  void OnDone(uint64_t seq, bool open, const BottomOperate::Request & request,
    const ActuatorOutcome & outcome);
  ActuatorWorker::Done DoneFor(uint64_t seq, bool open);
  ActuatorWorker::Prepare PrepareFor(const BottomOperate::Request & request);

  mutable std::mutex mutex_;
  uint64_t posted_ = 0;      // works started
  bool async_work_done_ = false;
  int32_t errornum_ = 0;
  std::string errormsg_;
  int64_t mop_water_start_ = 0;
  std::mutex procter_request_mutex_;
  BottomOperate::Request procter_request_;
  bool in_procter_ = false;
  // Released by the destructor; never null before.
  std::unique_ptr<ActuatorWorker> worker_;
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_SWEEP_TASK_PROCTER_H
