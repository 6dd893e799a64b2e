// A task-management server that records every upload; answers at once unless told to fail
// (every call, or the next few) or to hold the call.
#pragma once

#include <atomic>
#include <chrono>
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
    int left = fail_next.load();
    while (left > 0 && !fail_next.compare_exchange_weak(left, left - 1)) {}
    if (fail || left > 0) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "scripted failure");
    }
    return grpc::Status::OK;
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
};

}  // namespace velkaron_test
