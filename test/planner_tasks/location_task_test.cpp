// The location request (1/1) through "do_task": the initial pose with its covariance, the map
// change, the map load and its failures.
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nav2_msgs/srv/load_map.hpp>
#include <velkaron_protocol/msg/localization_map_and_pose.hpp>

#include "map_files/map_dir_fixture.h"
#include "planner_task_fixture.h"
#include "support/ros/log_capture.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_recorder.h"
#include "support/task_center/do_task_fixture.h"
#include "task_center/map_id_holder.h"
#include "task_center/map_manager.h"
#include "task_center/task/location_task.h"

namespace planner_tasks_test
{
namespace
{

using namespace std::chrono_literals;
using LoadMap = nav2_msgs::srv::LoadMap;
using Report = velkaron_protocol::msg::LocalizationMapAndPose;

// Writes the three files of one map under the map directory with placeholder contents. These tests
// check which paths are passed on, and a scripted service stands in for the map server, so no real
// map data is needed.
void MakeMap(const std::string & id)
{
  map_files_test::WriteFile("/" + id + "/map.pgm", "P5");
  map_files_test::WriteFile("/" + id + "/map.yaml", "image: map.pgm");
  map_files_test::WriteFile("/" + id + "/map.pbstream", "state");
}

// The map id the history file holds, as a restart reads it.
std::string HistoryId()
{
  // The extraction reads one whitespace-delimited token, so a missing or empty history file gives
  // an empty string rather than an error.
  std::ifstream in(map_files_test::MapDir() + "/history.map");
  std::string id;
  in >> id;
  return id;
}

// Builds a request whose numeric id is always 42, so cases differ only in the string id, the
// position values and the heading. The values are added as given, which lets a caller send fewer
// than two of them.
task_center::PoseRequest Pose(const std::string & map, std::vector<double> dims, double psi)
{
  task_center::PoseRequest request;
  request.set_map_id(42);
  request.set_map_id_str(map);
  for (const double value : dims) {
    request.add_dims(value);
  }
  request.mutable_euler()->set_psi(psi);
  return request;
}

class LocationTest : public velkaron_test::DoTaskTest
{
protected:
  // The maps are written before the switch to m0. Starting on m0 while requests name m1 lets a
  // test tell a switch that happened from one that did not.
  void SetUp() override
  {
    DoTaskTest::SetUp();
    MakeMap("m0");
    MakeMap("m1");
    // The robot stands on m0; a request names m1.
    ASSERT_EQ(2u, task_center::ChangeMap(task_center::CurrentMapId, "m0").size());
    // The recorder exists before any request is sent, so the count of reports covers everything a
    // test causes.
    reports_ = std::make_unique<velkaron_test::TopicRecorder<Report>>(node_,
        "localization_map_and_pose");
    map_server_ = std::make_unique<velkaron_test::ScriptedService<LoadMap>>(node_,
        "/map_server/load_map");
    LoadMap::Response loaded;
    loaded.result = LoadMap::Response::RESULT_SUCCESS;
    // Loading succeeds by default; a test that wants a failure replaces this answer or removes the
    // service.
    map_server_->Answer(loaded);
  }

  void TearDown() override
  {
    DoTaskTest::TearDown();
    // The current map id is a global that outlives the fixture, so it is cleared to keep one
    // test's map from reaching the next.
    task_center::CurrentMapId.Set("");
  }

  std::unique_ptr<velkaron_test::TopicRecorder<Report>> reports_;
  std::unique_ptr<velkaron_test::ScriptedService<LoadMap>> map_server_;
};

TEST_F(LocationTest, PosePublishedMapLoadedAndNothingQueued)
{
  // The heading 7.0 lies beyond pi on purpose, to show that it is wrapped before it becomes a
  // quaternion.
  const auto response = Call(1, 1, velkaron_test::ToBytes(Pose("m1", {1.5, -2.0}, 7.0)));
  EXPECT_EQ(0, response.code);
  EXPECT_EQ("success!", response.message);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ("m1", task_center::CurrentMapId.Get());

  ASSERT_TRUE(reports_->WaitForCount(1));
  const Report report = reports_->Last();
  EXPECT_EQ("map", report.header.frame_id);
  EXPECT_DOUBLE_EQ(1.5, report.pose.pose.position.x);
  EXPECT_DOUBLE_EQ(-2.0, report.pose.pose.position.y);
  // 7.0 wraps to 7.0 - 2*pi = 0.71681, and half of that is 0.35841, with sine 0.35078 and cosine
  // 0.93646. Without the wrap both would be negative, since the half angle would be 3.5.
  EXPECT_NEAR(0.35078322768961995, report.pose.pose.orientation.z, 1e-15);
  EXPECT_NEAR(0.9364566872907963, report.pose.pose.orientation.w, 1e-15);
  for (size_t i = 0; i < report.pose.covariance.size(); ++i) {
    // The covariance is a 6x6 row-major matrix, so 0, 7 and 35 are the diagonal entries for x, y
    // and yaw (7 = 1*6+1, 35 = 5*6+5). The variances are 0.5 squared and pi/12 squared, that is 15
    // degrees; everything else must be exactly zero.
    const double expected = i == 0 || i == 7 ? 0.25 : i == 35 ? 0.06853891945200942 : 0.0;
    EXPECT_EQ(expected, report.pose.covariance[i]) << i;
  }
  EXPECT_EQ(map_files_test::MapDir() + "/m1/map.pbstream", report.map_path);
  ASSERT_EQ(1u, map_server_->RequestCount());
  // The map server gets the yaml file, while the report above names the pbstream file of the same
  // map.
  EXPECT_EQ(map_files_test::MapDir() + "/m1/map.yaml", map_server_->Requests()[0].map_url);
}

TEST_F(LocationTest, FewerThanTwoValuesPutTheRobotAtTheOriginWithTheHeading)
{
  // A lone 1.5 is dropped rather than taken as x with y at zero. The heading still counts: pi
  // gives z = sin(pi/2) = 1.
  ASSERT_EQ(0, Call(1, 1, velkaron_test::ToBytes(Pose("m1", {1.5}, M_PI))).code);
  ASSERT_TRUE(reports_->WaitForCount(1));
  const Report report = reports_->Last();
  EXPECT_EQ(0.0, report.pose.pose.position.x);
  EXPECT_EQ(0.0, report.pose.pose.position.y);
  EXPECT_NEAR(1.0, report.pose.pose.orientation.z, 1e-12);
}

struct FailureCase
{
  const char * name;
  task_center::PoseRequest request;
  bool map_server_fails;
  int32_t code;
  std::string message;
  // Whether the failing request itself still publishes a pose before it fails.
  bool pose_published;
  // Only a failure after the switch (the run step) leaves the requested map current.
  bool map_switched;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase & c, std::ostream * os) {*os << c.name;}

class LocationFailure : public LocationTest, public ::testing::WithParamInterface<FailureCase> {};

// A failure is never answered with the success code.
TEST_P(LocationFailure, AnsweredWithItsCode)
{
  const FailureCase & c = GetParam();
  // Replaces the success answer from SetUp before the request is sent.
  if (c.map_server_fails) {
    LoadMap::Response failed;
    failed.result = LoadMap::Response::RESULT_MAP_DOES_NOT_EXIST;
    map_server_->Answer(failed);
  }
  const auto response = Call(1, 1, velkaron_test::ToBytes(c.request));
  EXPECT_EQ(c.code, response.code);
  EXPECT_EQ(c.message, response.message);
  EXPECT_EQ(0u, QueueSize());
  // A refused request leaves the current map and the history file as they were.
  const std::string map = c.map_switched ? "m1" : "m0";
  EXPECT_EQ(map, task_center::CurrentMapId.Get());
  EXPECT_EQ(map, HistoryId());
  // A later request that succeeds publishes its pose behind any pose of the failed one.
  LoadMap::Response loaded;
  loaded.result = LoadMap::Response::RESULT_SUCCESS;
  map_server_->Answer(loaded);
  // 7.25 is exact in binary, so the equality test below is reliable, and no case in the table uses
  // it as x.
  constexpr double kMarkerX = 7.25;
  ASSERT_EQ(0, Call(1, 1, velkaron_test::ToBytes(Pose("m1", {kMarkerX, 0.0}, 0.0))).code);
  ASSERT_TRUE(reports_->WaitForMessage([](const Report & report) {
      return report.pose.pose.position.x == kMarkerX;
    }));
  const auto reports = reports_->Messages();
  // Waiting for the marker lets the test prove a pose was not published without sleeping. A case
  // that publishes leaves two reports, its own and the marker; the others leave the marker alone.
  EXPECT_EQ(c.pose_published ? 2u : 1u, reports.size());
  EXPECT_EQ(kMarkerX, reports.back().pose.pose.position.x);
}

// The heading and start cases name m1, which exists, so only the pose can cause their refusal, and
// the unchanged m0 shows that a bad pose leaves no switch behind. The 1e12 start is finite, so it
// tests the range limit rather than the check for NaN and infinity.
INSTANTIATE_TEST_SUITE_P(
  Table, LocationFailure,
  ::testing::Values(
    FailureCase{"MapLoadFails", Pose("m1", {1.0, 2.0}, 0.0), true, 10009,
      "SyncCallService to load map error!", true, true},
    FailureCase{"NoMapId", Pose("", {1.0, 2.0}, 0.0), false, 10008, "Map id illegal", false,
      false},
    FailureCase{"MapMissing", Pose("absent", {1.0, 2.0}, 0.0), false, 10009,
      "Change map failed", false, false},
    FailureCase{"MapIdLeavingTheMapFolder", Pose("../m1", {1.0, 2.0}, 0.0), false, 10009,
      "Change map failed", false, false},
    FailureCase{"HeadingNotANumber", Pose("m1", {1.0, 2.0}, kNaN), false, 10006,
      "Change Quaternion failed", false, false},
    FailureCase{"HeadingInfinite", Pose("m1", {1.0, 2.0}, -kInfinity), false, 10006,
      "Change Quaternion failed", false, false},
    FailureCase{"StartNotANumber", Pose("m1", {kNaN, 2.0}, 0.0), false, 10006,
      "location pose out of range", false, false},
    FailureCase{"StartInfinite", Pose("m1", {1.0, kInfinity}, 0.0), false, 10006,
      "location pose out of range", false, false},
    FailureCase{"StartFarOutOfAnyMap", Pose("m1", {1e12, 2.0}, 0.0), false, 10006,
      "location pose out of range", false, false}),
  [](const ::testing::TestParamInfo<FailureCase> & info) {return info.param.name;});

TEST_F(LocationTest, AbsentMapServerIsAFailure)
{
  // With no service to call at all, the reply has the same code and message as when the server
  // answers with a failure.
  map_server_->Remove();
  const auto response = Call(1, 1, velkaron_test::ToBytes(Pose("m1", {1.0, 2.0}, 0.0)));
  EXPECT_EQ(10009, response.code);
  EXPECT_EQ("SyncCallService to load map error!", response.message);
}

// The map is switched when the request is read and told when the task runs: a switch by another
// caller in between is not undone by telling localization the request's map.
TEST_F(LocationTest, AnotherSwitchBeforeTheRunEndsItInErrorWithoutTellingThePose)
{
  velkaron_test::LogCapture log;
  // The task is built directly instead of through the service, which leaves a gap between
  // construction, where the map is switched, and DoTask, where the other switch can be placed.
  task_center::LocationTask task(1, 1, Pose("m1", {1.0, 2.0}, 0.0));
  ASSERT_EQ(0, task.errornum_);
  ASSERT_EQ("m1", task_center::CurrentMapId.Get());
  ASSERT_EQ(2u, task_center::ChangeMap(task_center::CurrentMapId, "m0").size());

  EXPECT_FALSE(task.DoTask());
  EXPECT_EQ(10009, task.errornum_);
  EXPECT_EQ("map changed before location", task.errormsg_);
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500245, map m1 is no longer current"));
  EXPECT_EQ("m0", task_center::CurrentMapId.Get());
  EXPECT_EQ("m0", HistoryId());
  EXPECT_EQ(0u, map_server_->RequestCount());

  // The pose of a later request is the only one localization hears.
  constexpr double kMarkerX = 7.25;
  ASSERT_EQ(0, Call(1, 1, velkaron_test::ToBytes(Pose("m1", {kMarkerX, 0.0}, 0.0))).code);
  ASSERT_TRUE(reports_->WaitForMessage([](const Report & report) {
      return report.pose.pose.position.x == kMarkerX;
    }));
  // A single report means the failed run published nothing, since its pose would have arrived
  // ahead of the marker.
  EXPECT_EQ(1u, reports_->Messages().size());
}

// The constructor reports a refusal through errornum_ and errormsg_ instead of throwing, so a
// caller has to check them before running the task.
TEST(LocationConstruct, WrongModelOrCommandIsRefused)
{
  task_center::LocationTask model(2, 1, Pose("m1", {}, 0.0));
  EXPECT_EQ(10003, model.errornum_);
  EXPECT_EQ("Input modelID 2 illegal, shoule be 1", model.errormsg_);
  // The model is valid here, so the refusal comes from the command alone.
  task_center::LocationTask cmd(1, 9, Pose("m1", {}, 0.0));
  EXPECT_EQ(10003, cmd.errornum_);
  EXPECT_EQ("ModelId 1 unsupport CMD 9", cmd.errormsg_);
  EXPECT_EQ(0, cmd.priority_);
  EXPECT_EQ(task_center::TaskKind::LOCATION, cmd.task_kind_);
  // A find result of 0 means the id starts with this prefix; it is set even on a refused task, as
  // are the kind and priority.
  EXPECT_EQ(0u, cmd.task_id_.find("Location_Task_"));
}

}  // namespace
}  // namespace planner_tasks_test
