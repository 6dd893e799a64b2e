#include "task_center/task/station_task_with_procter.h"

#include <ctime>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task/task_checker.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

constexpr int kErrorProcter = 100500026;

int32_t ParamOr(int32_t ParamManager::* member, int32_t fallback)
{
  auto params = g_param_manager;
  return params ? (*params).*member : fallback;
}

void Off(velkaron_protocol::msg::MotorCommand & channel)
{
  channel.cmd = 0;
  channel.duty = 0;
}

}  // namespace

StationTaskWithProcter::StationTaskWithProcter(
  std::string name, StationTaskContext context, ActuatorWorker::Call call)
: StationTaskBase(std::move(name), std::move(context)), worker_(std::move(call))
{
  procter_call_.operate_type = Request::OPERATE_PROCTER;
  auto params = g_param_manager;
  if (!params || params->procter_place_check_switch) {
    checkers_.push_back(std::make_shared<ProcterPlaceChecker>(
        worker_.CheckerRequest(), worker_.CheckerMutex(), worker_.CheckerInCall()));
  }
}

StationTaskWithProcter::~StationTaskWithProcter()
{
  // One bounded attempt per switch (each call waits at most its reply time-out).
  auto failed = std::make_shared<std::atomic<bool>>(false);
  worker_.Shutdown(SwitchOffs(failed));
  if (failed->load()) {
    ReportError(kErrorProcter, "~StationTaskWithProcter Close Procter fail");
  }
}

bool StationTaskWithProcter::DoTask()
{
  if (IsProcterBusy()) {
    return true;
  }
  return StationTaskBase::DoTask();
}

bool StationTaskWithProcter::DoCancel()
{
  StopProcter();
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
  std::lock_guard<std::mutex> lock(task_mutex_);
  return dust_collect_ready_;
}

bool StationTaskWithProcter::IsChargingOn()
{
  std::lock_guard<std::mutex> lock(task_mutex_);
  return charging_on_;
}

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

bool StationTaskWithProcter::DustBagInUse()
{
  const int first = GetStepStatus(StationStep::TASK_CLEAN_DBOX_FIRST);
  const int second = GetStepStatus(StationStep::TASK_CLEAN_DBOX);
  return first >= StationStep::READY && second > StationStep::ABSENT &&
         second < StationStep::FINISHED;
}

void StationTaskWithProcter::Fail(
  int32_t errornum, const std::string & errormsg, const char * log_text)
{
  {
    std::lock_guard<std::mutex> lock(task_mutex_);
    actuator_errornum_ = errornum;
    actuator_errormsg_ = errormsg;
  }
  ReportError(kErrorProcter, "%s", log_text);
}

int32_t StationTaskWithProcter::ActuatorErrorNum()
{
  std::lock_guard<std::mutex> lock(task_mutex_);
  return actuator_errornum_;
}

std::string StationTaskWithProcter::ActuatorErrorMsg()
{
  std::lock_guard<std::mutex> lock(task_mutex_);
  return actuator_errormsg_;
}

void StationTaskWithProcter::AsyncDealProcter(bool update_ready, bool ready)
{
  worker_.Post(
    [this]() -> std::optional<Request> {
      std::lock_guard<std::mutex> lock(task_mutex_);
      return procter_call_;
    },
    [this, update_ready, ready](const Request &, const ActuatorOutcome & outcome) {
      if (!outcome.replied) {
        Fail(10004, "Call bottom_operate failed",
        "StationTaskWithProcter Call bottom_operate failed, DoProcter failed");
        return;
      }
      if (!outcome.Ok()) {
        Fail(10009, "do procter failed", "do procter failed");
        return;
      }
      RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter Success Do Procter");
      std::lock_guard<std::mutex> lock(task_mutex_);
      procter_open_ = true;
      if (update_ready) {
        dust_collect_ready_ = ready;
      }
    });
}

void StationTaskWithProcter::AsyncDealCharge(bool on, std::function<void(bool)> done)
{
  worker_.Post(
    [this, on]() -> std::optional<Request> {
      std::lock_guard<std::mutex> lock(task_mutex_);
      if (charging_on_ == on) {
        RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter no need to Do DealCharge");
        return std::nullopt;
      }
      Request request;
      request.operate_type = Request::OPERATE_CHARGE;
      request.charge_switch = on ? 1 : 0;
      return request;
    },
    [this, on, done = std::move(done)](const Request &, const ActuatorOutcome & outcome) {
      bool as_asked = true;
      if (outcome.skipped) {
        // Already as asked.
      } else if (!outcome.replied) {
        Fail(10004, "Call bottom_operate failed",
        "StationTaskWithProcter Call bottom_operate failed, DealCharge failed");
        as_asked = false;
      } else if (!outcome.Ok()) {
        Fail(10009, "DealCharge failed", "DealCharge failed");
        as_asked = false;
      } else {
        RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter Success DealCharge");
        std::lock_guard<std::mutex> lock(task_mutex_);
        charging_on_ = on;
      }
      if (done) {
        done(as_asked);
      }
    });
}

void StationTaskWithProcter::AsyncDealDirtyTank(bool open, bool with_pump)
{
  worker_.Post(
    [this, open, with_pump]() -> std::optional<Request> {
      std::lock_guard<std::mutex> lock(task_mutex_);
      if (!open && !dirty_tank_open_) {
        return std::nullopt;
      }
      Request request;
      request.operate_type = Request::OPERATE_DIRTY_TANK;
      if (open) {
        request.dirty_tank_switch.cmd = 1;
        request.dirty_tank_switch.duty = ParamOr(&ParamManager::dirty_tank_switch_duty, 100);
        if (with_pump) {
          request.tank_clean_pump.cmd = 1;
          request.tank_clean_pump.duty = ParamOr(&ParamManager::tank_clean_pump_duty, 30);
        }
      }
      return request;
    },
    [this, open](const Request &, const ActuatorOutcome & outcome) {
      if (outcome.skipped) {
        return;
      }
      if (!outcome.replied) {
        Fail(10004, "Call bottom_operate failed",
        "StationTaskWithProcter Call bottom_operate failed, DealDirtyTank failed");
        return;
      }
      if (!outcome.Ok()) {
        Fail(10009, "DealDirtyTank failed", "DealDirtyTank failed");
        return;
      }
      RCLCPP_INFO(TaskCenterLogger(), "StationTaskWithProcter Success DealDirtyTank");
      std::lock_guard<std::mutex> lock(task_mutex_);
      dirty_tank_open_ = open;
    });
}

std::vector<std::pair<ActuatorWorker::Prepare, ActuatorWorker::Done>>
StationTaskWithProcter::SwitchOffs(std::shared_ptr<std::atomic<bool>> failed)
{
  // Actuators, then charging, then the tank; a failed switch-off stops the ones after it.
  auto judge = [this, failed](const char * what, bool * flag) {
      return [this, failed, what, flag](const Request &, const ActuatorOutcome & outcome) {
               if (outcome.skipped) {
                 return;
               }
               if (!outcome.Ok()) {
                 failed->store(true);
                 if (!outcome.replied) {
                   Fail(10004, "Call bottom_operate failed",
                   (std::string("StationTaskWithProcter Call bottom_operate failed, ") + what +
                   " failed").c_str());
                 } else {
                   Fail(10009, std::string(what) + " failed", (std::string(what) + " failed").c_str());
                 }
                 return;
               }
               std::lock_guard<std::mutex> lock(task_mutex_);
               *flag = false;
             };
    };
  std::vector<std::pair<ActuatorWorker::Prepare, ActuatorWorker::Done>> works;
  works.emplace_back(
    [this, failed]() -> std::optional<Request> {
      std::lock_guard<std::mutex> lock(task_mutex_);
      if (failed->load() || !procter_open_) {
        return std::nullopt;
      }
      for (auto * channel : {&procter_call_.main_swp, &procter_call_.side_swp,
          &procter_call_.swp_lift, &procter_call_.roll_mop, &procter_call_.mop_pump,
          &procter_call_.mop_lift, &procter_call_.squeegee_fan, &procter_call_.squeegee_lift,
          &procter_call_.dust_tank_fan, &procter_call_.dust_cover_rod,
          &procter_call_.dust_collection, &procter_call_.self_clean_pump})
      {
        Off(*channel);
      }
      procter_call_.operate_param = 0;
      procter_call_.station_cmd = 0;
      return procter_call_;
    }, judge("DoProcter", &procter_open_));
  works.emplace_back(
    [this, failed]() -> std::optional<Request> {
      std::lock_guard<std::mutex> lock(task_mutex_);
      if (failed->load() || !charging_on_) {
        return std::nullopt;
      }
      Request request;
      request.operate_type = Request::OPERATE_CHARGE;
      request.charge_switch = 0;
      return request;
    }, judge("DealCharge", &charging_on_));
  works.emplace_back(
    [this, failed]() -> std::optional<Request> {
      std::lock_guard<std::mutex> lock(task_mutex_);
      if (failed->load() || !dirty_tank_open_) {
        return std::nullopt;
      }
      Request request;
      request.operate_type = Request::OPERATE_DIRTY_TANK;
      return request;
    }, judge("DealDirtyTank", &dirty_tank_open_));
  return works;
}

void StationTaskWithProcter::StopProcter()
{
  auto failed = std::make_shared<std::atomic<bool>>(false);
  for (auto & [prepare, done] : SwitchOffs(failed)) {
    worker_.Post(std::move(prepare), std::move(done));
  }
}

bool StationTaskWithProcter::TryStopProcter()
{
  if (!stop_started_.exchange(true)) {
    RCLCPP_INFO(TaskCenterLogger(), "Try stop procter start : %ld", static_cast<long>(std::time(nullptr)));
    StopProcter();
    // Runs after the switch-offs: the worker keeps the order.
    worker_.Post(
      []() -> std::optional<Request> {return std::nullopt;},
      [this](const Request &, const ActuatorOutcome &) {stop_done_.store(true);});
  }
  return stop_done_.load();
}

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
