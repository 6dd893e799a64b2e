// The checks of outside values, one per kind, against the bad values each must refuse: not a
// number, infinite, far out of any map, too long; and the values each must take.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <geometry_msgs/msg/point.hpp>
#include <geometry_msgs/msg/polygon.hpp>
#include <geometry_msgs/msg/pose_stamped.hpp>

#include "common_util/outside_values.h"

namespace
{

// NaN answers false to every ordered comparison, so a check that only refuses x > limit would let
// it through; infinity is caught by such a check, which is why the two have rows of their own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The quaternion has length 1 with only w set, so a row that changes one component knows a refusal
// comes from that change and not from the position.
geometry_msgs::msg::PoseStamped Stamped(double x, double y)
{
  geometry_msgs::msg::PoseStamped stamped;
  stamped.pose.position.x = x;
  stamped.pose.position.y = y;
  stamped.pose.orientation.w = 1.0;
  return stamped;
}

// The corners (0, 0), (corner, 0) and (1, 1) enclose corner / 2: Triangle(0.5f) holds 0.25. A
// corner of 0 would leave no area at all.
geometry_msgs::msg::Polygon Triangle(float corner)
{
  geometry_msgs::msg::Polygon polygon;
  // Only the first element spells std::pair: the list's element type is deduced from it, and the
  // braced ones after it convert to that type.
  for (auto [x, y] : {std::pair{0.0f, 0.0f}, {corner, 0.0f}, {1.0f, 1.0f}}) {
    geometry_msgs::msg::Point32 point;
    point.x = x;
    point.y = y;
    polygon.points.push_back(point);
  }
  return polygon;
}

// A polygon of the corners given.
geometry_msgs::msg::Polygon Corners(std::initializer_list<std::pair<double, double>> corners)
{
  geometry_msgs::msg::Polygon polygon;
  for (auto [x, y] : corners) {
    geometry_msgs::msg::Point32 point;
    // The cast rounds to the single precision Point32 carries. Equal x and y round alike, so
    // corners such as (45.6, 45.6) and (0.1, 0.1) stay exactly on the line y = x.
    point.x = static_cast<float>(x);
    point.y = static_cast<float>(y);
    polygon.points.push_back(point);
  }
  return polygon;
}

// The corners of a square of side `side` at (at, at), in double precision.
std::vector<geometry_msgs::msg::Point> PlanePoints(double at, double side)
{
  // The corners go round the square in order; swapping two neighbours would turn the outline into
  // one that crosses itself.
  std::vector<geometry_msgs::msg::Point> corners(4);
  corners[0].x = at;
  corners[0].y = at;
  corners[1].x = at + side;
  corners[1].y = at;
  corners[2].x = at + side;
  corners[2].y = at + side;
  corners[3].x = at;
  corners[3].y = at + side;
  return corners;
}

// One row of the table: a check to run and the answer it must give.
struct KindCase
{
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores, as GoogleTest demands.
  const char * name;
  // Runs when the test body calls it, not when the table is built, so the longest paths and
  // polygon lists exist only during their own test.
  std::function<bool()> check;
  bool usable;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KindCase; without it a failing row would be printed as raw bytes.
void PrintTo(const KindCase & c, std::ostream * os) {*os << c.name;}

class OutsideValues : public ::testing::TestWithParam<KindCase> {};

TEST_P(OutsideValues, EachKindTakesOnlyWhatItsUsersCanTake)
{
  EXPECT_EQ(GetParam().usable, GetParam().check());
}

// Rows for one kind often come in pairs that close in on its limit: a coordinate of 1e5 is taken
// and 1e12 refused, while a heading of 1e9 is still taken because only its being a number counts
// against it here.
INSTANTIATE_TEST_SUITE_P(
  Table, OutsideValues,
  ::testing::Values(
    KindCase{"PointInTheMap", [] {return UsablePlanePoint(-3.5, 1e5);}, true},
    KindCase{"PointNotANumber", [] {return UsablePlanePoint(kNaN, 0.0);}, false},
    KindCase{"PointInfinite", [] {return UsablePlanePoint(0.0, -kInfinity);}, false},
    KindCase{"PointFarOutOfAnyMap", [] {return UsablePlanePoint(1e12, 0.0);}, false},
    KindCase{"PoseHeadingNotANumber", [] {return UsablePlanePose(1.0, 1.0, kNaN);}, false},
    KindCase{"PoseHeadingOfManyTurns", [] {return UsablePlanePose(1.0, 1.0, 1e9);}, true},
    KindCase{"SpacePoseOrientationInfinite", [] {
        auto stamped = Stamped(1.0, 2.0);
        stamped.pose.orientation.z = kInfinity;
        return UsableSpacePose(stamped.pose);
      }, false},
    KindCase{"SpacePoseOrientationHuge", [] {
        auto stamped = Stamped(1.0, 2.0);
        // Both components are finite, but their squares are 1e400, beyond the largest double of
        // about 1.8e308, so the squared length becomes infinite. Testing each component for being
        // finite would not be enough to refuse this.
        stamped.pose.orientation.x = -1e200;
        stamped.pose.orientation.w = 1e200;
        return UsableSpacePose(stamped.pose);
      }, false},
    KindCase{"SpacePoseOrientationNotGiven", [] {
        auto stamped = Stamped(1.0, 2.0);
        // All four components are now zero. That is taken, unlike the length of 0.5 in the next
        // row, so a check of the length has to let exactly zero through.
        stamped.pose.orientation.w = 0.0;
        return UsableSpacePose(stamped.pose);
      }, true},
    KindCase{"SpacePoseOrientationTooShort", [] {
        auto stamped = Stamped(1.0, 2.0);
        stamped.pose.orientation.w = 0.5;
        return UsableSpacePose(stamped.pose);
      }, false},
    KindCase{"SpacePoseOrientationHalfTurn", [] {
        auto stamped = Stamped(1.0, 2.0);
        // A turn of 90 degrees about z. The squares add up to about 0.999999997, not 1, so the
        // length must be compared with a tolerance.
        stamped.pose.orientation.z = 0.70710678;
        stamped.pose.orientation.w = 0.70710678;
        return UsableSpacePose(stamped.pose);
      }, true},
    KindCase{"PathEmpty", [] {
        return UsablePosePath(std::vector<geometry_msgs::msg::PoseStamped>());
      }, true},
    KindCase{"PathWithAPointNotANumber", [] {
        // The good pose comes first, so the check has to look past it to refuse the path.
        return UsablePosePath(std::vector<geometry_msgs::msg::PoseStamped>{Stamped(1, 1),
            Stamped(kNaN, 1)});
      }, false},
    KindCase{"PathFarOutOfAnyMap", [] {
        return UsablePosePath(std::vector<geometry_msgs::msg::PoseStamped>{Stamped(1, -1e12)});
      }, false},
    KindCase{"PathTooLong", [] {
        // Every pose is good by itself, so only the count can refuse this path. With the next row
        // it fixes the limit as inclusive: kMostPathPoints is taken, one more is not.
        return UsablePosePath(
          std::vector<geometry_msgs::msg::PoseStamped>(kMostPathPoints + 1, Stamped(1, 1)));
      }, false},
    KindCase{"PathAtItsLongest", [] {
        return UsablePosePath(
          std::vector<geometry_msgs::msg::PoseStamped>(kMostPathPoints, Stamped(1, 1)));
      }, true},
    KindCase{"PolygonsEmpty", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>());
      }, true},
    KindCase{"PolygonCornerNotANumber", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{Triangle(0.5f),
            Triangle(std::numeric_limits<float>::quiet_NaN())});
      }, false},
    KindCase{"PolygonCornerFarOutOfAnyMap", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{Triangle(1e12f)});
      }, false},
    KindCase{"PolygonOfATriangle", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{Triangle(0.5f)});
      }, true},
    KindCase{"PolygonTurningEitherWay", [] {
        // The same three corners in both orders: the signed areas are +0.5 and -0.5, so the sign
        // must not decide.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 0}, {1, 0}, {1, 1}}), Corners({{0, 0}, {1, 1}, {1, 0}})});
      }, true},
    KindCase{"PolygonOfCollinearCorners", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 1}, {2, 1}, {4, 1}, {6, 1}})});
      }, false},
    KindCase{"PolygonOfOneRepeatedCorner", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{5, 5}, {5, 5}, {5, 5}})});
      }, false},
    KindCase{"PolygonOfTwoCornersRepeated", [] {
        // Four corners but only two distinct ones: the outline runs back and forth on one segment,
        // so counting corners does not show that it encloses nothing.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 0}, {3, 0}, {0, 0}, {3, 0}})});
      }, false},
    // Corners in double precision (an outline of a request) count as the planner is sent them.
    KindCase{"PolygonOfASquareMillimetre", [] {return UsablePolygon(PlanePoints(0.0, 1e-3));},
      true},
    KindCase{"PolygonCollapsingInSinglePrecision", [] {
        // Near 90000 neighbouring floats lie 0.0078125 apart, so 90000.001 rounds back to 90000
        // and all four corners become one. The same square at the origin keeps its side and is
        // taken.
        return UsablePolygon(PlanePoints(9e4, 1e-3));
      }, false},
    KindCase{"PolygonOfNoCornersIsNoneWhereTaken", [] {
        // The list holds one polygon without corners, which is not the same as an empty list. The
        // second argument makes it acceptable; the next row leaves it out and is refused.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>(1), true);
      }, true},
    KindCase{"PolygonOfNoCorners", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>(1));
      }, false},
    // Three corners on the line y = x: the planner is sent corners on one line, whatever the
    // rounding of the area's sum leaves over.
    KindCase{"PolygonOfCornersOnOneLineFarApart", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{45.6, 45.6}, {0.001, 0.001}, {0.1, 0.1}})});
      }, false},
    // Two rooms meeting at one corner, drawn as one outline through the shared corner: 50 m^2.
    KindCase{"PolygonOfTwoRoomsMeetingAtACorner", [] {
        // The corner (5, 5) comes twice and both squares turn the same way, so a repeated corner
        // alone is no reason to refuse.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 0}, {5, 0}, {5, 5}, {10, 5}, {10, 10}, {5, 10}, {5, 5}, {0, 5}})});
      }, true},
    // A room traced around a partition wall that reaches in from one side: 100 m^2.
    KindCase{"PolygonAroundAWallReachingIn", [] {
        // The wall is walked from (5, 10) to (5, 6) and back. The two edges add -20 and +20 to the
        // sum of cross products, so they cancel and the area stays 100.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 6}, {5, 10}, {0, 10}})});
      }, true},
    // The same room traced from the end of the wall.
    KindCase{"PolygonAroundAWallFromItsEnd", [] {
        // The way back along the wall is now the closing edge from the last corner to the first,
        // so the fold is found only if the outline is treated as a ring.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{5, 6}, {5, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {5, 10}})});
      }, true},
    // A room with a second loop through its corner lying inside it: covered twice.
    KindCase{"PolygonOfALoopInsideItsRoom", [] {
        // The inner loop turns the same way as the room and holds 20, so the sum gives 120 where
        // only 100 is enclosed. Comparing the directions of the loops does not reveal this.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 1}, {5, 5}, {1, 5}})});
      }, false},
    // A bow tie with a corner where it crosses: its lobes meet at that corner but turn opposite
    // ways.
    KindCase{"PolygonCrossingItselfAtACorner", [] {
        // Split at (2, 2), the lobes have signed areas of -4 and +4.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 0}, {2, 2}, {4, 4}, {4, 0}, {2, 2}, {0, 4}})});
      }, false},
    // An outline that crosses itself: its lobes turn opposite ways, so the sum of its turns is
    // no area it holds, whether the lobes are alike (a bow tie) or not.
    KindCase{"PolygonCrossingItselfWithLobesAlike", [] {
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 0}, {4, 4}, {4, 0}, {0, 4}})});
      }, false},
    KindCase{"PolygonCrossingItselfWithLobesUnlike", [] {
        // The edges cross at (1.5, 1.5), giving lobes of 13.5 and 1.5 with opposite signs. The sum
        // is -12, so refusing only a zero area would let this outline through.
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{
            Corners({{0, 0}, {6, 6}, {6, 0}, {0, 2}})});
      }, false},
    KindCase{"PolygonTooLong", [] {
        geometry_msgs::msg::Polygon polygon = Triangle(0.5f);
        // The added corners all repeat (0, 0) and add no area, so the outline still holds 0.25 and
        // differs from a good triangle in its count.
        polygon.points.resize(kMostPolygonPoints + 1, polygon.points[0]);
        return UsablePolygons(std::vector<geometry_msgs::msg::Polygon>{polygon});
      }, false},
    KindCase{"TooManyPolygons", [] {
        // The number of polygons is held to kMostPolygonPoints too; this triangle is taken when it
        // comes alone.
        return UsablePolygons(
          std::vector<geometry_msgs::msg::Polygon>(kMostPolygonPoints + 1, Triangle(0.5f)));
      }, false},
    KindCase{"SpeedOfARobot", [] {return UsableSpeed(-1.2);}, true},
    KindCase{"SpeedNotANumber", [] {return UsableSpeed(kNaN);}, false},
    KindCase{"SpeedFarBeyondAnyRobot", [] {return UsableSpeed(1e12);}, false},
    KindCase{"DriveSpeedOfARobot", [] {return UsableDriveSpeed(0.8);}, true},
    KindCase{"DriveSpeedNone", [] {return UsableDriveSpeed(0.0);}, false},
    KindCase{"DriveSpeedNegative", [] {return UsableDriveSpeed(-1.0);}, false},
    KindCase{"DoseOfCleaningWater", [] {return UsableDose(500.0);}, true},
    KindCase{"DoseNegative", [] {return UsableDose(-1.0);}, false},
    KindCase{"DoseNotANumber", [] {return UsableDose(kNaN);}, false},
    KindCase{"DoseFarBeyondAnyWater", [] {return UsableDose(1e12);}, false},
    KindCase{"ScoreNegative", [] {return UsableScore(-0.5);}, true},
    KindCase{"ScoreInfinite", [] {return UsableScore(kInfinity);}, false},
    KindCase{"CountAtItsBounds", [] {
        // Both ends belong to the range, and either one being refused fails the row.
        return UsableRange{1, 64}.Holds(1) && UsableRange{1, 64}.Holds(64);
      }, true},
    KindCase{"CountBelowItsRange", [] {return UsableRange{1, 64}.Holds(0);}, false},
    KindCase{"DurationFarBeyondItsRange", [] {
        // Nothing larger fits in an int64_t, so Holds must compare the value as it is: adding to
        // it first would overflow.
        return UsableRange{1, 86400}.Holds(INT64_MAX);
      }, false},
    KindCase{"TokenOfText", [] {return UsableToken("карта-1");}, true},
    KindCase{"TokenEmpty", [] {return UsableToken("");}, false},
    KindCase{"TokenWithASpace", [] {return UsableToken("map one");}, false},
    KindCase{"TokenNotText", [] {return UsableToken("m\xc0\xaf");}, false}),
  [](const ::testing::TestParamInfo<KindCase> & info) {return std::string(info.param.name);});

}  // namespace
