// The lease services' replies (base station and docking point) through the real lease clients
// against a gRPC server on 127.0.0.1 whose answers are the input. Input (FuzzedDataProvider): the
// reply bytes of the calls in turn: for each service an allocation (then the return of a grant
// refused or held), then up to two renewals of a lease held.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <google/protobuf/util/time_util.h>

#include "cloud/base_station.h"
#include "cloud/temporary_docking_point.h"
#include "fuzz_support.h"
#include "raw_reply_server.h"

namespace
{

using velkaron_base_station_manager::BaseStationLease;
using velkaron_base_station_manager::BaseStationManagerClient;
using velkaron_base_station_manager::StationInfo;
using temporary_docking_point::TdpClient;
using temporary_docking_point::TdpInfo;
using temporary_docking_point::TdpLease;
using velkaron_fuzz::Check;

constexpr size_t kMostReplies = 12;
constexpr size_t kMostReplyBytes = 512;
constexpr char kRobotId[] = "0123abcd-0123-4567-89ab-0123456789ab";

template <class Service>
class Hold : public site_lease::LeaseHandle<Service>
{
public:
  explicit Hold(std::shared_ptr<site_lease::LeaseClient<Service>> client)
  : site_lease::LeaseHandle<Service>([] {return true;}, std::move(client),
      typename Service::AllocArg(), nullptr)
  {
  }
};

site_lease::LeaseTimings Timings()
{
  site_lease::LeaseTimings timings;
  timings.alloc_deadline = std::chrono::seconds(5);
  timings.keep_deadline = std::chrono::seconds(5);
  timings.free_deadline = std::chrono::seconds(5);
  return timings;
}

velkaron_fuzz::RawReplyServer & Server()
{
  static velkaron_fuzz::RawReplyServer * const server = [] {
      velkaron_fuzz::PrepareProcess();
      return new velkaron_fuzz::RawReplyServer();
    }();
  return *server;
}

common_util::GrpcChannelSettings Channel()
{
  return common_util::GrpcChannelSettings{Server().Address(), "", true};
}

// Any map lies within this many metres of its origin.
constexpr double kMapReach = 1.0e5;

bool OnAMap(double value)
{
  return std::isfinite(value) && std::fabs(value) <= kMapReach;
}

const pose::Pose & PoseOf(const StationInfo & info) {return info.station_meta.pose();}
const pose::Pose & PoseOf(const TdpInfo & info) {return info.tdp_meta.pose();}
void Name(StationInfo * info) {info->station_id = "held-1";}
void Name(TdpInfo * info) {info->tdp_id = "held-1";}

// A lease that is held lies on a map, with a heading, and ends at a time that a
// google.protobuf.Timestamp can name, as the protocol-buffer library itself bounds it: judged
// here on the harness's own terms, not by the clients' checks.
template <class Service>
void CheckLease(const typename Service::Info & lease)
{
  if (Service::Id(lease).empty()) {
    return;
  }
  const pose::Pose & pose = PoseOf(lease);
  Check(OnAMap(pose.x()) && OnAMap(pose.y()) && std::isfinite(pose.yaw()));
  using google::protobuf::util::TimeUtil;
  Check(lease.valid_time >= TimeUtil::kTimestampMinSeconds &&
    lease.valid_time <= TimeUtil::kTimestampMaxSeconds);
}

// The renewals are exchanged directly, over one client kept for the process.
template <class Service>
struct Renewals
{
  Renewals()
  : rpc(common_util::MakeGrpcChannel(Channel())), stub(Service::NewStub(rpc.Channel())) {}

  common_util::GrpcAsyncClient rpc;
  std::unique_ptr<typename Service::Stub> stub;
};

// One service: an allocation through a lease client (whose keep-alive never ticks here) and its
// shutdown, which returns what it holds; then renewals of a lease held.
template <class Service, class Client>
void Drive()
{
  typename Client::Settings settings;
  settings.channel = Channel();
  settings.robot_id = kRobotId;
  settings.map_id = [] {return std::string("floor1");};
  settings.timings = Timings;
  settings.tick = std::chrono::hours(1);
  auto client = std::make_shared<Client>(settings);
  {
    Hold<Service> hold(client);
    CheckLease<Service>(hold.Get());
    Check(Service::Id(hold.Get()).empty() == !client->IsInUse());
  }
  client->Shutdown();

  static Renewals<Service> * const renewals = [] {
      auto * made = new Renewals<Service>();
      // The completion thread ends before the process's globals are destroyed.
      std::atexit([] {renewals->rpc.Shutdown();});
      return made;
    }();
  const site_lease::LeaseTimings timings = Timings();
  const typename Service::Exchange exchange{renewals->rpc, *renewals->stub, kRobotId, timings};
  typename Service::Info lease;
  Name(&lease);
  lease.valid_time = site_lease::UnixNow() + 30;
  for (int i = 0; i < 2 && !Service::Id(lease).empty(); ++i) {
    Service::Keep(exchange, &lease);
    CheckLease<Service>(lease);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  velkaron_fuzz::RawReplyServer & server = Server();
  FuzzedDataProvider input(data, size);
  std::deque<std::string> replies;
  while (replies.size() < kMostReplies && input.remaining_bytes() > 0) {
    replies.push_back(input.ConsumeRandomLengthString(kMostReplyBytes));
  }
  server.SetReplies(std::move(replies));
  Drive<BaseStationLease, BaseStationManagerClient>();
  Drive<TdpLease, TdpClient>();
  return 0;
}
