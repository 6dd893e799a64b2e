#ifndef SUPPORT_TASK_CENTER_PARTS_OFF_H
#define SUPPORT_TASK_CENTER_PARTS_OFF_H

#include <chrono>
#include <string>

#include "task_center/task/actuator_worker.h"

namespace velkaron_test
{

// Each test starts on a robot whose parts are known off: the device's record of what may be on
// lives as long as the process, so what an earlier test left possibly on is switched off, and
// confirmed, before this one runs. The last calls of workers an earlier test released end first.
inline void StartWithEveryPartOff(const std::string & device = "bottom_operate")
{
  using Bottom = task_center::BottomOperate;
  task_center::ActuatorWorker::JoinReleased(std::chrono::seconds(30));
  task_center::ActuatorWorker worker(
    [](const Bottom::Request &, Bottom::Response & response) {
      response.result = Bottom::Response::RESULT_OK;
      return true;
    }, device);
  worker.Post(Bottom::Request(), {}, task_center::Switching{~0u, false});
  worker.WaitIdle(std::chrono::seconds(10));
}

}  // namespace velkaron_test

#endif  // SUPPORT_TASK_CENTER_PARTS_OFF_H
