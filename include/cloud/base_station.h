#ifndef CLOUD_BASE_STATION_H
#define CLOUD_BASE_STATION_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/lease_client.h"
#include "robot/base_station_manager.grpc.pb.h"
#include "robot/task_center.pb.h"

namespace velkaron_base_station_manager
{

constexpr int kErrorStationCredentials = 100500041;
constexpr int kErrorNoStation = 100500042;
constexpr int kErrorStationManager = 100500043;

// The base station a handle refers to; an empty station_id means none is known.
struct StationInfo
{
  std::string station_id;
  BSMBaseStationMeta station_meta;
  // UNIX seconds until which the lease is valid; 0 without a lease (and in map mode).
  int64_t valid_time = 0;
};

// The base-station manager's exchanges and texts for the lease client.
struct BaseStationLease
{
  using Info = StationInfo;
  using AllocArg = task_center::SupplyTagMessage;
  using Stub = BaseStationManager::Stub;
  using Exchange = site_lease::LeaseExchange<Stub>;

  // A lost station is given up only once every holder has answered that it let go.
  static constexpr bool kAskHoldersOnLoss = true;

  static std::unique_ptr<Stub> NewStub(const std::shared_ptr<grpc::Channel> & channel)
  {
    return BaseStationManager::NewStub(channel);
  }
  static const std::string & Id(const Info & info) {return info.station_id;}
  static void Clear(Info * info);

  // False when nothing was granted; a grant refused for what it carries leaves only its id in
  // `granted`, and the client gives it back.
  static bool Alloc(
    const Exchange & exchange, const AllocArg & tag, const std::string & map_id, Info * granted);
  // Renews `lease` in place: a new valid_time, or cleared when the manager freed the station or
  // the lease ran out while renewals failed.
  static void Keep(const Exchange & exchange, Info * lease);
  static bool Free(const Exchange & exchange, const Info & lease);

  static void LogAllocFailure(const std::string & message);
  static void LogInsertFailure();
  static void LogInsert();
  static void LogStartKeepAlive();
  static void LogErase();
  static void LogReleaseAll(size_t handles);
  static void LogNoHolder() {}
  static void LogStopKeepAlive() {}
};

// The process-wide base-station lease client.
class BaseStationManagerClient
  : public site_lease::ProcessWideLeaseClient<BaseStationManagerClient, BaseStationLease>
{
public:
  using ProcessWideLeaseClient::ProcessWideLeaseClient;

  // Creates the client from the parameter record on first use.
  static std::shared_ptr<BaseStationManagerClient> getInstance();
};

// A task's hold on the base station. Cloud mode (use_base_station_schedule): the lease of the
// process-wide client; map mode: the station point of the map, read at construction.
//
// The release callback answers whether the holder has let go of a station that was lost. It
// runs on the lease client's keep-alive thread while that thread holds the task-center mutex
// (so no holder is deleted under it): it must not lock that mutex again (check
// TaskCenterMutex::HeldByThisThread), nor create or destroy a BSHandle.
class BSHandle : public site_lease::LeaseHandle<BaseStationLease>
{
public:
  BSHandle(const ReleaseCallback & release_callback, const task_center::SupplyTagMessage & tag);
};

// The station a handle made now would refer to, read without taking a hold, asking the manager
// anything or making the client. Cloud mode: the lease the client holds; false when it holds
// none (which station the manager would grant is known only by asking). Map mode: the map's
// station point, as a handle reads it (an empty id when the map has none), read quietly.
bool PeekStation(StationInfo * info);

// True while the client holds a lease or a registered handle (false without a client).
bool BaseStationInUse();

// How a read of the map's station point speaks: kLogged says what it found and reports a bad
// map; kQuiet says nothing (a question that takes nothing up).
enum class MapRead {kLogged, kQuiet};

// The first base-station point of the map named by bs_map (or the map in use).
bool get_bs_in_map(StationInfo * info, MapRead read = MapRead::kLogged);

}  // namespace velkaron_base_station_manager

#endif  // CLOUD_BASE_STATION_H
