#ifndef SUPPORT_TASK_CENTER_PARTS_OFF_H
#define SUPPORT_TASK_CENTER_PARTS_OFF_H

#include <chrono>
#include <string>

#include <gtest/gtest.h>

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

// The workers a test released end their last calls while the test's graph still answers them,
// before its executor stops: a call sent into a stopped graph waits out its whole reply time-out
// and holds the device, so the next test's first switch would wait behind it. A call still
// under way after `bound` fails the test that left it.
inline void EndReleasedWorkers(std::chrono::seconds bound = std::chrono::seconds(30))
{
  EXPECT_TRUE(task_center::ActuatorWorker::JoinReleased(bound))
    << "a released actuator worker is still in a call at the end of the test";
}

// Whether a prepared actuator request leaves every channel of the cleaning actuators stopped
// (their switch-off), as the controller reads it.
inline bool StopsEveryChannel(const task_center::BottomOperate::Request & r)
{
  return r.operate_type == task_center::BottomOperate::Request::OPERATE_PROCTER &&
         r.operate_param == 0 && r.station_cmd == 0 && !r.main_swp.cmd && !r.side_swp.cmd &&
         !r.swp_lift.cmd && !r.roll_mop.cmd && !r.mop_pump.cmd && !r.mop_lift.cmd &&
         !r.squeegee_fan.cmd && !r.squeegee_lift.cmd && !r.dust_tank_fan.cmd &&
         !r.dust_cover_rod.cmd && !r.dust_collection.cmd && !r.self_clean_pump.cmd;
}

}  // namespace velkaron_test

#endif  // SUPPORT_TASK_CENTER_PARTS_OFF_H
