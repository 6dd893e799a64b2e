#ifndef TASK_CENTER_GRPC_TASK_UPLOAD_H
#define TASK_CENTER_GRPC_TASK_UPLOAD_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <grpcpp/grpcpp.h>

#include "cloud/task_manage.grpc.pb.h"
#include "common_util/grpc/grpc_async_client.h"
#include "common_util/steady_clock.h"
#include "task_center/task/task_interface.h"

namespace task_center
{

constexpr int kErrorTaskUploadFailed = 100500072;
// A call the server does not answer in this time fails; the same request may go out again once
// the back-off below has passed.
constexpr std::chrono::milliseconds kTaskUploadDeadline{10000};
// After a failed call the same request is sent again no sooner than this, doubled with every
// further failure in a row up to the maximum; a call that succeeds resets it. Failures are
// logged at most once per back-off period.
constexpr std::chrono::milliseconds kTaskUploadFirstBackoff{1000};
constexpr std::chrono::milliseconds kTaskUploadMaxBackoff{60000};

// Record status the task-management service expects for a task status.
task_manage::TaskRecordStatus ToRecordStatus(TaskStatus status);

// Asynchronous client of the task-management service, on the shared client shape: uploads only
// start calls (each with a deadline); the client's own completion thread, running from
// construction until Shutdown, handles their outcomes. One client exists while the task center
// is active. The service is local to the robot and reached in plain text, as it always was.
class TaskUploadClient
{
public:
  // Channel to the parameter record's task_manage_server_address.
  TaskUploadClient();
  TaskUploadClient(
    const std::string & address, std::chrono::milliseconds deadline,
    std::shared_ptr<const common_util::SteadyClock> clock = common_util::SystemSteadyClock());
  ~TaskUploadClient();

  TaskUploadClient(const TaskUploadClient &) = delete;
  TaskUploadClient & operator=(const TaskUploadClient &) = delete;

  // Starts one TaskDataManage call unless the request equals the last one started and that
  // call has not failed, or failed less than one back-off period ago. A request that differs
  // from the last one goes out at once. The request is serialized before this returns.
  void UploadTaskData(const task_manage::TaskDataManageReq & request);
  // For a cleaning job (model 4), uploads its record status.
  void UploadRecordStatus(TaskInterface * task);

  // Cancels the calls in flight, handles their outcomes and joins the completion thread.
  // Later uploads are dropped. Safe to call twice.
  void Shutdown();

  // Calls started whose outcome has not been handled yet.
  size_t CallsInFlight() const;
  // Calls started since construction.
  uint64_t CallsStarted() const;

private:
  // On the completion thread.
  void HandleOutcome(uint64_t call_id, const grpc::Status & status);
  // Lengthens the back-off and reports error 100500072, at most once per back-off period. An
  // equal request is sent again by the first upload after the back-off.
  void HandleFailure(uint64_t call_id, const grpc::Status & status);
  void HandleSuccess();

  const std::chrono::milliseconds deadline_;
  const std::shared_ptr<const common_util::SteadyClock> clock_;
  common_util::GrpcAsyncClient rpc_;
  std::unique_ptr<task_manage::TaskManage::Stub> stub_;

  mutable std::mutex mutex_;  // guards the fields below
  bool shut_down_ = false;
  uint64_t calls_started_ = 0;
  // Failed calls since the last successful one, and the back-off they set.
  int failures_in_a_row_ = 0;
  common_util::SteadyClock::TimePoint retry_at_{};
  // When the last failure was logged; the next one is logged once its back-off period has passed.
  std::optional<common_util::SteadyClock::TimePoint> failure_logged_at_;
  common_util::SteadyClock::Duration log_period_{};
  size_t failures_not_logged_ = 0;
};

// The client of the process: set when the task center activates, reset when it deactivates.
// Read and written with std::atomic_load / std::atomic_store.
std::shared_ptr<TaskUploadClient> GetTaskUploadClient();

}  // namespace task_center

#endif  // TASK_CENTER_GRPC_TASK_UPLOAD_H
