#include "task_center/grpc/task_upload.h"

#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_constants.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

// What was last sent, for the whole process: it outlives each client, so a reactivated task
// center does not resend a record the server already has.
struct UploadHistory
{
  std::mutex mutex;
  task_manage::TaskDataManageReq last_request;
  uint64_t last_call_id = 0;
  // The call that carried last_request failed, so an equal request must go out again.
  bool last_failed = false;
  uint64_t next_call_id = 1;
};

constexpr char kUploadFailedFormat[] =
  "SweepTaskUploadClient::AsyncCompleteRpc error code : %d, error_message : %s, "
  "error_detail : %s";

UploadHistory & History()
{
  static UploadHistory * const history = new UploadHistory();
  return *history;
}

std::string ServerAddress()
{
  const std::shared_ptr<ParamManager> params = g_param_manager;
  return params ? params->task_manage_server_address : param_default::task_manage_server_address;
}

}  // namespace

task_manage::TaskRecordStatus ToRecordStatus(TaskStatus status)
{
  switch (status) {
    case TaskStatus::TASK_IDLE:
    case TaskStatus::TASK_ROBED:
      return task_manage::TaskRecordStatusWait;
    case TaskStatus::TASK_OVER:
      return task_manage::TaskRecordStatusDone;
    case TaskStatus::TASK_ERROR:
      return task_manage::TaskRecordStatusCFail;
    case TaskStatus::TASK_PAUSE:
      return task_manage::TaskRecordStatusPause;
    case TaskStatus::TASK_CANCEL:
      return task_manage::TaskRecordStatusCancel;
    default:
      return task_manage::TaskRecordStatusWorking;
  }
}

TaskUploadClient::TaskUploadClient()
: TaskUploadClient(ServerAddress(), kTaskUploadDeadline)
{
}

TaskUploadClient::TaskUploadClient(
  const std::string & address, std::chrono::milliseconds deadline,
  std::shared_ptr<const common_util::SteadyClock> clock)
: deadline_(deadline),
  clock_(std::move(clock)),
  rpc_(common_util::MakeGrpcChannel(common_util::GrpcChannelSettings{address, "", true})),
  stub_(task_manage::TaskManage::NewStub(rpc_.Channel()))
{
}

TaskUploadClient::~TaskUploadClient()
{
  Shutdown();
}

void TaskUploadClient::UploadTaskData(const task_manage::TaskDataManageReq & request)
{
  // An empty request carries no record.
  if (request.ByteSizeLong() == 0) {
    return;
  }
  UploadHistory & history = History();
  std::lock_guard<std::mutex> history_lock(history.mutex);
  const bool repeat =
    google::protobuf::util::MessageDifferencer::Equals(request, history.last_request);
  if (repeat && !history.last_failed) {
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (shut_down_) {
    RCLCPP_WARN(TaskCenterLogger(), "SweepTaskUploadClient is shut down, record dropped");
    return;
  }
  // A retry waits for the back-off. It starts only after the failed call has ended, and it
  // carries the same bytes, so a server that stored the late first call gets the record twice
  // with the same content.
  if (repeat && clock_->Now() < retry_at_) {
    return;
  }
  const uint64_t call_id = history.next_call_id++;
  const bool started = rpc_.Start<task_manage::TaskDataManageResp>(deadline_,
      [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
        return stub_->PrepareAsyncTaskDataManage(context, request, cq);
      },
      [this, call_id](const grpc::Status & status, const task_manage::TaskDataManageResp &) {
        HandleOutcome(call_id, status);
      });
  if (!started) {
    RCLCPP_WARN(TaskCenterLogger(), "SweepTaskUploadClient is shut down, record dropped");
    return;
  }
  ++calls_started_;

  history.last_request.Clear();
  history.last_request.MergeFrom(request);
  history.last_call_id = call_id;
  history.last_failed = false;
}

void TaskUploadClient::UploadRecordStatus(TaskInterface * task)
{
  if (task->model_ != kSweepTaskModel) {
    return;
  }
  task_manage::TaskDataManageReq request;
  request.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
  auto * status = request.mutable_updaterecordstatusreq();
  status->set_recordid(task->task_id_);
  status->set_recordstatus(ToRecordStatus(task->GetTaskStatus()));
  UploadTaskData(request);
}

void TaskUploadClient::HandleOutcome(uint64_t call_id, const grpc::Status & status)
{
  if (status.ok()) {
    HandleSuccess();
  } else {
    HandleFailure(call_id, status);
  }
}

void TaskUploadClient::HandleSuccess()
{
  std::lock_guard<std::mutex> lock(mutex_);
  failures_in_a_row_ = 0;
  retry_at_ = {};
  failure_logged_at_.reset();
}

void TaskUploadClient::HandleFailure(uint64_t call_id, const grpc::Status & status)
{
  bool log = false;
  size_t not_logged = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = clock_->Now();
    ++failures_in_a_row_;
    common_util::SteadyClock::Duration backoff = kTaskUploadFirstBackoff;
    for (int i = 1; i < failures_in_a_row_ && backoff < kTaskUploadMaxBackoff; ++i) {
      backoff *= 2;
    }
    backoff = std::min<common_util::SteadyClock::Duration>(backoff, kTaskUploadMaxBackoff);
    retry_at_ = now + backoff;
    if (!failure_logged_at_ || now - *failure_logged_at_ >= log_period_) {
      log = true;
      failure_logged_at_ = now;
      log_period_ = backoff;
      not_logged = failures_not_logged_;
      failures_not_logged_ = 0;
    } else {
      ++failures_not_logged_;
    }
  }
  // Marked failed only now that the back-off is set, so no upload retries it before.
  {
    UploadHistory & history = History();
    std::lock_guard<std::mutex> history_lock(history.mutex);
    if (history.last_call_id == call_id) {
      history.last_failed = true;
    }
  }
  if (!log) {
    return;
  }
  if (not_logged > 0) {
    RCLCPP_WARN(TaskCenterLogger(), "SweepTaskUploadClient: %zu more failed calls not logged",
      not_logged);
  }
  ReportError(kErrorTaskUploadFailed, kUploadFailedFormat,
    static_cast<int>(status.error_code()), status.error_message().c_str(),
    status.error_details().c_str());
}

void TaskUploadClient::Shutdown()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_down_ = true;
  }
  rpc_.Shutdown();
}

size_t TaskUploadClient::CallsInFlight() const
{
  return rpc_.CallsInFlight();
}

uint64_t TaskUploadClient::CallsStarted() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_started_;
}

std::shared_ptr<TaskUploadClient> GetTaskUploadClient()
{
  return std::atomic_load(&g_task_upload_client);
}

}  // namespace task_center
