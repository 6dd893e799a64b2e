// Supply and recovery requests the task center refuses, and what they leave recorded.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// The robot is parked at a temporary docking point while a mapping run is being started: the
// queue refuses the operator's return, and the refusal leaves the docking status as it was
// (switched to normal first, the robot still at the point would take a second docking request
// as a new one and leave a docking that is not ended).
TEST_F(VisitTest, AReturnTheQueueRefusesLeavesTheDockingStatus)
{
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    center_->task_center_status_ = task_center::TASK_CENTER_DOCKING;
    center_->mapping_start_under_way_ = true;
  }
  const auto response = Supply(2, task_center::SUPPLY_PURE_CHARGE);
  EXPECT_NE(0, response.code) << response.message;
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_EQ(task_center::TASK_CENTER_DOCKING, center_->task_center_status_);
  center_->mapping_start_under_way_ = false;
  center_->task_center_status_ = task_center::TASK_CENTER_NORMAL;
}

TEST_F(VisitTest, RecoveryWithoutAFailedVisitIsRefused)
{
  const auto response = Call(200, 30003);
  EXPECT_EQ(10009, response.code);
  EXPECT_EQ("error station info unvalid", response.message);
}

TEST_F(VisitTest, SupplyWithoutAStationOnTheMapIsRefusedAndRecorded)
{
  cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]", {});
  const auto response = Supply(10, task_center::SUPPLY_ALL);
  EXPECT_EQ(10009, response.code);
  EXPECT_EQ("find base station failed.", response.message);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
}

// A re-issue of the failed visit (200/30003) that finds no station leaves that visit recorded as
// failed: the station-task error is the one already raised, so it is neither reported nor
// announced (10045) again on every try of the robot monitor, and it is never seen cleared
// between the record and the raise.
TEST_F(VisitTest, RecoveryWithoutAStationDoesNotRaiseTheStationErrorAgain)
{
  cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]", {});
  velkaron_test::LogCapture log;
  ASSERT_EQ(10009, Supply(10, task_center::SUPPLY_ALL).code);
  ASSERT_TRUE(center_->error_station_task_flag_.load());
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ("find base station failed.", Call(200, 30003).message) << attempt;
  }
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(1u, log.Count("station task happen error, try return tmp point"));
}

// The operator's return while the robot docks is refused (station busy): the failed visit the
// robot monitor recorded earlier stays as it was for its recovery (200/30003), not replaced by
// the refused request's own.
TEST_F(VisitTest, AReturnRefusedWhileDockingKeepsTheRecordedFailedVisit)
{
  cloud_test::WriteStationMap(kMap, "[-5.0, -2.0, 0.0]", {});
  task_center::SubTaskStationDesc failed;
  failed.set_tag(task_center::SUPPLY_PURE_CHARGE);
  failed.set_clean_time_sec(77);
  center_->SetStationInfo(failed, true);
  center_->SetErrorStationTaskFlag();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_TRUE(center_->SetTaskCenterStatus(task_center::TASK_CENTER_DOCKING));
  }
  const auto response = Supply(2, task_center::SUPPLY_ALL);
  EXPECT_NE(0, response.code);
  EXPECT_EQ("it's has triggered TemporaryDockingTask!", response.message);
  EXPECT_EQ(0u, QueueSize());
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_TRUE(center_->station_info_need_return_wait_point) << "the refused request's record";
  EXPECT_EQ(task_center::SUPPLY_PURE_CHARGE, center_->station_info_.tag());
  EXPECT_EQ(77, center_->station_info_.clean_time_sec());
}

}  // namespace
}  // namespace station_visits_test
