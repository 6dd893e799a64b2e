// Turns a base-station point of interest (grid cells) into a pose in the frame "map" (metres).
#pragma once

#include <string>
#include <vector>

#include "cloud/operate_poi.pb.h"
#include "robot/pose.pb.h"

namespace task_center {

// The first point of type bs that has a start point, or nullptr.
const manage_task_map::PointOfInterest* FindBaseStationPoi(
    const std::vector<manage_task_map::PointOfInterest>& pois);

// Reads the first two numbers of a map origin, the text of a JSON array of exactly three
// finite numbers ("[-10.5, -7.25, 0]"). False for anything else.
bool ParseMapOrigin(const std::string& origin, double* origin_x, double* origin_y);

// x = start.X * resolution + origin x, y = start.Y * resolution + origin y, yaw = direction
// from the start point to the end point (0 without an end point or when both coincide).
// False, with `pose` untouched, when the point has no start point, the resolution is not a
// positive finite number, the origin does not parse or a coordinate is not finite.
bool PoiToMapPose(const manage_task_map::PointOfInterest& poi, double resolution, const std::string& origin,
                  pose::Pose* pose);

}  // namespace task_center
