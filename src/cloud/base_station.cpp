#include "cloud/base_station.h"

#include <algorithm>

#include "map_files/uuid_text.h"
#include "task_center/error_report.h"
#include "task_center/grpc/site_channel.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/param_manager.h"
#include "task_center/task_center_holders.h"

namespace velkaron_base_station_manager
{

namespace
{

using task_center::ReportError;
using task_center::TaskCenterLogger;

site_lease::LeaseTimings StationTimings()
{
  site_lease::LeaseTimings timings;
  const std::shared_ptr<task_center::ParamManager> params = task_center::g_param_manager.Get();
  if (params) {
    timings.alloc_deadline = std::chrono::seconds(std::max(1, params->cloud_comunication_delay));
    timings.renew_threshold_sec = params->station_renew_threshold;
  }
  // A free that never returns would hold the lease client: it gets the allocation's deadline.
  timings.free_deadline = timings.alloc_deadline;
  timings.keep_deadline = timings.alloc_deadline;
  return timings;
}

std::shared_ptr<BaseStationManagerClient> MakeClient()
{
  BaseStationManagerClient::Settings settings;
  settings.channel = task_center::SiteServiceChannelSettings();
  const std::string uuid = task_center::RobotHardwareUuid();
  RCLCPP_INFO(TaskCenterLogger(), "robot_id %s", uuid.c_str());
  settings.robot_id = task_center::FormatRobotId(uuid);
  settings.map_id = [] {return task_center::GetMapId(task_center::CurrentMapId.Get());};
  settings.timings = StationTimings;
  auto client = std::make_shared<BaseStationManagerClient>(settings);
  task_center::ReportSiteChannel(client->ChannelInfo(), kErrorStationCredentials);
  client->SetReleaseGuard(task_center::RunUnderTaskCenterMutex);
  return client;
}

template <class Request>
void FillHeader(Request * request, const std::string & robot_id)
{
  request->mutable_req_header()->mutable_msg_id()->set_uuid(task_center::NewMessageIdText());
  request->mutable_req_header()->mutable_robot_id()->set_uuid(robot_id);
}

StationInfo StationFromMap(MapRead read)
{
  StationInfo info;
  if (!get_bs_in_map(&info, read)) {
    info = StationInfo();
  }
  return info;
}

}  // namespace

void BaseStationLease::Clear(Info * info)
{
  *info = StationInfo();
}

bool BaseStationLease::Alloc(
  const Exchange & exchange, const AllocArg & tag, const std::string & map_id, Info * granted)
{
  AllocBaseStationReq request;
  FillHeader(&request, exchange.robot_id);
  request.mutable_robot_meta()->set_map_id(map_id);
  request.set_supply_tag(tag.tag());
  AllocBaseStationRsp reply;
  const grpc::Status status = exchange.rpc.Call<AllocBaseStationRsp>(
    exchange.timings.alloc_deadline,
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return exchange.stub.PrepareAsyncalloc(context, request, cq);
    }, &reply);
  if (!status.ok() || !reply.alloc_status()) {
    LogAllocFailure(status.ok() ? reply.rsp_header().err_msg() : status.error_message());
    return false;
  }
  int64_t valid_time = 0;
  std::string problem;
  const bool placed = reply.station_meta().has_pose();
  if (!placed) {
    // Without a pose the station would read as standing at the map's origin.
    problem = "granted without a pose";
  }
  if (!placed || !site_lease::ReadGrant(reply.station_id(), reply.station_meta().pose(),
    reply.valid_time(), &valid_time, &problem))
  {
    LogAllocFailure(problem);
    granted->station_id = reply.station_id();  // refused: only the id, to give it back
    return false;
  }
  const pose::Pose & pose = reply.station_meta().pose();
  RCLCPP_INFO(TaskCenterLogger(),
    "BaseStationManagerClient Alloc, return id : %s, map: %s, pose: [%lf, %lf, %lf], "
    "valid time: %ld, error msg: %s",
    reply.station_id().c_str(), reply.station_meta().map_id().c_str(), pose.x(), pose.y(),
    pose.yaw(), static_cast<long>(valid_time - site_lease::UnixNow()),
    reply.rsp_header().err_msg().c_str());
  granted->station_id = reply.station_id();
  granted->station_meta = reply.station_meta();
  granted->valid_time = valid_time;
  RCLCPP_INFO(TaskCenterLogger(),
    "BaseStationManagerClient Alloc new station success, id : %s, valid time: %ld.",
    granted->station_id.c_str(), static_cast<long>(valid_time));
  return true;
}

void BaseStationLease::Keep(const Exchange & exchange, Info * lease)
{
  AliveBaseStationReq request;
  FillHeader(&request, exchange.robot_id);
  request.set_station_id(lease->station_id);
  // The renewal is pointless once the lease has ended.
  const auto until_end = std::chrono::seconds(lease->valid_time - site_lease::UnixNow());
  const auto deadline = std::min<std::chrono::milliseconds>(
    exchange.timings.keep_deadline, std::chrono::duration_cast<std::chrono::milliseconds>(until_end));
  AliveBaseStationRsp reply;
  const grpc::Status status = exchange.rpc.Call<AliveBaseStationRsp>(deadline,
      [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
        return exchange.stub.PrepareAsynckeep(context, request, cq);
      }, &reply);
  int64_t renewed_until = 0;
  if (!status.ok()) {
    RCLCPP_WARN(TaskCenterLogger(), "BaseStationManagerClient Keep error, rpc return fail, wait retry.");
  } else if (reply.alive_status() && !common_util::WireSeconds(reply.valid_time(), &renewed_until)) {
    RCLCPP_WARN(TaskCenterLogger(),
      "BaseStationManagerClient Keep error, valid time out of range, wait retry.");
  } else {
    RCLCPP_INFO(TaskCenterLogger(),
      "BaseStationManagerClient Keep, return status : %d, valid time : %ld, error msg: %s.",
      reply.alive_status(),
      static_cast<long>(reply.alive_status() ? renewed_until - site_lease::UnixNow() : 0),
      reply.rsp_header().err_msg().c_str());
    if (reply.alive_status()) {
      lease->valid_time = renewed_until;
      return;
    }
    Clear(lease);
    ReportError(kErrorStationManager, "BaseStationManagerClient Keep error, BS was freed by cloud.");
  }
  if (site_lease::UnixNow() >= lease->valid_time) {
    ReportError(kErrorStationManager, "BS valid timeout and keep fail, release base station.");
    Clear(lease);
  }
}

bool BaseStationLease::Free(const Exchange & exchange, const Info & lease)
{
  FreeBaseStationReq request;
  FillHeader(&request, exchange.robot_id);
  request.set_station_id(lease.station_id);
  FreeBaseStationRsp reply;
  const grpc::Status status = exchange.rpc.Call<FreeBaseStationRsp>(
    exchange.timings.free_deadline,
    [&](grpc::ClientContext * context, grpc::CompletionQueue * cq) {
      return exchange.stub.PrepareAsyncfree(context, request, cq);
    }, &reply);
  if (!status.ok()) {
    ReportError(kErrorStationManager, "BaseStationManagerClient Free error, rpc return fail.");
    return false;
  }
  RCLCPP_INFO(TaskCenterLogger(),
    "BaseStationManagerClient Free, return status : %d, error msg : %s.",
    reply.free_status(), reply.rsp_header().err_msg().c_str());
  RCLCPP_INFO(TaskCenterLogger(), "BaseStationManagerClient Free station success.");
  return true;
}

void BaseStationLease::LogAllocFailure(const std::string & message)
{
  ReportError(kErrorStationManager,
    "BaseStationManagerClient Alloc error, rpc return fail, wait retry, error msg : %s.",
    message.c_str());
}

void BaseStationLease::LogInsertFailure()
{
  ReportError(kErrorNoStation, "Cur station is None, insert BSHandle failed.");
}

void BaseStationLease::LogInsert()
{
  RCLCPP_INFO(TaskCenterLogger(), "Insert BSHandle success.");
}

void BaseStationLease::LogStartKeepAlive()
{
  RCLCPP_INFO(TaskCenterLogger(), "Start a new timer to keep station alive.");
}

void BaseStationLease::LogErase()
{
  RCLCPP_INFO(TaskCenterLogger(), "Erase BSHandle success.");
}

void BaseStationLease::LogReleaseAll(size_t handles)
{
  ReportError(kErrorStationManager,
    "BaseStationManagerClient station error, try to release all handle, num %d.",
    static_cast<int>(handles));
}

std::shared_ptr<BaseStationManagerClient> BaseStationManagerClient::getInstance()
{
  return InstanceOrMake(MakeClient);
}

BSHandle::BSHandle(const ReleaseCallback & release_callback, const task_center::SupplyTagMessage & tag)
: LeaseHandle(release_callback,
    task_center::UseBaseStationSchedule() ? BaseStationManagerClient::getInstance() : nullptr,
    tag, [] {return StationFromMap(MapRead::kLogged);})
{
}

bool PeekStation(StationInfo * info)
{
  if (!task_center::UseBaseStationSchedule()) {
    *info = StationFromMap(MapRead::kQuiet);
    return true;
  }
  const std::shared_ptr<BaseStationManagerClient> client =
    BaseStationManagerClient::InstanceIfCreated();
  if (!client) {
    return false;
  }
  *info = client->Get();
  return !info->station_id.empty();
}

bool BaseStationInUse()
{
  const std::shared_ptr<BaseStationManagerClient> client =
    BaseStationManagerClient::InstanceIfCreated();
  return client && client->IsInUse();
}

}  // namespace velkaron_base_station_manager
