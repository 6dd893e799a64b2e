/*
 * Checks the conversion of a station's point from map cells to a pose in the map frame.
 * PoiToMapPose scales the start point by the resolution, adds the first two numbers of the origin
 * text and takes the heading from the start and end points. Input that gives no finite, plausible
 * pose must be refused with the output left as it was. The parsing of the origin and the choice of
 * the station's point are also tested alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "map_files/station_pose.h"

namespace {

using task_center::ParseMapOrigin;
using task_center::PoiToMapPose;
namespace mtm = manage_task_map;

// Sets no end point, so a pose made from it has yaw 0 unless the test adds one.
mtm::PointOfInterest Station(double x, double y) {
  mtm::PointOfInterest poi;
  poi.mutable_start_point()->set_x(x);
  poi.mutable_start_point()->set_y(y);
  return poi;
}

TEST(PoiToMapPose, ScalesCellsAndAddsTheOrigin) {
  mtm::PointOfInterest poi = Station(10.0, 20.0);
  poi.mutable_start_point()->set_yaw(3.0);  // not read
  pose::Pose pose;
  // x is 10 * 0.05 - 1.5 = -1.0 and y is 20 * 0.05 + 2.0 = 3.0. The origin's third number, 0.7,
  // does not enter the yaw.
  ASSERT_TRUE(PoiToMapPose(poi, 0.05, "[-1.5, 2.0, 0.7]", &pose));
  EXPECT_DOUBLE_EQ(pose.x(), -1.0);
  EXPECT_DOUBLE_EQ(pose.y(), 3.0);
  EXPECT_EQ(pose.yaw(), 0.0);  // no end point
}

TEST(PoiToMapPose, HeadingPointsFromStartToEnd) {
  struct Row {
    double end_x, end_y, yaw;
  };
  // Seen from (10, 20) the ends lie at (1, 1), (0, -1), (-1, 0) and (0, 0); equal points have no
  // direction and give yaw 0.
  for (const Row& row : {Row{11, 21, M_PI / 4}, Row{10, 19, -M_PI / 2}, Row{9, 20, M_PI}, Row{10, 20, 0.0}}) {
    mtm::PointOfInterest poi = Station(10.0, 20.0);
    poi.mutable_end_point()->set_x(row.end_x);
    poi.mutable_end_point()->set_y(row.end_y);
    pose::Pose pose;
    ASSERT_TRUE(PoiToMapPose(poi, 0.05, "[0, 0, 0]", &pose));
    EXPECT_DOUBLE_EQ(pose.yaw(), row.yaw) << row.end_x << "," << row.end_y;
  }
}

TEST(PoiToMapPose, ZeroStartPointLiesAtTheOrigin) {
  mtm::PointOfInterest poi;
  // Touching the sub-message marks it as present with both coordinates 0; presence is what counts,
  // not the values.
  poi.mutable_start_point();
  pose::Pose pose;
  ASSERT_TRUE(PoiToMapPose(poi, static_cast<double>(0.05f), "  [-10.25, 4.5, 0]  ", &pose));
  EXPECT_EQ(pose.x(), -10.25);
  EXPECT_EQ(pose.y(), 4.5);
}

TEST(PoiToMapPose, RefusesWhatGivesNoPose) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    mtm::PointOfInterest poi;
    double resolution;
    std::string origin;
  };
  mtm::PointOfInterest nan_end = Station(1, 1);
  nan_end.mutable_end_point()->set_x(nan);
  // Being finite is not enough: 1e20 * 0.05 = 5e18 fits a double and is still refused, whereas
  // 1e308 * 10 overflows to infinity.
  const Row rows[] = {
      {"no start point", mtm::PointOfInterest(), 0.05, "[0,0,0]"},
      {"resolution 0", Station(1, 1), 0.0, "[0,0,0]"},
      {"resolution negative", Station(1, 1), -0.05, "[0,0,0]"},
      {"resolution NaN", Station(1, 1), nan, "[0,0,0]"},
      {"resolution infinite", Station(1, 1), inf, "[0,0,0]"},
      {"origin of two numbers", Station(1, 1), 0.05, "[0,0]"},
      {"origin of four numbers", Station(1, 1), 0.05, "[0,0,0,0]"},
      {"origin with a text", Station(1, 1), 0.05, "[\"0\",0,0]"},
      {"origin not JSON", Station(1, 1), 0.05, "0 0 0"},
      {"origin an object", Station(1, 1), 0.05, "{\"x\":0}"},
      {"origin empty", Station(1, 1), 0.05, ""},
      {"start X NaN", Station(nan, 1), 0.05, "[0,0,0]"},
      {"end point NaN", nan_end, 0.05, "[0,0,0]"},
      {"result overflows", Station(1e308, 1), 10.0, "[0,0,0]"},
      {"start far outside any map", Station(1e20, 1), 0.05, "[0,0,0]"},
      {"origin far outside any map", Station(1, 1), 0.05, "[0,1e20,0]"},
  };
  for (const auto& row : rows) {
    pose::Pose pose;
    // A value set beforehand shows that a refusal leaves the pose unwritten.
    pose.set_x(7.0);
    EXPECT_FALSE(PoiToMapPose(row.poi, row.resolution, row.origin, &pose)) << row.name;
    EXPECT_EQ(pose.x(), 7.0) << row.name;
  }
}

TEST(ParseMapOrigin, TakesTheFirstTwoOfThreeNumbers) {
  double x = 0, y = 0;
  ASSERT_TRUE(ParseMapOrigin("[-51.224998, -46.025, 0.000000]", &x, &y));
  EXPECT_DOUBLE_EQ(x, -51.224998);
  EXPECT_DOUBLE_EQ(y, -46.025);
  ASSERT_TRUE(ParseMapOrigin("[1e1,2,3]", &x, &y));
  EXPECT_EQ(x, 10.0);
}

TEST(FindBaseStationPoi, FirstBaseStationWithAStartPoint) {
  std::vector<mtm::PointOfInterest> pois(4);
  pois[0].set_type(mtm::liftInfo);
  pois[0].mutable_start_point();
  // The type is left unset and reads as bs, so the missing start point alone rules this entry out.
  pois[1].set_bs_id("no start");  // type bs, but no start point
  pois[2].set_bs_id("b2");
  pois[2].mutable_start_point();
  pois[3].set_bs_id("b3");
  pois[3].mutable_start_point();
  const mtm::PointOfInterest* found = task_center::FindBaseStationPoi(pois);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->bs_id(), "b2");
  EXPECT_EQ(task_center::FindBaseStationPoi({pois[0], pois[1]}), nullptr);
}

}  // namespace
