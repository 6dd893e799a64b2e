#include "map_files/station_pose.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <cmath>

#include "common_util/outside_values.h"

namespace task_center {

const manage_task_map::PointOfInterest* FindBaseStationPoi(
    const std::vector<manage_task_map::PointOfInterest>& pois) {
  for (const auto& poi : pois) {
    if (poi.type() == manage_task_map::bs && poi.has_start_point()) return &poi;
  }
  return nullptr;
}

bool ParseMapOrigin(const std::string& origin, double* origin_x, double* origin_y) {
  google::protobuf::ListValue values;
  if (!google::protobuf::util::JsonStringToMessage(origin, &values).ok()) return false;
  if (values.values_size() != 3) return false;
  for (const auto& value : values.values()) {
    if (value.kind_case() != google::protobuf::Value::kNumberValue || !std::isfinite(value.number_value())) {
      return false;
    }
  }
  *origin_x = values.values(0).number_value();
  *origin_y = values.values(1).number_value();
  return true;
}

bool PoiToMapPose(const manage_task_map::PointOfInterest& poi, double resolution, const std::string& origin,
                  pose::Pose* pose) {
  if (!poi.has_start_point()) return false;
  if (!(resolution > 0.0) || !std::isfinite(resolution)) return false;
  double origin_x = 0.0;
  double origin_y = 0.0;
  if (!ParseMapOrigin(origin, &origin_x, &origin_y)) return false;
  const pose::Pose& start = poi.start_point();
  if (!std::isfinite(start.x()) || !std::isfinite(start.y())) return false;
  double yaw = 0.0;
  if (poi.has_end_point()) {
    const pose::Pose& end = poi.end_point();
    if (!std::isfinite(end.x()) || !std::isfinite(end.y())) return false;
    yaw = std::atan2(end.y() - start.y(), end.x() - start.x());  // atan2(0, 0) is 0
  }
  const double x = start.x() * resolution + origin_x;
  const double y = start.y() * resolution + origin_y;
  // The check of a station pose a lease grant gives: one no plane geometry can take is none.
  if (!UsablePlanePose(x, y, yaw)) return false;
  pose->set_x(x);
  pose->set_y(y);
  pose->set_yaw(yaw);
  return true;
}

}  // namespace task_center
