#ifndef TASK_CENTER_GRPC_LIFT_CONTROL_GRPC_H
#define TASK_CENTER_GRPC_LIFT_CONTROL_GRPC_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/lift_system_cloud.grpc.pb.h"
#include "common_util/grpc/grpc_async_client.h"

namespace task_center
{

constexpr int kErrorLiftSystemCall = 100500130;

// What a lease answer reserves: a lift or a waiting point, by id.
struct ReservedLease
{
  bool lift;
  std::string id;
};
inline ReservedLease Reserved(const lift_system_cloud::GetLiftRsp & r) {return {true, r.lift_id()};}
inline ReservedLease Reserved(const lift_system_cloud::ContinueUseLiftRsp & r)
{
  return {true, r.lift_id()};
}
inline ReservedLease Reserved(const lift_system_cloud::GetTakeLiftWaitPointRsp & r)
{
  return {false, r.lift_wait_point_id()};
}
inline ReservedLease Reserved(const lift_system_cloud::ContinueUseLiftWaitPointRsp & r)
{
  return {false, r.lift_wait_point_id()};
}
// What a lease request names before any answer: the lift a grant call asks for.
inline ReservedLease Asked(const lift_system_cloud::GetLiftReq & r) {return {true, r.lift_id()};}

// Receiver of lift-system replies: one callback per client operation, run on the client's
// completion thread with ok = the call's gRPC status is OK (the reply is default after a
// failure). A callback must not take the task-center mutex nor call SetObserver/ClearObserver:
// it records the result (the elevator task keeps it in atomics) and returns.
class LiftSystemObserver
{
public:
  LiftSystemObserver();
  virtual ~LiftSystemObserver() = default;

  // Unique in the process (a counter, not a time stamp).
  const int64_t id;

  virtual void GetTakeLiftWaitPointCb(bool, const lift_system_cloud::GetTakeLiftWaitPointRsp &) {}
  virtual void GetLiftCb(bool, const lift_system_cloud::GetLiftRsp &) {}
  virtual void OrderLiftCb(bool, const lift_system_cloud::OrderLiftRsp &) {}
  virtual void GetLiftArrivedInfoCb(bool, const lift_system_cloud::GetLiftArrivedInfoRsp &) {}
  virtual void OpenDoorCb(bool, const lift_system_cloud::OperateLiftDoorRsp &) {}
  virtual void CloseDoorCb(bool, const lift_system_cloud::OperateLiftDoorRsp &) {}
  virtual void EndTakeLiftCb(bool, const lift_system_cloud::EndTakeLiftRsp &) {}
  virtual void GetLiftDeviceInfoCb(bool, const lift_system_cloud::GetLiftDeviceInfoRsp &) {}
  virtual void ContinueUseLiftWaitPointCb(
    bool, const lift_system_cloud::ContinueUseLiftWaitPointRsp &) {}
  virtual void ContinueUseLiftCb(bool, const lift_system_cloud::ContinueUseLiftRsp &) {}
  virtual void AbandonLiftWaitPointCb(bool, const lift_system_cloud::AbandonLiftWaitPointRsp &) {}
  virtual void AbandonLiftCb(bool, const lift_system_cloud::AbandonLiftRsp &) {}
  // True while this observer holds `lease` for `robot_id`: a stale answer naming that same
  // lease is then the holder's, not given back. Called under the client's observer lock.
  virtual bool HoldsLease(const std::string &, const ReservedLease &) const {return false;}
};

// The asynchronous lift-system client: operations start one call and return; replies reach the
// current observer on the client's completion thread, and only the observer that was current
// when the call was made. The task center creates the process-wide client when it activates
// and releases it (calls in flight cancelled, thread joined) when it deactivates.
class LiftSystemClient
{
public:
  // Deadline of every call, read at each call.
  using TimeoutFn = std::function<std::chrono::seconds()>;

  LiftSystemClient(const common_util::GrpcChannelSettings & channel, TimeoutFn timeout);
  ~LiftSystemClient();

  LiftSystemClient(const LiftSystemClient &) = delete;
  LiftSystemClient & operator=(const LiftSystemClient &) = delete;

  // The process-wide client, built from the parameter record on first use.
  static std::shared_ptr<LiftSystemClient> GetInstance();
  // The process-wide client if one exists.
  static std::shared_ptr<LiftSystemClient> InstanceIfCreated();
  // Deactivation: releases the process-wide client.
  static void ReleaseInstance();
  // Tests: the client GetInstance returns from now on (null: build from parameters again).
  static void SetInstance(std::shared_ptr<LiftSystemClient> client);

  // Makes `observer` the current one.
  void SetObserver(LiftSystemObserver * observer);
  // Clears the current observer if it is `observer`; once this returns no callback runs on it.
  void ClearObserver(LiftSystemObserver * observer);

  // Each starts one call when an observer is current and does nothing otherwise.
  void GetTakeLiftWaitPoint(const lift_system_cloud::GetTakeLiftWaitPointReq & request);
  void GetLift(const lift_system_cloud::GetLiftReq & request);
  void OrderLift(const lift_system_cloud::OrderLiftReq & request);
  void GetLiftArrivedInfo(const lift_system_cloud::GetLiftArrivedInfoReq & request);
  void OpenLiftDoor(const lift_system_cloud::OperateLiftDoorReq & request);
  void CloseLiftDoor(const lift_system_cloud::OperateLiftDoorReq & request);
  void EndTakeLift(const lift_system_cloud::EndTakeLiftReq & request);
  void GetLiftDeviceInfo(const lift_system_cloud::GetLiftDeviceInfoReq & request);
  void ContinueUseLiftWaitPoint(const lift_system_cloud::ContinueUseLiftWaitPointReq & request);
  void ContinueUseLift(const lift_system_cloud::ContinueUseLiftReq & request);
  void AbandonLiftWaitPoint(const lift_system_cloud::AbandonLiftWaitPointReq & request);
  void AbandonLift(const lift_system_cloud::AbandonLiftReq & request);

  // Give a granted lift or waiting point back whoever asked (no observer needed).
  void ReturnLift(const std::string & robot_id, const std::string & lift_id);
  void ReturnWaitPoint(const std::string & robot_id, const std::string & wait_point_id);
  // A lease answer that no living asker counts is given back: a grant or renewal that succeeded
  // reserves its lift or waiting point for `robot_id` until it runs out. Its asker has gone, does
  // not hold that lease any more, or refuses what the grant carries.
  template <class Reply>
  void GiveBack(const std::string & robot_id, const Reply & reply)
  {
    const ReservedLease lease = Reserved(reply);
    if (reply.status_code() != lift_system_cloud::SUCCESS || lease.id.empty()) {
      return;
    }
    if (lease.lift) {
      ReturnLift(robot_id, lease.id);
    } else {
      ReturnWaitPoint(robot_id, lease.id);
    }
  }

  // Cancels the calls in flight (their observers get ok = false) and joins the thread.
  void Shutdown();
  const common_util::GrpcChannel & ChannelInfo() const {return rpc_.ChannelInfo();}
  size_t CallsInFlight() const {return rpc_.CallsInFlight();}

private:
  using Stub = lift_system_cloud::LifySystemService::Stub;
  template <class Reply>
  using Callback = void (LiftSystemObserver::*)(bool, const Reply &);

  template <class Request, class Reply>
  using Prepare = std::unique_ptr<grpc::ClientAsyncResponseReader<Reply>> (Stub::*)(
    grpc::ClientContext *, const Request &, grpc::CompletionQueue *);

  // Starts one call with the client's deadline; `done` runs on the completion thread.
  template <class Request, class Reply>
  void StartCall(
    const char * name, const Request & request, Prepare<Request, Reply> prepare,
    common_util::GrpcAsyncClient::Done<Reply> done);

  // Starts a call whose reply reaches the observer current now, if there is one.
  template <class Request, class Reply>
  void Launch(
    int api, const char * name, const Request & request, Prepare<Request, Reply> prepare,
    Callback<Reply> callback);

  // On the completion thread; `request` is the one the reply answers.
  template <class Request, class Reply>
  void Deliver(
    int api, int64_t observer_id, const Request & request, const grpc::Status & status,
    const Reply & reply, Callback<Reply> callback);

  // A grant or renewal whose asker has gone is given back, unless the living ride of the same
  // robot holds that lift or point now (the lift system knows a lease by robot and id only);
  // other replies need nothing.
  template <class Request, class Reply>
  auto ReturnUnheard(const Request & request, const Reply & reply, int)
  -> decltype(Reserved(reply), void())
  {
    if (!ObserverHolds(request.robot_id(), Reserved(reply))) {
      GiveBack(request.robot_id(), reply);
    }
  }
  template <class Request, class Reply>
  void ReturnUnheard(const Request &, const Reply &, long) {}
  // A grant call without an answer (its deadline passed) whose asker has gone may have been
  // granted all the same: the lift it named is given back, unless the living ride holds it now.
  template <class Request>
  auto ReturnUnanswered(const Request & request, int) -> decltype(Asked(request), void())
  {
    const ReservedLease lease = Asked(request);
    if (!lease.id.empty() && !ObserverHolds(request.robot_id(), lease)) {
      ReturnLift(request.robot_id(), lease.id);
    }
  }
  template <class Request>
  void ReturnUnanswered(const Request &, long) {}
  // The observer current now holds `lease` for `robot_id`.
  bool ObserverHolds(const std::string & robot_id, const ReservedLease & lease) const
  {
    std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
    return observer_ != nullptr && observer_->HoldsLease(robot_id, lease);
  }

  // Starts a call no observer waits for; its outcome is only logged.
  template <class Request, class Reply>
  void LaunchUnobserved(const char * name, const Request & request, Prepare<Request, Reply> prepare);

  TimeoutFn timeout_;
  common_util::GrpcAsyncClient rpc_;
  std::unique_ptr<Stub> stub_;
  // Held while a callback runs, so ClearObserver waits out a delivery in progress.
  mutable std::recursive_mutex observer_mutex_;
  LiftSystemObserver * observer_ = nullptr;
};

}  // namespace task_center

#endif  // TASK_CENTER_GRPC_LIFT_CONTROL_GRPC_H
