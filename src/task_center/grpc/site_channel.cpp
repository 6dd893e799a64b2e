/*
 * Gives the clients of the site's services their channel settings, from the parameter manager or
 * else the built-in defaults, and reports a channel that came out with a problem. It also reads
 * the robot's hardware uuid and runs a callback under the task center's mutex. What needs the
 * parameters or the task center fetches the shared pointer anew at each call, so it also works
 * while there is none.
 */
#include "task_center/grpc/site_channel.h"

#include <memory>

#include <velkaron_hardware/hardware_information.h>

#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task_center.h"
#include "task_center/task_center_constants.h"
#include "task_center/task_center_holders.h"

namespace task_center
{

common_util::GrpcChannelSettings SiteServiceChannelSettings()
{
  common_util::GrpcChannelSettings settings;
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  if (params) {
    settings.target = params->ApiServer_Addr_Url;
    settings.root_certificates_path = params->base_station_manager_server_certificates_path;
    settings.allow_insecure = params->site_services_allow_insecure;
  } else {
    // allow_insecure is not set here, so without parameters it keeps the default of
    // GrpcChannelSettings.
    settings.target = param_default::ApiServer_Addr_Url;
    settings.root_certificates_path = param_default::base_station_manager_server_certificates_path;
  }
  return settings;
}

void ReportSiteChannel(const common_util::GrpcChannel & channel, int code)
{
  if (channel.problem.empty()) {
    return;
  }
  if (channel.security == common_util::GrpcChannelSecurity::kInsecure) {
    ReportError(code, "%s, use insecure credentials.", channel.problem.c_str());
  } else if (channel.security == common_util::GrpcChannelSecurity::kNone) {
    ReportError(code, "%s, no insecure fall-back: calls fail.", channel.problem.c_str());
  }
}

std::string RobotHardwareUuid()
{
  VelkaronHardwareInformation * info = VelkaronHardwareInformation_create();
  const char * text = VelkaronHardwareInformation_get_uuid(info);
  // Copied before info is destroyed, as the pointer may lead into it; a null text becomes an empty
  // uuid.
  std::string uuid = text != nullptr ? text : "";
  VelkaronHardwareInformation_destroy(info);
  return uuid;
}

bool UseBaseStationSchedule()
{
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  return params && params->use_base_station_schedule;
}

void RunUnderTaskCenterMutex(const std::function<void()> & body)
{
  const std::shared_ptr<TaskCenter> task_center = TaskCenterInstance();
  // A thread that already holds the mutex runs body directly instead of locking it a second time,
  // so calls may nest.
  if (!task_center || task_center->mutex_.HeldByThisThread()) {
    body();
    return;
  }
  std::lock_guard<TaskCenterMutex> lock(task_center->mutex_);
  body();
}

}  // namespace task_center
