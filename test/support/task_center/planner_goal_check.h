// What a goal sent to the planner may carry, judged by the tests on their own terms.
#pragma once

#include <cmath>

#include <velkaron_protocol/action/planner.hpp>

namespace velkaron_test
{

// Whether every coordinate and speed of the goal is one the planner can take: finite, and
// within 100 km of the map origin; and whether every polygon is none (a zone without outline) or
// has an area (three corners or more), never a point or a line.
inline bool GoalIsUsable(const velkaron_protocol::action::Planner::Goal & goal)
{
  const auto near = [](double value) {return std::isfinite(value) && std::fabs(value) <= 1e5;};
  for (const auto & stamped : goal.points) {
    const auto & pose = stamped.pose;
    if (!near(pose.position.x) || !near(pose.position.y) || !near(pose.position.z) ||
      !near(pose.orientation.z) || !near(pose.orientation.w))
    {
      return false;
    }
  }
  for (const auto * polygons : {&goal.polygons, &goal.zone_polygons}) {
    for (const auto & polygon : *polygons) {
      if (polygon.points.size() == 1 || polygon.points.size() == 2) {
        return false;
      }
      for (const auto & point : polygon.points) {
        if (!near(point.x) || !near(point.y)) {
          return false;
        }
      }
    }
  }
  return std::isfinite(goal.max_speed);
}

}  // namespace velkaron_test
