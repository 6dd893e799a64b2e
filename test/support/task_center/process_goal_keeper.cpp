// Every test program that hosts a task center has the process's keeper of goals let go, made
// when the program starts, as the controller's entry makes it, and ended before the program
// ends. A test that connects a fake robot state uses a keeper of its own for its life.

#include <memory>

#include <gtest/gtest.h>

#include "task_center/task/goal_keeper.h"
#include "task_center/task_center_holders.h"

namespace velkaron_test
{
namespace
{

class ProcessGoalKeeper : public ::testing::Environment
{
public:
  void SetUp() override
  {
    keeper_ = std::make_shared<task_center::GoalKeeper>();
    task_center::g_goal_keeper.Set(keeper_);
  }

  void TearDown() override
  {
    keeper_->End();
    task_center::g_goal_keeper.Set(nullptr);
    keeper_.reset();
  }

private:
  std::shared_ptr<task_center::GoalKeeper> keeper_;
};

const ::testing::Environment * const kProcessGoalKeeper =
  ::testing::AddGlobalTestEnvironment(new ProcessGoalKeeper);

}  // namespace
}  // namespace velkaron_test
