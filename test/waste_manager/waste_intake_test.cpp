// Detected wastes through their life: new, refreshed, reliable, dropped.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "task_center/topic_sub_manager.h"
#include "waste_fixture.h"

namespace waste_manager_test
{
namespace
{

class WasteIntakeTest : public WasteTest
{
protected:
  // Overrides that differ from the record's initial values, so the test sees which are used.
  std::vector<rclcpp::Parameter> ExtraParameters() const override
  {
    return {rclcpp::Parameter("reliable_detected_dis_metric", 1.0),
      rclcpp::Parameter("base_waste_reliable_adjust_metric", 0.3)};
  }

  void SetUp() override
  {
    WasteTest::SetUp();
    injector_ = std::make_unique<velkaron_test::TopicInjector<DetectedWastes>>(
      node_, "detected_wastes");
    ASSERT_TRUE(injector_->WaitForSubscribers());
  }

  // Publishes and waits until the dictionary holds exactly `ids`.
  bool Inject(const std::vector<Detection> & detections, const std::vector<int> & ids)
  {
    injector_->Publish(Message(detections));
    return velkaron_test::WaitUntil([&] {return Ids() == ids;});
  }

  std::unique_ptr<velkaron_test::TopicInjector<DetectedWastes>> injector_;
};

TEST(WasteKind, ClassNamesMapToKinds)
{
  struct Case {int class_name; int kind; bool out_of_range;};
  const Case cases[] = {{-5, 0, false}, {0, 0, false}, {50, 0, false}, {51, 1, false},
    {100, 1, false}, {101, 2, false}, {200, 2, false}, {201, 3, false}, {300, 3, false},
    {301, 3, true}};
  for (const auto & c : cases) {
    bool out_of_range = false;
    EXPECT_EQ(task_center::WasteKindOfClass(c.class_name, &out_of_range), c.kind) << c.class_name;
    EXPECT_EQ(out_of_range, c.out_of_range) << c.class_name;
  }
}

// The reliability limits are the configured parameters (1.0 m and 0.3 m here), not the
// record's initial values 1.2 m and 0.4 m.
TEST_F(WasteIntakeTest, ReliabilityFollowsTheConfiguredLimits)
{
  auto * subscription =
    task_center::TopicSubManager::GetInstance()->topic_sub_detected_wastes;
  struct Case {int class_name; double distance; bool reliable;};
  const Case cases[] = {{151, 0.69, true}, {151, 0.71, false}, {150, 1.0, true},
    {150, 1.01, false}, {100, 0.69, true}, {100, 0.75, false}, {301, 1.0, true}};
  geometry_msgs::msg::Pose pose;
  for (const auto & c : cases) {
    EXPECT_EQ(subscription->MakeDetection(c.class_name, pose, c.distance).reliable_flag,
      c.reliable) << c.class_name << " at " << c.distance;
  }
  pose.position.z = 0.2;
  EXPECT_TRUE(subscription->MakeDetection(10, pose, 1.0).on_chair_flag);
  pose.position.z = 0.19;
  EXPECT_FALSE(subscription->MakeDetection(10, pose, 1.0).on_chair_flag);
}

TEST_F(WasteIntakeTest, WastesAreAddedRefreshedKeptOnceReliableAndDropped)
{
  AnswerPose(0, 2.0, 3.0);
  // Seen far away: not reliable, asked for a best working pose.
  ASSERT_TRUE(Inject({{4, 10, 1.0, 1.0, 0.0, 3.0}}, {4}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return wastes_->GetObject(4).best_work_pose_updated_flag;
    }));
  WasteObject waste = wastes_->GetObject(4);
  EXPECT_FALSE(waste.reliable_flag);
  EXPECT_DOUBLE_EQ(waste.best_work_pose.position.x, 2.0);

  // Nearer: the position follows and the waste becomes reliable.
  const size_t asked = grab_->RequestCount();
  injector_->Publish(Message({{4, 10, 1.5, 1.0, 0.0, 0.5}}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return wastes_->GetObject(4).reliable_flag;}));
  EXPECT_DOUBLE_EQ(wastes_->GetObject(4).waste_pose.position.x, 1.5);
  EXPECT_TRUE(grab_->WaitForRequests(asked + 1));

  // Once reliable, a later detection elsewhere does not move it; it is still asked about.
  injector_->Publish(Message({{4, 10, 9.0, 9.0, 0.0, 0.1}, {5, 120, 3.0, 3.0, 0.0, 0.5}}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return Ids() == std::vector<int>{4, 5};}));
  EXPECT_TRUE(grab_->WaitForRequests(asked + 3));
  EXPECT_DOUBLE_EQ(wastes_->GetObject(4).waste_pose.position.x, 1.5);
  EXPECT_EQ(wastes_->GetObject(5).kind, 2);

  // A waste missing from a message is dropped; an empty message drops them all.
  ASSERT_TRUE(Inject({{5, 120, 3.0, 3.0, 0.0, 0.5}}, {5}));
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Inject({}, {}));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("waste_dict_.size() is 1, detections.size() is0d") == 1;
    }));
}

TEST_F(WasteIntakeTest, FirstDetectionOfAnIdWinsAndMismatchedArraysAreIgnored)
{
  ASSERT_TRUE(Inject({{3, 10, 1.0, 0.0, 0.0, 3.0}, {3, 10, 7.0, 0.0, 0.0, 3.0}}, {3}));
  EXPECT_DOUBLE_EQ(wastes_->GetObject(3).waste_pose.position.x, 1.0);

  velkaron_test::LogCapture log;
  DetectedWastes broken = Message({{6, 10, 1.0, 0.0, 0.0, 3.0}, {7, 10, 2.0, 0.0, 0.0, 3.0}});
  broken.distances.pop_back();
  injector_->Publish(broken);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("msg attr array size do not match") == 1;
    }));
  EXPECT_EQ(Ids(), std::vector<int>{3});
}

// The first detection of an id counts even when it is refused: a later one with the same id in
// the same message is not taken in its place.
TEST_F(WasteIntakeTest, RefusedFirstDetectionOfAnIdIsNotReplacedByTheNext)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  velkaron_test::LogCapture log;
  ASSERT_TRUE(Inject({{4, 10, nan, 0.0, 0.0, 3.0}, {4, 10, 2.0, 0.0, 0.0, 3.0},
      {5, 10, 1.0, 0.0, 0.0, nan}, {5, 10, 1.0, 0.0, 0.0, 3.0}, {8, 10, 1.0, 0.0, 0.0, 3.0}},
    {8}));
  EXPECT_EQ(log.Count("detected waste 4 has a coordinate out of range, refused"), 1u);
  EXPECT_EQ(log.Count("detected waste 5 has a coordinate out of range, refused"), 1u);
}

// A distance below none is no distance: such a detection is never taken as seen from near
// enough, which would keep its position for good and stop later, nearer detections moving it.
TEST_F(WasteIntakeTest, ADetectionWithADistanceBelowNoneIsNotTakenAsReliable)
{
  for (const double distance : {-1.0, -1.0e-3, -std::numeric_limits<double>::max()}) {
    SCOPED_TRACE(distance);
    wastes_->Clear();
    // Waste 8, seen at a usable distance, marks the message as taken in.
    injector_->Publish(Message({{4, 10, 5.0, 5.0, 0.0, distance}, {8, 10, 1.0, 0.0, 0.0, 3.0}}));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return wastes_->HasObject(8);}));
    EXPECT_FALSE(wastes_->HasObject(4) && wastes_->GetObject(4).reliable_flag);
  }
}

// A detection refused for one of its values says nothing new about a waste already kept: the
// kept record (position, reliability, best working pose) stays as it was, as it does when the
// whole message is refused, rather than the waste being dropped as no longer seen.
TEST_F(WasteIntakeTest, ARefusedDetectionOfAKeptWasteLeavesItsRecordAsItWas)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {const char * name; Detection refused;};
  const Case cases[] = {
    {"distance below none", {4, 10, 1.5, 1.0, 0.0, -0.1}},
    {"distance no number", {4, 10, 1.5, 1.0, 0.0, nan}},
    {"position no number", {4, 10, nan, 1.0, 0.0, 0.5}},
  };
  AnswerPose(0, 2.0, 3.0);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    wastes_->Clear();
    // Kept: seen from near enough, with a best working pose.
    ASSERT_TRUE(Inject({{4, 10, 1.5, 1.0, 0.0, 0.5}}, {4}));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {
        return wastes_->GetObject(4).best_work_pose_updated_flag;
      }));
    ASSERT_TRUE(wastes_->GetObject(4).reliable_flag);
    velkaron_test::LogCapture log;
    // Waste 8 rides along. Once the first message is taken in, a second, the same with waste 9
    // added, is handled only after it (one callback at a time), so 9 marks the first as done.
    const std::string refused = "detected waste 4 has a coordinate out of range, refused";
    injector_->Publish(Message({c.refused, {8, 10, 3.0, 0.0, 0.0, 3.0}}));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count(refused) >= 1;}));
    injector_->Publish(Message({c.refused, {8, 10, 3.0, 0.0, 0.0, 3.0},
        {9, 10, 4.0, 0.0, 0.0, 3.0}}));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return wastes_->HasObject(9);}));
    EXPECT_TRUE(wastes_->HasObject(4)) << "a refused detection dropped the kept waste";
    if (!wastes_->HasObject(4)) {
      continue;
    }
    const WasteObject kept = wastes_->GetObject(4);
    EXPECT_TRUE(kept.reliable_flag);
    EXPECT_TRUE(kept.best_work_pose_updated_flag);
    EXPECT_DOUBLE_EQ(kept.waste_pose.position.x, 1.5);
    EXPECT_DOUBLE_EQ(kept.detected_dis, 0.5);
  }
}

// A message whose every detection is refused says nothing about any waste: the wastes it does
// not name are not taken as gone either. A message that names none drops them all.
TEST_F(WasteIntakeTest, AMessageWhoseEveryDetectionIsRefusedChangesNothing)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(Inject({{4, 10, 1.5, 1.0, 0.0, 3.0}, {5, 120, 3.0, 3.0, 0.0, 3.0}}, {4, 5}));
  velkaron_test::LogCapture log;
  injector_->Publish(Message({{4, 10, nan, 1.0, 0.0, 3.0}, {6, 10, 2.0, 2.0, 0.0, -1.0}}));
  // A second such message, handled only after the first (one callback at a time): its refusal
  // marks the first as done.
  injector_->Publish(Message({{7, 10, nan, 0.0, 0.0, 3.0}}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("detected waste 7 has a coordinate out of range, refused") == 1;
    }));
  EXPECT_EQ(Ids(), (std::vector<int>{4, 5}));
  EXPECT_DOUBLE_EQ(wastes_->GetObject(4).waste_pose.position.x, 1.5);
  ASSERT_TRUE(Inject({}, {}));
}

TEST_F(WasteIntakeTest, ClearingWaitingWastesEmptiesTheDictionary)
{
  Place(1, 0, 1.0, 0.0, 1.0, 0.0);
  task_center::ClearWaitingWastes();
  EXPECT_TRUE(Ids().empty());
}

}  // namespace
}  // namespace waste_manager_test
