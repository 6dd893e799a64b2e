// The base-station and docking-point lease clients against real servers on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "lease_settings.h"
#include "scripted_lease_services.h"
#include "support/grpc/loopback_server.h"
#include "support/ros/wait.h"
#include "support/ros/log_capture.h"

namespace cloud_test
{
namespace
{

using namespace std::chrono_literals;
using velkaron_base_station_manager::BaseStationLease;
using velkaron_base_station_manager::BaseStationManagerClient;
using temporary_docking_point::TdpClient;
using velkaron_test::WaitUntil;

class StationLeaseTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    std::optional<velkaron_test::ServerTls> tls;
    if (GetParam()) {
      tls = Certificates().ServerCredentials();
    }
    server_ = std::make_unique<velkaron_test::LoopbackServer>(&service_, tls);
  }

  std::shared_ptr<BaseStationManagerClient> MakeClient(
    site_lease::LeaseTimings timings = ShortTimings())
  {
    return std::make_shared<BaseStationManagerClient>(
      Settings<BaseStationManagerClient>(*server_, timings));
  }

  ScriptedStationManager service_;
  std::unique_ptr<velkaron_test::LoopbackServer> server_;
  velkaron_test::LogCapture log_;
};

TEST_P(StationLeaseTest, HandlesShareOneLeaseThatIsFreedAfterTheLastOne)
{
  // A free the server holds shows that letting go of the last handle does not wait for it.
  site_lease::LeaseTimings timings = ShortTimings();
  timings.free_deadline = std::chrono::hours(1);
  auto client = MakeClient(timings);
  service_.free_gate.Close();
  auto first = std::make_unique<StationHold>(client);
  auto second = std::make_unique<StationHold>(client);
  EXPECT_EQ(service_.allocs.load(), 1);
  EXPECT_EQ(service_.last_robot_id, kRobotId);
  EXPECT_EQ(service_.last_map_id, "floor1");
  EXPECT_EQ(first->Get().station_id, "station-1");
  EXPECT_EQ(second->Get().station_id, "station-1");
  EXPECT_EQ(second->Get().station_meta.station_type(),
    velkaron_base_station_manager::INTEGRATED_BASE_STATION_2024_930_VERSION);
  EXPECT_TRUE(client->IsInUse());

  first.reset();
  auto last_gone = std::async(std::launch::async, [&] {second.reset();});
  // Returned by the keep-alive tick, which the holder does not wait for.
  ASSERT_TRUE(service_.free_gate.WaitHeld(1, 10s));
  EXPECT_EQ(last_gone.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(client->IsInUse());
  service_.free_gate.Open();
  ASSERT_TRUE(WaitUntil([&] {return service_.frees.load() == 1;}));
  ASSERT_TRUE(WaitUntil([&] {return !client->IsInUse();}));
  EXPECT_TRUE(WaitUntil([&] {return !client->KeepAliveRunning();}));
  // A new holder gets a new lease and a new keep-alive thread.
  StationHold third(client);
  EXPECT_EQ(third.Get().station_id, "station-2");
  EXPECT_TRUE(client->KeepAliveRunning());
}

TEST_P(StationLeaseTest, RefusedAllocationLeavesTheHandleWithoutStation)
{
  service_.grant = false;
  auto client = MakeClient();
  StationHold hold(client);
  EXPECT_TRUE(hold.Get().station_id.empty());
  EXPECT_EQ(client->HandleCount(), 0u);
  EXPECT_FALSE(client->KeepAliveRunning());
  EXPECT_FALSE(client->IsInUse());
  EXPECT_EQ(log_.Count("ErrorCode: 100500043, BaseStationManagerClient Alloc error"), 1u);
  EXPECT_EQ(log_.Count("ErrorCode: 100500042, Cur station is None, insert BSHandle failed."), 1u);
}

TEST_P(StationLeaseTest, RenewsOnlyWithinTheThreshold)
{
  service_.valid_for_sec = 100;  // below the 120 s threshold: renewed on every tick
  // Every tick reads the timings first: their reads count the ticks.
  auto reads = std::make_shared<std::atomic<int>>(0);
  auto settings = Settings<BaseStationManagerClient>(*server_, ShortTimings());
  settings.timings = [reads] {reads->fetch_add(1); return ShortTimings();};
  auto client = std::make_shared<BaseStationManagerClient>(settings);
  StationHold hold(client);
  const int64_t first_end = hold.Get().valid_time;
  ASSERT_TRUE(WaitUntil([&] {return service_.keeps.load() >= 2;}));
  service_.valid_for_sec = 1000;
  ASSERT_TRUE(WaitUntil([&] {return hold.Get().valid_time > first_end + 800;}));
  const int keeps = service_.keeps.load();
  const int ticks = reads->load();
  // Five more ticks with 1000 s left: no renewal.
  ASSERT_TRUE(WaitUntil([&] {return reads->load() >= ticks + 5;}));
  EXPECT_EQ(service_.keeps.load(), keeps);
  EXPECT_EQ(hold.Get().station_id, "station-1");
}

TEST_P(StationLeaseTest, StationFreedByTheManagerIsGivenUpOnceEveryHolderLetGo)
{
  service_.valid_for_sec = 60;
  auto client = MakeClient();
  std::atomic<int> asked{0};
  std::atomic<bool> let_go{false};
  StationHold stubborn(client, [&] {asked.fetch_add(1); return let_go.load();});
  service_.keep_alive = false;
  ASSERT_TRUE(WaitUntil([&] {return asked.load() >= 2;}));  // asked again on later ticks
  EXPECT_TRUE(stubborn.Get().station_id.empty());
  EXPECT_GE(log_.Count("BaseStationManagerClient Keep error, BS was freed by cloud."), 1u);
  EXPECT_GE(log_.Count("BS valid timeout and keep fail, release base station."), 1u);
  EXPECT_EQ(stubborn.ReleaseState(), StationHold::kHolding);
  // While it holds on, no new lease is requested.
  StationHold newcomer(client);
  EXPECT_TRUE(newcomer.Get().station_id.empty());
  EXPECT_EQ(service_.allocs.load(), 1);

  let_go = true;
  ASSERT_TRUE(WaitUntil([&] {return stubborn.ReleaseState() == StationHold::kReleased;}));
  EXPECT_TRUE(WaitUntil([&] {return !client->IsInUse();}));
  // A released handle keeps its old callback.
  stubborn.SetReleaseCallback([] {return false;});
  service_.keep_alive = true;
  StationHold fresh(client);
  EXPECT_EQ(fresh.Get().station_id, "station-2");
}

TEST_P(StationLeaseTest, ServerThatStopsAnsweringEndsTheLeaseAtItsEnd)
{
  service_.valid_for_sec = 3;
  site_lease::LeaseTimings timings = ShortTimings();
  auto client = MakeClient(timings);
  std::atomic<int> asked{0};
  StationHold hold(client, [&] {asked.fetch_add(1); return true;});
  service_.keep_gate.Close();
  // The renewal waits no longer than the lease lasts; then the holder is asked to let go.
  ASSERT_TRUE(WaitUntil([&] {return asked.load() == 1;}, 20s));
  EXPECT_TRUE(hold.Get().station_id.empty());
  EXPECT_GE(log_.Count("BaseStationManagerClient Keep error, rpc return fail, wait retry."), 1u);
  EXPECT_EQ(log_.Count("BS valid timeout and keep fail, release base station."), 1u);
  service_.keep_gate.Open();
}

TEST_P(StationLeaseTest, SlowFreeBlocksNeitherQueriesNorRemovals)
{
  site_lease::LeaseTimings timings = ShortTimings();
  timings.free_deadline = 1s;
  auto client = MakeClient(timings);
  service_.free_gate.Close();
  {
    StationHold hold(client);
  }
  ASSERT_TRUE(service_.free_gate.WaitHeld(1, 10s));
  // The free is in flight: queries and removals answer without waiting for it.
  auto in_use = std::async(std::launch::async, [&] {return client->IsInUse();});
  ASSERT_EQ(in_use.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(in_use.get());
  // The free runs into its deadline and is tried again; the gate then lets it through.
  ASSERT_TRUE(WaitUntil([&] {return service_.frees.load() >= 2;}, 20s));
  EXPECT_GE(log_.Count("ErrorCode: 100500043, BaseStationManagerClient Free error"), 1u);
  service_.free_gate.Open();
  EXPECT_TRUE(WaitUntil([&] {return !client->IsInUse();}, 20s));
}

TEST_P(StationLeaseTest, ShutdownGivesTheLeaseBack)
{
  auto client = MakeClient();
  StationHold hold(client);
  client->Shutdown();
  EXPECT_EQ(service_.frees.load(), 1);
  EXPECT_TRUE(hold.Get().station_id.empty());
  StationHold late(client);
  EXPECT_TRUE(late.Get().station_id.empty());
  EXPECT_EQ(service_.allocs.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Channels, StationLeaseTest, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool> & info) {return info.param ? "Tls" : "Insecure";});

TEST(StationLeaseChannel, MissingCertificateWithoutInsecureSettingFailsClosed)
{
  ScriptedStationManager service;
  velkaron_test::LoopbackServer server(&service);
  velkaron_test::LogCapture log;
  BaseStationManagerClient::Settings settings;
  settings.channel.target = server.Address();
  settings.channel.root_certificates_path = "";
  settings.robot_id = kRobotId;
  auto client = std::make_shared<BaseStationManagerClient>(settings);
  EXPECT_EQ(client->ChannelInfo().security, common_util::GrpcChannelSecurity::kNone);
  StationHold hold(client);
  EXPECT_TRUE(hold.Get().station_id.empty());
  EXPECT_EQ(service.allocs.load(), 0);
  EXPECT_EQ(log.Count("ErrorCode: 100500042"), 1u);
}

TEST(DockingPointLease, OneFailedRenewalEndsTheLeaseWithoutAskingHolders)
{
  ScriptedTdpService service;
  velkaron_test::LoopbackServer server(&service, Certificates().ServerCredentials());
  velkaron_test::LogCapture log;
  service.valid_for_sec = 100;
  auto client = std::make_shared<TdpClient>(Settings<TdpClient>(server, ShortTimings()));
  std::atomic<int> asked{0};
  DockingHold first(client, [&] {asked.fetch_add(1); return true;});
  DockingHold second(client);
  EXPECT_EQ(service.allocs.load(), 1);
  EXPECT_EQ(first.Get().tdp_id, "tdp-1");
  ASSERT_TRUE(WaitUntil([&] {return service.keeps.load() >= 1;}));
  service.fail_keep = true;
  ASSERT_TRUE(WaitUntil([&] {return client->HandleCount() == 0;}));
  EXPECT_TRUE(first.Get().tdp_id.empty());
  EXPECT_EQ(asked.load(), 0);
  EXPECT_GE(log.Count("ErrorCode: 100500118, TdpClient Keep fail, release base station."), 1u);
  EXPECT_GE(log.Count("ErrorCode: 100500118, TdpClient station error, try to release all handle, num 2."), 1u);
  EXPECT_TRUE(WaitUntil([&] {return !client->KeepAliveRunning();}));
}

TEST(DockingPointLease, LastHandleGoneReturnsThePoint)
{
  ScriptedTdpService service;
  velkaron_test::LoopbackServer server(&service);
  auto client = std::make_shared<TdpClient>(Settings<TdpClient>(server, ShortTimings()));
  {
    DockingHold hold(client);
    EXPECT_EQ(hold.Get().tdp_id, "tdp-1");
  }
  ASSERT_TRUE(WaitUntil([&] {return service.frees.load() == 1;}));
  EXPECT_TRUE(WaitUntil([&] {return !client->IsInUse();}));
}

}  // namespace
}  // namespace cloud_test
