// Best working poses asked of a scripted "MoveToGrab".
#include <gtest/gtest.h>

#include <atomic>
#include <limits>

#include "waste_fixture.h"

namespace waste_manager_test
{
namespace
{

class BestPoseTest : public WasteTest
{
protected:
  // A waste of `kind` at (1, 1), not yet answered for.
  void PlaceUnanswered(int id, int kind)
  {
    Place(id, kind, 1.0, 1.0, 0.0, 0.0);
    std::lock_guard<std::mutex> lock(wastes_->waste_mutex_);
    wastes_->waste_dict_[id].best_work_pose_updated_flag = false;
  }

  void SetCleanMode(int32_t mode)
  {
    std::lock_guard<std::mutex> lock(center_->waste_clean_mode_mutex_);
    center_->waste_clean_mode_ = mode;
  }
};

TEST_F(BestPoseTest, AnswersUpdateTheRecordAsTheirFlagAndPoseSay)
{
  struct Case
  {
    int kind;
    int32_t flag;
    double x;
    bool updated;
    bool arm;
  };
  const Case cases[] = {
    {0, 1, 2.0, true, true},    // a base waste the arm must take
    {1, 1, 2.0, true, true},
    {2, 1, 2.0, true, false},   // already an arm waste: no flag
    {0, 0, 2.0, true, false},
    {0, 0, 0.0, false, false},  // a pose at the origin is no answer
    {0, -1, 2.0, false, false},  // no pose
  };
  for (const auto & c : cases) {
    PlaceUnanswered(1, c.kind);
    AnswerPose(c.flag, c.x, 0.0);
    wastes_->UpdateAllBestWorkPose();
    const WasteObject waste = wastes_->GetObject(1);
    EXPECT_EQ(waste.best_work_pose_updated_flag, c.updated) << c.kind << "/" << c.flag;
    EXPECT_EQ(waste.must_handled_by_arm_flag, c.arm) << c.kind << "/" << c.flag;
    EXPECT_DOUBLE_EQ(waste.best_work_pose.position.x, c.updated ? c.x : 0.0);
  }
}

// A pose that is no pose (NaN passes "not near the origin") never becomes a planner goal.
TEST_F(BestPoseTest, AnswerWithoutAUsablePoseIsNoAnswer)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char * name;
    double x, y, z, qz;
  };
  const Case cases[] = {
    {"x NaN", nan, 2.0, 0.0, 0.0},
    {"y NaN", 2.0, nan, 0.0, 0.0},
    {"x infinite", inf, 2.0, 0.0, 0.0},
    {"x beyond any building", 1.0e9, 2.0, 0.0, 0.0},
    {"z NaN", 2.0, 2.0, nan, 0.0},
    {"heading NaN", 2.0, 2.0, 0.0, nan},
  };
  for (const auto & c : cases) {
    PlaceUnanswered(1, 0);
    MoveToGrab::Response response;
    response.flag = 1;
    response.best_work_pose.position.x = c.x;
    response.best_work_pose.position.y = c.y;
    response.best_work_pose.position.z = c.z;
    response.best_work_pose.orientation.z = c.qz;
    response.best_work_pose.orientation.w = 1.0;
    grab_->Answer(response);
    velkaron_test::LogCapture log;
    wastes_->UpdateAllBestWorkPose();
    const WasteObject waste = wastes_->GetObject(1);
    EXPECT_FALSE(waste.best_work_pose_updated_flag) << c.name;
    EXPECT_FALSE(waste.must_handled_by_arm_flag) << c.name;
    EXPECT_EQ(log.Count("ErrorCode: 100500196, best work pose of waste 1"), 1u) << c.name;
  }
}

TEST_F(BestPoseTest, RequestCarriesKindRobotPoseAndCentralCleaning)
{
  SetRobotPose(3.0, 4.0, 0.0);
  PlaceUnanswered(1, 1);
  SetCleanMode(2);
  wastes_->UpdateAllBestWorkPose();
  ASSERT_EQ(grab_->RequestCount(), 1u);
  const auto request = grab_->Requests().back();
  EXPECT_EQ(request.waste_kind, 1);
  EXPECT_EQ(request.central_clean, 1);
  EXPECT_DOUBLE_EQ(request.robot_pose.position.x, 3.0);
  EXPECT_DOUBLE_EQ(request.robot_pose.position.y, 4.0);
  EXPECT_DOUBLE_EQ(request.waste_position.x, 1.0);
}

// A robot pose the transform tree gives but the entry refuses is no pose: the planner is not
// asked for a best working pose from the map origin in its place.
TEST_F(BestPoseTest, ARefusedRobotPoseIsNotSentAsTheOrigin)
{
  SetRobotPose(1e12, 4.0, 0.0);
  PlaceUnanswered(1, 1);
  wastes_->UpdateAllBestWorkPose();
  for (const auto & request : grab_->Requests()) {
    EXPECT_FALSE(request.robot_pose.position.x == 0.0 && request.robot_pose.position.y == 0.0)
      << "asked from the origin, where the robot is not";
  }
}

TEST_F(BestPoseTest, CentralCleaningSkipsArmWastesAndNeverHandledOnes)
{
  PlaceUnanswered(1, 2);
  PlaceUnanswered(2, 3);
  SetCleanMode(2);
  wastes_->UpdateAllBestWorkPose();
  EXPECT_EQ(grab_->RequestCount(), 0u);
  SetCleanMode(1);
  wastes_->UpdateAllBestWorkPose();
  ASSERT_EQ(grab_->RequestCount(), 1u);
  EXPECT_EQ(grab_->Requests()[0].waste_kind, 2);
}

// Other users of the waste manager go on while the service thinks.
TEST_F(BestPoseTest, TheServiceIsCalledWithoutTheWasteLock)
{
  PlaceUnanswered(1, 0);
  std::atomic<int> free_during_call{-1};
  auto wastes = wastes_;
  grab_->AnswerWith([wastes, &free_during_call](const MoveToGrab::Request &) {
      const bool free = wastes->waste_mutex_.try_lock();
      if (free) {
        wastes->waste_mutex_.unlock();
      }
      free_during_call = free ? 1 : 0;
      MoveToGrab::Response response;
      response.best_work_pose.position.x = 1.0;
      return response;
    });
  wastes_->UpdateAllBestWorkPose();
  EXPECT_EQ(free_during_call.load(), 1);
  EXPECT_TRUE(wastes_->GetObject(1).best_work_pose_updated_flag);
}

TEST_F(BestPoseTest, AnAbsentServiceLeavesTheRecordAlone)
{
  PlaceUnanswered(1, 0);
  grab_->Remove();
  velkaron_test::LogCapture log;
  wastes_->UpdateAllBestWorkPose();
  EXPECT_EQ(log.Count("Call BestPosesService failed"), 1u);
  EXPECT_FALSE(wastes_->GetObject(1).best_work_pose_updated_flag);
}

// A waste dropped while its answer was on the way stays dropped.
TEST_F(BestPoseTest, AnAnswerForADroppedWasteIsDiscarded)
{
  PlaceUnanswered(1, 0);
  auto wastes = wastes_;
  grab_->AnswerWith([wastes](const MoveToGrab::Request &) {
      std::lock_guard<std::mutex> lock(wastes->waste_mutex_);
      wastes->waste_dict_.erase(1);
      MoveToGrab::Response response;
      response.best_work_pose.position.x = 1.0;
      return response;
    });
  wastes_->UpdateAllBestWorkPose();
  EXPECT_FALSE(wastes_->HasObject(1));
}

}  // namespace
}  // namespace waste_manager_test
