// Station and docking points read from map files (map mode of the lease handles).
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/base_station.h"
#include "cloud/operate_poi.pb.h"
#include "cloud/operate_zone.pb.h"
#include "cloud/temporary_docking_point.h"
#include "cloud/station_map_writer.h"
#include "map_files/map_dir_fixture.h"
#include "map_files/uuid_text.h"
#include "support/ros/log_capture.h"
#include "task_center/map_id_holder.h"

namespace cloud_test
{
namespace
{

namespace mtm = manage_task_map;

// Checks that station and docking points are read correctly from map files, with no lease service
// involved. A table of maps drives two tests: one runs both readers and compares point, pose and
// log lines, the other compares a quiet read with a logged one. The last two tests go through the
// lease handles instead. In all of them the current map id must be set and the map written before
// anything is read.
const char kMapId[] = "floor1";

// Fixes the map id to the one the tests make current; written under another id, the map would not
// be the one the readers look up.
void WriteMap(const std::string & origin, const std::vector<mtm::PointOfInterest> & pois)
{
  WriteStationMap(kMapId, origin, pois);
}


// One map and what both readers must make of it. The id and pose count only when found is true.
// The two error texts are filled in together or left empty together, because station_error alone
// decides whether either is checked.
struct PointCase
{
  const char * name;
  std::string origin;
  std::vector<mtm::PointOfInterest> pois;
  bool found;
  std::string id;
  // The expected pose is the origin plus the start point times the 0.05 resolution that
  // WriteStationMap sets: from (-5, -2), point (10, 20) gives (-4.5, -1.0). The yaw points from
  // start to end, so an end at (10, 30) gives a quarter turn, and no end gives 0.
  double x, y, yaw;
  std::string station_error;  // logged by the base-station reader
  std::string docking_error;  // logged by the docking-point reader
};

// GoogleTest finds this by argument type and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const PointCase & c, std::ostream * os) {*os << c.name;}

class StationPointTable : public ::testing::TestWithParam<PointCase>
{
protected:
  void SetUp() override {task_center::CurrentMapId.Set(kMapId);}
};

TEST_P(StationPointTable, BothReadersTakeTheFirstBaseStationPoint)
{
  const PointCase & c = GetParam();
  WriteMap(c.origin, c.pois);
  velkaron_test::LogCapture log;
  velkaron_base_station_manager::StationInfo station;
  // An arbitrary mark: map points have no lease end, and the check below shows that the reader did
  // not write one.
  station.valid_time = 7;
  temporary_docking_point::TdpInfo docking;
  ASSERT_EQ(velkaron_base_station_manager::get_bs_in_map(&station), c.found);
  ASSERT_EQ(temporary_docking_point::get_tp_in_map(&docking), c.found);
  if (c.found) {
    EXPECT_EQ(station.station_id, c.id);
    EXPECT_EQ(docking.tdp_id, c.id);
    EXPECT_EQ(station.station_meta.map_id(), kMapId);
    EXPECT_EQ(docking.tdp_meta.map_id(), kMapId);
    // The resolution is stored as a float, so 0.05 is not exact and the results are compared
    // within a tolerance.
    EXPECT_NEAR(station.station_meta.pose().x(), c.x, 1e-6);
    EXPECT_NEAR(station.station_meta.pose().y(), c.y, 1e-6);
    EXPECT_NEAR(station.station_meta.pose().yaw(), c.yaw, 1e-4);
    EXPECT_NEAR(docking.tdp_meta.pose().yaw(), c.yaw, 1e-4);
    EXPECT_EQ(station.valid_time, 7);  // left as it was
  }
  if (!c.station_error.empty()) {
    // Each reader logs its own line once; where the texts are equal both lines match.
    const size_t same = c.station_error == c.docking_error ? 2u : 1u;
    // The capture covers both reads. A missing start point is worded alike by both readers, so it
    // must count 2; the other errors differ in their code, such as 100500038 and 100500119, and
    // must count 1 each.
    EXPECT_EQ(log.Count(c.station_error), same);
    EXPECT_EQ(log.Count(c.docking_error), same);
  }
}

// A quiet read finds what the logged one finds and says nothing, of the point or of the map.
TEST_P(StationPointTable, AQuietReadFindsTheSamePointAndSaysNothing)
{
  const PointCase & c = GetParam();
  WriteMap(c.origin, c.pois);
  velkaron_base_station_manager::StationInfo loud;
  velkaron_base_station_manager::StationInfo quiet;
  velkaron_test::LogCapture log;
  // The quiet read must come first: both reads write to the same capture, and lines from the
  // logged one would spoil the zero counts below.
  ASSERT_EQ(c.found, velkaron_base_station_manager::get_bs_in_map(&quiet,
    velkaron_base_station_manager::MapRead::kQuiet));
  EXPECT_EQ(0u, log.Count("find station"));
  if (!c.station_error.empty()) {
    EXPECT_EQ(0u, log.Count(c.station_error));
  }
  ASSERT_EQ(c.found, velkaron_base_station_manager::get_bs_in_map(&loud));
  // Counted over both reads, so exactly 1 also shows that the quiet one added nothing.
  EXPECT_EQ(c.found ? 1u : 0u, log.Count("find station(start) point"));
  EXPECT_EQ(loud.station_id, quiet.station_id);
  // Comparing the serialized form covers every field of the place at once, not just the pose.
  EXPECT_EQ(loud.station_meta.SerializeAsString(), quiet.station_meta.SerializeAsString());
}

const std::string kOrigin = "[-5.0, -2.0, 0.0]";

// In FirstWithStartWins, T1 is skipped for its type and B0 is logged for having no start. B1 is
// taken although its start is (0, 0), since Point sets the field whenever coordinates are given,
// and it lands on the origin itself. In PointBeyondThePlane, 1.0e7 times 0.05 puts x near 499995,
// which is refused as a pose. Error texts may be just the opening of the logged line, as where
// only the code is given.
INSTANTIATE_TEST_SUITE_P(Maps, StationPointTable, ::testing::Values(
    PointCase{"StartAndEnd", kOrigin, {Point(mtm::bs, "B1", {10, 20}, {10, 30})}, true, "B1",
      -4.5, -1.0, M_PI / 2, "", ""},
    PointCase{"NoEndPointHeadsZero", kOrigin, {Point(mtm::bs, "B1", {10, 20})}, true, "B1",
      -4.5, -1.0, 0.0, "", ""},
    PointCase{"FirstWithStartWins", kOrigin,
      {Point(mtm::temporaryDockingPoint, "T1", {1, 1}), Point(mtm::bs, "B0", {}),
        Point(mtm::bs, "B1", {0, 0}), Point(mtm::bs, "B2", {10, 20})},
      true, "B1", -5.0, -2.0, 0.0, "start_point loss necessary element, type : 0",
      "start_point loss necessary element, type : 0"},
    PointCase{"DockingPointsAreNeverTaken", kOrigin,
      {Point(mtm::temporaryDockingPoint, "T1", {1, 1})}, false, "", 0, 0, 0, "", ""},
    PointCase{"IntegerOrigin", "[-5, -2, 0]", {Point(mtm::bs, "B1", {10, 20})}, true, "B1",
      -4.5, -1.0, 0.0, "", ""},
    PointCase{"TwoOriginNumbers", "[-5.0, -2.0]", {Point(mtm::bs, "B1", {10, 20})}, false, "",
      0, 0, 0, "ErrorCode: 100500038, origin's number of element is not expect, size:2",
      "ErrorCode: 100500119, origin's number of element is not expect, size:2"},
    PointCase{"OriginNotJson", "{not json", {Point(mtm::bs, "B1", {10, 20})}, false, "", 0, 0, 0,
      "ErrorCode: 100500039, station data origins:{not json parse failed",
      "ErrorCode: 100500120, tp data origins:{not json parse failed"},
    PointCase{"OriginObject", "{\"x\": 1}", {Point(mtm::bs, "B1", {10, 20})}, false, "", 0, 0, 0,
      "ErrorCode: 100500039", "ErrorCode: 100500120"},
    // A point is held to what a granted lease is: an id and a pose on the plane. One without an
    // id is passed over with a line naming the map's zone file; the next point is taken.
    PointCase{"PointWithoutIdPassedOver", kOrigin,
      {Point(mtm::bs, "", {0, 0}), Point(mtm::bs, "B2", {10, 20})}, true, "B2", -4.5, -1.0, 0.0,
      "ErrorCode: 100500038, station point 1 refused, without an id: map file ",
      "ErrorCode: 100500119, station point 1 refused, without an id: map file "},
    PointCase{"OnlyPointWithoutId", kOrigin, {Point(mtm::bs, "", {10, 20})}, false, "", 0, 0, 0,
      "ErrorCode: 100500038, station point 1 refused, without an id: map file ",
      "ErrorCode: 100500119, station point 1 refused, without an id: map file "},
    PointCase{"PointBeyondThePlane", kOrigin, {Point(mtm::bs, "B1", {1.0e7, 20})}, false, "",
      0, 0, 0, "ErrorCode: 100500039", "ErrorCode: 100500120"},
    PointCase{"PointNotANumber", kOrigin, {Point(mtm::bs, "B1", {std::nan(""), 20})}, false, "",
      0, 0, 0, "ErrorCode: 100500039", "ErrorCode: 100500120"}),
  [](const ::testing::TestParamInfo<PointCase> & info) {return std::string(info.param.name);});

// The null checks look at process-wide clients, so this test also fails if something earlier in
// the same process created one.
TEST(StationHandleMapMode, HandlesReadTheMapWithoutAnyClient)
{
  // These tests do not use the fixture, so they set the current map id themselves.
  task_center::CurrentMapId.Set(kMapId);
  WriteMap(kOrigin, {Point(mtm::bs, "B7", {10, 20})});
  velkaron_base_station_manager::BSHandle station([] {return true;}, task_center::SupplyTagMessage());
  temporary_docking_point::TdpHandle docking;
  EXPECT_EQ(station.Get().station_id, "B7");
  EXPECT_EQ(docking.Get().tdp_id, "B7");
  EXPECT_FALSE(station.CloudMode());
  EXPECT_EQ(velkaron_base_station_manager::BaseStationManagerClient::InstanceIfCreated(), nullptr);
  EXPECT_EQ(temporary_docking_point::TdpClient::InstanceIfCreated(), nullptr);
  EXPECT_FALSE(velkaron_base_station_manager::BaseStationInUse());
}

// The zone and its information are written, only without points, so this covers a readable map
// with no station rather than a missing one.
TEST(StationHandleMapMode, MapWithoutStationGivesAnEmptyRecord)
{
  task_center::CurrentMapId.Set(kMapId);
  WriteMap(kOrigin, {});
  velkaron_base_station_manager::BSHandle station([] {return true;}, task_center::SupplyTagMessage());
  EXPECT_TRUE(station.Get().station_id.empty());
  EXPECT_EQ(station.Get().valid_time, 0);
}

}  // namespace
}  // namespace cloud_test
