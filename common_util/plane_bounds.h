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
