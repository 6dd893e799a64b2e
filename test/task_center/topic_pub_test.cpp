// The nine publishers of the task center and the 2 s task-and-map-id report.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_task.h"
#include "task_center/map_id_holder.h"
#include "task_center_fixture.h"

namespace task_center_test
{
namespace
{

using namespace std::chrono_literals;

struct PublisherCase
{
  const char * topic;
  size_t depth;
  std::function<rclcpp::PublisherBase::SharedPtr(task_center::TopicPubManager &)> get;
};

std::vector<PublisherCase> PublisherTable()
{
  using M = task_center::TopicPubManager;
  return {
    {"/cmd_vel", 1, [](M & m) {return m.publisher_cmd_vel->GetPublisher();}},
    {"/fsm_status", 1, [](M & m) {return m.publisher_fsm_status->GetPublisher();}},
    {"/taskid_and_mapid", 1, [](M & m) {return m.publisher_task_and_map_id->GetPublisher();}},
    {"/localization_map_and_pose", 1,
      [](M & m) {return m.publisher_init_location->GetPublisher();}},
    {"/align_request", 1, [](M & m) {return m.publisher_align->GetPublisher();}},
    {"/robot_event", 10, [](M & m) {return m.publisher_robot_event->GetPublisher();}},
    {"/clean_zone_status", 1, [](M & m) {return m.publisher_clean_zone_status->GetPublisher();}},
    {"/exception_handle", 10, [](M & m) {return m.publisher_exception_handle->GetPublisher();}},
    {"/task_progress", 1, [](M & m) {return m.publisher_task_progress->GetPublisher();}},
  };
}

TEST_F(TaskCenterTest, NinePublishersWithTheirTopicsAndDepths)
{
  Start();
  auto & manager = *task_center::TopicPubManager::GetInstance();
  for (const auto & c : PublisherTable()) {
    SCOPED_TRACE(c.topic);
    const auto publisher = c.get(manager);
    ASSERT_NE(nullptr, publisher);
    EXPECT_EQ(std::string(c.topic), publisher->get_topic_name());
    EXPECT_EQ(c.depth, publisher->get_actual_qos().depth());
  }
}

TEST_F(TaskCenterTest, ReactivationMakesNewPublishersAndKeepsTheMessages)
{
  Start();
  auto & manager = *task_center::TopicPubManager::GetInstance();
  task_center_->PublishRobotEvent(10054, {"a"});
  const auto before = manager.publisher_robot_event->GetPublisher();

  task_center_->deactivate();
  for (const auto & c : PublisherTable()) {
    EXPECT_EQ(nullptr, c.get(manager)) << c.topic;
  }
  task_center_->PublishRobotEvent(10055, {});  // no publisher: kept only
  task_center_->activate();

  const auto after = manager.publisher_robot_event->GetPublisher();
  ASSERT_NE(nullptr, after);
  EXPECT_NE(before, after);
  EXPECT_EQ(10055, manager.publisher_robot_event->GetMsg().event_id);
  EXPECT_EQ(task_center::FSM_IDLE, manager.publisher_fsm_status->GetMsg().status);
  ASSERT_TRUE(events_->WaitForCount(1));
  EXPECT_EQ((std::vector<int32_t>{10054}), EventIds(events_->Messages()));
}

TEST_F(TaskCenterTest, RobotEventCarriesSourceIdAndTexts)
{
  Start();
  task_center_->PublishRobotEvent(10054, {"x", "y"});
  ASSERT_TRUE(events_->WaitForCount(1));
  const RobotEventMsg event = events_->Last();
  EXPECT_EQ(0, event.source);
  EXPECT_EQ(10054, event.event_id);
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), event.params);
  EXPECT_EQ(0, event.header.stamp.sec);
}

struct IdsCase
{
  const char * name;
  int32_t current_model;  // 0: no current task
  const char * task_id;
};

void PrintTo(const IdsCase & c, std::ostream * os) {*os << c.name;}

class TaskAndMapId : public TaskCenterTest, public ::testing::WithParamInterface<IdsCase>
{
protected:
  void SetUp() override
  {
    TaskCenterTest::SetUp();
    ids_ = std::make_unique<velkaron_test::TopicRecorder<TaskAndMapIdMsg>>(
      node_, "taskid_and_mapid");
    task_center::CurrentMapId.Set("map_7");
  }

  void TearDown() override
  {
    task_center::CurrentMapId.Set("");
    TaskCenterTest::TearDown();
  }

  std::unique_ptr<velkaron_test::TopicRecorder<TaskAndMapIdMsg>> ids_;
};

TEST_P(TaskAndMapId, OnlyACleaningJobReportsItsIds)
{
  const IdsCase & c = GetParam();
  Start();
  if (c.current_model != 0) {
    auto * task = new FakeTask(c.current_model, 0, "job_42");
    std::lock_guard<task_center::TaskCenterMutex> lock(task_center_->mutex_);
    ASSERT_TRUE(task_center_->AddTaskUnlock(task));
    task_center_->current_task_ = task;
  }
  task_center_->PublishTaskAndMapId();
  ASSERT_TRUE(ids_->WaitForCount(1));
  const TaskAndMapIdMsg ids = ids_->Last();
  EXPECT_EQ(c.task_id, ids.task_id);
  EXPECT_EQ("map_7", ids.map_id);
  EXPECT_EQ("", ids.sub_task_id);
  EXPECT_EQ(0, ids.header.stamp.sec);
  EXPECT_EQ("", ids.header.frame_id);
}

INSTANTIATE_TEST_SUITE_P(
  Table, TaskAndMapId,
  ::testing::Values(
    IdsCase{"NoTask", 0, ""}, IdsCase{"NavigationTask", 2, ""},
    IdsCase{"CleaningJob", 4, "job_42"}),
  [](const ::testing::TestParamInfo<IdsCase> & info) {return info.param.name;});

TEST_F(TaskAndMapId, TimerReportsEveryTwoSeconds)
{
  Start();
  executor_->Add(task_center_);
  ASSERT_TRUE(ids_->WaitForCount(1, 3000ms));
  EXPECT_EQ("map_7", ids_->Last().map_id);
}

}  // namespace
}  // namespace task_center_test
