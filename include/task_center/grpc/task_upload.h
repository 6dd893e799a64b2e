#ifndef TASK_CENTER_GRPC_TASK_UPLOAD_H
#define TASK_CENTER_GRPC_TASK_UPLOAD_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <grpcpp/grpcpp.h>

#include "cloud/task_manage.grpc.pb.h"
#include "common_util/grpc/grpc_async_client.h"
#include "common_util/record_outbox.h"
#include "common_util/steady_clock.h"
#include "task_center/task/task_interface.h"

namespace task_center
{

constexpr int kErrorTaskUploadFailed = 100500072;
// A task record left the outbox unsent (the outbox was full), or its file could not be written
// or read.
constexpr int kErrorTaskUploadOutbox = 100500230;
// The disk refused a task record: only memory holds it, and it is lost if the process ends before
// it is sent.
constexpr int kErrorTaskRecordMemoryOnly = 100500231;
// A call the server does not answer in this time fails, and its record goes again.
constexpr std::chrono::milliseconds kTaskUploadDeadline{10000};
// After a failed call the same record is sent again after this, doubled with every further
// failure in a row up to the maximum; a call that succeeds resets it.
constexpr std::chrono::milliseconds kTaskUploadFirstBackoff{1000};
constexpr std::chrono::milliseconds kTaskUploadMaxBackoff{60000};
// Records kept for the server at most; past either bound the oldest goes.
constexpr size_t kTaskUploadOutboxRecords = 1000;
constexpr size_t kTaskUploadOutboxBytes = size_t{64} << 20;

// Record status the task-management service expects for a task status.
task_manage::TaskRecordStatus ToRecordStatus(TaskStatus status);
// The record-status request of a task as it stands.
task_manage::TaskDataManageReq RecordStatusRequest(TaskInterface * task);

// Where the task records wait for the server, and how many of them at most.
struct TaskRecordOutboxSettings
{
  std::string directory;
  size_t records = kTaskUploadOutboxRecords;
  size_t bytes = kTaskUploadOutboxBytes;
  std::shared_ptr<const common_util::SteadyClock> clock = common_util::SystemSteadyClock();
};

// The process's: the outbox beside the maps (TaskUploadOutboxDirectory).
TaskRecordOutboxSettings ProcessTaskRecordOutboxSettings();

// The task records of the process, kept on the disk for the task-management server until it has
// accepted them: made once where the process starts and handed to the task center, which hands it
// to the client of each activation. What was queued last is kept with it, so that a reactivated
// task center does not queue again a record the server already has.
class TaskRecordOutbox
{
public:
  explicit TaskRecordOutbox(const TaskRecordOutboxSettings & settings);

  // Queues the record unless it is empty or equals the last one queued, and returns once it is
  // on the disk, never waiting for the server. A record the outbox cannot keep is said
  // (kErrorTaskUploadOutbox), and so is one the disk refused, which memory holds only
  // (kErrorTaskRecordMemoryOnly).
  void Queue(const task_manage::TaskDataManageReq & request);

  common_util::RecordOutbox & Outbox() {return outbox_;}

private:
  std::mutex mutex_;  // one queueing at a time: the comparison with the last and the add
  task_manage::TaskDataManageReq last_request_;
  common_util::RecordOutbox outbox_;
};

struct TaskUploadSettings
{
  std::string address;
  std::chrono::milliseconds deadline = kTaskUploadDeadline;
};

// The process's settings: the parameter record's task_manage_server_address.
TaskUploadSettings ProcessTaskUploadSettings();

// Client of the task-management service, sending the records of the task records' outbox in the
// order they were uploaded, one call at a time (each with a deadline), again after a back-off when
// a call fails; what it has not sent when it goes waits there for the next client (reactivation)
// or the next start. One client exists while the task center is active. The service is local to
// the robot and reached in plain text, as it always was.
class TaskUploadClient
{
public:
  TaskUploadClient(TaskUploadSettings settings, std::shared_ptr<TaskRecordOutbox> records);
  ~TaskUploadClient();

  TaskUploadClient(const TaskUploadClient &) = delete;
  TaskUploadClient & operator=(const TaskUploadClient &) = delete;

  // Queues the record for the server unless it equals the last one queued by the process. Returns
  // once the record is on the disk (a kill may follow), never waiting for the server.
  void UploadTaskData(const task_manage::TaskDataManageReq & request);
  // For a cleaning job (model 4), uploads its record status.
  void UploadRecordStatus(TaskInterface * task);

  // Stops sending, cancels the call in flight (its record stays for the next client) and joins
  // the threads. Later uploads are kept on the disk for the next client. Safe to call twice.
  void Shutdown();

  // Calls started whose outcome has not been handled yet.
  size_t CallsInFlight() const;
  // Calls started since construction.
  uint64_t CallsStarted() const;
  // Records the server has not accepted yet, and those of them already on the disk.
  size_t RecordsPending() const;
  size_t RecordsStored() const;

private:
  // On the outbox's thread: starts the call of one record.
  void Send(const std::string & bytes, common_util::RecordOutbox::Done done);

  const std::shared_ptr<TaskRecordOutbox> records_;
  const std::chrono::milliseconds deadline_;
  common_util::GrpcAsyncClient rpc_;
  std::unique_ptr<task_manage::TaskManage::Stub> stub_;
  std::atomic<uint64_t> calls_started_{0};
  std::atomic<bool> shut_down_{false};
  // Attached once the stub exists, and taken back (Shutdown) before the stub goes.
  common_util::RecordOutbox::SenderId sender_ = 0;
};

// The client of the process: set when the task center activates, reset when it deactivates.
std::shared_ptr<TaskUploadClient> GetTaskUploadClient();

// The way a task's record goes to the server: through the client of the process, or, while there
// is none (the task center inactive), kept in the task center's outbox for the next one.
void UploadTaskRecord(const task_manage::TaskDataManageReq & request);
void UploadTaskRecordStatus(TaskInterface * task);

}  // namespace task_center

#endif  // TASK_CENTER_GRPC_TASK_UPLOAD_H
