/*
 * Carries task records to the task manage service by way of an outbox, so that a record can
 * outlive the client that was to send it. Queue turns a request into bytes and adds them to the
 * outbox; the outbox hands them to the attached client's Send, which starts the call and gives the
 * outcome back through done. The client shares ownership of the record store and must detach from
 * it before its own members go. UploadTaskRecord takes the client if there is one, else the task
 * center's store, and logs the record as lost if there is neither.
 */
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
#include "task_center/task_center.h"
#include "task_center/task_center_constants.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

constexpr char kUploadFailedFormat[] =
  "SweepTaskUploadClient::AsyncCompleteRpc error code : %d, error_message : %s, "
  "error_detail : %s";

// How a record is named in log lines; nullopt for bytes that are no record.
std::optional<std::string> DescribeRecord(const std::string & bytes)
{
  task_manage::TaskDataManageReq request;
  if (!request.ParseFromString(bytes)) {
    return std::nullopt;
  }
  switch (request.cmd()) {
    case task_manage::CMD_UPDATE_RECORD_STATUS:
      // Status 3 of task "a7" reads "status 3 of task a7"; the number is the value sent to the
      // site, not the TaskStatus.
      return "status " + std::to_string(request.updaterecordstatusreq().recordstatus()) +
             " of task " + request.updaterecordstatusreq().recordid();
    case task_manage::CMD_UPLOAD_RECORD_DESC:
      return "final record of task " + request.taskdesc().id();
    case task_manage::CMD_UPLOAD_BS_RECORD:
      return "visit record of station " + request.bsrecorddata().bsid() + " started at " +
             std::to_string(request.bsrecorddata().startat());
    // Bytes that parse but carry another cmd have no name either. Queue still adds such a request
    // and calls it "unreadable record" if it has to log it.
    default:
      return std::nullopt;
  }
}

}  // namespace

// The status is read from the task at this moment, so a later change of the task needs a request
// of its own. The task must not be null.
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
    // A TaskStatus added later is reported as working until it gets a case of its own, and the
    // default keeps the compiler from pointing that out.
    default:
      return task_manage::TaskRecordStatusWorking;
  }
}

TaskRecordOutboxSettings ProcessTaskRecordOutboxSettings()
{
  // The limits and the clock keep the defaults of TaskRecordOutboxSettings.
  TaskRecordOutboxSettings settings;
  settings.directory = ResolveFixedPath(TaskUploadOutboxDirectory);
  return settings;
}

namespace
{

common_util::RecordOutbox::Settings OutboxSettings(const TaskRecordOutboxSettings & given)
{
  common_util::RecordOutbox::Settings outbox;
  outbox.directory = given.directory;
  outbox.max_records = given.records;
  outbox.max_bytes = given.bytes;
  outbox.first_backoff = kTaskUploadFirstBackoff;
  outbox.max_backoff = kTaskUploadMaxBackoff;
  outbox.clock = given.clock;
  outbox.logger = TaskCenterLogger();
  outbox.error_code = kErrorTaskUploadOutbox;
  // The outbox handles plain bytes; this lets it name a record in its own log lines.
  outbox.describe = DescribeRecord;
  return outbox;
}

}  // namespace

TaskRecordOutbox::TaskRecordOutbox(const TaskRecordOutboxSettings & settings)
: outbox_(OutboxSettings(settings))
{
}

void TaskRecordOutbox::Queue(const task_manage::TaskDataManageReq & request)
{
  // A request with no field set serializes to nothing, so there is no record to keep.
  if (request.ByteSizeLong() == 0) {
    return;
  }
  // Held over the comparison, the Add and the update of last_request_: two threads that queue the
  // same record at once cannot both pass the comparison.
  std::lock_guard<std::mutex> lock(mutex_);
  // Compares with the last kept record alone: A, A, B keeps A and B, while A, B, A keeps all
  // three, so a status the task returns to is sent again.
  if (google::protobuf::util::MessageDifferencer::Equals(request, last_request_)) {
    return;
  }
  std::string bytes = request.SerializeAsString();
  // Named before the bytes are moved into the outbox, as the log lines below still need the name.
  const std::optional<std::string> name = DescribeRecord(bytes);
  const common_util::RecordOutbox::Added added = outbox_.Add(std::move(bytes));
  const char * named = name ? name->c_str() : "unreadable record";
  // last_request_ stays as it was, so the same record queued again is tried again and not taken
  // for a repeat.
  if (!added) {
    ReportError(kErrorTaskUploadOutbox, "the outbox of task records cannot keep a record, lost: "
      "%s", named);
    return;
  }
  // The outbox has the record all the same, so this goes on to last_request_ and a repeat is not
  // added twice.
  if (!added.on_disk) {
    ReportError(kErrorTaskRecordMemoryOnly, "the disk refused a task record, it is held in "
      "memory only and lost if the process ends before it is sent: %s", named);
  }
  last_request_.Clear();
  last_request_.MergeFrom(request);
}

TaskUploadSettings ProcessTaskUploadSettings()
{
  TaskUploadSettings settings;
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  settings.address =
    params ? params->task_manage_server_address : param_default::task_manage_server_address;
  return settings;
}

TaskUploadClient::TaskUploadClient(TaskUploadSettings settings,
  std::shared_ptr<TaskRecordOutbox> records)
: records_(std::move(records)),
  deadline_(settings.deadline),
  rpc_(common_util::MakeGrpcChannel(common_util::GrpcChannelSettings{settings.address, "", true})),
  stub_(task_manage::TaskManage::NewStub(rpc_.Channel()))
{
  // Attached in the body, once rpc_ and stub_ that Send uses are built. The callback holds a bare
  // this, so it must be detached before the client goes.
  sender_ = records_->Outbox().Attach(
    [this](const std::string & bytes, common_util::RecordOutbox::Done done) {
      Send(bytes, std::move(done));
    });
}

TaskUploadClient::~TaskUploadClient()
{
  Shutdown();
}

void TaskUploadClient::UploadTaskData(const task_manage::TaskDataManageReq & request)
{
  if (shut_down_) {
    RCLCPP_WARN(TaskCenterLogger(), "SweepTaskUploadClient is shut down, record kept for the "
      "next client");
  }
  records_->Queue(request);
}

void TaskUploadClient::UploadRecordStatus(TaskInterface * task)
{
  // Tasks of another model are passed over without a log line.
  if (task->model_ != kSweepTaskModel) {
    return;
  }
  UploadTaskData(RecordStatusRequest(task));
}

// Each path settles the record through done: kRefused for bytes that do not parse, kFailed when no
// call starts, else what DeliveryOf makes of the call's status.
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
  // Counts tries, including one that Start then turns down.
  ++calls_started_;
  // The first lambda refers to the local request, so it has to run before Start returns. The
  // second may run later and therefore holds its own copies of done and the size.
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
  // The completion callback took a copy of done, so it can still be called here.
  if (!started) {
    done(common_util::RecordOutbox::Delivery::kFailed);  // shut down: kept for the next client
  }
}

void TaskUploadClient::Shutdown()
{
  // No call starts through this client once it is taken back; the one in flight is cancelled.
  records_->Outbox().Detach(sender_);
  shut_down_ = true;
  // Comes after Detach, so that the outbox does not hand this client another record when the
  // cancelled call ends.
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
  return records_->Outbox().Pending();
}

size_t TaskUploadClient::RecordsStored() const
{
  return records_->Outbox().OnDisk();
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
  // The record goes through the same Queue, with the same check for repeats, and waits there for a
  // client to attach.
  if (const std::shared_ptr<TaskCenter> center = TaskCenterInstance()) {
    center->TaskRecords().Queue(request);
    return;
  }
  // Serialized just to get the name, as DescribeRecord works on bytes.
  const std::optional<std::string> name = DescribeRecord(request.SerializeAsString());
  ReportError(kErrorTaskUploadOutbox, "no task center keeps task records, record lost: %s",
    name ? name->c_str() : "unreadable record");
}

void UploadTaskRecordStatus(TaskInterface * task)
{
  if (task->model_ == kSweepTaskModel) {
    UploadTaskRecord(RecordStatusRequest(task));
  }
}

}  // namespace task_center
