#ifndef COMMON_UTIL_PLANE_BOUNDS_H
#define COMMON_UTIL_PLANE_BOUNDS_H

#include <cmath>

// Coordinates that plane geometry on outside input (dirty zones, detected wastes, paths, zone
// outlines) can take: finite and within this many metres of the map origin, far beyond any
// building, so that no intermediate result overflows.
constexpr double kMostPlaneCoordinate = 1.0e5;

// Outside input with a coordinate that plane geometry cannot take, refused.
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

// The same for a pose with a position and an orientation quaternion (geometry_msgs Pose).
template<class Pose>
bool UsableSpacePose(const Pose & pose)
{
  const auto & q = pose.orientation;
  return UsablePlanePoint(pose.position.x, pose.position.y) && std::isfinite(pose.position.z) &&
         std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Whether every point of a sequence of points with members x and y is usable.
template<class Points>
bool UsablePlanePoints(const Points & points)
{
  for (const auto & point : points) {
    if (!UsablePlanePoint(point.x, point.y)) {
      return false;
    }
  }
  return true;
}

#endif  // COMMON_UTIL_PLANE_BOUNDS_H
