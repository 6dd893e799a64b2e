// The robot's motors, switched off in the station and on again before it leaves.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

using RobotBase = velkaron_protocol::srv::RobotBase;
using MotorPlan = velkaron_test::ScriptedService<RobotBase>::Plan;

// With the motors off in the station, the motor service never answers the switch back on after
// the work: the visit fails, and the record it hands to the upload says so.
TEST_F(VisitTest, MotorsNotConfirmedOnAfterTheWorkFailTheVisitAndItsRecord)
{
  settings_.Set(&task_center::ParamManager::motor_off_in_station, true);
  velkaron_test::ScriptedService<RobotBase> motors(node_, "/diff_bot/robot_base");
  motors.PlanWith([](const RobotBase::Request & request) {
      return request.motor_off ? MotorPlan::kAnswer : MotorPlan::kDrop;
    });
  const auto before = UploadedVisitRecordFiles();
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  EXPECT_EQ(1, HandedOverSince(before, Last().record));
  EXPECT_EQ(1, Last().record.status());
}

// The motor service never answers the switch-off of the motors as the work starts: the motors
// may be off. The visit fails, and the motors are switched on again before it ends.
TEST_F(VisitTest, MotorsSwitchedOffWithoutAnAnswerAreSwitchedOnAgain)
{
  settings_.Set(&task_center::ParamManager::motor_off_in_station, true);
  velkaron_test::ScriptedService<RobotBase> motors(node_, "/diff_bot/robot_base");
  motors.PlanWith([](const RobotBase::Request & request) {
      return request.motor_off ? MotorPlan::kDrop : MotorPlan::kAnswer;
    });
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd(120s));
  ReleaseVisit();
  const auto calls = motors.Requests();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.front().motor_off);
  EXPECT_FALSE(calls.back().motor_off) << "the motors may be left off";
}

TEST_F(VisitTest, AFailureAfterTheCheckInClearsTheInStationFlag)
{
  // No motor service: switching the motors off in the station fails after the check-in.
  settings_.Set(&task_center::ParamManager::motor_off_in_station, true);
  StartVisit(task_center::SUPPLY_PURE_CHARGE);
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_EQ(10004, Last().errornum);
  EXPECT_FALSE(robot_->in_station.load());
  // Its line was still running: the last exchanges went before the station data, so no reply
  // topic outlives the visit.
  ReleaseVisit();
  EXPECT_TRUE(mqtt_->SubscribedTopics().empty());
}

}  // namespace
}  // namespace station_visits_test
