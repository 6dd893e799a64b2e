#include "task_center/grpc/task_upload.h"

#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "common_util/grpc/record_delivery.h"
#include "map_files/map_paths.h"
#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_constants.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

// What was last queued, for the whole process: it outlives each client, so a reactivated task
// center does not queue again a record the server already has.
struct UploadHistory
{
  std::mutex mutex;
  task_manage::TaskDataManageReq last_request;
};

constexpr char kUploadFailedFormat[] =
  "SweepTaskUploadClient::AsyncCompleteRpc error code : %d, error_message : %s, "
  "error_detail : %s";

UploadHistory & History()
{
  static UploadHistory * const history = new UploadHistory();
  return *history;
}

// How a record is named in log lines; nullopt for bytes that are no record.
std::optional<std::string> DescribeRecord(const std::string & bytes)
{
  task_manage::TaskDataManageReq request;
  if (!request.ParseFromString(bytes)) {
    return std::nullopt;
  }
  switch (request.cmd()) {
    case task_manage::CMD_UPDATE_RECORD_STATUS:
      return "status " + std::to_string(request.updaterecordstatusreq().recordstatus()) +
             " of task " + request.updaterecordstatusreq().recordid();
    case task_manage::CMD_UPLOAD_RECORD_DESC:
      return "final record of task " + request.taskdesc().id();
    case task_manage::CMD_UPLOAD_BS_RECORD:
      return "visit record of station " + request.bsrecorddata().bsid() + " started at " +
             std::to_string(request.bsrecorddata().startat());
    default:
      return std::nullopt;
  }
}

// What every outbox of task records shares, a client's and the one a record is kept in while no
// client runs: its directory, how its lines name a record and with which error code.
common_util::RecordOutbox::Settings OutboxSettings(const std::string & directory)
{
  common_util::RecordOutbox::Settings outbox;
  outbox.directory = directory;
  outbox.logger = TaskCenterLogger();
  outbox.error_code = kErrorTaskUploadOutbox;
  outbox.describe = DescribeRecord;
  return outbox;
}

// Kept in the outbox directory for the next client to send; one the disk refuses is held in
// memory for the next client of this process, as a client holds a record the disk refuses.
bool KeepForNextClient(const std::string & directory, const std::string & bytes)
{
  std::string reason;
  if (!common_util::RecordOutbox::Store(OutboxSettings(directory), bytes, &reason)) {
    const std::optional<std::string> name = DescribeRecord(bytes);
    ReportError(kErrorTaskUploadOutbox, "no upload client and the disk refused the record (%s), "
      "kept in memory only for the next client: %s", reason.c_str(),
      name ? name->c_str() : "unreadable record");
  }
  return true;
}

// The one way a record is queued, with or without a client: an empty request carries none, and
// one equal to the last queued by the process is not queued again. `keep` takes the bytes and
// says whether they were kept.
void QueueOnce(const task_manage::TaskDataManageReq & request,
  const std::function<bool(const std::string & bytes)> & keep)
{
  if (request.ByteSizeLong() == 0) {
    return;
  }
  UploadHistory & history = History();
  std::lock_guard<std::mutex> history_lock(history.mutex);
  if (google::protobuf::util::MessageDifferencer::Equals(request, history.last_request)) {
    return;
  }
  if (keep(request.SerializeAsString())) {
    history.last_request.Clear();
    history.last_request.MergeFrom(request);
  }
}

}  // namespace

task_manage::TaskDataManageReq RecordStatusRequest(TaskInterface * task)
{
  task_manage::TaskDataManageReq request;
  request.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
  auto * status = request.mutable_updaterecordstatusreq();
  status->set_recordid(task->task_id_);
  status->set_recordstatus(ToRecordStatus(task->GetTaskStatus()));
  return request;
}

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

TaskUploadSettings ProcessTaskUploadSettings()
{
  TaskUploadSettings settings;
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  settings.address =
    params ? params->task_manage_server_address : param_default::task_manage_server_address;
  settings.outbox_directory = ResolveFixedPath(TaskUploadOutboxDirectory);
  return settings;
}

TaskUploadClient::TaskUploadClient()
: TaskUploadClient(ProcessTaskUploadSettings())
{
}

TaskUploadClient::TaskUploadClient(TaskUploadSettings settings)
: outbox_directory_(settings.outbox_directory),
  deadline_(settings.deadline),
  rpc_(common_util::MakeGrpcChannel(common_util::GrpcChannelSettings{settings.address, "", true})),
  stub_(task_manage::TaskManage::NewStub(rpc_.Channel()))
{
  common_util::RecordOutbox::Settings outbox = OutboxSettings(settings.outbox_directory);
  outbox.max_records = settings.outbox_records;
  outbox.max_bytes = settings.outbox_bytes;
  outbox.first_backoff = kTaskUploadFirstBackoff;
  outbox.max_backoff = kTaskUploadMaxBackoff;
  outbox.clock = settings.clock;
  outbox.send = [this](const std::string & bytes, common_util::RecordOutbox::Done done) {
      Send(bytes, std::move(done));
    };
  outbox_ = std::make_unique<common_util::RecordOutbox>(std::move(outbox));
}

TaskUploadClient::~TaskUploadClient()
{
  Shutdown();
}

void TaskUploadClient::UploadTaskData(const task_manage::TaskDataManageReq & request)
{
  QueueOnce(request, [this](const std::string & bytes) {
      if (outbox_->Add(bytes)) {
        return true;
      }
      RCLCPP_WARN(TaskCenterLogger(), "SweepTaskUploadClient is shut down, record kept for the "
        "next client");
      return KeepForNextClient(outbox_directory_, bytes);
    });
}

void TaskUploadClient::UploadRecordStatus(TaskInterface * task)
{
  if (task->model_ != kSweepTaskModel) {
    return;
  }
  UploadTaskData(RecordStatusRequest(task));
}

void TaskUploadClient::Send(const std::string & bytes, common_util::RecordOutbox::Done done)
{
  task_manage::TaskDataManageReq request;
  if (!request.ParseFromString(bytes)) {
    // It serialized but does not parse back (a text that is not UTF-8): no try will send it, so
    // it is set aside like a record the site refuses, not dropped.
    ReportError(kErrorTaskUploadFailed, "a record of %zu bytes does not parse, set aside",
      bytes.size());
    done(common_util::RecordOutbox::Delivery::kRefused);
    return;
  }
  ++calls_started_;
  const bool started = rpc_.Start<task_manage::TaskDataManageResp>(deadline_,
      [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
        return stub_->PrepareAsyncTaskDataManage(context, request, cq);
      },
      [done, size = bytes.size()](const grpc::Status & status,
      const task_manage::TaskDataManageResp &) {
        if (!status.ok()) {
          ReportError(kErrorTaskUploadFailed, kUploadFailedFormat,
            static_cast<int>(status.error_code()), status.error_message().c_str(),
            status.error_details().c_str());
        }
        done(common_util::DeliveryOf(status, size));
      });
  if (!started) {
    done(common_util::RecordOutbox::Delivery::kFailed);  // shut down: kept for the next client
  }
}

void TaskUploadClient::Shutdown()
{
  outbox_->Stop();
  rpc_.Shutdown();
}

size_t TaskUploadClient::CallsInFlight() const
{
  return rpc_.CallsInFlight();
}

uint64_t TaskUploadClient::CallsStarted() const
{
  return calls_started_.load();
}

size_t TaskUploadClient::RecordsPending() const
{
  return outbox_->Pending();
}

size_t TaskUploadClient::RecordsStored() const
{
  return outbox_->OnDisk();
}

std::shared_ptr<TaskUploadClient> GetTaskUploadClient()
{
  return g_task_upload_client.Get();
}

void UploadTaskRecord(const task_manage::TaskDataManageReq & request)
{
  if (const std::shared_ptr<TaskUploadClient> client = GetTaskUploadClient()) {
    client->UploadTaskData(request);
    return;
  }
  QueueOnce(request, [](const std::string & bytes) {
      return KeepForNextClient(ResolveFixedPath(TaskUploadOutboxDirectory), bytes);
    });
}

void UploadTaskRecordStatus(TaskInterface * task)
{
  if (task->model_ == kSweepTaskModel) {
    UploadTaskRecord(RecordStatusRequest(task));
  }
}

}  // namespace task_center
