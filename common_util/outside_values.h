#ifndef COMMON_UTIL_OUTSIDE_VALUES_H
#define COMMON_UTIL_OUTSIDE_VALUES_H

// The checks of values that come from outside the process, one per kind of value: a plane point,
// a pose, a path, a polygon, a speed, an area, a score, a duration or a count. Each is applied
// where the value first enters (a request payload, an action result or feedback, a service
// answer, a kept topic or transform, a parameter, a file), so that nothing behind the entry meets
// a value it cannot take.

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

// Boost.Geometry's validity check leaves a rescale factor unset on a path GCC 12 cannot rule
// out, and warns inside the library wherever the check is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/geometry/algorithms/area.hpp>
#include <boost/geometry/algorithms/correct.hpp>
#include <boost/geometry/algorithms/distance.hpp>
#include <boost/geometry/algorithms/envelope.hpp>
#include <boost/geometry/algorithms/is_valid.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/ring.hpp>
#include <boost/geometry/strategies/cartesian/area.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Coordinates that plane geometry on outside input (dirty zones, detected wastes, paths, zone
// outlines) can take: finite and within this many metres of the map origin, far beyond any
// building, so that no intermediate result overflows.
constexpr double kMostPlaneCoordinate = 1.0e5;
// Most points of one path from outside: 100 km of path at one point every 0.1 m.
constexpr size_t kMostPathPoints = 1000000;
// Most corners of one polygon from outside, far beyond any zone outline.
constexpr size_t kMostPolygonPoints = 10000;
// Speeds from outside beyond this many metres (or radians) per second are no robot's.
constexpr double kMostSpeed = 100.0;
// Disinfectant doses from outside beyond this many milligrams per litre (a tenth of the water's
// weight) are no cleaning water's, and would overflow the tablet counts they size.
constexpr double kMostDose = 1.0e5;

// Outside input with a value of a kind that the code behind its entry cannot take, refused.
constexpr int kErrorPlaneInputRefused = 100500196;

inline bool UsablePlaneCoordinate(double value)
{
  return std::isfinite(value) && std::fabs(value) <= kMostPlaneCoordinate;
}

inline bool UsablePlanePoint(double x, double y)
{
  return UsablePlaneCoordinate(x) && UsablePlaneCoordinate(y);
}

// A pose from outside input (a reply, a message, a topic): a usable point and a heading that is
// a number. The one check every pose and point from outside passes where it enters.
inline bool UsablePlanePose(double x, double y, double yaw)
{
  return UsablePlanePoint(x, y) && std::isfinite(yaw);
}

// How far the length of an orientation quaternion from outside may be from 1: far beyond the
// drift of float arithmetic, far below what turns a heading into nothing.
constexpr double kQuaternionLengthTolerance = 0.1;

// An orientation quaternion (members x, y, z, w): a rotation, of length near 1, or all zero, which
// peers send for "no orientation" (read as no turn).
template<class Quaternion>
bool UsableRotation(const Quaternion & q)
{
  if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w)) {
    return false;
  }
  if (q.x == 0.0 && q.y == 0.0 && q.z == 0.0 && q.w == 0.0) {
    return true;
  }
  // Components that overflow the squares give an infinite length, refused as well.
  const double length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return std::fabs(length - 1.0) <= kQuaternionLengthTolerance;
}

// The same for a pose with a position and an orientation quaternion (geometry_msgs Pose).
template<class Pose>
bool UsableSpacePose(const Pose & pose)
{
  return UsablePlanePoint(pose.position.x, pose.position.y) && std::isfinite(pose.position.z) &&
         UsableRotation(pose.orientation);
}

// A point of a requested path (an ActionPoint: accessors x, y, z and angle), which becomes a
// goal pose.
template<class Point>
bool UsablePathPoint(const Point & point)
{
  return UsablePlanePose(point.x(), point.y(), point.angle()) && std::isfinite(point.z());
}

// Whether `items` has at most `most` elements, each of which `usable` takes.
template<class Items, class Usable>
bool AllUsable(const Items & items, size_t most, Usable usable)
{
  if (static_cast<size_t>(items.size()) > most) {
    return false;
  }
  for (const auto & item : items) {
    if (!usable(item)) {
      return false;
    }
  }
  return true;
}

// A polygon or another sequence of points with members x and y (geometry_msgs Point32, Point,
// Pose2D): at most kMostPolygonPoints of them, every one usable.
template<class Points>
bool UsablePlanePoints(const Points & points)
{
  return AllUsable(points, kMostPolygonPoints,
           [](const auto & point) {return UsablePlanePoint(point.x, point.y);});
}

// A path of stamped poses (geometry_msgs PoseStamped): at most kMostPathPoints, every pose
// usable.
template<class StampedPoses>
bool UsablePosePath(const StampedPoses & poses)
{
  return AllUsable(poses, kMostPathPoints,
           [](const auto & stamped) {return UsableSpacePose(stamped.pose);});
}

// Fewest corners of a polygon with an area: one or two corners make a point or a line, which
// covers nothing.
constexpr size_t kFewestPolygonCorners = 3;

// Whether a polygon from outside with `corners` corners may have an area and has no more corners
// than any outline.
inline bool UsablePolygonCornerCount(size_t corners)
{
  return corners >= kFewestPolygonCorners && corners <= kMostPolygonPoints;
}

// Least width of a polygon with an area, metres: its area over the diagonal of its extent is at
// least this much. Corners on one line, whatever the rounding of the area's sum leaves over, and
// slivers far narrower than any brush cover nothing.
constexpr double kLeastPolygonWidth = 1.0e-4;

using PlaneRingPoint = boost::geometry::model::d2::point_xy<double>;
// Corners of an outline in order, the last joined to the first.
using PlaneRing = boost::geometry::model::ring<PlaneRingPoint, true, false>;

// The corners of a polygon with members x and y as a ring, every corner rounded to `Real` (float
// for the corners a planner goal carries).
template<class Real, class Points>
PlaneRing PolygonRing(const Points & corners)
{
  PlaneRing ring;
  ring.reserve(static_cast<size_t>(corners.size()));
  for (const auto & corner : corners) {
    // Each rounding goes through memory: GCC 12 at -O2 pairs the two round trips into one
    // vector operation and then drops them, leaving the corners unrounded.
    volatile Real x = static_cast<Real>(corner.x);
    volatile Real y = static_cast<Real>(corner.y);
    ring.emplace_back(static_cast<double>(x), static_cast<double>(y));
  }
  return ring;
}

// The most area a peer may report for a polygon of corners with members x and y, square metres:
// the area of its corners as given or as the planner is sent them (in single precision),
// whichever is larger, since the rounding of the corners may add area or take it away. Either
// turning sense encloses the same area. Corners must be usable plane points.
template<class Points>
double MostPolygonArea(const Points & corners)
{
  return std::max(std::fabs(boost::geometry::area(PolygonRing<double>(corners))),
           std::fabs(boost::geometry::area(PolygonRing<float>(corners))));
}

inline bool SameCorner(const PlaneRingPoint & a, const PlaneRingPoint & b)
{
  return a.x() == b.x() && a.y() == b.y();
}

// Whether an outline that reaches `b` from `a` and goes on to `c` turns straight back at `b`:
// a spike, a wall traced there and back, which covers nothing.
inline bool SpikeAt(const PlaneRingPoint & a, const PlaneRingPoint & b, const PlaneRingPoint & c)
{
  const double ux = b.x() - a.x();
  const double uy = b.y() - a.y();
  const double vx = c.x() - b.x();
  const double vy = c.y() - b.y();
  return ux * vy - uy * vx == 0.0 && ux * vx + uy * vy < 0.0;
}

// Drops the repeated corners and the spikes where a loop closes (its last corner joined to its
// first).
inline void DropSpikesWhereLoopCloses(PlaneRing & loop)
{
  size_t first = 0;
  size_t last = loop.size();
  while (last - first >= 2) {
    if (SameCorner(loop[last - 1], loop[first])) {
      --last;
    } else if (last - first >= 3 && SpikeAt(loop[last - 1], loop[first], loop[first + 1])) {
      ++first;
    } else if (last - first >= 3 && SpikeAt(loop[last - 2], loop[last - 1], loop[first])) {
      --last;
    } else {
      break;
    }
  }
  loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(last), loop.end());
  loop.erase(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(first));
}

// The loops of an outline: the outline cut at every corner it passes again (rooms meeting at a
// corner), without repeated corners in a row and without spikes (walls traced there and back).
// A loop of fewer than three corners covers nothing and is left out.
inline std::vector<PlaneRing> OutlineLoops(const PlaneRing & outline)
{
  std::vector<PlaneRing> loops;
  if (outline.empty()) {
    return loops;
  }
  PlaneRing path;
  // Where each corner of `path` below its top lies in it.
  std::map<std::pair<double, double>, size_t> placed;
  auto key = [](const PlaneRingPoint & corner) {return std::make_pair(corner.x(), corner.y());};
  auto forget = [&](size_t index) {
      const auto found = placed.find(key(path[index]));
      if (found != placed.end() && found->second == index) {
        placed.erase(found);
      }
    };
  auto add = [&](const PlaneRingPoint & corner) {
      path.push_back(corner);
      // Only the new corner can start a repetition or a spike: the path below it has none.
      bool kept = true;
      while (kept) {
        const size_t n = path.size();
        if (n >= 2 && SameCorner(path[n - 1], path[n - 2])) {
          path.pop_back();
          kept = false;
        } else if (n >= 3 && SpikeAt(path[n - 3], path[n - 2], path[n - 1])) {
          forget(n - 2);
          path.erase(path.end() - 2);
        } else {
          break;
        }
      }
      if (!kept) {
        return;
      }
      const size_t top = path.size() - 1;
      const auto found = placed.find(key(path[top]));
      if (found == placed.end()) {
        placed.emplace(key(path[top]), top);
        return;
      }
      const size_t again = found->second;
      for (size_t i = again + 1; i < top; ++i) {
        forget(i);
      }
      loops.emplace_back(path.begin() + static_cast<std::ptrdiff_t>(again), path.end() - 1);
      path.resize(again + 1);
    };
  for (const auto & corner : outline) {
    add(corner);
  }
  // The last corner joins the first, which never leaves the path.
  add(outline.front());
  std::vector<PlaneRing> covering;
  for (auto & loop : loops) {
    DropSpikesWhereLoopCloses(loop);
    if (loop.size() >= kFewestPolygonCorners) {
      covering.push_back(std::move(loop));
    }
  }
  return covering;
}

// Most loops of one outline from outside: far beyond any rooms one zone joins at their corners.
constexpr size_t kMostOutlineLoops = 100;

// A polygon of points with members x and y (geometry_msgs Point32 or Point): a usable corner
// count, every corner usable, and an area as the planner is sent it (every corner in single
// precision). The one rule on a polygon from outside (a zone outline, a resumption polygon): its
// loops (see OutlineLoops) turn one way, none crosses itself, they meet one another at most at
// corners, and each is at least kLeastPolygonWidth wide. Corners on one spot or on one line,
// slivers, and outlines that cross themselves or whose loops turn opposite ways cover nothing
// that their corners tell; rooms meeting at a corner and walls traced there and back do.
template<class Points>
bool UsablePolygon(const Points & corners)
{
  if (!UsablePolygonCornerCount(static_cast<size_t>(corners.size())) ||
    !UsablePlanePoints(corners))
  {
    return false;
  }
  const std::vector<PlaneRing> loops = OutlineLoops(PolygonRing<float>(corners));
  if (loops.empty() || loops.size() > kMostOutlineLoops) {
    return false;
  }
  using PlanePolygon = boost::geometry::model::polygon<PlaneRingPoint, true, false>;
  boost::geometry::model::multi_polygon<PlanePolygon> rooms;
  double turning = 0.0;
  for (const auto & loop : loops) {
    const double signed_area = boost::geometry::area(loop);
    if (signed_area == 0.0 || signed_area * turning < 0.0) {
      return false;
    }
    turning = signed_area;
    boost::geometry::model::box<PlaneRingPoint> extent;
    boost::geometry::envelope(loop, extent);
    const double diagonal = boost::geometry::distance(extent.min_corner(), extent.max_corner());
    if (std::fabs(signed_area) < kLeastPolygonWidth * diagonal) {
      return false;
    }
    PlanePolygon room;
    room.outer().assign(loop.begin(), loop.end());
    boost::geometry::correct(room);
    rooms.push_back(std::move(room));
  }
  return boost::geometry::is_valid(rooms);
}

// Relative and absolute slack of an area a peer reports in single precision against the area it
// cannot exceed (MostPolygonArea, which holds the rounding of the corners either way): the
// rounding of the report's own arithmetic.
constexpr double kReportedAreaRelativeSlack = 1.0e-6;
constexpr double kReportedAreaAbsoluteSlack = 1.0e-6;

// Whether an area a peer reports (a goal's cleaned area) is no more than `most` square metres,
// give or take the rounding of single precision.
inline bool AreaWithin(double reported, double most)
{
  return reported <= most + std::fabs(most) * kReportedAreaRelativeSlack +
         kReportedAreaAbsoluteSlack;
}

// Polygons (geometry_msgs Polygon): at most kMostPolygonPoints of them, every one usable. With
// `empty_is_none`, an empty polygon stands for "no outline" (as a path zone's goal carries one)
// and is taken as well.
template<class Polygons>
bool UsablePolygons(const Polygons & polygons, bool empty_is_none = false)
{
  return AllUsable(polygons, kMostPolygonPoints,
           [empty_is_none](const auto & polygon) {
             return (empty_is_none && polygon.points.empty()) || UsablePolygon(polygon.points);
           });
}

// A speed (linear or angular) reported or requested from outside.
inline bool UsableSpeed(double value)
{
  return std::isfinite(value) && std::fabs(value) <= kMostSpeed;
}

// A velocity command (members linear and angular, each with x, y and z, as geometry_msgs Twist):
// every component a number of at most `most` metres (or radians) per second, so that the
// components a receiver's limits do not look at are no less usable than those they do.
template<class Twist>
bool UsableTwist(const Twist & twist, double most)
{
  for (const double value : {twist.linear.x, twist.linear.y, twist.linear.z, twist.angular.x,
      twist.angular.y, twist.angular.z})
  {
    if (!std::isfinite(value) || std::fabs(value) > most) {
      return false;
    }
  }
  return true;
}

// A speed a goal is driven at most (from a request or a parameter): a speed and more than
// nothing, since a goal held to no speed never ends.
inline bool UsableDriveSpeed(double value)
{
  return UsableSpeed(value) && value > 0.0;
}

// A disinfectant dose in milligrams per litre, from a request or a parameter.
inline bool UsableDose(double value)
{
  return std::isfinite(value) && value >= 0.0 && value <= kMostDose;
}

// A factor a task holds the robot's speed to (a parameter): more than nothing, since a factor of
// 0 holds the robot for good, up to the normal speed.
inline bool UsableSpeedFactor(double value)
{
  return std::isfinite(value) && value > 0.0 && value <= 1.0;
}

// Most square metres one report from outside may give: the whole plane the coordinates span.
constexpr double kMostArea = 4.0 * kMostPlaneCoordinate * kMostPlaneCoordinate;

// An area reported from outside (a goal's cleaned area), in square metres.
inline bool UsableArea(double value)
{
  return std::isfinite(value) && value >= 0.0 && value <= kMostArea;
}

// Most metres a distance reported from outside may give: beyond the span of the plane's
// diagonal.
constexpr double kMostDistance = 3.0 * kMostPlaneCoordinate;

// A distance reported from outside (how far a detection was seen from): a number, none or more.
inline bool UsableDistance(double value)
{
  return std::isfinite(value) && value >= 0.0 && value <= kMostDistance;
}

// A quality score (localization): a number.
inline bool UsableScore(double value)
{
  return std::isfinite(value);
}

// A number a single-precision member keeps as a number (no narrowing to an infinity).
inline bool UsableSinglePrecision(double value)
{
  return std::isfinite(value) && std::fabs(value) <= static_cast<double>(FLT_MAX);
}

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points
// beyond U+10FFFF.
inline bool UsableUtf8Text(std::string_view text)
{
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) {
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A token kept in a text file and read back as the first whitespace-delimited word (the current
// map's id): not empty, UTF-8, without white space, so that what is read is what was written.
inline bool UsableToken(std::string_view text)
{
  if (text.empty() || !UsableUtf8Text(text)) {
    return false;
  }
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      return false;
    }
  }
  return true;
}

// The range of a duration or a count from outside (a parameter, a reply), bounds included.
struct UsableRange
{
  int64_t least;
  int64_t most;

  bool Holds(int64_t value) const {return value >= least && value <= most;}
};

// The range of a real setting (a parameter): `most` included, `least` included unless
// `above_least`. A number only: NaN and infinities are out of every range.
struct UsableRealRange
{
  double least;
  bool above_least;
  double most;

  bool Holds(double value) const
  {
    return std::isfinite(value) && (above_least ? value > least : value >= least) &&
           value <= most;
  }
};

// A speed a goal is driven at most: UsableDriveSpeed.
constexpr UsableRealRange kDriveSpeedRange{0.0, true, kMostSpeed};
// A factor a task holds the robot's speed to: UsableSpeedFactor.
constexpr UsableRealRange kSpeedFactorRange{0.0, true, 1.0};
// A distance a setting gives a goal (a move, a cut of a path), in metres: none up to the plane.
constexpr UsableRealRange kGoalDistanceRange{0.0, false, kMostPlaneCoordinate};
// A time limit a setting gives a stage, in seconds: more than none, up to a day.
constexpr UsableRealRange kTimeLimitSecondsRange{0.0, true, 24.0 * 3600.0};
// Litres of water a setting says a minute of work takes: none up to far beyond any tank.
constexpr UsableRealRange kWaterPerMinuteRange{0.0, false, 1000.0};

// Steps of one job from a request: far beyond the zones and visits of any building.
constexpr UsableRange kJobStepCount{0, 10000};

// Seconds a request asks a station to work for (a wash): none up to a day.
constexpr UsableRange kRequestedWorkSeconds{0, 24 * 3600};
// A path overlap distance a request or a parameter gives a planner goal, in the goal's unit:
// none up to far beyond any path's width.
constexpr UsableRange kPathOverlapRange{0, 10000};
// A path width a parameter gives every cleaning goal, in centimetres: more than nothing, up to
// far beyond any robot's.
constexpr UsableRange kPathWidthRange{1, 1000};
// A duty or a level in percent (a motor's or pump's duty, a battery or tank threshold).
constexpr UsableRange kPercentRange{0, 100};
// Litres a tank of the robot holds: none up to far beyond any robot's, so that a share of it in
// percent stays within 32 bits.
constexpr UsableRange kTankLitersRange{0, 10000};
// An integer parameter kept in a 32-bit member: what the member holds, never its low 32 bits.
constexpr UsableRange kInt32Range{INT32_MIN, INT32_MAX};
// A distance a setting gives the robot's reactions (to an obstacle, to a person), in metres.
constexpr UsableRealRange kReactionDistanceRange{0.0, false, kMostPlaneCoordinate};
// A side of a region a setting gives (where a waste is looked for and handled), in metres: more
// than none, since a region of no size holds no waste, up to the plane.
constexpr UsableRealRange kRegionSideRange{0.0, true, kMostPlaneCoordinate};
// A wait a setting gives, in seconds: none up to a day.
constexpr UsableRealRange kWaitSecondsRange{0.0, false, 24.0 * 3600.0};
// A speed a setting compares the robot's with, in metres per second: none up to any robot's.
constexpr UsableRealRange kSpeedThresholdRange{0.0, false, kMostSpeed};
// A share a setting compares a measured share with (of one shape's area inside another): none up
// to the whole.
constexpr UsableRealRange kShareRange{0.0, false, 1.0};
// A signed distance a setting gives a shape (an offset, a difference of lengths), in metres.
constexpr UsableRealRange kPlaneOffsetRange{-kMostPlaneCoordinate, false, kMostPlaneCoordinate};
// An angle a setting gives, in degrees: none up to a whole turn.
constexpr UsableRealRange kAngleDegreesRange{0.0, false, 360.0};
// Most whole seconds of a timer's period or of a span compared with a clock: what a count of
// nanoseconds holds with room to add it to any clock's present reading.
constexpr int64_t kMostTimerSeconds = INT64_MAX / 1000000000 / 2;
// A timer's period or a span a setting gives in whole seconds.
constexpr UsableRange kTimerSecondsRange{0, kMostTimerSeconds};
// How long a wrong reading must last before a setting raises it, in whole seconds: none up to a
// day, so that the span in nanoseconds never overflows.
constexpr UsableRange kJudgeSecondsRange{0, 24 * 3600};
// A period or a time-out a setting gives in whole seconds: more than none (a period of none
// sends on every turn, a time-out of none ends as soon as it starts), up to a day.
constexpr UsableRange kPeriodSecondsRange{1, 24 * 3600};
// A wait or a window a setting gives in whole seconds: none up to a day.
constexpr UsableRange kWaitWholeSecondsRange{0, 24 * 3600};
// How many more times a setting lets a step be tried: none up to far beyond any use.
constexpr UsableRange kRetryCountRange{0, 1000};
// A wait for a reply a setting gives, in milliseconds: none up to a day.
constexpr UsableRange kWaitMillisecondsRange{0, 24 * 3600 * 1000};
// A timer's period a setting gives in milliseconds: more than none (a period of none spins the
// timer), up to a day.
constexpr UsableRange kTimerMillisecondsRange{1, 24 * 3600 * 1000};
// A tank or dust-box level threshold a setting gives, in percent, with one step beyond each end:
// -1 is below every reading and 101 above every reading, which the station lines read as a
// threshold never or always reached.
constexpr UsableRange kLevelThresholdRange{-1, 101};
// A motor current a setting compares a reading with, in milliamperes: none up to far beyond any
// motor's (the readings are compared as unsigned, so a bound below none is above every reading).
constexpr UsableRange kMotorCurrentRange{0, 1000000};
// A fan pressure a setting compares a reading with, in the base's own unit and scale: the
// reading is signed (a base may report suction below none), up to far beyond any fan's either way.
constexpr UsableRange kFanPressureRange{-1000000, 1000000};
// An amount of water a setting compares a counted sum with, in the counter's unit: none up to far
// beyond any tank's.
constexpr UsableRange kWaterCountRange{0, 1000000};
// The weight of one disinfectant tablet a setting gives, in milligrams: more than none (a tablet of
// none doses nothing), up to far beyond any tablet's.
constexpr UsableRange kTabletMilligramsRange{1, 1000000};
// A two-way integer switch (0 off, 1 on).
constexpr UsableRange kIntSwitchRange{0, 1};
// A goal mode a setting gives the planner: one of its modes, none below none.
constexpr UsableRange kGoalModeRange{0, INT32_MAX};
// A count of points a setting gives a path: none up to the most of any path.
constexpr UsableRange kPathPointCountRange{0, static_cast<int64_t>(kMostPathPoints)};
// An area a setting compares a zone's with, in square metres: none up to the whole plane.
constexpr UsableRealRange kAreaRange{0.0, false, kMostArea};
// A span a peer reports in whole seconds (a goal's remaining time): none or more.
constexpr UsableRange kReportedSecondsRange{0, INT32_MAX};
// A work time a setting compares a counted one with, in whole seconds: none (the count does not
// matter) up to a year.
constexpr UsableRange kWorkSecondsRange{0, 366 * 24 * 3600};
// A disinfectant dose an integer parameter gives, in milligrams per litre: the range of UsableDose.
constexpr UsableRange kDoseRange{0, static_cast<int64_t>(kMostDose)};

#endif  // COMMON_UTIL_OUTSIDE_VALUES_H
