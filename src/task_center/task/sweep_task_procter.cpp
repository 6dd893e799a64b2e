#include "task_center/task/sweep_task_procter.h"

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/robot_state.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{
constexpr int kErrorProcterCall = 100500004;
constexpr int kErrorBumper = 100500015;
constexpr int kErrorMopWater = 100500099;

int32_t MopWaterThreshold()
{
  auto params = g_param_manager.Get();
  return params ? params->sweep_task_mop_water_accumulation_threshold : 0;
}

// The one part of the worker's record: the cleaning actuators.
constexpr uint32_t kActuators = actuator_part::kCleaning;

// After a close: the mop water that went through since `start` tells whether the mop is blocked.
void CheckMopWater(int64_t start)
{
  // Signed: a sum that went back (robot monitor restarted) says nothing about the mop.
  const int64_t water = GetRobotState()->MopWaterSum() - start;
  if (water >= 0 && water < MopWaterThreshold()) {
    ReportError(kErrorMopWater, "Mop water accumulation is zero, Mop may blocked");
  } else if (water < 0) {
    RCLCPP_INFO(TaskCenterLogger(), "Mop water sum went back, no mop water check");
  }
}
}  // namespace

SweepTaskProcter::SweepTaskProcter(ActuatorWorker::Call call)
: worker_(std::make_unique<ActuatorWorker>(std::move(call))) {}

SweepTaskProcter::~SweepTaskProcter()
{
  int64_t mop_water_start = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mop_water_start = mop_water_start_;
  }
  // Decided at its turn, after the running work: a switch-on under way counts once sent. It
  // runs after this object: it holds nothing of it.
  const auto close = SweepTaskProcterParamFactory::GetInstance()->GeneralSweepTaskProcterParam(
    ASYNC_WORK_CLOSE, ActionZone());
  std::vector<ActuatorWorker::Job> closes;
  closes.push_back(ActuatorWorker::Job{
      [close] {return std::optional<BottomOperate::Request>(close);},
      [mop_water_start](const BottomOperate::Request &, const ActuatorOutcome & outcome) {
        if (outcome.skipped) {
          return;
        }
        if (!outcome.Ok()) {
          ReportError(kErrorProcterCall, "Call bottom_operate failed, close procter failed");
          return;
        }
        CheckMopWater(mop_water_start);
      }, Switching{kActuators, false}, kActuators});
  ActuatorWorker::Release(std::move(worker_), std::move(closes));
}

ActuatorWorker::Prepare SweepTaskProcter::PrepareFor(const BottomOperate::Request & request)
{
  return [this, request]() -> std::optional<BottomOperate::Request> {
           std::lock_guard<std::mutex> lock(procter_request_mutex_);
           in_procter_ = true;
           return request;
         };
}

ActuatorWorker::Done SweepTaskProcter::DoneFor(uint64_t seq, bool open)
{
  return [this, seq, open](const BottomOperate::Request & request, const ActuatorOutcome & outcome) {
           if (outcome.skipped) {
             return;  // nothing was on: no close went out
           }
           {
             std::lock_guard<std::mutex> lock(procter_request_mutex_);
             procter_request_ = request;
             in_procter_ = false;
           }
           OnDone(seq, open, request, outcome);
         };
}

void SweepTaskProcter::StartAsyncThread(int type, const ActionZone & zone)
{
  RCLCPP_INFO(TaskCenterLogger(), "Sweep task async work type : %d", type);
  const auto request =
    SweepTaskProcterParamFactory::GetInstance()->GeneralSweepTaskProcterParam(type, zone);
  uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    async_work_done_ = false;
    // A new work starts with a clean slate: an old failure must not fail it.
    errornum_ = 0;
    errormsg_.clear();
    seq = ++posted_;
  }
  const bool open = type != ASYNC_WORK_CLOSE;
  worker_->Post(PrepareFor(request), DoneFor(seq, open), Switching{kActuators, open});
}

void SweepTaskProcter::CloseNow()
{
  const auto close = SweepTaskProcterParamFactory::GetInstance()->GeneralSweepTaskProcterParam(
    ASYNC_WORK_CLOSE, ActionZone());
  uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    async_work_done_ = false;
    errornum_ = 0;
    errormsg_.clear();
    seq = ++posted_;
  }
  worker_->Cancel(close, DoneFor(seq, false), Switching{kActuators, false});
}

void SweepTaskProcter::OnDone(
  uint64_t seq, bool open, const BottomOperate::Request & request, const ActuatorOutcome & outcome)
{
  RCLCPP_INFO(TaskCenterLogger(), "AsyncProcter");
  std::lock_guard<std::mutex> lock(mutex_);
  // A work overtaken by a later one reports its failure but does not fail the later one.
  const bool latest = seq == posted_;
  auto fail = [this, latest](int32_t num, const char * msg) {
      if (latest) {
        errornum_ = num;
        errormsg_ = msg;
      }
    };
  if (!outcome.replied) {
    ReportError(kErrorProcterCall, "Call bottom_operate failed, DoProcter failed");
    fail(10004, "Call bottom_operate failed");
    return;
  }
  auto robot = GetRobotState();
  if (request.mop_pump.cmd != 0) {
    mop_water_start_ = robot->MopWaterSum();
  }
  if (outcome.result == BottomOperate::Response::RESULT_BUMPER_TRIGGERED) {
    fail(20004, "robot in bumper trig, can not do procter");
    ReportError(kErrorBumper, "robot in bumper trig, can not do procter");
    return;
  }
  if (outcome.result != BottomOperate::Response::RESULT_OK) {
    fail(10009, "do procter failed");
    ReportError(kErrorProcterCall, "do procter failed");
    return;
  }
  if (!open) {
    CheckMopWater(mop_water_start_);
  }
  RCLCPP_INFO(TaskCenterLogger(), "AsyncProcter Over");
  // Only the latest work's end tells the stages that their work is done.
  if (latest) {
    async_work_done_ = true;
  }
}

void SweepTaskProcter::MarkDone()
{
  std::lock_guard<std::mutex> lock(mutex_);
  async_work_done_ = true;
}

bool SweepTaskProcter::AsyncWorkDone() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return async_work_done_;
}

bool SweepTaskProcter::ProcterOpen() const
{
  return worker_->MayBeOn(kActuators);
}

int32_t SweepTaskProcter::ErrorNum() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return errornum_;
}

std::string SweepTaskProcter::ErrorMsg() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return errormsg_;
}

}  // namespace task_center
