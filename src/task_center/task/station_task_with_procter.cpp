/*
 * Common part of the in-station sub-tasks that switches cleaning actuators, charging and the dirty
 * tank. Each switch is posted as a job to one worker, which builds the request when the job's turn
 * comes and hands the outcome to a handler. Handlers share the `Actuators` state by shared
 * pointer, so a late answer still finds it after the sub-task is gone, while `owner_alive` decides
 * whether callbacks into the sub-task still run. At the end the line must finish first, then the
 * switch-offs are queued, and only then is the worker released.
 */
#include "task_center/task/station_task_with_procter.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <utility>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_checker.h"
#include "task_center/task/task_params.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

constexpr int kErrorProcter = 100500026;

// Clears only the command and the duty; the channel's other fields keep their values.
void Off(velkaron_protocol::msg::MotorCommand & channel)
{
  channel.cmd = 0;
  channel.duty = 0;
}

// The cleaning actuators' channels of a request.
template<class R>
std::array<decltype(&std::declval<R &>().main_swp), 12> Channels(R & r)
{
  // Both the test for a switch-on and the switch-off walk this list: a channel left out would
  // neither count as running nor be stopped.
  return {&r.main_swp, &r.side_swp, &r.swp_lift, &r.roll_mop, &r.mop_pump, &r.mop_lift,
    &r.squeegee_fan, &r.squeegee_lift, &r.dust_tank_fan, &r.dust_cover_rod, &r.dust_collection,
    &r.self_clean_pump};
}

// A prepared request that leaves every channel stopped switches the actuators off.
bool SwitchesActuatorsOn(const BottomOperate::Request & r)
{
  // Only `cmd` decides for a channel: a duty of 80 with cmd 0 still counts as stopped.
  // `operate_param` and `station_cmd` count as well, which is why SwitchOffs clears them too.
  const auto channels = Channels(r);
  return r.operate_param != 0 || r.station_cmd != 0 ||
         std::any_of(channels.begin(), channels.end(), [](const auto * c) {return c->cmd != 0;});
}

}  // namespace

StationTaskWithProcter::StationTaskWithProcter(
  std::string name, StationTaskContext context, ActuatorWorker::Call call)
: StationTaskBase(std::move(name), std::move(context)),
  worker_(std::make_unique<ActuatorWorker>(std::move(call)))
{
  // Set once here; the procter requests sent later are copies of `procter_call` and rely on it.
  actuators_->procter_call.operate_type = Request::OPERATE_PROCTER;
  auto params = g_param_manager.Get();
  // Without a ParamManager the check is on.
  if (!params || params->procter_place_check_switch) {
    checkers_.push_back(std::make_shared<ProcterPlaceChecker>(
        worker_->CheckerRequest(), worker_->CheckerMutex(), worker_->CheckerInCall()));
  }
}

StationTaskWithProcter::~StationTaskWithProcter()
{
  // The line's last exchanges may still switch actuators: they go while this part exists.
  EndLine();
  EndActuators();
  // Its last calls go on after the sub-task, without holding up the thread that drops it.
  ActuatorWorker::Release(std::move(worker_));
}

// Runs at the visit's end and again from the destructor. It queues the switch-offs for the parts
// that may still be on and does not report to the sub-task any more.
void StationTaskWithProcter::EndActuators()
{
  {
    // From here no answer acts on the line any more, also while its owner is being destroyed;
    // a callback under way ends first.
    std::lock_guard<std::mutex> lock(actuators_->owner_mutex);
    actuators_->owner_alive = false;
  }
  // One bounded attempt per switch (each call waits at most its reply time-out).
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto closes = SwitchOffs(failed);
  // Sends nothing: its empty request only gives it a turn after the switch-offs, so one summary
  // error is reported however many of them failed.
  closes.push_back(ActuatorWorker::Job{
      []() -> std::optional<Request> {return std::nullopt;},
      [failed](const Request &, const ActuatorOutcome &) {
        if (failed->load()) {
          ReportError(kErrorProcter, "~StationTaskWithProcter Close Procter fail");
        }
      }, {}});
  worker_->Finish(std::move(closes));
}

// Keeps the latest failure, and no success handler here clears it. 10004 means no reply came,
// 10009 that the reply was not a success. It takes `mutex` itself, so callers must not hold it;
// the report goes out after the lock is released.
void StationTaskWithProcter::Actuators::Fail(
  int32_t num, const std::string & msg, const std::string & log_text)
{
  {
    std::lock_guard<std::mutex> lock(mutex);
    errornum = num;
    errormsg = msg;
  }
  ReportError(kErrorProcter, "%s", log_text.c_str());
}

// While the worker is busy the cycle ends here with true, so the sub-task takes no step on
// actuators whose answer is still due.
bool StationTaskWithProcter::DoTask()
{
  if (IsProcterBusy()) {
    return true;
  }
  return StationTaskBase::DoTask();
}

bool StationTaskWithProcter::DoCancel()
{
  // A cancel asked again (a cancel-all asks at every cycle) adds nothing: each round may cost a
  // call time-out per part that may be on, and the line's end waits for an idle worker.
  if (!cancel_started_.exchange(true)) {
    StopProcter();
  }
  // Asked on every call, unlike the switch-offs: the visit repeats its cancel after a station loss
  // until this returns true.
  return StationTaskBase::DoCancel();
}

bool StationTaskWithProcter::SetInStation()
{
  std::lock_guard<std::mutex> lock(task_mutex_);
  in_station_ = true;
  return true;
}

bool StationTaskWithProcter::IsInStation()
{
  std::lock_guard<std::mutex> lock(task_mutex_);
  return in_station_;
}

bool StationTaskWithProcter::IsDustCollectReady()
{
  std::lock_guard<std::mutex> lock(actuators_->mutex);
  return actuators_->dust_collect_ready;
}

// Follows the answers, not the requests: a posted switch-on shows here only after it succeeded,
// and a failed switch-off leaves it true.
bool StationTaskWithProcter::IsChargingOn()
{
  std::lock_guard<std::mutex> lock(actuators_->mutex);
  return actuators_->charging_on;
}

// A step that was never set reads as ABSENT, so callers need no separate check.
int StationTaskWithProcter::GetStepStatus(int id)
{
  std::lock_guard<std::mutex> lock(task_mutex_);
  const auto it = step_status_.find(id);
  return it == step_status_.end() ? StationStep::ABSENT : it->second;
}

void StationTaskWithProcter::UpdateStepStatus(int id, int value)
{
  std::lock_guard<std::mutex> lock(task_mutex_);
  step_status_[id] = value;
}

// True once the first dust-box step has reached READY and as long as the second one is present but
// not FINISHED. If the second step is ABSENT, the bag does not count as in use.
bool StationTaskWithProcter::DustBagInUse()
{
  const int first = GetStepStatus(StationStep::TASK_CLEAN_DBOX_FIRST);
  const int second = GetStepStatus(StationStep::TASK_CLEAN_DBOX);
  return first >= StationStep::READY && second > StationStep::ABSENT &&
         second < StationStep::FINISHED;
}

int32_t StationTaskWithProcter::ActuatorErrorNum()
{
  std::lock_guard<std::mutex> lock(actuators_->mutex);
  return actuators_->errornum;
}

std::string StationTaskWithProcter::ActuatorErrorMsg()
{
  std::lock_guard<std::mutex> lock(actuators_->mutex);
  return actuators_->errormsg;
}

// The owner lock is held while `done` runs, so EndActuators waits for it. `done` must therefore
// not drop the last reference to the sub-task: its destructor would take the same lock on the same
// thread.
void StationTaskWithProcter::Actuators::Tell(const std::function<void(bool)> & done, bool as_asked)
{
  // A leaf's callback touches the sub-task: it is not run once the sub-task is gone.
  std::lock_guard<std::mutex> owner(owner_mutex);
  if (done && owner_alive) {
    done(as_asked);
  }
}

// Sends the prepared `procter_call`. `done` gets true if the call succeeded or was skipped because
// none of the parts in `only_if_may_be_on` may be on. `ready` is taken over only with
// `update_ready`.
void StationTaskWithProcter::AsyncDealProcter(
  bool update_ready, bool ready, std::function<void(bool)> done, uint32_t only_if_may_be_on)
{
  const std::shared_ptr<Actuators> a = actuators_;
  worker_->Post(ActuatorWorker::Job{
    [a]() -> std::optional<Request> {
      // Copied when the job's turn comes, not when it is posted: changes made to `procter_call` in
      // between are sent too.
      std::lock_guard<std::mutex> lock(a->mutex);
      return a->procter_call;
    },
    [a, update_ready, ready, done = std::move(done)](
      const Request &, const ActuatorOutcome & outcome) {
      if (outcome.skipped) {
        // Nothing of the actuators may be on: already as a switch-off asks.
        RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter no need to Do Procter");
      } else if (!outcome.replied) {
        a->Fail(10004, "Call bottom_operate failed",
        "StationTaskWithProcter Call bottom_operate failed, DoProcter failed");
      } else if (!outcome.Ok()) {
        a->Fail(10009, "do procter failed", "do procter failed");
      } else {
        RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter Success Do Procter");
      }
      // A failed call leaves the flag as it was, since the real state is then unknown.
      if (update_ready && (outcome.skipped || outcome.Ok())) {
        std::lock_guard<std::mutex> lock(a->mutex);
        // Skipped: nothing runs, so the dust collection is not ready either.
        a->dust_collect_ready = outcome.Ok() && ready;
      }
      // Called with `mutex` released, so `done` may read IsDustCollectReady() or the error.
      a->Tell(done, outcome.skipped || outcome.Ok());
    }, Switching{kActuators, true, &SwitchesActuatorsOn}, only_if_may_be_on});
}

void StationTaskWithProcter::AsyncDealCharge(bool on, std::function<void(bool)> done)
{
  const std::shared_ptr<Actuators> a = actuators_;
  // A plain pointer will do: the job runs on this very worker, and moving `worker_` at destruction
  // hands over the same object.
  const ActuatorWorker * worker = worker_.get();
  worker_->Post(ActuatorWorker::Job{
    [on, worker]() -> std::optional<Request> {
      // A switch-on is skipped only when confirmed, a switch-off only when nothing may be on.
      if (on && worker->ConfirmedOn(kCharging)) {
        return std::nullopt;
      }
      Request request;
      request.operate_type = Request::OPERATE_CHARGE;
      request.charge_switch = on ? 1 : 0;
      return request;
    },
    [a, on, done = std::move(done)](const Request &, const ActuatorOutcome & outcome) {
      // Skipped counts as done as asked: charging is already confirmed on, or nothing of it may be
      // on.
      bool as_asked = true;
      if (outcome.skipped) {
        RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter no need to Do DealCharge");
      } else if (!outcome.replied) {
        a->Fail(10004, "Call bottom_operate failed",
        "StationTaskWithProcter Call bottom_operate failed, DealCharge failed");
        as_asked = false;
      } else if (!outcome.Ok()) {
        a->Fail(10009, "DealCharge failed", "DealCharge failed");
        as_asked = false;
      } else {
        RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter Success DealCharge");
        std::lock_guard<std::mutex> lock(a->mutex);
        a->charging_on = on;
      }
      a->Tell(done, as_asked);
    }, Switching{kCharging, on}, on ? 0u : kCharging});
}

// Has no callback: the caller learns of a failure only through ActuatorErrorNum() and
// ActuatorErrorMsg().
void StationTaskWithProcter::AsyncDealDirtyTank(bool open, bool with_pump)
{
  const std::shared_ptr<Actuators> a = actuators_;
  worker_->Post(ActuatorWorker::Job{
    [open, with_pump]() -> std::optional<Request> {
      Request request;
      request.operate_type = Request::OPERATE_DIRTY_TANK;
      // Closing sends the message's default channels, which stops both the switch and the pump;
      // `with_pump` matters only when opening.
      if (open) {
        request.dirty_tank_switch.cmd = 1;
        request.dirty_tank_switch.duty = ParamOr(&ParamManager::dirty_tank_switch_duty);
        if (with_pump) {
          request.tank_clean_pump.cmd = 1;
          request.tank_clean_pump.duty = ParamOr(&ParamManager::tank_clean_pump_duty);
        }
      }
      return request;
    },
    [a](const Request &, const ActuatorOutcome & outcome) {
      if (outcome.skipped) {
        return;
      }
      if (!outcome.replied) {
        a->Fail(10004, "Call bottom_operate failed",
        "StationTaskWithProcter Call bottom_operate failed, DealDirtyTank failed");
        return;
      }
      if (!outcome.Ok()) {
        a->Fail(10009, "DealDirtyTank failed", "DealDirtyTank failed");
        return;
      }
      RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter Success DealDirtyTank");
    }, Switching{kDirtyTank, open}, open ? 0u : kDirtyTank});
}

// Builds the jobs without posting them, so StopProcter can queue them in normal work and
// EndActuators can pass them to Finish. Each failure raises the shared `failed`, which a job
// queued after them can read.
std::vector<ActuatorWorker::Job> StationTaskWithProcter::SwitchOffs(
  std::shared_ptr<std::atomic<bool>> failed)
{
  const std::shared_ptr<Actuators> a = actuators_;
  // Actuators, then charging, then the tank; each part that may be on gets its switch-off,
  // whatever the ones before it answered.
  auto judge = [a, failed](const char * what, bool clears_charging) {
      return [a, failed, what, clears_charging](const Request &, const ActuatorOutcome & outcome) {
               if (outcome.skipped) {
                 return;
               }
               if (!outcome.Ok()) {
                 failed->store(true);
                 if (!outcome.replied) {
                   a->Fail(10004, "Call bottom_operate failed",
                   (std::string("StationTaskWithProcter Call bottom_operate failed, ") + what +
                   " failed").c_str());
                 } else {
                   a->Fail(10009, std::string(what) + " failed", (std::string(what) + " failed").c_str());
                 }
                 return;
               }
               // Only a confirmed switch-off clears the flag.
               if (clears_charging) {
                 std::lock_guard<std::mutex> lock(a->mutex);
                 a->charging_on = false;
               }
             };
    };
  // Each is sent only when its part may still be on when its turn comes.
  std::vector<ActuatorWorker::Job> works;
  works.push_back(ActuatorWorker::Job{
      [a]() -> std::optional<Request> {
        std::lock_guard<std::mutex> lock(a->mutex);
        // Stops the channels in the shared request itself, not in a copy, so a later
        // AsyncDealProcter does not switch them on again from old values.
        for (auto * channel : Channels(a->procter_call)) {
          Off(*channel);
        }
        a->procter_call.operate_param = 0;
        a->procter_call.station_cmd = 0;
        return a->procter_call;
      }, judge("DoProcter", false), Switching{kActuators, false}, kActuators});
  Request charge_off;
  charge_off.operate_type = Request::OPERATE_CHARGE;
  charge_off.charge_switch = 0;
  works.push_back(ActuatorWorker::Job{[charge_off] {return std::optional<Request>(charge_off);},
      judge("DealCharge", true), Switching{kCharging, false}, kCharging});
  Request tank_off;
  tank_off.operate_type = Request::OPERATE_DIRTY_TANK;
  works.push_back(ActuatorWorker::Job{[tank_off] {return std::optional<Request>(tank_off);},
      judge("DealDirtyTank", false), Switching{kDirtyTank, false}, kDirtyTank});
  return works;
}

// `then` is not guarded by `owner_alive` as the callbacks of Tell are, so it must not capture the
// sub-task; TryStopProcter hands in only the shared state.
void StationTaskWithProcter::StopProcter(std::function<void(bool failed)> then)
{
  auto failed = std::make_shared<std::atomic<bool>>(false);
  for (auto & off : SwitchOffs(failed)) {
    worker_->Post(std::move(off));
  }
  if (!then) {
    return;
  }
  // Runs after the switch-offs: the worker keeps the order.
  worker_->Post(
    []() -> std::optional<Request> {return std::nullopt;},
    [failed, then = std::move(then)](const Request &, const ActuatorOutcome &) {
      then(failed->load());
    }, {});
}

// Made for polling: the first call queues the switch-offs, later ones only ask whether they are
// through. True means finished, not successful; `stop_failed` holds the result.
bool StationTaskWithProcter::TryStopProcter()
{
  if (!stop_started_.exchange(true)) {
    RCLCPP_INFO(TaskCenterLogger(), "Try stop procter start : %ld", static_cast<long>(std::time(nullptr)));
    const std::shared_ptr<Actuators> a = actuators_;
    StopProcter([a](bool failed) {
        // Stored before `stop_done`, so whoever sees the stop done also sees its result.
        a->stop_failed.store(failed);
        a->stop_done.store(true);
      });
  }
  return actuators_->stop_done.load();
}

// Only logs the reported state and changes nothing; values other than 0, 1 and 2 pass silently.
void StationTaskWithProcter::CheckDustCollectStatus()
{
  switch (GetRobotState()->Levels().dust_collect_state) {
    case 0:
      RCLCPP_INFO(TaskCenterLogger(), "CheckDustCollectStatus is closed");
      break;
    case 1:
      RCLCPP_INFO(TaskCenterLogger(), "CheckDustCollectStatus is opened");
      break;
    case 2:
      RCLCPP_INFO(TaskCenterLogger(), "CheckDustCollectStatus is doing");
      break;
    default:
      break;
  }
}

}  // namespace task_center
