// Scripted base-station manager and docking-point services for the lease client tests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/base_station.h"
#include "cloud/temporary_docking_point.h"
#include "support/grpc/call_gate.h"

namespace cloud_test
{

// Plays the two lease services behind a loopback server, so that a lease client can be tested
// against answers the test chooses. A handler counts the call, waits at its gate where it has one,
// and fills a usable reply from the settings; for grants and renewals the test's edit function
// then has the last word. gRPC runs handlers on the server's threads, so counters and settings are
// atomic and the freed ids sit behind a mutex. The hold classes at the end tie a lease handle to a
// client the test made itself.
inline int64_t NowSec() {return site_lease::UnixNow();}

// Counts the calls; every answer is set by the test. The gates hold calls back.
class ScriptedStationManager : public velkaron_base_station_manager::BaseStationManager::Service
{
public:
  // The call is counted and the request's ids are kept before the gate, so a call held back or
  // cancelled there has already left both.
  grpc::Status alloc(
    grpc::ServerContext * context, const velkaron_base_station_manager::AllocBaseStationReq * request,
    velkaron_base_station_manager::AllocBaseStationRsp * reply) override
  {
    allocs.fetch_add(1);
    last_robot_id = request->req_header().robot_id().uuid();
    last_map_id = request->robot_meta().map_id();
    if (!alloc_gate.Hold(context)) {
      return grpc::Status::CANCELLED;
    }
    // With grant false the reply still carries an id, a place and an end under an OK status; the
    // refusal shows only in alloc_status.
    reply->set_alloc_status(grant.load());
    // The number comes from the calls, not the grants: the first call gets station-1, and if that
    // one was refused or cancelled the next gets station-2.
    reply->set_station_id("station-" + std::to_string(allocs.load()));
    reply->mutable_station_meta()->set_map_id("floor1");
    reply->mutable_station_meta()->mutable_pose()->set_x(1.5);
    reply->mutable_station_meta()->set_station_type(
      velkaron_base_station_manager::INTEGRATED_BASE_STATION_2024_930_VERSION);
    // Reckoned after the gate, so the time a call was held back does not shorten the lease.
    reply->mutable_valid_time()->set_seconds(NowSec() + valid_for_sec.load());
    if (edit_alloc) {
      edit_alloc(reply);
    }
    return grpc::Status::OK;
  }

  grpc::Status keep(
    grpc::ServerContext * context, const velkaron_base_station_manager::AliveBaseStationReq *,
    velkaron_base_station_manager::AliveBaseStationRsp * reply) override
  {
    keeps.fetch_add(1);
    if (!keep_gate.Hold(context)) {
      return grpc::Status::CANCELLED;
    }
    // Every n-th renewal is refused when alive_every is set.
    const int n = refuse_every.load();
    // keeps already includes this call, so with refuse_every at 3 the first two renewals pass and
    // the third and sixth are refused. n is read once and tested first, so 0 turns the rule off
    // without a division by zero.
    const bool alive = keep_alive.load() && !(n > 0 && keeps.load() % n == 0);
    reply->set_alive_status(alive);
    reply->mutable_valid_time()->set_seconds(NowSec() + valid_for_sec.load());
    if (edit_keep) {
      edit_keep(reply);
    }
    return grpc::Status::OK;
  }

  grpc::Status free(
    grpc::ServerContext * context, const velkaron_base_station_manager::FreeBaseStationReq * request,
    velkaron_base_station_manager::FreeBaseStationRsp * reply) override
  {
    {
      // The id is stored before frees goes up, so a test that has seen the count finds the id in
      // FreedIds. The lock ends before the gate; kept across it, FreedIds would block for as long
      // as the call is held back.
      std::lock_guard<std::mutex> lock(freed_mutex_);
      freed_ids_.push_back(request->station_id());
    }
    frees.fetch_add(1);
    if (!free_gate.Hold(context)) {
      return grpc::Status::CANCELLED;
    }
    reply->set_free_status(true);
    return grpc::Status::OK;
  }

  std::atomic<int> allocs{0};
  std::atomic<int> keeps{0};
  std::atomic<int> frees{0};
  std::atomic<bool> grant{true};
  std::atomic<bool> keep_alive{true};
  std::atomic<int> refuse_every{0};
  // Seconds from the moment of the answer. Against the 120-second threshold of ShortTimings, 300
  // leaves a new lease alone at first, while 100 has it renewed on every tick.
  std::atomic<int64_t> valid_for_sec{300};
  std::vector<std::string> FreedIds() const
  {
    std::lock_guard<std::mutex> lock(freed_mutex_);
    return freed_ids_;
  }

  // Changes every grant or renewal before it is sent (set before the first call).
  std::function<void(velkaron_base_station_manager::AllocBaseStationRsp *)> edit_alloc;
  std::function<void(velkaron_base_station_manager::AliveBaseStationRsp *)> edit_keep;
  std::string last_robot_id;
  std::string last_map_id;
  velkaron_test::CallGate alloc_gate{true};
  velkaron_test::CallGate keep_gate{true};
  velkaron_test::CallGate free_gate{true};

private:
  mutable std::mutex freed_mutex_;
  std::vector<std::string> freed_ids_;
};

// Only allocations pass a gate here, and a grant says no only if edit_alloc makes it.
class ScriptedTdpService : public velkaron_temporary_docking_point::TdpService::Service
{
public:
  grpc::Status AllocTdp(
    grpc::ServerContext * context, const velkaron_temporary_docking_point::AllocTdpReq *,
    velkaron_temporary_docking_point::AllocTdpRsp * reply) override
  {
    allocs.fetch_add(1);
    if (!alloc_gate.Hold(context)) {
      return grpc::Status::CANCELLED;
    }
    reply->set_alloc_status(true);
    reply->set_tdp_id("tdp-" + std::to_string(allocs.load()));
    reply->mutable_tdp_meta()->set_map_id("floor1");
    reply->mutable_valid_time()->set_seconds(NowSec() + valid_for_sec.load());
    if (edit_alloc) {
      edit_alloc(reply);
    }
    return grpc::Status::OK;
  }

  grpc::Status KeepTdp(
    grpc::ServerContext *, const velkaron_temporary_docking_point::KeepTdpReq *,
    velkaron_temporary_docking_point::KeepTdpRsp * reply) override
  {
    keeps.fetch_add(1);
    // The outage is a gRPC status, so the client gets an error instead of a refusal in a reply;
    // the call still counts in keeps.
    if (fail_keep.load()) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "scripted outage");
    }
    reply->set_alive_status(true);
    reply->mutable_valid_time()->set_seconds(NowSec() + valid_for_sec.load());
    if (edit_keep) {
      edit_keep(reply);
    }
    return grpc::Status::OK;
  }

  grpc::Status FreeTdp(
    grpc::ServerContext *, const velkaron_temporary_docking_point::FreeTdpReq * request,
    velkaron_temporary_docking_point::FreeTdpRsp * reply) override
  {
    {
      std::lock_guard<std::mutex> lock(freed_mutex_);
      freed_ids_.push_back(request->tdp_id());
    }
    frees.fetch_add(1);
    reply->set_free_status(true);
    return grpc::Status::OK;
  }

  std::atomic<int> allocs{0};
  std::atomic<int> keeps{0};
  std::atomic<int> frees{0};
  std::atomic<bool> fail_keep{false};
  std::atomic<int64_t> valid_for_sec{300};

  std::vector<std::string> FreedIds() const
  {
    std::lock_guard<std::mutex> lock(freed_mutex_);
    return freed_ids_;
  }

  // Changes every grant or renewal before it is sent (set before the first call).
  std::function<void(velkaron_temporary_docking_point::AllocTdpRsp *)> edit_alloc;
  std::function<void(velkaron_temporary_docking_point::KeepTdpRsp *)> edit_keep;
  velkaron_test::CallGate alloc_gate{true};

private:
  mutable std::mutex freed_mutex_;
  std::vector<std::string> freed_ids_;
};

// A base-station hold on an explicit client, as the task center's handles are on the
// process-wide one.
class StationHold : public site_lease::LeaseHandle<velkaron_base_station_manager::BaseStationLease>
{
public:
  // The default callback agrees to every release, for tests that only look at the lease itself.
  StationHold(
    std::shared_ptr<site_lease::LeaseClient<velkaron_base_station_manager::BaseStationLease>> client,
    ReleaseCallback callback = [] {return true;})
  : LeaseHandle(std::move(callback), std::move(client), task_center::SupplyTagMessage(), nullptr)
  {
  }
};

class DockingHold : public site_lease::LeaseHandle<temporary_docking_point::TdpLease>
{
public:
  DockingHold(
    std::shared_ptr<site_lease::LeaseClient<temporary_docking_point::TdpLease>> client,
    ReleaseCallback callback = [] {return true;})
  : LeaseHandle(std::move(callback), std::move(client), temporary_docking_point::TdpAllocArg(),
      nullptr)
  {
  }
};

}  // namespace cloud_test
