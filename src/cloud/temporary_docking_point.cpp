/*
 * Obtains a temporary docking point, either leased from a cloud service over gRPC or read from the
 * map. TdpHandle passes its base class the shared client when base station scheduling is on, and a
 * null one otherwise. TdpLease holds the service calls: Alloc obtains a point, Keep extends it and
 * Free gives it back. They work on one lease record, whose valid_time is an absolute Unix time in
 * seconds.
 */
#include "cloud/temporary_docking_point.h"

#include "map_files/uuid_text.h"
#include "task_center/error_report.h"
#include "task_center/grpc/site_channel.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"

namespace temporary_docking_point
{

namespace
{

using task_center::ReportError;
using task_center::TaskCenterLogger;

// MakeClient stores this function itself, not its result, so the timings are worked out when the
// client asks for them.
site_lease::LeaseTimings TdpTimings()
{
  site_lease::LeaseTimings timings;
  timings.alloc_deadline = kTdpCallDeadline;
  timings.keep_deadline = kTdpCallDeadline;
  timings.free_deadline = kTdpCallDeadline;
  timings.renew_threshold_sec = kTdpRenewThresholdSec;
  return timings;
}

// A channel problem is reported but does not stop the construction: the caller gets a client
// either way, so a null result cannot serve as the sign of a bad channel.
std::shared_ptr<TdpClient> MakeClient()
{
  TdpClient::Settings settings;
  settings.channel = task_center::SiteServiceChannelSettings();
  const std::string uuid = task_center::RobotHardwareUuid();
  RCLCPP_INFO(TaskCenterLogger(), "robot_id %s", uuid.c_str());
  settings.robot_id = task_center::FormatRobotId(uuid);
  // Kept as a callable so that each evaluation reads the map current at that moment; an id
  // computed here would stay that of the map in use when the client was built.
  settings.map_id = [] {return task_center::GetMapId(task_center::CurrentMapId.Get());};
  settings.timings = TdpTimings;
  auto client = std::make_shared<TdpClient>(settings);
  if (!client->ChannelInfo().problem.empty()) {
    ReportError(kErrorTdpData, "crt file path is empty");
    task_center::ReportSiteChannel(client->ChannelInfo(), kErrorTdpData);
  }
  return client;
}

// A template because the generated request types share no base class with typed access to the
// header.
template <class Request>
void FillHeader(Request * request, const std::string & robot_id)
{
  request->mutable_req_header()->mutable_msg_id()->set_uuid(task_center::NewMessageIdText());
  request->mutable_req_header()->mutable_robot_id()->set_uuid(robot_id);
}

// Whatever a failed lookup left in the record is discarded, so the caller gets an empty point
// rather than a partial one.
TdpInfo PointFromMap()
{
  TdpInfo info;
  if (!get_tp_in_map(&info)) {
    info = TdpInfo();
  }
  return info;
}

}  // namespace

void TdpLease::Clear(Info * info)
{
  *info = TdpInfo();
}

// A failed call or a refused allocation leaves granted untouched. A grant that ReadGrant rejects
// also returns false but fills in tdp_id, so after false a caller must still look at the id, and
// should pass in an empty record to tell the two apart.
bool TdpLease::Alloc(
  const Exchange & exchange, const AllocArg &, const std::string & map_id, Info * granted)
{
  velkaron_temporary_docking_point::AllocTdpReq request;
  FillHeader(&request, exchange.robot_id);
  request.mutable_robot_meta()->set_map_id(map_id);
  velkaron_temporary_docking_point::AllocTdpRsp reply;
  const grpc::Status status = exchange.rpc.Call<velkaron_temporary_docking_point::AllocTdpRsp>(
    exchange.timings.alloc_deadline,
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return exchange.stub.PrepareAsyncAllocTdp(context, request, cq);
    }, &reply);
  RCLCPP_INFO(TaskCenterLogger(), "map id: %s", map_id.c_str());
  if (!status.ok() || !reply.alloc_status()) {
    LogAllocFailure(status.ok() ? reply.rsp_header().err_msg() : status.error_message());
    return false;
  }
  int64_t valid_time = 0;
  std::string problem;
  if (!site_lease::ReadGrant(reply.tdp_id(), reply.tdp_meta().pose(), reply.valid_time(),
    &valid_time, &problem))
  {
    LogAllocFailure(problem);
    granted->tdp_id = reply.tdp_id();  // refused: only the id, to give it back
    return false;
  }
  const pose::Pose & pose = reply.tdp_meta().pose();
  // Logs the seconds left, while the success line further down logs the absolute time: with
  // valid_time 1000 and the clock at 940, this one says 60 and that one 1000.
  RCLCPP_INFO(TaskCenterLogger(),
    "TdpClient Alloc, return id : %s, map: %s, pose: [%lf, %lf, %lf], valid time: %ld, "
    "error msg: %s",
    reply.tdp_id().c_str(), reply.tdp_meta().map_id().c_str(), pose.x(), pose.y(), pose.yaw(),
    static_cast<long>(valid_time - site_lease::UnixNow()), reply.rsp_header().err_msg().c_str());
  granted->tdp_id = reply.tdp_id();
  granted->tdp_meta = reply.tdp_meta();
  granted->valid_time = valid_time;
  RCLCPP_INFO(TaskCenterLogger(), "TdpClient Alloc new tdp success, id : %s, valid time: %ld.",
    granted->tdp_id.c_str(), static_cast<long>(valid_time));
  return true;
}

// One unsuccessful attempt gives up the lease: the record is cleared with no Free call from here.
// Nothing is returned, so the caller learns the outcome from the record.
void TdpLease::Keep(const Exchange & exchange, Info * lease)
{
  velkaron_temporary_docking_point::KeepTdpReq request;
  FillHeader(&request, exchange.robot_id);
  request.set_tdp_id(lease->tdp_id);
  RCLCPP_INFO(TaskCenterLogger(), "keep tdp id: %s", lease->tdp_id.c_str());
  velkaron_temporary_docking_point::KeepTdpRsp reply;
  const grpc::Status status = exchange.rpc.Call<velkaron_temporary_docking_point::KeepTdpRsp>(
    exchange.timings.keep_deadline,
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return exchange.stub.PrepareAsyncKeepTdp(context, request, cq);
    }, &reply);
  int64_t renewed_until = 0;
  // The order matters: the reply counts only after an OK status, and its time is converted only if
  // the service calls the lease alive. A time that WireSeconds refuses is no renewal either.
  const bool renewed = status.ok() && reply.alive_status() &&
    common_util::WireSeconds(reply.valid_time(), &renewed_until);
  RCLCPP_INFO(TaskCenterLogger(),
    "TdpClient Keep, return status : %d, valid time : %ld, error msg: %s.",
    reply.alive_status(), static_cast<long>(renewed ? renewed_until - site_lease::UnixNow() : 0),
    reply.rsp_header().err_msg().c_str());
  if (renewed) {
    lease->valid_time = renewed_until;
    return;
  }
  Clear(lease);
  ReportError(kErrorTdpService, "TdpClient Keep fail, release base station.");
  ReportError(kErrorTdpService, "BS valid timeout and keep fail, release base station.");
}

// The lease is const here, so emptying the record after a successful call is left to the caller.
bool TdpLease::Free(const Exchange & exchange, const Info & lease)
{
  velkaron_temporary_docking_point::FreeTdpReq request;
  FillHeader(&request, exchange.robot_id);
  request.set_tdp_id(lease.tdp_id);
  RCLCPP_INFO(TaskCenterLogger(), "free tdp id: %s", lease.tdp_id.c_str());
  velkaron_temporary_docking_point::FreeTdpRsp reply;
  const grpc::Status status = exchange.rpc.Call<velkaron_temporary_docking_point::FreeTdpRsp>(
    exchange.timings.free_deadline,
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return exchange.stub.PrepareAsyncFreeTdp(context, request, cq);
    }, &reply);
  if (!status.ok()) {
    ReportError(kErrorTdpService, "TdpClient Free fail, error msg: %s.",
      status.error_message().c_str());
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(), "TdpClient Free, return status : %d, error msg : %s.",
    reply.free_status(), reply.rsp_header().err_msg().c_str());
  RCLCPP_INFO(TaskCenterLogger(), "free tdp success");
  return true;
}

void TdpLease::LogAllocFailure(const std::string & message)
{
  ReportError(kErrorTdpService, "TdpClient Alloc fail, error message: %s.", message.c_str());
}

void TdpLease::LogInsertFailure()
{
  ReportError(kErrorTdpService, "TdpClient Alloc fail, release base station.");
}

void TdpLease::LogInsert()
{
  RCLCPP_INFO(TaskCenterLogger(), "Insert tdp handle success");
}

void TdpLease::LogStartKeepAlive()
{
  RCLCPP_INFO(TaskCenterLogger(), "Start a keep alive timer to keep tdp alive");
}

void TdpLease::LogReleaseAll(size_t handles)
{
  ReportError(kErrorTdpService, "TdpClient station error, try to release all handle, num %d.",
    static_cast<int>(handles));
}

void TdpLease::LogNoHolder()
{
  RCLCPP_INFO(TaskCenterLogger(), "No task hold, need to free tdp");
}

void TdpLease::LogStopKeepAlive()
{
  RCLCPP_INFO(TaskCenterLogger(), "No task hold, need to reset timer");
}

std::shared_ptr<TdpClient> TdpClient::GetInstance()
{
  return InstanceOrMake(MakeClient);
}

// The switch is read here, at construction. When it is off, GetInstance is not called, so a handle
// on local points does not cause the client to be built.
TdpHandle::TdpHandle(const ReleaseCallback & release_callback)
: LeaseHandle(release_callback,
    task_center::UseBaseStationSchedule() ? TdpClient::GetInstance() : nullptr,
    TdpAllocArg(), PointFromMap)
{
}

TdpInfo TdpHandle::Get() const
{
  if (CloudMode()) {
    RCLCPP_INFO(TaskCenterLogger(), "Use Cloud to get tdp");
    RCLCPP_INFO(TaskCenterLogger(), "Get Cloud Tdp info");
  } else {
    RCLCPP_INFO(TaskCenterLogger(), "Use local tdp to get tdp");
  }
  return LeaseHandle::Get();
}

}  // namespace temporary_docking_point
