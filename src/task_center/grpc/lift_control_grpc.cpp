/*
 * Sends lift requests to the site's cloud service without blocking and routes each reply to the
 * observer that asked for it. Launch notes the current observer's id, StartCall hands the request
 * to the gRPC client, and Deliver compares ids when the call ends. If the asker is no longer
 * registered, the reply goes to the ReturnUnheard or ReturnUnanswered path, so that a granted lift
 * or wait point does not stay reserved. ReturnLift and ReturnWaitPoint need no observer. One
 * shared client sits in a process-wide holder.
 */
#include "task_center/grpc/lift_control_grpc.h"

#include <atomic>

#include "common_util/instance_holder.h"
#include "task_center/error_report.h"
#include "task_center/grpc/site_channel.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

namespace
{

common_util::InstanceHolder<LiftSystemClient> & Holder()
{
  // Allocated once and never deleted, so no destructor runs at exit and code that runs late in
  // shutdown can still reach the holder.
  static auto * const holder = new common_util::InstanceHolder<LiftSystemClient>();
  return *holder;
}

std::chrono::seconds LiftTimeout()
{
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  // 90 seconds applies while there is no parameter manager. The client keeps the function rather
  // than its result, so a changed timeout takes effect with the next call.
  return std::chrono::seconds(params ? params->lift_system_timeout : 90);
}

std::shared_ptr<LiftSystemClient> MakeClient()
{
  auto client = std::make_shared<LiftSystemClient>(SiteServiceChannelSettings(), LiftTimeout);
  ReportSiteChannel(client->ChannelInfo(), kErrorSiteCertificates);
  return client;
}

int64_t NextObserverId()
{
  // Starts at 1, so the 0 that Launch begins with matches no observer. Unlike an address, an id is
  // not reused when a new observer is allocated where a deleted one was.
  static std::atomic<int64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace

LiftSystemObserver::LiftSystemObserver()
: id(NextObserverId())
{
}

LiftSystemClient::LiftSystemClient(
  const common_util::GrpcChannelSettings & channel, TimeoutFn timeout)
: timeout_(std::move(timeout)), rpc_(common_util::MakeGrpcChannel(channel))
{
  // Without a channel stub_ stays null; StartCall touches it only inside the lambda it gives to
  // rpc_.Start.
  if (rpc_.Channel()) {
    stub_ = lift_system_cloud::LifySystemService::NewStub(rpc_.Channel());
  }
}

LiftSystemClient::~LiftSystemClient()
{
  // The completion handlers made by Launch capture a plain this pointer, so calls have to be ended
  // before the members go.
  Shutdown();
}

std::shared_ptr<LiftSystemClient> LiftSystemClient::GetInstance()
{
  return Holder().GetOrCreate(MakeClient);
}

std::shared_ptr<LiftSystemClient> LiftSystemClient::InstanceIfCreated()
{
  return Holder().Get();
}

void LiftSystemClient::ReleaseInstance()
{
  // Taken out of the holder first, so Shutdown runs on a client that GetInstance no longer hands
  // out. Others who still hold the pointer keep a client that is shut down, not a dangling one.
  const std::shared_ptr<LiftSystemClient> client = Holder().Take();
  if (client) {
    client->Shutdown();
  }
}

void LiftSystemClient::SetInstance(std::shared_ptr<LiftSystemClient> client)
{
  // The old client must leave first, because GetOrCreate stores the new one only when the holder
  // is empty.
  ReleaseInstance();
  Holder().GetOrCreate([&] {return client;});
}

void LiftSystemClient::SetObserver(LiftSystemObserver * observer)
{
  // Deliver holds this mutex while it runs an observer's callback. It is recursive so that the
  // callback may itself change the observer or launch the next request. The observer is not owned
  // here.
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  observer_ = observer;
}

void LiftSystemClient::ClearObserver(LiftSystemObserver * observer)
{
  // Waits for a callback running on another thread, so once this returns from outside a callback,
  // the observer gets no further replies and may be destroyed.
  std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
  // Clears only the caller's own registration: if A was replaced by B, a late call from A leaves B
  // in place.
  if (observer_ == observer) {
    observer_ = nullptr;
  }
}

void LiftSystemClient::Shutdown()
{
  rpc_.Shutdown();
}

template <class Request, class Reply>
void LiftSystemClient::StartCall(
  const char * name, const Request & request, Prepare<Request, Reply> prepare,
  common_util::GrpcAsyncClient::Done<Reply> done)
{
  Stub * stub = stub_.get();
  // The preparing lambda captures local variables by reference and is therefore valid only during
  // Start; done is moved in because it has to last until the reply.
  const bool started = rpc_.Start<Reply>(
    std::chrono::duration_cast<std::chrono::milliseconds>(timeout_ ? timeout_() : LiftTimeout()),
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return (stub->*prepare)(context, request, cq);
    },
    std::move(done));
  if (started) {
    RCLCPP_INFO(TaskCenterLogger(), "LiftSystemClient::%s", name);
  }
}

template <class Request, class Reply>
void LiftSystemClient::Launch(
  int api, const char * name, const Request & request, Prepare<Request, Reply> prepare,
  Callback<Reply> callback)
{
  int64_t observer_id = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
    // With no observer the request is not sent at all, since nobody could use its answer.
    if (observer_ == nullptr) {
      return;
    }
    observer_id = observer_->id;
  }
  // The observer is remembered by id, not by pointer, as it may be deleted before the reply. The
  // request is captured by value because Deliver may need it to give back what was granted.
  StartCall<Request, Reply>(name, request, prepare,
    [this, api, observer_id, request, callback](const grpc::Status & status, const Reply & reply) {
      Deliver(api, observer_id, request, status, reply, callback);
    });
}

template <class Request, class Reply>
void LiftSystemClient::LaunchUnobserved(
  const char * name, const Request & request, Prepare<Request, Reply> prepare)
{
  const std::string call = name;
  StartCall<Request, Reply>(name, request, prepare,
    [call](const grpc::Status & status, const Reply & reply) {
      // Two failures are told apart in the log: the transport's error code, and the service's own
      // status in a reply that did arrive. Neither is retried.
      if (!status.ok() || reply.status_code() != lift_system_cloud::SUCCESS) {
        ReportError(kErrorLiftSystemCall,
          "LiftSystemClient::%s failed, error code : %d, status code : %d", call.c_str(),
          static_cast<int>(status.error_code()), static_cast<int>(reply.status_code()));
      }
    });
}

// Gives a lift back without an observer, so it still works after the ride that asked for it has
// gone; AbandonLift below would send nothing then.
void LiftSystemClient::ReturnLift(const std::string & robot_id, const std::string & lift_id)
{
  lift_system_cloud::AbandonLiftReq request;
  request.set_robot_id(robot_id);
  request.set_lift_id(lift_id);
  LaunchUnobserved("AbandonLift", request, &Stub::PrepareAsyncAbandonLift);
}

void LiftSystemClient::ReturnWaitPoint(
  const std::string & robot_id, const std::string & wait_point_id)
{
  lift_system_cloud::AbandonLiftWaitPointReq request;
  request.set_robot_id(robot_id);
  request.set_lift_wait_point_id(wait_point_id);
  request.set_abandon_reason(lift_system_cloud::NORMAL);
  LaunchUnobserved("AbandonLiftWaitPoint", request, &Stub::PrepareAsyncAbandonLiftWaitPoint);
}

// Handles the end of an observed call. A failed status is reported in any case and then still
// passed to the asker with false, so that it can react. Example: observer 7 asks and is replaced
// by 8; the reply carries 7, does not match, and is handed to the give-back path instead of to 8.
template <class Request, class Reply>
void LiftSystemClient::Deliver(
  int api, int64_t observer_id, const Request & request, const grpc::Status & status,
  const Reply & reply, Callback<Reply> callback)
{
  if (!status.ok()) {
    ReportError(kErrorLiftSystemCall,
      "LiftSystemClient::AsyncCompleteRpc error code : %d, error_message : %s, error_detail : %s",
      static_cast<int>(status.error_code()), status.error_message().c_str(),
      status.error_details().c_str());
  }
  {
    // Held through the callback so that the observer cannot be cleared and destroyed midway. The
    // scope ends before the give-back calls, which therefore run without the lock.
    std::lock_guard<std::recursive_mutex> lock(observer_mutex_);
    if (observer_ == nullptr) {
      RCLCPP_INFO(TaskCenterLogger(),
        "lift control observer is nullptr, call base observer id : %ld, call base api enum : %d",
        static_cast<long>(observer_id), api);
    } else {
      RCLCPP_INFO(TaskCenterLogger(),
        "observer valid id : %ld, call base request time : %ld, call base api enum : %d",
        static_cast<long>(observer_->id), static_cast<long>(observer_id), api);
      if (observer_->id == observer_id) {
        (observer_->*callback)(status.ok(), reply);
        return;
      }
    }
  }
  // Its asker has gone (the ride was cancelled and deleted): nobody else gives it back. A call
  // that failed (its deadline passed) may have been granted as well.
  if (status.ok()) {
    ReturnUnheard(request, reply, 0);
  } else {
    ReturnUnanswered(request, 0);
  }
}

void LiftSystemClient::GetTakeLiftWaitPoint(const lift_system_cloud::GetTakeLiftWaitPointReq & r)
{
  // The number identifies the request in Deliver's log lines only; it does not affect routing.
  // Keep the numbers distinct so that those lines stay readable.
  Launch(1, "GetTakeLiftWaitPoint", r, &Stub::PrepareAsyncGetTakeLiftWaitPoint,
    &LiftSystemObserver::GetTakeLiftWaitPointCb);
}

void LiftSystemClient::GetLift(const lift_system_cloud::GetLiftReq & r)
{
  Launch(2, "GetLift", r, &Stub::PrepareAsyncGetLift, &LiftSystemObserver::GetLiftCb);
}

void LiftSystemClient::OrderLift(const lift_system_cloud::OrderLiftReq & r)
{
  Launch(3, "OrderLift", r, &Stub::PrepareAsyncOrderLift, &LiftSystemObserver::OrderLiftCb);
}

void LiftSystemClient::GetLiftArrivedInfo(const lift_system_cloud::GetLiftArrivedInfoReq & r)
{
  Launch(4, "GetLiftArrivedInfo", r, &Stub::PrepareAsyncGetLiftArrivedInfo,
    &LiftSystemObserver::GetLiftArrivedInfoCb);
}

void LiftSystemClient::OpenLiftDoor(const lift_system_cloud::OperateLiftDoorReq & r)
{
  // Opening and closing use the same remote call and request type. Nothing here sets the
  // direction, so the caller must put it into the request; the two methods differ only in the
  // callback and the logged name.
  Launch(5, "OpenLiftDoor", r, &Stub::PrepareAsyncOperateLiftDoor, &LiftSystemObserver::OpenDoorCb);
}

void LiftSystemClient::CloseLiftDoor(const lift_system_cloud::OperateLiftDoorReq & r)
{
  Launch(6, "CloseLiftDoor", r, &Stub::PrepareAsyncOperateLiftDoor,
    &LiftSystemObserver::CloseDoorCb);
}

void LiftSystemClient::EndTakeLift(const lift_system_cloud::EndTakeLiftReq & r)
{
  Launch(7, "EndTakeLift", r, &Stub::PrepareAsyncEndTakeLift, &LiftSystemObserver::EndTakeLiftCb);
}

void LiftSystemClient::GetLiftDeviceInfo(const lift_system_cloud::GetLiftDeviceInfoReq & r)
{
  Launch(8, "GetLiftDeviceInfo", r, &Stub::PrepareAsyncGetLiftDeviceInfo,
    &LiftSystemObserver::GetLiftDeviceInfoCb);
}

void LiftSystemClient::ContinueUseLiftWaitPoint(
  const lift_system_cloud::ContinueUseLiftWaitPointReq & r)
{
  Launch(9, "ContinueUseLiftWaitPoint", r, &Stub::PrepareAsyncContinueUseLiftWaitPoint,
    &LiftSystemObserver::ContinueUseLiftWaitPointCb);
}

void LiftSystemClient::ContinueUseLift(const lift_system_cloud::ContinueUseLiftReq & r)
{
  Launch(10, "ContinueUseLift", r, &Stub::PrepareAsyncContinueUseLift,
    &LiftSystemObserver::ContinueUseLiftCb);
}

void LiftSystemClient::AbandonLiftWaitPoint(const lift_system_cloud::AbandonLiftWaitPointReq & r)
{
  // For an asker that wants to hear the outcome; ReturnWaitPoint sends the same remote call when
  // there is none.
  Launch(11, "AbandonLiftWaitPoint", r, &Stub::PrepareAsyncAbandonLiftWaitPoint,
    &LiftSystemObserver::AbandonLiftWaitPointCb);
}

void LiftSystemClient::AbandonLift(const lift_system_cloud::AbandonLiftReq & r)
{
  Launch(12, "AbandonLift", r, &Stub::PrepareAsyncAbandonLift, &LiftSystemObserver::AbandonLiftCb);
}

}  // namespace task_center
