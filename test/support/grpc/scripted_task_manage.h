// A task-management server that records every upload; answers at once unless told to fail
// (every call, the next few, or every call of one status record for good) or to hold the call.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "cloud/task_manage.grpc.pb.h"
#include "support/grpc/call_gate.h"
#include "support/ros/wait.h"

namespace velkaron_test
{

class ScriptedTaskManage : public task_manage::TaskManage::Service
{
public:
  grpc::Status TaskDataManage(
    grpc::ServerContext * context, const task_manage::TaskDataManageReq * request,
    task_manage::TaskDataManageResp *) override
  {
    requests.Update([&](std::vector<task_manage::TaskDataManageReq> & all) {all.push_back(*request);});
    if (!gate.Hold(context)) {
      return grpc::Status::CANCELLED;
    }
    grpc::StatusCode refusal = grpc::StatusCode::OK;
    if (RefusedForGood(*request, &refusal)) {
      return grpc::Status(refusal, "scripted refusal");
    }
    int left = fail_next.load();
    while (left > 0 && !fail_next.compare_exchange_weak(left, left - 1)) {}
    if (fail || left > 0) {
      return grpc::Status(failure_code.load(), "scripted failure");
    }
    return grpc::Status::OK;
  }

  // Every call carrying the status record `record_id` is refused with `code` from now on.
  void RefuseForGood(const std::string & record_id, grpc::StatusCode code)
  {
    std::lock_guard<std::mutex> lock(refuse_mutex_);
    refuse_id_ = record_id;
    refuse_code_ = code;
  }

  std::vector<task_manage::TaskDataManageReq> Requests() const {return requests.Get();}
  bool WaitForRequests(
    size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const
  {
    return requests.WaitFor(
      [count](const std::vector<task_manage::TaskDataManageReq> & all) {return all.size() >= count;},
      timeout);
  }

  velkaron_test::Watched<std::vector<task_manage::TaskDataManageReq>> requests;
  velkaron_test::CallGate gate{true};
  std::atomic<bool> fail{false};
  // Calls still to fail before the server accepts again.
  std::atomic<int> fail_next{0};
  // What a failed call is answered.
  std::atomic<grpc::StatusCode> failure_code{grpc::StatusCode::UNAVAILABLE};

private:
  bool RefusedForGood(const task_manage::TaskDataManageReq & request, grpc::StatusCode * code)
  {
    std::lock_guard<std::mutex> lock(refuse_mutex_);
    *code = refuse_code_;
    return !refuse_id_.empty() && request.has_updaterecordstatusreq() &&
           request.updaterecordstatusreq().recordid() == refuse_id_;
  }

  std::mutex refuse_mutex_;
  std::string refuse_id_;
  grpc::StatusCode refuse_code_ = grpc::StatusCode::INVALID_ARGUMENT;
};

}  // namespace velkaron_test
