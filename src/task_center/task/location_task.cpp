/*
 * Sets the robot's pose on the map a request names. The constructor does the checking: it tests
 * model, command, map id, angle and position in that order, then switches the current map and
 * fills init_pose_ and map_id_. DoTask later hands this pose and the map state path over for
 * loading, provided the same map is still current. Failures past the model check leave a number
 * and a text in errornum_ and errormsg_.
 */
#include "task_center/task/location_task.h"

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "map_files/goal_angle.h"
#include "task_center/error_report.h"
#include "task_center/map_manager.h"
#include "task_center/map_request_handler.h"
#include "task_center/task/navigation_task.h"
#include "task_center/task/task_texts.h"

namespace task_center
{

namespace
{

constexpr int32_t kLocationModel = 1;
constexpr int32_t kLocationCmd = 1;
constexpr int kErrorLoadMapFailed = 100500004;
constexpr int kErrorQuaternion = 100500073;
// Another switch came between the request's map switch and the telling of its pose.
constexpr int kErrorMapSwitchedAway = 100500245;
// Variances are squared deviations: 0.25 is 0.5 m squared, and the yaw value below is pi/12 rad,
// or 15 degrees, squared.
constexpr double kXYVariance = 0.25;
constexpr double kYawVariance = 0.06853891945200942;

std::string LocationTaskId()
{
  return "Location_Task_" + std::to_string(static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace

LocationTask::LocationTask(int32_t model, int32_t cmd, const PoseRequest & request)
: SingleTask(model, cmd, TaskPriority::CLEANING, TaskKind::LOCATION, LocationTaskId())
{
  if (model != kLocationModel) {
    RefuseRequest(IllegalModelText(model, kLocationModel));
    return;
  }
  if (cmd != kLocationCmd) {
    // Refused without an error report.
    errornum_ = 10003;
    errormsg_ = UnsupportedCmdText(model, cmd);
    return;
  }
  ConstructInitLocationTask(request);
}

void LocationTask::ConstructInitLocationTask(const PoseRequest & request)
{
  RCLCPP_INFO(TaskCenterLogger(), "ConstructInitLocationTask");
  if (request.map_id_str().empty()) {
    errornum_ = 10008;
    errormsg_ = "Map id illegal";
    ReportError(kErrorMapIdIllegal, "Request parameter map_id:%d illegal", request.map_id());
    return;
  }
  // The whole pose is checked before the map switch: a refused request changes nothing.
  double yaw = 0.0;
  // The sine test also catches an infinite angle, since the sine of infinity is NaN.
  if (!ReduceGoalAngle(request.euler().psi(), &yaw) || std::isnan(std::sin(yaw / 2.0))) {
    ReportError(kErrorQuaternion, "Change Quaternion failed");
    errornum_ = 10006;
    errormsg_ = "Change Quaternion failed";
    return;
  }
  // A request with fewer than two coordinates stands for the point (0, 0); with a single one, that
  // value is dropped as well.
  const bool placed = request.dims_size() >= 2;
  const double x = placed ? request.dims(0) : 0.0;
  const double y = placed ? request.dims(1) : 0.0;
  if (!UsablePlanePoint(x, y)) {
    ReportError(kErrorPlaneInputRefused, "location pose (%g, %g) out of range, refused", x, y);
    errornum_ = 10006;
    errormsg_ = "location pose out of range";
    return;
  }
  const std::vector<std::string> paths = ChangeMap(CurrentMapId, request.map_id_str());
  // The list must reach past kMapStatePathIndex, because that entry is read below; an empty list
  // ends here too.
  if (paths.size() <= kMapStatePathIndex) {
    ReportError(kErrorUnexpected, "Change map with id: %s failed", request.map_id_str().c_str());
    errornum_ = 10009;
    errormsg_ = "Change map failed";
    return;
  }
  init_pose_.header.frame_id = "map";
  auto & pose = init_pose_.pose.pose;
  pose.position.x = x;
  pose.position.y = y;
  pose.position.z = 0.0;
  pose.orientation.x = 0.0;
  pose.orientation.y = 0.0;
  // A turn about the vertical axis alone: a yaw of pi/2 gives z and w of about 0.707 each.
  pose.orientation.z = std::sin(yaw / 2.0);
  pose.orientation.w = std::cos(yaw / 2.0);
  init_pose_.pose.covariance.fill(0.0);
  // The covariance is a 6 by 6 matrix stored row by row, so 0, 7 (1 * 6 + 1) and 35 (5 * 6 + 5)
  // are the diagonal entries of x, y and yaw.
  init_pose_.pose.covariance[0] = kXYVariance;
  init_pose_.pose.covariance[7] = kXYVariance;
  init_pose_.pose.covariance[35] = kYawVariance;
  init_pose_.map_path = paths[kMapStatePathIndex];
  map_id_ = request.map_id_str();
}

bool LocationTask::DoTask()
{
  RCLCPP_INFO(TaskCenterLogger(), "LocationTask DoTask");
  RCLCPP_INFO(TaskCenterLogger(), "Do LocationTask");
  MapLoadResult loaded = MapLoadResult::kNoStateFile;
  const bool told = WhileMapIsCurrent(CurrentMapId, map_id_, [this, &loaded] {
        loaded = TellPoseAndLoadMapUnlock(init_pose_, init_pose_.map_path);
      });
  // This comes before the switch on loaded: when the callback has not run, loaded still holds its
  // initial kNoStateFile, which would be reported as a missing state file.
  if (!told) {
    ReportError(kErrorMapSwitchedAway, "map %s is no longer current, location not set",
      map_id_.c_str());
    errornum_ = 10009;
    errormsg_ = "map changed before location";
    return false;
  }
  switch (loaded) {
    case MapLoadResult::kLoaded:
      return true;
    case MapLoadResult::kNoStateFile:
      ReportError(kErrorUnexpected, "Not find key '.pbstream' in %s", init_pose_.map_path.c_str());
      errornum_ = 10009;
      errormsg_ = "map state path illegal, load map failed";
      return false;
    case MapLoadResult::kLoadFailed:
      break;
  }
  // The caller must not take a failed load for a success.
  ReportError(kErrorLoadMapFailed, "SyncCallService to load map error!");
  errornum_ = 10009;
  errormsg_ = "SyncCallService to load map error!";
  return false;
}

}  // namespace task_center
