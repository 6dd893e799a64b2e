// What a lease service answers is checked where it enters the lease clients: a grant or a
// renewal that does not parse, carries no usable place or an end no Timestamp can hold is not
// taken, and a grant refused for what it carries is given back at once.
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lease_settings.h"
#include "scripted_lease_services.h"
#include "support/grpc/loopback_server.h"
#include "support/ros/log_capture.h"
#include "support/ros/wait.h"

namespace cloud_test
{
namespace
{

using temporary_docking_point::TdpClient;
using velkaron_base_station_manager::BaseStationManagerClient;
using velkaron_test::WaitUntil;

enum class Fault
{
  kNone,
  kIdNotUtf8,
  kNoId,
  kPoseXNaN,
  kPoseYawInfinite,
  kPoseFarOff,
  kEndAfterYear9999,
  kEndBeforeYear1,
  kEndNanosOutOfRange,
};

struct GrantCase
{
  const char * name;
  Fault fault;
  bool taken;
  bool given_back;  // refused for what it carries, with an id the service can read
};

std::ostream & operator<<(std::ostream & out, const GrantCase & c) {return out << c.name;}

// Applies `fault` to a grant whose id, place and end are at `id`, `pose` and `end`.
template <class Pose, class Stamp>
void Spoil(Fault fault, std::string * id, Pose * pose, Stamp * end)
{
  switch (fault) {
    case Fault::kNone: break;
    case Fault::kIdNotUtf8: *id = std::string("station\xff\xfe"); break;
    case Fault::kNoId: id->clear(); break;
    case Fault::kPoseXNaN: pose->set_x(std::numeric_limits<double>::quiet_NaN()); break;
    case Fault::kPoseYawInfinite: pose->set_yaw(std::numeric_limits<double>::infinity()); break;
    case Fault::kPoseFarOff: pose->set_y(-1.0e12); break;
    case Fault::kEndAfterYear9999: end->set_seconds(std::numeric_limits<int64_t>::max()); break;
    case Fault::kEndBeforeYear1: end->set_seconds(std::numeric_limits<int64_t>::min()); break;
    case Fault::kEndNanosOutOfRange: end->set_nanos(-1); break;
  }
}

const GrantCase kGrants[] = {
  {"Plain", Fault::kNone, true, false},
  {"IdNotUtf8", Fault::kIdNotUtf8, false, false},
  {"NoId", Fault::kNoId, false, false},
  {"PoseXNaN", Fault::kPoseXNaN, false, true},
  {"PoseYawInfinite", Fault::kPoseYawInfinite, false, true},
  {"PoseFarOff", Fault::kPoseFarOff, false, true},
  {"EndAfterYear9999", Fault::kEndAfterYear9999, false, true},
  {"EndBeforeYear1", Fault::kEndBeforeYear1, false, true},
  {"EndNanosOutOfRange", Fault::kEndNanosOutOfRange, false, true},
};

class StationGrantCases : public ::testing::TestWithParam<GrantCase> {};

TEST_P(StationGrantCases, GrantIsTakenOnlyWhenWhatItCarriesIsUsable)
{
  ScriptedStationManager service;
  const Fault fault = GetParam().fault;
  service.edit_alloc = [fault](velkaron_base_station_manager::AllocBaseStationRsp * reply) {
      Spoil(fault, reply->mutable_station_id(), reply->mutable_station_meta()->mutable_pose(),
        reply->mutable_valid_time());
    };
  velkaron_test::LoopbackServer server(&service);
  velkaron_test::LogCapture log;
  auto client = std::make_shared<BaseStationManagerClient>(
    Settings<BaseStationManagerClient>(server, ShortTimings()));
  {
    StationHold hold(client);
    EXPECT_EQ(hold.Get().station_id, GetParam().taken ? "station-1" : "");
    EXPECT_EQ(client->IsInUse(), GetParam().taken);
    if (GetParam().taken) {
      EXPECT_GT(hold.Get().valid_time, NowSec());
    } else {
      EXPECT_EQ(log.Count("ErrorCode: 100500043, BaseStationManagerClient Alloc error"), 1u);
    }
    // A refused grant is given back before the holder hears of it.
    EXPECT_EQ(service.FreedIds(),
      GetParam().given_back ? std::vector<std::string>{"station-1"} : std::vector<std::string>{});
  }
  client->Shutdown();
  if (GetParam().fault == Fault::kIdNotUtf8) {
    EXPECT_EQ(log.Count(
      "gRPC call failed: reply velkaron_base_station_manager.AllocBaseStationRsp could not be parsed"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Grants, StationGrantCases, ::testing::ValuesIn(kGrants),
  [](const ::testing::TestParamInfo<GrantCase> & info) {return std::string(info.param.name);});

class DockingGrantCases : public ::testing::TestWithParam<GrantCase> {};

TEST_P(DockingGrantCases, GrantIsTakenOnlyWhenWhatItCarriesIsUsable)
{
  ScriptedTdpService service;
  const Fault fault = GetParam().fault;
  service.edit_alloc = [fault](velkaron_temporary_docking_point::AllocTdpRsp * reply) {
      Spoil(fault, reply->mutable_tdp_id(), reply->mutable_tdp_meta()->mutable_pose(),
        reply->mutable_valid_time());
    };
  velkaron_test::LoopbackServer server(&service);
  auto client = std::make_shared<TdpClient>(Settings<TdpClient>(server, ShortTimings()));
  {
    DockingHold hold(client);
    EXPECT_EQ(hold.Get().tdp_id, GetParam().taken ? "tdp-1" : "");
    EXPECT_EQ(client->IsInUse(), GetParam().taken);
    EXPECT_EQ(service.FreedIds(),
      GetParam().given_back ? std::vector<std::string>{"tdp-1"} : std::vector<std::string>{});
  }
  client->Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Grants, DockingGrantCases, ::testing::ValuesIn(kGrants),
  [](const ::testing::TestParamInfo<GrantCase> & info) {return std::string(info.param.name);});

// A renewal whose end no Timestamp can hold would make the lease valid practically for ever:
// never renewed, never given back. It is not taken; the station is asked again while the lease
// lasts.
TEST(StationRenewal, EndOutOfRangeIsNotTaken)
{
  ScriptedStationManager service;
  service.valid_for_sec = 100;  // below the threshold: renewed every tick
  service.edit_keep = [](velkaron_base_station_manager::AliveBaseStationRsp * reply) {
      reply->mutable_valid_time()->set_seconds(std::numeric_limits<int64_t>::max() - 5);
    };
  velkaron_test::LoopbackServer server(&service);
  auto client = std::make_shared<BaseStationManagerClient>(
    Settings<BaseStationManagerClient>(server, ShortTimings()));
  StationHold hold(client);
  const int64_t granted_until = hold.Get().valid_time;
  ASSERT_GT(granted_until, NowSec());
  ASSERT_TRUE(WaitUntil([&] {return service.keeps.load() >= 3;}));
  EXPECT_EQ(hold.Get().station_id, "station-1");
  EXPECT_EQ(hold.Get().valid_time, granted_until);
}

// A renewal that says the station was taken back ends the lease whatever end it carries.
TEST(StationRenewal, RefusalWithAnEndOutOfRangeStillEndsTheLease)
{
  ScriptedStationManager service;
  service.valid_for_sec = 100;
  service.keep_alive = false;
  service.edit_keep = [](velkaron_base_station_manager::AliveBaseStationRsp * reply) {
      reply->mutable_valid_time()->set_seconds(std::numeric_limits<int64_t>::max());
    };
  velkaron_test::LoopbackServer server(&service);
  velkaron_test::LogCapture log;
  auto client = std::make_shared<BaseStationManagerClient>(
    Settings<BaseStationManagerClient>(server, ShortTimings()));
  StationHold hold(client);
  EXPECT_EQ(hold.Get().station_id, "station-1");
  ASSERT_TRUE(WaitUntil([&] {return client->HandleCount() == 0;}));
  EXPECT_TRUE(hold.Get().station_id.empty());
  EXPECT_GE(log.Count("BaseStationManagerClient Keep error, BS was freed by cloud."), 1u);
}

// The docking point's renewal that cannot be taken ends the lease as a failed one does.
TEST(DockingRenewal, EndOutOfRangeEndsTheLease)
{
  ScriptedTdpService service;
  service.valid_for_sec = 100;
  service.edit_keep = [](velkaron_temporary_docking_point::KeepTdpRsp * reply) {
      reply->mutable_valid_time()->set_seconds(std::numeric_limits<int64_t>::min() + 5);
    };
  velkaron_test::LoopbackServer server(&service);
  auto client = std::make_shared<TdpClient>(Settings<TdpClient>(server, ShortTimings()));
  DockingHold hold(client);
  EXPECT_EQ(hold.Get().tdp_id, "tdp-1");
  ASSERT_TRUE(WaitUntil([&] {return client->HandleCount() == 0;}));
  EXPECT_TRUE(hold.Get().tdp_id.empty());
}

}  // namespace
}  // namespace cloud_test
