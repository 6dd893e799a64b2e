// The preparation of a patrol job's paths: thinning, gap filling, headings written back, and
// the steps it leaves alone.
#include <cmath>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "support/ros/log_capture.h"
#include "task_center/task/patrol_cleaning_composite_task.h"

namespace patrol_tasks_test
{
namespace
{

using task_center::BaseCleanCompositeTask;
using task_center::PatrolCleaningCompositeTask;
using task_center::SubTaskDesc;
using task_center::TaskDesc;

// Points along the x axis at the given positions.
SubTaskDesc Line(const std::vector<double> & xs, int declared = -1)
{
  SubTaskDesc step;
  step.set_type(task_center::SubTaskDescTypeClean);
  auto * data = step.mutable_action_zone()->mutable_action_data();
  for (double x : xs) {
    auto * point = data->add_action_pts();
    point->set_x(x);
    // Angle, z, speed and edge flag are all non-zero, so a point that was rebuilt with its
    // position alone can be told from one left as it came.
    point->set_angle(0.5);
    point->set_z(1.0);
    point->set_move_speed(0.7);
    point->set_edgeflg(1);
  }
  // A negative count means the real number of points. Zero or more is stored as given, so a step
  // can declare a count that disagrees with its points.
  data->set_num_of_points(declared >= 0 ? declared : static_cast<int>(xs.size()));
  return step;
}

std::vector<double> Xs(const SubTaskDesc & step)
{
  std::vector<double> xs;
  for (const auto & point : step.action_zone().action_data().action_pts()) {
    xs.push_back(point.x());
  }
  return xs;
}

struct GapCase
{
  const char * name;
  std::vector<double> input;
  std::vector<double> output;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const GapCase & c, std::ostream * os) {*os << c.name;}

class GapTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(GapTest, CloseNeighboursCollapseAndLongGapsFillEveryTenthOfAMetre)
{
  const GapCase & c = GetParam();
  TaskDesc desc;
  *desc.add_sub_task() = Line(c.input);
  PatrolCleaningCompositeTask job(1000, 2001, desc);
  job.PathInterpolation();
  const std::vector<double> xs = Xs(job.task_desc_.sub_task(0));
  // Fatal, because the loop below indexes the expected values by the size of the result.
  ASSERT_EQ(c.output.size(), xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    EXPECT_NEAR(c.output[i], xs[i], 1e-9) << "point " << i;
  }
  // The declared count must follow the points that were dropped or added.
  EXPECT_EQ(static_cast<int>(c.output.size()),
    job.task_desc_.sub_task(0).action_zone().action_data().num_of_points());
  ASSERT_EQ(1u, job.paths_.size());
  EXPECT_EQ(c.output.size(), job.paths_[0].size());
}

INSTANTIATE_TEST_SUITE_P(
  Table, GapTest,
  ::testing::Values(
    GapCase{"CloseRunThenGap045", {0.0, 0.03, 0.06, 0.51}, {0.06, 0.16, 0.26, 0.36, 0.46, 0.51}},
    GapCase{"Gap042", {0.0, 0.42}, {0.0, 0.1, 0.2, 0.3, 0.42}},
    GapCase{"Gap012NoPoint", {0.0, 0.12}, {0.0, 0.12}},
    GapCase{"Gap014OnePoint", {0.0, 0.14}, {0.0, 0.1, 0.14}},
    GapCase{"GapExactlyTenth", {0.0, 0.1}, {0.0, 0.1}},
    GapCase{"Close003FirstDropped", {0.0, 0.03}, {0.03}},
    GapCase{"Apart005BothStay", {0.0, 0.05}, {0.0, 0.05}}),
  [](const ::testing::TestParamInfo<GapCase> & info) {return info.param.name;});

TEST(PathPreparation, DeclaredCountDecidesWhatIsPrepared)
{
  TaskDesc desc;
  *desc.add_sub_task() = Line({0.0, 0.5, 1.0}, 1);
  *desc.add_sub_task() = Line({0.0, 0.3}, 5);
  PatrolCleaningCompositeTask job(1000, 2001, desc);
  job.PathInterpolation();
  // With one point declared the step is skipped: its gaps of 0.5 would otherwise have been filled.
  EXPECT_EQ(3, job.task_desc_.sub_task(0).action_zone().action_data().action_pts_size());
  EXPECT_EQ(1, job.task_desc_.sub_task(0).action_zone().action_data().num_of_points());
  EXPECT_TRUE(job.paths_[0].empty());
  // Declaring five with two points present still prepares the step: 0.0, 0.1, 0.2, 0.3, and the
  // count drops to four.
  EXPECT_EQ(4, job.task_desc_.sub_task(1).action_zone().action_data().num_of_points());
}

TEST(PathPreparation, HeadingsWrittenBackAndRewrittenPointsKeepOnlyPosition)
{
  TaskDesc desc;
  SubTaskDesc station;
  station.set_type(task_center::SubTaskDescTypeStation);
  station.mutable_action_zone()->mutable_action_data()->add_action_pts()->set_x(9.0);
  // A count of two is enough for a cleaning step to be prepared, so here only the type keeps the
  // step out.
  station.mutable_action_zone()->mutable_action_data()->set_num_of_points(2);
  *desc.add_sub_task() = station;
  *desc.add_sub_task() = Line({0.0, 0.3});
  PatrolCleaningCompositeTask job(1000, 2001, desc);
  int passes = 0;
  job.PreparePaths([&passes](BaseCleanCompositeTask::Path & path) {
      ++passes;
      for (size_t i = 0; i < path.size(); ++i) {
        // Each point gets its own heading, so values written back in the wrong order would show.
        path[i].theta = 0.25 * static_cast<double>(i + 1);
      }
    });
  EXPECT_EQ(1, passes);
  // The station step is left as it came.
  EXPECT_EQ(station.SerializeAsString(), job.task_desc_.sub_task(0).SerializeAsString());
  ASSERT_EQ(2u, job.paths_.size());
  // A skipped step still has an empty entry, which keeps the indexes of paths_ in line with the
  // steps.
  EXPECT_TRUE(job.paths_[0].empty());
  const auto & points = job.task_desc_.sub_task(1).action_zone().action_data().action_pts();
  ASSERT_EQ(4, points.size());
  for (int i = 0; i < points.size(); ++i) {
    EXPECT_DOUBLE_EQ(0.25 * (i + 1), points[i].angle());
    EXPECT_EQ(0.0, points[i].z());
    EXPECT_EQ(0.0, points[i].move_speed());
    EXPECT_EQ(0, points[i].edgeflg());
  }
  // The record copy keeps the declared count and no points.
  EXPECT_EQ(0, job.trace_task_desc_.sub_task(1).action_zone().action_data().action_pts_size());
  EXPECT_EQ(2, job.trace_task_desc_.sub_task(1).action_zone().action_data().num_of_points());
}

}  // namespace
}  // namespace patrol_tasks_test
