// The base-station point of a map, as the lease handles read it in map mode.
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/base_station.h"
#include "cloud/lease_client.h"
#include "cloud/temporary_docking_point.h"
#include "map_files/map_file_reader.h"
#include "map_files/station_pose.h"
#include "task_center/error_report.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/param_manager.h"
#include "task_center/station_data_in_map.h"
#include "task_center/task_center_holders.h"

namespace
{

using task_center::ReportError;
using task_center::TaskCenterLogger;

// The error codes and texts of one reader.
struct ReaderTexts
{
  int data_code;
  const char * data_text;
  int parse_code;
  const char * parse_text;
  int count_code;
};

// Where a map's station point is.
struct StationPoint
{
  std::string id;
  std::string map_id;
  pose::Pose pose;
};

std::string StationMapId()
{
  const std::shared_ptr<task_center::ParamManager> params = task_center::g_param_manager.Get();
  if (params && !params->bs_map.empty()) {
    return params->bs_map;
  }
  return task_center::GetMapId(task_center::CurrentMapId.Get());
}

// What a read says as it goes: a loud read reports its errors and logs what it finds; a quiet
// one says nothing, since what it finds is said by the read that acts on it.
class ReadVoice
{
public:
  explicit ReadVoice(bool quiet)
  : quiet_(quiet) {}

  template<class ... Args>
  void Error(int code, const char * format, Args... args) const
  {
    if (!quiet_) {
      ReportError(code, format, args ...);
    }
  }

  template<class ... Args>
  void Info(const char * format, Args... args) const
  {
    if (!quiet_) {
      RCLCPP_INFO(TaskCenterLogger(), format, args ...);
    }
  }

private:
  const bool quiet_;
};

// The first base-station point with a start point, of the map bs_map names (the map in use
// when it is empty). Both readers take the base-station point.
bool ReadStationPoint(const ReaderTexts & texts, const ReadVoice & say, StationPoint * point)
{
  const std::string map_id = StationMapId();
  std::vector<task_center::StationData> station_data;
  if (!task_center::GetStationDataInMap(&station_data, map_id) || station_data.empty()) {
    return false;
  }
  const task_center::StationData & data = station_data.front();
  if (data.resolution <= 0.0 || data.origin.empty() || data.pois.empty()) {
    say.Error(texts.data_code, "%s", texts.data_text);
    return false;
  }
  google::protobuf::ListValue origin;
  if (!google::protobuf::util::JsonStringToMessage(data.origin, &origin).ok()) {
    say.Error(texts.parse_code, texts.parse_text, data.origin.c_str());
    return false;
  }
  if (origin.values_size() != 3) {
    say.Error(texts.count_code, "origin's number of element is not expect, size:%u",
      static_cast<unsigned>(origin.values_size()));
    return false;
  }
  int position = 0;
  for (const manage_task_map::PointOfInterest & poi : data.pois) {
    ++position;
    if (poi.type() != manage_task_map::bs) {
      continue;
    }
    if (!poi.has_start_point()) {
      say.Info("start_point loss necessary element, type : %d", 0);
      continue;
    }
    pose::Pose pose;
    if (!task_center::PoiToMapPose(poi, data.resolution, data.origin, &pose)) {
      // Origin elements that are not finite numbers.
      say.Error(texts.parse_code, texts.parse_text, data.origin.c_str());
      return false;
    }
    // The check of a granted lease's place: a point it refuses is passed over.
    std::string problem;
    if (!site_lease::ReadPlace(poi.bs_id(), pose, &problem)) {
      say.Error(texts.data_code, "station point %d refused, %s: map file %s", position,
        problem.c_str(), task_center::ZoneDataFilePath(map_id).c_str());
      continue;
    }
    if (poi.has_end_point()) {
      double origin_x = 0.0;
      double origin_y = 0.0;
      task_center::ParseMapOrigin(data.origin, &origin_x, &origin_y);
      say.Info(
        "find station(end) point for chargeing task type[%d], point(%lf, %lf)->pose_point(%lf, %lf, %lf)",
        0, poi.end_point().x(), poi.end_point().y(),
        poi.end_point().x() * data.resolution + origin_x,
        poi.end_point().y() * data.resolution + origin_y, pose.yaw());
    }
    say.Info(
      "find station(start) point for chargeing task type[%d], point(%lf, %lf)->pose_point(%lf, %lf)",
      0, poi.start_point().x(), poi.start_point().y(), pose.x(), pose.y());
    point->id = poi.bs_id();
    point->map_id = map_id;
    point->pose = pose;
    return true;
  }
  return false;
}

}  // namespace

namespace velkaron_base_station_manager
{

bool get_bs_in_map(StationInfo * info, MapRead read)
{
  static const ReaderTexts texts{100500038, "GetStationDataFromCloud sql station data error",
    100500039, "station data origins:%s parse failed", 100500038};
  StationPoint point;
  if (info == nullptr || !ReadStationPoint(texts, ReadVoice(read == MapRead::kQuiet), &point)) {
    return false;
  }
  info->station_id = point.id;
  info->station_meta.set_map_id(point.map_id);
  *info->station_meta.mutable_pose() = point.pose;
  return true;
}

}  // namespace velkaron_base_station_manager

namespace temporary_docking_point
{

bool get_tp_in_map(TdpInfo * info)
{
  static const ReaderTexts texts{kErrorTdpData, "GetStationDataInMap data error",
    kErrorTdpOrigin, "tp data origins:%s parse failed", kErrorTdpData};
  StationPoint point;
  if (info == nullptr || !ReadStationPoint(texts, ReadVoice(false), &point)) {
    return false;
  }
  info->tdp_id = point.id;
  info->tdp_meta.set_map_id(point.map_id);
  *info->tdp_meta.mutable_pose() = point.pose;
  return true;
}

}  // namespace temporary_docking_point
