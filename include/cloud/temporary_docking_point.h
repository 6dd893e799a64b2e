#ifndef CLOUD_TEMPORARY_DOCKING_POINT_H
#define CLOUD_TEMPORARY_DOCKING_POINT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/lease_client.h"
#include "robot/temporary_docking_point.grpc.pb.h"

namespace temporary_docking_point
{

constexpr int kErrorTdpService = 100500118;
constexpr int kErrorTdpData = 100500119;
constexpr int kErrorTdpOrigin = 100500120;
// Renew once at most this many seconds of a docking-point lease are left.
constexpr int64_t kTdpRenewThresholdSec = 120;
constexpr std::chrono::seconds kTdpCallDeadline{60};

// The docking point a handle refers to; an empty tdp_id means none is known.
struct TdpInfo
{
  std::string tdp_id;
  velkaron_temporary_docking_point::TdpMeta tdp_meta;
  int64_t valid_time = 0;
};

// Nothing the allocation needs beyond the map id.
struct TdpAllocArg
{
};

// The docking-point service's exchanges and texts for the lease client.
struct TdpLease
{
  using Info = TdpInfo;
  using AllocArg = TdpAllocArg;
  using Stub = velkaron_temporary_docking_point::TdpService::Stub;
  using Exchange = site_lease::LeaseExchange<Stub>;

  // A lost point just unregisters the holders; they learn it from Get (an empty tdp_id).
  static constexpr bool kAskHoldersOnLoss = false;

  static std::unique_ptr<Stub> NewStub(const std::shared_ptr<grpc::Channel> & channel)
  {
    return velkaron_temporary_docking_point::TdpService::NewStub(channel);
  }
  static const std::string & Id(const Info & info) {return info.tdp_id;}
  static void Clear(Info * info);

  // False when nothing was granted; a grant refused for what it carries leaves only its id in
  // `granted`, and the client gives it back.
  static bool Alloc(
    const Exchange & exchange, const AllocArg & arg, const std::string & map_id, Info * granted);
  // One failed renewal ends the lease.
  static void Keep(const Exchange & exchange, Info * lease);
  static bool Free(const Exchange & exchange, const Info & lease);

  static void LogAllocFailure(const std::string & message);
  static void LogInsertFailure();
  static void LogInsert();
  static void LogStartKeepAlive();
  static void LogErase() {}
  static void LogReleaseAll(size_t handles);
  static void LogNoHolder();
  static void LogStopKeepAlive();
};

// The process-wide docking-point lease client.
class TdpClient : public site_lease::ProcessWideLeaseClient<TdpClient, TdpLease>
{
public:
  using ProcessWideLeaseClient::ProcessWideLeaseClient;

  // Creates the client from the parameter record on first use.
  static std::shared_ptr<TdpClient> GetInstance();
};

// A task's hold on the temporary docking point: the lease of the process-wide client in cloud
// mode (use_base_station_schedule), the map's station point otherwise. The release callback is
// kept for the holder; the client never calls it.
class TdpHandle : public site_lease::LeaseHandle<TdpLease>
{
public:
  explicit TdpHandle(const ReleaseCallback & release_callback = ReleaseCallback());

  // The point in effect, logged as the site's or the map's.
  TdpInfo Get() const;
};

// The first base-station point of the map named by bs_map (or the map in use): docking points
// of the map are where its base station is.
bool get_tp_in_map(TdpInfo * info);

}  // namespace temporary_docking_point

#endif  // CLOUD_TEMPORARY_DOCKING_POINT_H
