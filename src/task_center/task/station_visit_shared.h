// The station visit's shared names: error codes, events, timings, the helpers its files use and
// the disinfectant-water preparation's job. Included only by the visit's own source files.
#ifndef TASK_CENTER_TASK_STATION_VISIT_SHARED_H
#define TASK_CENTER_TASK_STATION_VISIT_SHARED_H

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <rclcpp/rclcpp.hpp>

#include "common_util/steady_clock.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/open_exchanges.h"
#include "task_center/error_report.h"
#include "task_center/param_manager.h"
#include "task_center/task/station_task_total.h"
#include "task_center/task_center.h"

namespace task_center
{

namespace
{

constexpr int kErrorReplyTimeout = 100500019;
constexpr int kErrorReportUnreadable = 100500021;
constexpr int kErrorOutOfRetries = 100500029;
constexpr int kErrorNavigation = 100500030;
constexpr int kErrorNoStation = 100500031;
constexpr int kErrorVisit = 100500032;
constexpr int kErrorStationReply = 100500096;
constexpr int kErrorPrepareCheck = 100500106;
constexpr int kErrorPrepareReplyWait = 100500107;
constexpr int kErrorPrepareTimeout = 100500108;
constexpr int kErrorEmergencyPrepare = 100500110;
constexpr int kErrorEmergencyGoBack = 100500111;
constexpr int kErrorEmergencyWork = 100500112;
constexpr int kErrorEmergencyOver = 100500113;
constexpr int kErrorMaterial = 100500114;
constexpr int kErrorConnect = 100500117;
constexpr int kErrorCloseProcter = 100500126;
constexpr int kErrorCloseProcterTimeout = 100500127;

constexpr int32_t kEventAlign = 10025;
constexpr int32_t kEventSupplyBegins = 10026;
constexpr int32_t kEventSupplyEnds = 10027;
constexpr int32_t kEventSelfCleanBegins = 10028;
constexpr int32_t kEventDriveStarted = 10029;
constexpr int32_t kEventSelfCleanEnds = 10030;
constexpr int32_t kEventDriveAborted = 10010;

constexpr int32_t kSendTimeoutMs = 4000;
constexpr int64_t kServiceTimeoutMs = 10000;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kBackOutSpeed = 0.05;
constexpr auto kLeaveWait = std::chrono::seconds(5);
// The broker's acknowledgement of the station report subscription is awaited this long.
constexpr auto kReportSubscribeTimeout = std::chrono::seconds(10);

inline const ParamManager & P()
{
  static const ParamManager unloaded(nullptr);
  const std::shared_ptr<ParamManager> params = g_param_manager.Get();
  return params ? *params : unloaded;
}

inline int64_t NowSeconds()
{
  return static_cast<int64_t>(std::time(nullptr));
}

// Runs `body` with the task-center mutex held, taking it only when this thread does not hold it.
template<class Fn>
inline auto UnderTaskCenterMutex(Fn && body)
{
  const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
  if (!center || center->mutex_.HeldByThisThread()) {
    return body();
  }
  std::lock_guard<TaskCenterMutex> lock(center->mutex_);
  return body();
}

inline void SetStationErrorFlag()
{
  UnderTaskCenterMutex([] {
      const std::shared_ptr<TaskCenter> center = TaskCenterInstance();
      if (center) {
        center->SetErrorStationTaskFlagUnlock(true);
      }
    });
}

// The heading of the station pose: whole turns beyond ±2π removed. False for no heading.
inline bool StationQuaternion(double yaw, geometry_msgs::msg::Quaternion & q)
{
  while (yaw > kTwoPi) {
    yaw -= kTwoPi;
  }
  while (yaw < -kTwoPi) {
    yaw += kTwoPi;
  }
  q.x = 0.0;
  q.y = 0.0;
  q.z = std::sin(yaw / 2.0);
  q.w = std::cos(yaw / 2.0);
  return !std::isnan(q.z) && !std::isnan(q.w);
}

inline bool IsEnded(TaskStatus status)
{
  return status == TaskStatus::TASK_OVER || status == TaskStatus::TASK_ERROR ||
         status == TaskStatus::TASK_CANCEL;
}

inline std::string Stamp()
{
  return std::to_string(NowSeconds());
}

}  // namespace

struct PrepareJob
{
  std::string station_id;
  StationTaskParam param;
  // Keeps a client of the visit's own alive; the process's client lives for ever.
  std::shared_ptr<MqttClient> client_owner;
  MqttClient * client = nullptr;
  std::shared_ptr<common_util::SteadyClock> clock;
  // The station's, from the visit: the replies of the preparation are matched there.
  std::shared_ptr<velkaron_mqtt::OpenExchanges> exchanges;

  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  bool finished = false;
  StationTaskPrepareResult result = 1;

  bool Ended()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
  }
  void End()
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
  // Sleeps `period` of the job's clock, or less once the visit has ended.
  void Pause(std::chrono::milliseconds period)
  {
    std::unique_lock<std::mutex> lock(mutex);
    clock->WaitUntil(lock, changed, clock->Now() + period, [this] {return ended;});
  }
  int64_t SecondsSince(common_util::SteadyClock::TimePoint start) const
  {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->Now() - start).count();
  }
};

}  // namespace task_center

#endif  // TASK_CENTER_TASK_STATION_VISIT_SHARED_H
