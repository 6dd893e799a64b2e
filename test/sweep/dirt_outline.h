// Outlines for the sweep tests, built from corner coordinates.
#pragma once

#include <utility>
#include <vector>

#include <geometry_msgs/msg/polygon.hpp>

namespace sweep_test
{

// A closed outline through the given corners, as "DirtyRecognition" carries a dirt area.
inline geometry_msgs::msg::Polygon Ring(const std::vector<std::pair<float, float>> & corners)
{
  geometry_msgs::msg::Polygon polygon;
  for (const auto & [x, y] : corners) {
    geometry_msgs::msg::Point32 p;
    p.x = x;
    p.y = y;
    polygon.points.push_back(p);
  }
  return polygon;
}

}  // namespace sweep_test
