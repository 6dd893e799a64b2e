#ifndef TASK_CENTER_GRPC_SITE_CHANNEL_H
#define TASK_CENTER_GRPC_SITE_CHANNEL_H

#include <functional>
#include <string>

#include "common_util/grpc/grpc_channel.h"

namespace task_center
{

constexpr int kErrorSiteCertificates = 100500041;

// The channel of the site services (lift system, base-station manager, docking points): target
// ApiServer.Addr.Url, roots from base_station_manager_server_certificates_path, plain text only
// with site_services_allow_insecure. Read from the parameter record (defaults without one).
common_util::GrpcChannelSettings SiteServiceChannelSettings();

// Reports a certificate file that could not be used, as error `code`: "<problem>, use insecure
// credentials." when plain text was allowed, "<problem>, no insecure fall-back: calls fail."
// when the client got no channel. Nothing when TLS is in use.
void ReportSiteChannel(const common_util::GrpcChannel & channel, int code);

// The robot's hardware UUID as the hardware library gives it ("" when it has none).
std::string RobotHardwareUuid();

// True when the site's lease services are used (use_base_station_schedule).
bool UseBaseStationSchedule();

// Runs `body` holding the task-center mutex (at once when this thread holds it already, or
// when there is no task center): the release guard of the lease clients.
void RunUnderTaskCenterMutex(const std::function<void()> & body);

}  // namespace task_center

#endif  // TASK_CENTER_GRPC_SITE_CHANNEL_H
