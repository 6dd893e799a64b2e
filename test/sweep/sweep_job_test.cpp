// Cleaning jobs through "do_task" 4/2001 and the task center's own scheduler thread.
#include <algorithm>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/station_map_writer.h"
#include "dirt_outline.h"
#include "map_files/map_dir_fixture.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/scripted_lift_service.h"
#include "support/ros/log_capture.h"
#include "sweep_fixture.h"
#include "common_util/outside_values.h"
#include "task_center/grpc/lift_control_grpc.h"
#include "task_center/task/take_elevator_task.h"

namespace sweep_test
{
namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A 2 m square of dirt inside the test zone.
const std::vector<std::pair<float, float>> kDirtSquare{{2, 2}, {4, 2}, {4, 4}, {2, 4}};

bool AllOff(const BottomOperate::Request & r)
{
  return r.operate_type == 0 && r.main_swp.cmd == 0 && r.side_swp.cmd == 0 &&
         r.roll_mop.cmd == 0 && r.mop_pump.cmd == 0 && r.squeegee_fan.cmd == 0 &&
         r.dust_tank_fan.cmd == 0 && r.swp_lift.cmd == 0 && r.mop_lift.cmd == 0 &&
         r.squeegee_lift.cmd == 0;
}

std::vector<int32_t> Modes(const std::vector<Planner::Goal> & goals)
{
  std::vector<int32_t> modes;
  for (const auto & goal : goals) {
    modes.push_back(goal.mode);
  }
  return modes;
}

TEST_F(SweepJobTest, JobOfTwoZonesRunsEveryStageReportsProgressAndUploadsItsTrace)
{
  // Zone 0 is mopped (water uptake and guard sweep at its end), zone 1 is dry.
  const auto desc = Job({Zone(task_center::CLEAN_TYPE_STANDARD), Zone(task_center::CLEAN_TYPE_OFF)});
  const auto reply = Request(desc);
  ASSERT_EQ(0, reply.code) << reply.message;
  EXPECT_EQ("success!", reply.message);

  bool traced = false;
  ASSERT_TRUE(Drive([&](size_t, const Planner::Goal & goal) {
      if (goal.mode != 1 || traced) {
        return;
      }
      // The first coverage goal: report covered points and read them back as the job's trace.
      ASSERT_TRUE(covered_->WaitForSubscribers());
      velkaron_protocol::msg::CoveredPoints points;
      points.action_id = goal.stamp;
      geometry_msgs::msg::Point32 p;
      p.x = 1.5f;
      p.y = 1.0f;
      p.z = 0.25f;
      points.points = {p, p};
      points.remain_time = 500;
      covered_->Publish(points);
      ASSERT_TRUE(velkaron_test::WaitUntil([&] {
          const auto trace = Call(101, 1004);
          task_center::TaskDesc traced_desc;
          if (trace.code != 0 ||
          !traced_desc.ParseFromArray(trace.reply.data(), static_cast<int>(trace.reply.size())))
          {
            return false;
          }
          const auto & pts = traced_desc.sub_task(0).action_zone().action_data().action_pts();
          return pts.size() == 2 && pts[0].x() == 1.5 && pts[0].angle() == 0.25f;
        }));
      traced = true;
    }));
  EXPECT_TRUE(traced);

  // Start, coverage, water-uptake moves (mode 300), guard-sweep transfer and guard sweep
  // (mode 1), then start and coverage of the dry zone.
  const auto modes = Modes(planner_->Goals());
  ASSERT_GE(modes.size(), 7u);
  EXPECT_EQ(0, modes[0]);
  EXPECT_EQ(1u, planner_->Goals()[0].points.size());
  EXPECT_EQ(1, modes[1]);
  EXPECT_EQ(300, modes[2]);
  EXPECT_EQ(2u, planner_->Goals()[2].points.size());  // 5 path points but the last three
  EXPECT_EQ(70, planner_->Goals()[1].path_width);      // mop on
  EXPECT_EQ(0, modes[modes.size() - 2]);
  EXPECT_EQ(1, modes.back());
  EXPECT_EQ(50, planner_->Goals().back().path_width);  // mop off

  // Actuators: on at the zone's levels first, water uptake with the fans, closed at the end of
  // each zone.
  const auto requests = bottom_->Requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(1, requests[0].main_swp.cmd);
  EXPECT_EQ(1, requests[0].mop_pump.cmd);
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const BottomOperate::Request & r) {
      return r.squeegee_fan.cmd == 1 && r.squeegee_fan.duty == 50 && r.mop_pump.cmd == 0 &&
      r.roll_mop.cmd == 1;
    }));
  EXPECT_TRUE(AllOff(requests.back()));
  EXPECT_EQ(2, std::count_if(requests.begin(), requests.end(), [](const BottomOperate::Request & r) {
      return r.main_swp.cmd == 1 && r.side_swp.cmd == 1 && r.operate_type == 0;
    }));

  // Zone milestones, events and progress.
  ASSERT_TRUE(zone_status_->WaitForMessage([](const ZoneStatus & s) {return s.status == 3;}));
  const auto zone_statuses = zone_status_->Messages();
  EXPECT_EQ(2, std::count_if(zone_statuses.begin(), zone_statuses.end(),
    [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_FINISH && s.zone_id == "0";}));
  ASSERT_TRUE(events_->WaitForMessage([](const auto & e) {return e.event_id == 10001;}));
  const auto ids = EventIds();
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), 10000));
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), 10006));
  ASSERT_TRUE(progress_->WaitForMessage([](const auto & p) {return p.finished == -1;}));
  std::vector<double> indices;
  for (const auto & p : progress_->Messages()) {
    indices.push_back(p.finished);
    EXPECT_EQ("job-1", p.task_id);
    EXPECT_EQ(2.0, p.total);
  }
  EXPECT_EQ(0.0, indices.front());
  EXPECT_NE(indices.end(), std::find(indices.begin(), indices.end(), 1.0));
  EXPECT_EQ(-1.0, indices.back());

  // The job's record reached the task-management server, with the covered points as path.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      for (const auto & r : task_manage_.Requests()) {
        if (r.cmd() == task_manage::CMD_UPLOAD_RECORD_DESC) {
          return true;
        }
      }
      return false;
    }));
  for (const auto & r : task_manage_.Requests()) {
    if (r.cmd() == task_manage::CMD_UPLOAD_RECORD_DESC) {
      EXPECT_EQ("job-1", r.taskdesc().id());
      ASSERT_EQ(2, r.taskdesc().sub_task_size());
      EXPECT_EQ(2, r.taskdesc().sub_task(0).action_zone().action_data().action_pts_size());
    }
  }
  const auto uploads = task_manage_.Requests();
  EXPECT_TRUE(std::any_of(uploads.begin(), uploads.end(),
    [](const auto & r) {
      return r.cmd() == task_manage::CMD_UPDATE_RECORD_STATUS &&
      r.updaterecordstatusreq().recordid() == "job-1";
    }));
}

TEST_F(SweepJobTest, StepsThatCouldNeverStartAreRefusedAtRequestTime)
{
  struct Case
  {
    const char * name;
    std::function<void(task_center::TaskDesc &)> change;
    const char * why;
  };
  const std::vector<Case> cases = {
    {"unknown type", [](task_center::TaskDesc & d) {
        d.add_sub_task()->set_type(static_cast<task_center::SubTaskDescType>(7));
      }, "sub task 1 has unknown type 7"},
    {"zone without a map", [](task_center::TaskDesc & d) {
        d.mutable_sub_task(0)->mutable_action_zone()->set_map_id_str("");
      }, "no elevator ride can reach it"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    auto desc = Job({Zone(task_center::CLEAN_TYPE_OFF)});
    c.change(desc);
    const auto reply = Request(desc);
    EXPECT_EQ(10009, reply.code);
    EXPECT_NE(std::string::npos, reply.message.find(c.why)) << reply.message;
    EXPECT_EQ(0u, QueueSize());
  }
  const auto unreadable = Call(4, 2001, velkaron_test::FromString("\xff\xff"));
  EXPECT_EQ(10006, unreadable.code);
  EXPECT_TRUE(task_manage_.Requests().empty());
}

// One value of a requested job that no goal may carry.
struct UnusableJobValue
{
  const char * name;
  std::function<void(task_center::TaskDesc &)> change;
  const char * why;
};

void PrintTo(const UnusableJobValue & c, std::ostream * os) {*os << c.name;}

task_center::ActionPoint & PathPoint(task_center::TaskDesc & desc, int zone, int point)
{
  return *desc.mutable_sub_task(zone)->mutable_action_zone()->mutable_action_data()
         ->mutable_action_pts(point);
}

pose::Pose & OutlinePoint(task_center::TaskDesc & desc, int point)
{
  return *desc.mutable_sub_task(0)->mutable_action_zone()->mutable_zone(point);
}

void SetSpeed(task_center::TaskDesc & desc, double speed)
{
  auto * zone = desc.mutable_sub_task(0)->mutable_action_zone();
  zone->set_clean_speed_mode(task_center::CLEAN_SPEED_DIY);
  zone->set_max_speed(static_cast<float>(speed));
}

class SweepJobRefused : public SweepJobTest,
  public ::testing::WithParamInterface<UnusableJobValue> {};

// The whole job is checked before it is queued: nothing of it runs, nothing is recorded.
TEST_P(SweepJobRefused, NothingIsQueuedOrRecorded)
{
  auto desc = Job({Zone(task_center::CLEAN_TYPE_OFF), Zone(task_center::CLEAN_TYPE_OFF)});
  GetParam().change(desc);
  const auto reply = Request(desc);
  EXPECT_EQ(10006, reply.code);
  EXPECT_EQ(GetParam().why, reply.message);
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(nullptr, Current());
  EXPECT_TRUE(task_manage_.Requests().empty());
}

// A polygon zone with neither path points nor an outline has nothing to clean: its goals would
// carry an empty outline as the coverage the planner is to plan, and the job is taken as running
// until the planner refuses it. It is refused when asked, as a zone with unusable values is, and
// nothing is queued or recorded.
TEST_F(SweepJobTest, APolygonZoneWithoutPathOrOutlineIsRefusedWhenAsked)
{
  auto zone = Zone(task_center::CLEAN_TYPE_OFF, 0);
  zone.clear_zone();
  zone.set_dynamic_nav(true);
  const auto reply = Request(Job({zone}));
  EXPECT_EQ(10006, reply.code) << reply.message;
  EXPECT_EQ(0u, QueueSize());
  EXPECT_EQ(nullptr, Current());
  if (reply.code != 0) {
    return;
  }
  // Taken: what the planner was given for it.
  ASSERT_TRUE(Drive());
  const auto goals = planner_->Goals();
  size_t without_corners = 0;
  for (const auto & goal : goals) {
    for (const auto * polygons : {&goal.polygons, &goal.zone_polygons}) {
      without_corners += static_cast<size_t>(std::count_if(polygons->begin(), polygons->end(),
        [](const geometry_msgs::msg::Polygon & polygon) {return polygon.points.empty();}));
    }
  }
  ADD_FAILURE() << "taken: " << goals.size() << " planner goals, " << without_corners
                << " outlines without corners among them";
}

// A station step after the zones; a usable one unless a case changes it.
task_center::SubTaskStationDesc & AddStationStep(task_center::TaskDesc & desc)
{
  auto * step = desc.add_sub_task();
  step->set_uuid("station");
  step->set_type(task_center::SubTaskDescTypeStation);
  auto * station = step->mutable_station_desc();
  station->set_tag(task_center::DEEP_SELF_CLEAN_INSERT);
  station->set_clean_time_sec(120);
  station->set_disinfectant(100.0f);
  return *station;
}

INSTANTIATE_TEST_SUITE_P(
  Table, SweepJobRefused,
  ::testing::Values(
    UnusableJobValue{"PathXNotANumber", [](auto & d) {PathPoint(d, 0, 0).set_x(kNaN);},
      "path point out of range"},
    UnusableJobValue{"PathYInfinite", [](auto & d) {PathPoint(d, 0, 1).set_y(-kInfinity);},
      "path point out of range"},
    UnusableJobValue{"PathFarOutOfAnyMap", [](auto & d) {PathPoint(d, 0, 2).set_x(1e12);},
      "path point out of range"},
    UnusableJobValue{"PathHeadingNotANumber", [](auto & d) {PathPoint(d, 0, 0).set_angle(kNaN);},
      "path point out of range"},
    UnusableJobValue{"PathHeightInfinite", [](auto & d) {PathPoint(d, 0, 1).set_z(kInfinity);},
      "path point out of range"},
    UnusableJobValue{"SecondZonePathNotANumber", [](auto & d) {PathPoint(d, 1, 2).set_y(kNaN);},
      "path point out of range"},
    UnusableJobValue{"OutlineNotANumber", [](auto & d) {OutlinePoint(d, 1).set_x(kNaN);},
      "zone outline out of range"},
    UnusableJobValue{"OutlineInfinite", [](auto & d) {OutlinePoint(d, 2).set_y(kInfinity);},
      "zone outline out of range"},
    UnusableJobValue{"OutlineFarOutOfAnyMap", [](auto & d) {OutlinePoint(d, 0).set_x(-1e12);},
      "zone outline out of range"},
    // A clean level no part has a duty for: the part would be lowered and left idle.
    UnusableJobValue{"SweepLevelUnknown", [](auto & d) {
        d.mutable_sub_task(0)->mutable_action_zone()->set_sweep(static_cast<task_center::EnumCleanType>(5));
      }, "clean level out of range"},
    UnusableJobValue{"VacuumLevelUnknown", [](auto & d) {
        d.mutable_sub_task(1)->mutable_action_zone()->set_vacuum(static_cast<task_center::EnumCleanType>(-1));
      }, "clean level out of range"},
    UnusableJobValue{"MopLevelUnknown", [](auto & d) {
        d.mutable_sub_task(0)->mutable_action_zone()->set_mop(static_cast<task_center::EnumCleanType>(4));
      }, "clean level out of range"},
    UnusableJobValue{"OutlineOfTwoCorners", [](auto & d) {
        d.mutable_sub_task(0)->mutable_action_zone()->mutable_zone()->DeleteSubrange(2, 2);
      }, "zone outline without area"},
    UnusableJobValue{"PolygonZoneOutlineOfOneCorner", [](auto & d) {
        auto * zone = d.mutable_sub_task(1)->mutable_action_zone();
        zone->set_dynamic_nav(true);
        zone->mutable_zone()->DeleteSubrange(1, 3);
      }, "zone outline without area"},
    // Three corners or more that lie on one line, or on one spot, cover nothing either.
    UnusableJobValue{"OutlineOfCollinearCorners", [](auto & d) {
        for (int i = 0; i < 4; ++i) {
          OutlinePoint(d, i).set_x(2.5 * i);
          OutlinePoint(d, i).set_y(0.0);
        }
      }, "zone outline without area"},
    UnusableJobValue{"OutlineOfOneRepeatedCorner", [](auto & d) {
        for (int i = 0; i < 4; ++i) {
          OutlinePoint(d, i).set_x(5.0);
          OutlinePoint(d, i).set_y(5.0);
        }
      }, "zone outline without area"},
    // An area of a square millimetre far from the origin: the corners the planner is given (single
    // precision) fall on one spot.
    UnusableJobValue{"OutlineCollapsedInTheGoal", [](auto & d) {
        const double corners[4][2] = {{9e4, 9e4}, {9e4, 9e4 + 1e-3}, {9e4 + 1e-3, 9e4 + 1e-3},
          {9e4 + 1e-3, 9e4}};
        for (int i = 0; i < 4; ++i) {
          OutlinePoint(d, i).set_x(corners[i][0]);
          OutlinePoint(d, i).set_y(corners[i][1]);
        }
      }, "zone outline without area"},
    UnusableJobValue{"OutlineTooLong", [](auto & d) {
        auto * zone = d.mutable_sub_task(0)->mutable_action_zone();
        while (static_cast<size_t>(zone->zone_size()) <= kMostPolygonPoints) {
          zone->add_zone()->set_x(1.0);
        }
      }, "zone outline out of range"},
    UnusableJobValue{"OwnSpeedNotANumber", [](auto & d) {SetSpeed(d, kNaN);},
      "speed out of range"},
    UnusableJobValue{"OwnSpeedInfinite", [](auto & d) {SetSpeed(d, kInfinity);},
      "speed out of range"},
    UnusableJobValue{"OwnSpeedFarBeyondAnyRobot", [](auto & d) {SetSpeed(d, 1e12);},
      "speed out of range"},
    // The zone's own speed and overlap, its dose and a station step's wash time and dose go
    // from the request to the planner or the station, as a path point does.
    UnusableJobValue{"OwnSpeedNegative", [](auto & d) {SetSpeed(d, -1.0);},
      "speed out of range"},
    UnusableJobValue{"OwnOverlapNegative", [](auto & d) {
        SetSpeed(d, 0.5);
        d.mutable_sub_task(0)->mutable_action_zone()->set_path_overlap_distance(
          std::numeric_limits<int32_t>::min());
      }, "path overlap distance out of range"},
    // The planner lays the rows one path width apart less the overlap: the zone's own overlap
    // stays below the width its goals carry (the mopping one when the zone mops).
    UnusableJobValue{"OwnOverlapAsWideAsThePath", [](auto & d) {
        SetSpeed(d, 0.5);
        d.mutable_sub_task(0)->mutable_action_zone()->set_path_overlap_distance(50);
      }, "path overlap distance 50 not below the path width 50"},
    UnusableJobValue{"OwnOverlapWiderThanTheMoppingPath", [](auto & d) {
        SetSpeed(d, 0.5);
        auto * zone = d.mutable_sub_task(0)->mutable_action_zone();
        zone->set_mop(task_center::CLEAN_TYPE_STANDARD);
        zone->set_path_overlap_distance(900);
      }, "path overlap distance 900 not below the path width 70"},
    UnusableJobValue{"ZoneDoseNegative", [](auto & d) {
        d.mutable_sub_task(0)->mutable_action_zone()->set_disinfectant_mgl(-1000000);
      }, "disinfectant out of range"},
    // 2147484 s * 1000 overflows the wash time in milliseconds (int).
    UnusableJobValue{"StationWashTimeOverflows", [](auto & d) {
        AddStationStep(d).set_clean_time_sec(std::numeric_limits<int32_t>::max());
      }, "station clean time out of range"},
    UnusableJobValue{"StationWashTimeNegative", [](auto & d) {
        AddStationStep(d).set_clean_time_sec(-60);
      }, "station clean time out of range"},
    UnusableJobValue{"StationDoseNotANumber", [](auto & d) {
        AddStationStep(d).set_disinfectant(std::numeric_limits<float>::quiet_NaN());
      }, "station disinfectant out of range"},
    UnusableJobValue{"StationDoseInfinite", [](auto & d) {
        AddStationStep(d).set_disinfectant(std::numeric_limits<float>::infinity());
      }, "station disinfectant out of range"},
    UnusableJobValue{"StationDoseFarBeyondAnyTablet", [](auto & d) {
        AddStationStep(d).set_disinfectant(1e12f);
      }, "station disinfectant out of range"},
    UnusableJobValue{"StationVisitOfNoKnownKind", [](auto & d) {
        AddStationStep(d).set_tag(static_cast<task_center::SupplyTag>(77));
      }, "station visit of unknown kind 77"}),
  [](const ::testing::TestParamInfo<UnusableJobValue> & info) {return info.param.name;});

class SweepJobStationValuesIgnored : public SweepJobTest,
  public ::testing::WithParamInterface<task_center::SupplyTag> {};

// A visit that neither washes nor doses its water ignores a wash time and a dose: the job is
// not refused for values it never uses.
TEST_P(SweepJobStationValuesIgnored, TheJobIsTaken)
{
  auto desc = Job({Zone(task_center::CLEAN_TYPE_OFF)});
  auto & station = AddStationStep(desc);
  station.set_tag(GetParam());
  station.set_clean_time_sec(-60);
  station.set_disinfectant(std::numeric_limits<float>::quiet_NaN());
  const auto reply = Request(desc);
  EXPECT_EQ(0, reply.code) << reply.message;
}

INSTANTIATE_TEST_SUITE_P(
  Table, SweepJobStationValuesIgnored,
  ::testing::Values(task_center::SUPPLY_ALL, task_center::SUPPLY_POWER_OUT,
  task_center::SUPPLY_PURE_CHARGE),
  [](const ::testing::TestParamInfo<task_center::SupplyTag> & info) {
    return task_center::SupplyTag_Name(info.param);
  });

TEST_F(SweepJobTest, ZoneOnAnotherMapStartsWithAnElevatorRideThere)
{
  auto desc = Job({Zone(task_center::CLEAN_TYPE_OFF), Zone(task_center::CLEAN_TYPE_OFF)});
  desc.mutable_sub_task(0)->mutable_action_zone()->set_map_id_str("floor2");
  // The robot holds the other floor's map: a ride can switch to it.
  map_files_test::WriteHeldMap("floor2");
  // The lift system holds every call: the ride only starts here, and stays until the cancel.
  velkaron_test::ScriptedLiftService lift;
  lift.gate.Close();
  velkaron_test::LoopbackServer lift_server(&lift);
  task_center::LiftSystemClient::SetInstance(std::make_shared<task_center::LiftSystemClient>(
      common_util::GrpcChannelSettings{lift_server.Address(), "", true},
      [] {return std::chrono::seconds(30);}));
  const auto reply = Request(desc);
  ASSERT_EQ(0, reply.code) << reply.message;
  std::string origin;
  std::string target;
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      auto * job = dynamic_cast<task_center::CompositeTask *>(center_->current_task_);
      auto * ride = job ? dynamic_cast<task_center::TakeElevatorTask *>(job->sub_task_.get()) :
      nullptr;
      if (ride == nullptr) {
        return false;
      }
      origin = ride->OriginMapId();
      target = ride->TargetMapId();
      return true;
    }));
  EXPECT_EQ(kMap, origin);
  EXPECT_EQ("floor2", target);
  // The zone itself has not started: no sweep goal, no start event.
  EXPECT_EQ(0u, planner_->Goals().size());
  const auto events = EventIds();
  EXPECT_EQ(0, std::count(events.begin(), events.end(), 10000));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_NE(nullptr, center_->current_task_);
    center_->current_task_->DoCancel();
  }
  lift.gate.Open();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}));
  task_center::LiftSystemClient::SetInstance(nullptr);
}

// The floor a zone lies on is a ride target from the request, as the target of a ride request
// (9/601) is: a map this robot does not hold is refused before the job is queued, not found out
// inside the lift car when the ride switches to it.
TEST_F(SweepJobTest, ZoneOnAMapTheRobotDoesNotHoldIsRefusedBeforeAnyRide)
{
  auto desc = Job({Zone(task_center::CLEAN_TYPE_OFF)});
  desc.mutable_sub_task(0)->mutable_action_zone()->set_map_id_str("absent");
  velkaron_test::ScriptedLiftService lift;
  lift.gate.Close();
  velkaron_test::LoopbackServer lift_server(&lift);
  task_center::LiftSystemClient::SetInstance(std::make_shared<task_center::LiftSystemClient>(
      common_util::GrpcChannelSettings{lift_server.Address(), "", true},
      [] {return std::chrono::seconds(30);}));
  const auto reply = Request(desc);
  EXPECT_EQ(10009, reply.code) << reply.message;
  EXPECT_NE(std::string::npos, reply.message.find("absent")) << reply.message;
  EXPECT_EQ(0u, QueueSize());
  if (reply.code == 0) {
    // Accepted: its ride is stopped before the test ends.
    EXPECT_TRUE(velkaron_test::WaitUntil([&] {return Current() != nullptr;}));
    {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      if (center_->current_task_ != nullptr) {
        center_->current_task_->DoCancel();
      }
    }
  }
  lift.gate.Open();
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}));
  task_center::LiftSystemClient::SetInstance(nullptr);
}

// A job of more steps than any building has zones and visits is refused whole, before its
// record and its steps are built.
TEST_F(SweepJobTest, AJobWithMoreStepsThanAnyJobHasIsRefused)
{
  auto desc = Job({Zone(task_center::CLEAN_TYPE_OFF)});
  desc.mutable_sub_task(0)->mutable_action_zone()->clear_action_data();
  while (desc.sub_task_size() <= kJobStepCount.most) {
    *desc.add_sub_task() = desc.sub_task(0);
  }
  const auto reply = Request(desc);
  EXPECT_EQ(10006, reply.code) << reply.message;
  EXPECT_NE(std::string::npos, reply.message.find("too many sub tasks")) << reply.message;
  EXPECT_EQ(0u, QueueSize());
}

TEST_F(SweepJobTest, StationStepWithoutAStationEndsTheJobInError)
{
  // No station is known on this map: the zone is cleaned, then the job fails at its station.
  auto desc = Job({Zone(task_center::CLEAN_TYPE_OFF)});
  auto * station = desc.add_sub_task();
  station->set_uuid("station-1");
  station->set_type(task_center::SubTaskDescTypeStation);
  station->mutable_station_desc()->set_tag(task_center::SUPPLY_PURE_CHARGE);
  ASSERT_EQ(0, Request(desc).code);
  ASSERT_TRUE(Drive());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_TRUE(events_->WaitForMessage([](const auto & e) {
      return e.event_id == task_center::kEventStationTaskFailed;
    }));
  const auto events = EventIds();
  EXPECT_EQ(0, std::count(events.begin(), events.end(), 10001));
  std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
  EXPECT_EQ(task_center::SUPPLY_PURE_CHARGE, center_->station_info_.tag());
  EXPECT_FALSE(center_->station_info_need_return_wait_point);
}

// A station step whose station stands on a map the robot does not hold: no ride can bring it
// there, so the job ends at that step before the lift system is asked for anything.
TEST_F(SweepJobTest, StationOnAMapTheRobotDoesNotHoldEndsTheJobBeforeAnyRide)
{
  cloud_test::WriteStationMap("absent", "[-5.0, -2.0, 0.0]",
    {cloud_test::Point(cloud_test::mtm::bs, "B1", {10, 20}, {10, 30})});
  settings_.Set(&task_center::ParamManager::bs_map, "absent");
  velkaron_test::ScriptedLiftService lift;
  velkaron_test::LoopbackServer lift_server(&lift);
  task_center::LiftSystemClient::SetInstance(std::make_shared<task_center::LiftSystemClient>(
      common_util::GrpcChannelSettings{lift_server.Address(), "", true},
      [] {return std::chrono::seconds(30);}));
  auto desc = Job({});
  AddStationStep(desc).set_tag(task_center::SUPPLY_PURE_CHARGE);
  velkaron_test::LogCapture log;
  ASSERT_EQ(0, Request(desc).code);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500176, step lies on map 'absent', which is no map"));
  EXPECT_TRUE(lift.Calls().empty());
  EXPECT_TRUE(planner_->Goals().empty());
  task_center::LiftSystemClient::SetInstance(nullptr);
}

// The same step after an earlier visit failed: the step never starts a visit, so a failed visit
// for the robot monitor to take up again (200/30003) stays recorded. The step clears the
// station-task error and overwrites the recorded visit before it finds that no ride can reach
// the station, and the job ends without a word to the robot monitor.
TEST_F(SweepJobTest, StationOnAMapTheRobotDoesNotHoldKeepsTheFailedVisitRecorded)
{
  cloud_test::WriteStationMap("absent", "[-5.0, -2.0, 0.0]",
    {cloud_test::Point(cloud_test::mtm::bs, "B1", {10, 20}, {10, 30})});
  settings_.Set(&task_center::ParamManager::bs_map, "absent");
  velkaron_test::ScriptedLiftService lift;
  velkaron_test::LoopbackServer lift_server(&lift);
  task_center::LiftSystemClient::SetInstance(std::make_shared<task_center::LiftSystemClient>(
      common_util::GrpcChannelSettings{lift_server.Address(), "", true},
      [] {return std::chrono::seconds(30);}));
  task_center::SubTaskStationDesc failed;
  failed.set_tag(task_center::SUPPLY_ALL);
  center_->SetStationInfo(failed, true);
  center_->SetErrorStationTaskFlag();
  auto desc = Job({});
  AddStationStep(desc).set_tag(task_center::SUPPLY_PURE_CHARGE);
  ASSERT_EQ(0, Request(desc).code);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}));
  EXPECT_TRUE(lift.Calls().empty());
  // Recorded as failed, as a step without a station is (or left as it was): either way the robot
  // monitor's recovery (200/30003) still has a failed visit to take up.
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  task_center::LiftSystemClient::SetInstance(nullptr);
}

TEST_F(SweepJobTest, EmptyJobEndsAtOnceAndUploadsItsRecord)
{
  const auto reply = Request(Job({}));
  ASSERT_EQ(0, reply.code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}));
  ASSERT_TRUE(events_->WaitForMessage([](const auto & e) {return e.event_id == 10001;}));
  ASSERT_TRUE(progress_->WaitForMessage([](const auto & p) {return p.finished == -1;}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      for (const auto & r : task_manage_.Requests()) {
        if (r.cmd() == task_manage::CMD_UPLOAD_RECORD_DESC) {
          return r.taskdesc().id() == "job-1";
        }
      }
      return false;
    }));
  EXPECT_EQ(0u, planner_->Goals().size());
}

// A job the queue refuses never ran: no record and no progress; the next job's are the only ones.
TEST_F(SweepJobTest, JobTheQueueRefusesLeavesNoRecord)
{
  EnterStatus(task_center::TASK_CENTER_TELECONTROL);
  auto refused = Job({Zone(task_center::CLEAN_TYPE_OFF)});
  refused.set_id("job-refused");
  const auto reply = Request(refused);
  EXPECT_EQ(20003, reply.code);
  EXPECT_EQ(0u, QueueSize());
  EnterStatus(task_center::TASK_CENTER_NORMAL);
  ASSERT_EQ(0, Request(Job({})).code);
  // The next job's last progress and record come after anything the refused job sent.
  ASSERT_TRUE(progress_->WaitForMessage([](const auto & p) {
      return p.finished == -1 && p.task_id == "job-1";
    }));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      for (const auto & r : task_manage_.Requests()) {
        if (r.cmd() == task_manage::CMD_UPLOAD_RECORD_DESC && r.taskdesc().id() == "job-1") {
          return true;
        }
      }
      return false;
    }));
  for (const auto & r : task_manage_.Requests()) {
    EXPECT_NE("job-refused", r.taskdesc().id());
  }
  for (const auto & p : progress_->Messages()) {
    EXPECT_NE("job-refused", p.task_id);
  }
}

TEST_F(SweepJobTest, CancelWhileActuatorsCloseStaysCancelled)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  // The close is answered when the test says: the task stays cancelling meanwhile.
  BottomOperate::Response ok;
  bottom_->HoldAnswers(ok);
  const size_t before = bottom_->RequestCount();
  const auto cancel = Call(7, 503);
  EXPECT_EQ(0, cancel.code) << cancel.message;
  EXPECT_EQ(TaskStatus::TASK_CANCELING, CurrentStatus());
  // Pause and resume are refused, another cancel is accepted as already under way.
  EXPECT_NE(0, Call(7, 504).code);
  EXPECT_EQ(0, Call(7, 503).code);
  EXPECT_EQ(TaskStatus::TASK_CANCELING, CurrentStatus());
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1));
  bottom_->Answer(ok);
  bottom_->Release();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}, 20s));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  ASSERT_TRUE(zone_status_->WaitForMessage(
      [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_CANCEL;}));
  ASSERT_TRUE(events_->WaitForMessage([](const auto & e) {return e.event_id == 10011;}));
  // No further goal after the cancel.
  EXPECT_EQ(2u, planner_->Goals().size());
}

TEST_F(SweepJobTest, CancelAllWaitsForTheActuatorsToClose)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  BottomOperate::Response ok;
  bottom_->AnswerAfter(1000ms, ok);
  const auto reply = Call(7, 506);
  EXPECT_EQ(0, reply.code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}, 20s));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
}

// Shut down while a zone sweeps with its actuators open, the task center holds the robot and
// the job's cancel still closes the actuators: nothing is left brushing, pumping or sucking on
// a robot nobody drives any more, and the job ends.
TEST_F(SweepJobTest, AShutdownWhileSweepingClosesTheActuatorsAndEndsTheJob)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  // From here only the task center's own scheduler runs cycles, as on the robot.
  StopPacing();
  const size_t before = bottom_->RequestCount();

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  EXPECT_EQ(0.0, robot_->effective_speed.load());
  ASSERT_TRUE(bottom_->WaitForRequests(before + 1, 20s)) << "the actuators were never closed";
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}, 20s));
}

// The shutdown's own stop of the goals in flight does not turn the job's cancel into a failure:
// the zone, its goal already being cancelled, takes the cancel as one under way instead of
// failing a second cancel of the same goal and reporting a goal it could not stop.
TEST_F(SweepJobTest, AShutdownWhileSweepingCancelsTheZoneRatherThanFailingIt)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  StopPacing();
  velkaron_test::LogCapture log;

  ASSERT_EQ(lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED, center_->shutdown().id());

  // The job took the cancel: it winds down (its actuators closing) or has ended cancelled.
  const TaskStatus job = CurrentStatus();
  EXPECT_TRUE(job == TaskStatus::TASK_CANCELING || job == TaskStatus::TASK_CANCEL ||
    JobGone()) << "job status " << static_cast<int>(job);
  EXPECT_EQ(0u, log.Count("could not stop its goal"));
  EXPECT_EQ(0u, log.Count("Failed to cancel subtask"));
}

// The pause toggle's resume is the operator's resume as 7/505 is: a job stopped by an exception
// report and paused moves again when the toggle resumes it.
TEST_F(SweepJobTest, PauseToggleResumesAJobStoppedByAnExceptionAndMovesIt)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_OFF));
  ReportException();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 0.0;}));
  EXPECT_EQ(0, Call(200, 5).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  const auto reply = Call(200, 5);
  EXPECT_EQ(0, reply.code);
  EXPECT_EQ("success!", reply.message);
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  // Back to the planner's resumption point.
  EXPECT_TRUE(planner_->WaitForGoals(3));
}

TEST_F(SweepJobTest, PauseClosesActuatorsAndRecoverRestartsAtTheResumptionPoint)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_OFF));
  EXPECT_EQ(0, Call(7, 504).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  EXPECT_EQ(task_center::NavigationToStartPoint, ZoneStep());
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  EXPECT_EQ(0, Call(7, 505).code);
  // Back to the planner's resumption point, one pose, then on.
  ASSERT_TRUE(planner_->WaitForGoals(3));
  const auto back = planner_->Goals()[2];
  EXPECT_EQ(0, back.mode);
  ASSERT_EQ(1u, back.points.size());
  EXPECT_EQ(2.0, back.points[0].pose.position.x);
  answered_ = 2;
  ASSERT_TRUE(Drive());
  const auto statuses = zone_status_->Messages();
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
    [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_PAUSE;}));
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
    [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_RECOVER;}));
}

// A planner answer with resumption data no goal may carry.
struct UnusableResumption
{
  const char * name;
  bool dynamic;
  Planner::Result cancelled;
};

void PrintTo(const UnusableResumption & c, std::ostream * os) {*os << c.name;}

Planner::Result ResumeAt(double x, double y)
{
  Planner::Result result;
  result.resume_points = {Pose(2.0, 1.0), Pose(x, y)};
  return result;
}

// A resumption polygon of corners (1, 1), (x, 1) and (third, third_y).
Planner::Result ResumeInside(double x, double third = 3.0, double third_y = 3.0)
{
  Planner::Result result;
  geometry_msgs::msg::Polygon polygon;
  for (auto [px, py] : std::vector<std::pair<float, float>>{{1, 1}, {static_cast<float>(x), 1},
      {static_cast<float>(third), static_cast<float>(third_y)}})
  {
    geometry_msgs::msg::Point32 point;
    point.x = px;
    point.y = py;
    polygon.points.push_back(point);
  }
  result.resume_polygons = {polygon};
  return result;
}

// A resumption polygon of `corners` corners, which has no area below three.
Planner::Result ResumeWithCorners(int corners)
{
  Planner::Result result = ResumeInside(2.0);
  result.resume_polygons[0].points.resize(static_cast<size_t>(corners));
  return result;
}

// A path zone without an outline sends the planner an outline of no corners with every goal.
// The planner's resumption that gives that outline back with the rest of the path is the rest
// of the very goal it was sent: the recovery goes back to where the goal stopped, not to the
// first point of the goal.
TEST_F(SweepJobTest, AResumptionGivingBackAnOutlineOfNoCornersIsTaken)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  Planner::Result cancelled;
  cancelled.resume_points = {Pose(2.0, 1.0), Pose(3.0, 1.0)};
  cancelled.resume_polygons.resize(1);
  script.cancel_result = cancelled;
  planner_->SetScript(script);
  auto zone = Zone(task_center::CLEAN_TYPE_OFF);
  zone.clear_zone();
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(zone));
  const auto coverage = planner_->Goals()[1];
  ASSERT_EQ(1u, coverage.polygons.size());
  ASSERT_TRUE(coverage.polygons[0].points.empty()) << "the goal's outline has corners";
  ASSERT_EQ(cancelled.resume_polygons, coverage.polygons);
  task_center_test::LogCapture log;
  EXPECT_EQ(0, Call(7, 504).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  EXPECT_EQ(0, Call(7, 505).code);
  ASSERT_TRUE(planner_->WaitForGoals(3));
  const auto back = planner_->Goals()[2];
  ASSERT_EQ(1u, back.points.size());
  EXPECT_EQ(2.0, back.points[0].pose.position.x) << "the recovery starts the goal over";
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500196"));
}

// A polygon zone without a path: its coverage goal carries the outline alone and the planner
// plans the path inside. The resumption that says where the goal stopped (one pose) and what is
// left of the outline is the rest of the goal: the recovery goes on with that rest.
TEST_F(SweepJobTest, APolygonZoneResumptionWithTheStopPoseIsTaken)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  Planner::Result cancelled = ResumeInside(9.0, 9.0, 9.0);
  cancelled.resume_points = {Pose(4.0, 1.0)};
  script.cancel_result = cancelled;
  planner_->SetScript(script);
  auto zone = Zone(task_center::CLEAN_TYPE_OFF, 0);
  zone.set_dynamic_nav(true);
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(zone));
  ASSERT_TRUE(planner_->Goals()[1].points.empty());
  task_center_test::LogCapture log;
  EXPECT_EQ(0, Call(7, 504).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  EXPECT_EQ(0, Call(7, 505).code);
  ASSERT_TRUE(planner_->WaitForGoals(3));
  EXPECT_EQ(cancelled.resume_polygons, planner_->Goals()[2].polygons)
    << "the recovery sweeps the whole outline again";
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500196"));
}

class SweepResumptionRefused : public SweepJobTest,
  public ::testing::WithParamInterface<UnusableResumption> {};

// The cancelled coverage goal's resumption data are taken in only when usable: no goal after
// the recovery carries them, the cancelled goal is sent again whole as if no resumption had
// come, and the job still comes to its end.
TEST_P(SweepResumptionRefused, NeverBecomesTheNextGoal)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_result = GetParam().cancelled;
  planner_->SetScript(script);
  auto zone = Zone(task_center::CLEAN_TYPE_OFF);
  zone.set_dynamic_nav(GetParam().dynamic);
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(zone));
  ASSERT_NO_FATAL_FAILURE(PauseRecoverAndDrive());
  const auto goals = planner_->Goals();
  ASSERT_GE(goals.size(), 2u);
  for (size_t i = 0; i < goals.size(); ++i) {
    EXPECT_TRUE(GoalIsUsable(goals[i])) << "goal " << i;
  }
  const Planner::Goal & cancelled = goals[1];
  EXPECT_TRUE(std::any_of(goals.begin() + 2, goals.end(), [&](const Planner::Goal & goal) {
      return goal.points == cancelled.points && goal.polygons == cancelled.polygons;
    })) << goals.size() << " goals; the cancelled coverage goal was never sent again";
}

INSTANTIATE_TEST_SUITE_P(
  Table, SweepResumptionRefused,
  ::testing::Values(
    UnusableResumption{"PointNotANumber", false, ResumeAt(kNaN, 1.0)},
    UnusableResumption{"PointInfinite", false, ResumeAt(3.0, kInfinity)},
    UnusableResumption{"PointFarOutOfAnyMap", false, ResumeAt(1e12, 1.0)},
    UnusableResumption{"PolygonNotANumber", true, ResumeInside(kNaN)},
    UnusableResumption{"PolygonFarOutOfAnyMap", true, ResumeInside(1e12)},
    UnusableResumption{"PolygonWithoutArea", true, ResumeWithCorners(2)},
    UnusableResumption{"PolygonOfOneCorner", true, ResumeWithCorners(1)},
    UnusableResumption{"PolygonWithoutCorners", true, ResumeWithCorners(0)},
    // Three corners on one line, or one corner three times, cover nothing either.
    UnusableResumption{"PolygonOfCollinearCorners", true, ResumeInside(2.0, 3.0, 1.0)},
    UnusableResumption{"PolygonOfOneRepeatedCorner", true, ResumeInside(1.0, 1.0, 1.0)},
    // What is left of a goal lies within it: not 50 km away from its path or its outline.
    UnusableResumption{"PointFarFromTheGoal", false, ResumeAt(5e4, 1.0)},
    UnusableResumption{"PolygonFarFromTheGoal", true, ResumeInside(5e4, 5e4, 5e4)},
    // A heading the planner's yaw of the quaternion turns into NaN.
    UnusableResumption{"OrientationFarOutOfRange", false, [] {
        Planner::Result result = ResumeAt(3.0, 1.0);
        auto & q = result.resume_points[1].pose.orientation;
        q.x = -1e200;
        q.y = 1e200;
        q.z = 1e200;
        q.w = 1e200;
        return result;
      }()}),
  [](const ::testing::TestParamInfo<UnusableResumption> & info) {return info.param.name;});

// A refused resumption is no word from the planner that the zone is done: the rest of the
// cancelled coverage goal is swept after the recovery, not skipped with the zone reported
// finished.
TEST_F(SweepJobTest, ARefusedResumptionDoesNotSkipTheRestOfTheZone)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_result = ResumeAt(kNaN, 1.0);
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_OFF));
  const size_t coverage_points = planner_->Goals()[1].points.size();
  ASSERT_GT(coverage_points, 0u);
  ASSERT_NO_FATAL_FAILURE(PauseRecoverAndDrive());
  const auto goals = planner_->Goals();
  size_t swept_again = 0;
  for (size_t i = 2; i < goals.size(); ++i) {
    swept_again = std::max(swept_again, goals[i].points.size());
  }
  EXPECT_GT(swept_again, 1u) << goals.size() << " goals; the zone's rest was never sent again";
}

// The same on a cruise job, whose goals carry the path's points alone: a refused resumption
// sends the rest of the cancelled cruise goal again.
TEST_F(SweepJobTest, ARefusedResumptionOfACruiseDoesNotSkipTheRestOfTheZone)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_result = ResumeAt(kNaN, 1.0);
  planner_->SetScript(script);
  auto desc = Job({Zone(task_center::CLEAN_TYPE_OFF)});
  desc.set_task_type(task_center::TASK_TYPE_CRUISE);
  ASSERT_EQ(0, Request(desc).code);
  ASSERT_TRUE(Drive({}, [&] {return planner_->Goals().size() >= 2;}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return ZoneStep() == task_center::DoSweep;}));
  const size_t cruise_points = planner_->Goals()[1].points.size();
  ASSERT_GT(cruise_points, 1u);
  task_center_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(PauseRecoverAndDrive());
  const auto goals = planner_->Goals();
  size_t swept_again = 0;
  for (size_t i = 2; i < goals.size(); ++i) {
    swept_again = std::max(swept_again, goals[i].points.size());
  }
  EXPECT_EQ(cruise_points, swept_again) << goals.size() << " goals; the cruise's rest was " <<
    "never sent again; \"data need nav is empty\" logged " <<
    log.Count("data need nav is empty") << " times";
  const auto statuses = zone_status_->Messages();
  EXPECT_TRUE(std::none_of(statuses.begin(), statuses.end(),
    [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_ERROR;}));
}

// A water-uptake path answer with a pose no goal may carry.
class SweepWaterUptakePathRefused : public SweepJobTest,
  public ::testing::WithParamInterface<std::pair<const char *, double>> {};

// The answer is refused whole: the zone takes up its water by the guard logic instead, and no
// goal carries the answer's poses.
TEST_P(SweepWaterUptakePathRefused, NoGoalCarriesItsPoses)
{
  WaterUptakePath::Response path;
  for (int i = 0; i < 5; ++i) {
    path.path.push_back(Pose(5.0 + i, 9.0));
  }
  path.path[1].pose.position.y = GetParam().second;
  water_->Answer(path);
  ASSERT_EQ(0, Request(Job({Zone(task_center::CLEAN_TYPE_STANDARD)})).code);
  ASSERT_TRUE(Drive());
  ASSERT_GE(water_->RequestCount(), 1u);
  const auto goals = planner_->Goals();
  for (size_t i = 0; i < goals.size(); ++i) {
    EXPECT_TRUE(GoalIsUsable(goals[i])) << "goal " << i;
    EXPECT_NE(300, goals[i].mode) << "goal " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Table, SweepWaterUptakePathRefused,
  ::testing::Values(std::make_pair("NotANumber", kNaN), std::make_pair("Infinite", -kInfinity),
    std::make_pair("FarOutOfAnyMap", 1e12),
    // Within the plane's bound, but 90 km from a zone of 10 m: as far from the zone as no
    // resumption of its goals may lie.
    std::make_pair("FarFromTheZone", 9.0e4)),
  [](const auto & info) {return std::string(info.param.first);});

TEST_F(SweepJobTest, PreemptionTakesUpWaterClosesAndResumesAfterThePreemptingTask)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  // A task of higher priority arrives while the mop is wet.
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent",
      task_center::TaskKind::NAVIGATION);
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  velkaron_test::ControlTask * raw = Queue(std::move(urgent), false);
  answered_ = 2;
  ASSERT_TRUE(Drive({}, [&] {return Current() == raw;}));
  // It took over only after the zone took up its water and closed its actuators.
  const auto modes = Modes(planner_->Goals());
  EXPECT_NE(modes.end(), std::find(modes.begin() + 2, modes.end(), 300));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  ASSERT_TRUE(zone_status_->WaitForMessage(
      [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_PREEMPT;}));
  const size_t before = planner_->Goals().size();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    raw->SetTaskStatus(TaskStatus::TASK_OVER);
  }
  // Back at the zone: first to where the coverage stopped, then on to the end.
  bool resumed = false;
  ASSERT_TRUE(Drive([&](size_t n, const Planner::Goal & goal) {
      if (n == before + 1) {
        resumed = goal.mode == 0 && goal.points.size() == 1;
      }
    }));
  EXPECT_TRUE(resumed);
}

// A task of higher priority arrives while the zone drives to its start point: the planner takes
// the cancel, but its goal winds down for a while before its canceled result comes. The zone
// must keep the robot held and the preempting task waiting until that goal has ended; the
// preempting task moving beside a goal still under way is what letting go must never do.
TEST_F(SweepJobTest, APreemptionOnTheWayToTheZoneWaitsForTheCancelledGoalToEnd)
{
  task_center::TaskInterface * job = nullptr;
  velkaron_test::ControlTask * raw = nullptr;
  ASSERT_NO_FATAL_FAILURE(PreemptOnTheWayToTheZone(&job, &raw));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().at(0)->is_canceling();}));
  // Either the zone waits for its goal (cancelling) or the urgent task has taken over.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return Current() == raw || CurrentStatus() == TaskStatus::TASK_CANCELING;
    }));
  EXPECT_NE(raw, Current()) << "the preempting task took over while the zone's goal still runs";
  EXPECT_EQ(0.0, robot_->effective_speed.load())
    << "the robot is let go while the zone's cancelled goal still drives it";
  planner_->ReportCanceledAll(Planner::Result());
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return Current() == raw;}));
}

// An operator cancels the job while its zone is still stopping the goal a preemption cancelled:
// the cancel is taken, so the job must end once that goal has ended instead of being robbed and
// resuming its zone after the preempting task.
TEST_F(SweepJobTest, ACancelWhileAPreemptionStopsTheGoalEndsTheJob)
{
  task_center::TaskInterface * job = nullptr;
  velkaron_test::ControlTask * raw = nullptr;
  ASSERT_NO_FATAL_FAILURE(PreemptOnTheWayToTheZone(&job, &raw));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_CANCELING;}));
  bool taken = false;
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    ASSERT_EQ(job, center_->current_task_);
    taken = job->DoCancel();
  }
  bool resumed = false;
  ASSERT_NO_FATAL_FAILURE(EndThePreemption(raw, &resumed));
  if (taken) {
    EXPECT_FALSE(resumed)
      << "a cancel the job took was dropped: the zone resumed after the preempting task";
  }
}

// The same cancel through "do_task": the job is stopping a goal for a preemption, which is no
// cancel under way; a reply of success that cancels nothing lets the job resume after the
// preempting task.
TEST_F(SweepJobTest, ACancelRequestWhileAPreemptionStopsTheGoalEndsTheJob)
{
  task_center::TaskInterface * job = nullptr;
  velkaron_test::ControlTask * raw = nullptr;
  ASSERT_NO_FATAL_FAILURE(PreemptOnTheWayToTheZone(&job, &raw));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_CANCELING;}));
  const int code = Call(7, 503).code;
  bool resumed = false;
  ASSERT_NO_FATAL_FAILURE(EndThePreemption(raw, &resumed));
  if (code == 0) {
    EXPECT_FALSE(resumed)
      << "the cancel was answered with success, and the zone resumed after the preempting task";
  }
}

TEST_F(SweepJobTest, UnreachableZoneIsCleanedAgainBeforeTheJobEnds)
{
  ASSERT_EQ(0, Request(Job({Zone(task_center::CLEAN_TYPE_OFF), Zone(task_center::CLEAN_TYPE_OFF)}))
    .code);
  ASSERT_TRUE(Drive({}, [&] {return planner_->Goals().size() >= 2;}));
  // Zone 0's coverage cannot go on: the zone is given up for now.
  Planner::Result unreachable;
  unreachable.state = Planner::Result::STATE_NEXT_POINT_UNREACHABLE;
  planner_->AbortAll(unreachable);
  answered_ = 2;
  ASSERT_TRUE(Drive());
  // Zone 1, then the end of the list, where zone 0 is inserted once more (the remedy pass
  // asks for no further remedy); the progress stays at the end meanwhile.
  std::vector<double> indices;
  const bool walked = velkaron_test::WaitUntil([&] {
        indices.clear();
        for (const auto & p : progress_->Messages()) {
          if (indices.empty() || indices.back() != p.finished) {
            indices.push_back(p.finished);
          }
        }
        return indices == std::vector<double>{0, 1, -1};
      });
  EXPECT_TRUE(walked) << ::testing::PrintToString(indices);
  ASSERT_TRUE(events_->WaitForMessage([](const auto & e) {return e.event_id == 10001;}));
  const auto ids = EventIds();
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), 10043));
  EXPECT_EQ(2, std::count(ids.begin(), ids.end(), 10006));
  // Three zones started: start and coverage goals for each.
  EXPECT_EQ(6u, planner_->Goals().size());
}

TEST_F(SweepJobTest, SlowDrivingStopsTheRollMopAndThenReducesTheWater)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  ASSERT_TRUE(odom_->WaitForSubscribers());
  // Keeps driving at `speed` (the odometry subscription keeps only the latest message) until
  // a request that `match` accepts has gone out.
  auto drive_until = [&](double speed,
      const std::function<bool(const BottomOperate::Request &)> & match) {
      return velkaron_test::WaitUntil([&] {
               PublishSpeed(speed);
               std::this_thread::sleep_for(10ms);  // paces the odometry, no timing assumed
               const auto all = bottom_->Requests();
               return std::any_of(all.begin(), all.end(), match);
             }, 15s);
    };
  EXPECT_TRUE(drive_until(0.03, [](const BottomOperate::Request & r) {
      return r.operate_type == 12 && r.roll_mop.cmd == 0 && r.mop_pump.cmd == 0 &&
      r.main_swp.cmd == 0 && r.main_swp.duty == 40;
    }));
  EXPECT_TRUE(drive_until(0.1, [](const BottomOperate::Request & r) {
      return r.operate_type == 12 && r.roll_mop.cmd == 0 && r.mop_pump.cmd == 1 &&
      r.mop_pump.duty == 10;
    }));
  EXPECT_TRUE(drive_until(0.5, [](const BottomOperate::Request & r) {
      return r.operate_type == 12 && r.roll_mop.cmd == 1 && r.mop_pump.duty == 20;
    }));
  // The coverage goal kept running through every switch.
  EXPECT_EQ(2u, planner_->Goals().size());
}

TEST_F(SweepJobTest, DirtyZoneInsideTheZoneIsCleanedAtStrongDutyThenCoverageResumes)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  ASSERT_TRUE(dirty_->WaitForSubscribers());
  velkaron_protocol::msg::DirtyRecognition dirt;
  const geometry_msgs::msg::Polygon inside = Ring(kDirtSquare);
  const geometry_msgs::msg::Polygon outside = Ring({{22, 2}, {24, 2}, {24, 4}, {22, 4}});
  dirt.polygons = {inside, outside, inside};
  dirty_->Publish(dirt);
  // The coverage goal is cancelled, the dirt cleaned with one polygon goal at strong duty.
  ASSERT_TRUE(planner_->WaitForGoals(3, 15s));
  const auto dirty_goal = planner_->Goals()[2];
  EXPECT_EQ(201, dirty_goal.mode);
  ASSERT_EQ(1u, dirty_goal.polygons.size());
  EXPECT_EQ(4u, dirty_goal.polygons[0].points.size());
  EXPECT_TRUE(dirty_goal.points.empty());
  EXPECT_TRUE(dirty_goal.covered_points.empty());
  const auto requests = bottom_->Requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const BottomOperate::Request & r) {
      return r.main_swp.duty == 50 && r.squeegee_fan.duty == 50 && r.mop_pump.duty == 30;
    }));
  answered_ = 2;
  // After the dirt, coverage resumes from the planner's resumption points.
  bool resumed = false;
  ASSERT_TRUE(Drive([&](size_t n, const Planner::Goal & goal) {
      if (n == 4) {
        resumed = goal.mode == 1 && goal.points.size() == 2 && goal.points[0].pose.position.x == 2.0;
      }
    }));
  EXPECT_TRUE(resumed);
}

TEST_F(SweepJobTest, ADirtyZoneTooFarOutIsRefusedAndTheNextOneIsCleaned)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  ASSERT_TRUE(dirty_->WaitForSubscribers());
  velkaron_test::LogCapture log;
  velkaron_protocol::msg::DirtyRecognition far;
  far.polygons = {Ring({{2, 2}, {1e20f, 2}, {4, 4}, {2, 4}})};
  dirty_->Publish(far);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("ErrorCode: 100500196, dirty zone outline") == 1;
    }));
  velkaron_protocol::msg::DirtyRecognition near;
  near.polygons = {Ring(kDirtSquare)};
  dirty_->Publish(near);
  // The process lives on and cleans the area it can compute.
  ASSERT_TRUE(planner_->WaitForGoals(3, 15s));
  const auto dirty_goal = planner_->Goals()[2];
  EXPECT_EQ(201, dirty_goal.mode);
  ASSERT_EQ(1u, dirty_goal.polygons.size());
  EXPECT_EQ(4.0f, dirty_goal.polygons[0].points[1].x);
}

// A dirt report with more areas than any zone holds is refused whole, as every list of polygons
// from outside is: each area it carries would be judged against every other (under the lock the
// scheduler's sweep step waits for) and become a dirt goal of its own. The next report is
// cleaned.
TEST_F(SweepJobTest, ADirtReportWithMoreAreasThanAnyZoneHoldsIsRefusedWhole)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  ASSERT_TRUE(dirty_->WaitForSubscribers());
  velkaron_test::LogCapture log;
  velkaron_protocol::msg::DirtyRecognition flood;
  flood.polygons.assign(kMostPolygonPoints + 1, Ring(kDirtSquare));
  dirty_->Publish(flood);
  // The task keeps only the last report: the next one goes out once this one was judged.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("ErrorCode: 100500196") >= 1;}));
  velkaron_protocol::msg::DirtyRecognition next;
  next.polygons = {Ring({{6, 6}, {8, 6}, {8, 8}, {6, 8}})};
  dirty_->Publish(next);
  ASSERT_TRUE(planner_->WaitForGoals(3, 15s));
  const auto dirty_goal = planner_->Goals()[2];
  EXPECT_EQ(201, dirty_goal.mode);
  ASSERT_EQ(1u, dirty_goal.polygons.size());
  ASSERT_FALSE(dirty_goal.polygons[0].points.empty());
  EXPECT_EQ(6.0f, dirty_goal.polygons[0].points[0].x) << "the first dirt goal is an area of the " <<
    "report of " << flood.polygons.size() << " areas";
  EXPECT_GE(log.Count("ErrorCode: 100500196"), 1u);
}

TEST_F(SweepJobTest, ADirtyZoneGoalAddsToTheZonesCoveredPointsInsteadOfReplacingThem)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  ASSERT_TRUE(covered_->WaitForSubscribers());
  const auto report = [&](const Planner::Goal & goal, const std::vector<float> & xs) {
      velkaron_protocol::msg::CoveredPoints points;
      points.action_id = goal.stamp;
      for (const float x : xs) {
        geometry_msgs::msg::Point32 p;
        p.x = x;
        p.y = 1.0f;
        points.points.push_back(p);
      }
      covered_->Publish(points);
    };
  // The x of the zone's trace as a caller reads it back.
  const auto traced = [&] {
      std::vector<double> xs;
      const auto trace = Call(101, 1004);
      task_center::TaskDesc desc;
      if (trace.code == 0 && desc.ParseFromArray(trace.reply.data(),
        static_cast<int>(trace.reply.size())) && desc.sub_task_size() > 0)
      {
        for (const auto & point : desc.sub_task(0).action_zone().action_data().action_pts()) {
          xs.push_back(point.x());
        }
      }
      return xs;
    };
  report(planner_->Goals()[1], {1.0f, 1.5f});
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return traced() == std::vector<double>{1.0, 1.5};}));

  ASSERT_TRUE(dirty_->WaitForSubscribers());
  velkaron_protocol::msg::DirtyRecognition dirt;
  dirt.polygons = {Ring(kDirtSquare)};
  dirty_->Publish(dirt);
  ASSERT_TRUE(planner_->WaitForGoals(3, 15s));
  const auto dirty_goal = planner_->Goals()[2];
  EXPECT_TRUE(dirty_goal.covered_points.empty());
  // What the dirty-zone goal covers comes on top of what the zone had covered.
  report(dirty_goal, {3.0f});
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return traced() == std::vector<double>{1.0, 1.5, 3.0};
    }));
  answered_ = 2;
  std::vector<geometry_msgs::msg::Point32> resumed_covered;
  ASSERT_TRUE(Drive([&](size_t n, const Planner::Goal & goal) {
      if (n == 4) {
        resumed_covered = goal.covered_points;
      }
    }));
  // The planner is told of all of it when coverage resumes.
  ASSERT_EQ(3u, resumed_covered.size());
  EXPECT_EQ(3.0f, resumed_covered[2].x);
}

// A covered-points report longer than any path is refused whole, as a path from outside is: it
// would be kept, sent back to the planner with the next coverage goal and answered to every
// trace query. The next report is taken.
TEST_F(SweepJobTest, ACoveredPointsReportLongerThanAnyPathIsRefusedWhole)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  ASSERT_TRUE(covered_->WaitForSubscribers());
  velkaron_test::LogCapture log;
  velkaron_protocol::msg::CoveredPoints flood;
  flood.action_id = planner_->Goals()[1].stamp;
  geometry_msgs::msg::Point32 point;
  point.x = 1.0f;
  point.y = 1.0f;
  flood.points.assign(kMostPathPoints + 1, point);
  covered_->Publish(flood);
  // The task keeps only the last report: the next one goes out once this one was judged.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("ErrorCode: 100500196, covered points") >= 1;
    }));
  velkaron_protocol::msg::CoveredPoints next;
  next.action_id = flood.action_id;
  point.x = 1.5f;
  next.points = {point};
  covered_->Publish(next);
  // The trace answers the later report once both are in.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto trace = Call(101, 1004);
      task_center::TaskDesc desc;
      return trace.code == 0 && desc.ParseFromArray(trace.reply.data(),
      static_cast<int>(trace.reply.size())) && desc.sub_task_size() > 0 &&
      desc.sub_task(0).action_zone().action_data().action_pts_size() == 1 &&
      desc.sub_task(0).action_zone().action_data().action_pts(0).x() == 1.5;
    }));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500196, covered points")) << "a report of " <<
    flood.points.size() << " points was taken";
}

TEST_F(SweepJobTest, AnExceptionStopOutlastsTheZonesSwitchesAndEndUntilTheOperatorResumes)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  auto stopped = [&] {return robot_->effective_speed.load() == 0.0;};
  ReportException();
  ASSERT_TRUE(velkaron_test::WaitUntil(stopped));
  // The stopped robot drives slowly: the roll mop is switched, and the zone sweeps on.
  ASSERT_TRUE(odom_->WaitForSubscribers());
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      PublishSpeed(0.03);
      std::this_thread::sleep_for(10ms);  // paces the odometry, no timing assumed
      const auto all = bottom_->Requests();
      return std::any_of(all.begin(), all.end(), [](const BottomOperate::Request & r) {
        return r.operate_type == 12 && r.roll_mop.cmd == 0;
      });
    }, 15s));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return ZoneStep() == task_center::DoSweep;}));
  EXPECT_TRUE(stopped());
  // The recover request is the operator's resume.
  Call(7, 505);
  EXPECT_EQ(1.0, robot_->effective_speed.load());
  // Stopped again, the job cancelled and gone: the stop stays.
  ReportException();
  ASSERT_TRUE(velkaron_test::WaitUntil(stopped));
  EXPECT_EQ(0, Call(7, 503).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}, 20s));
  EXPECT_TRUE(stopped());
  // A new job started by the operator moves once it runs.
  planner_->ReleaseResponses();
  ASSERT_EQ(0, Request(Job({Zone(task_center::CLEAN_TYPE_OFF)})).code);
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return robot_->effective_speed.load() == 1.0;}));
}

TEST_F(SweepJobTest, AGoalThePlannerRefusesEndsTheZoneInError)
{
  PlannerServer::Script refuse;
  refuse.accept = false;
  planner_->SetScript(refuse);
  ASSERT_EQ(0, Request(Job({Zone(task_center::CLEAN_TYPE_OFF)})).code);
  // No result follows a refused goal: the zone must not wait for one.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return JobGone();}, 20s));
  EXPECT_EQ(1u, planner_->Goals().size());
  ASSERT_TRUE(zone_status_->WaitForMessage(
      [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_ERROR;}));
}

TEST_F(SweepJobTest, ALateCancelledResultIsNotTakenAsTheNextGoals)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  // The cancel of the coverage goal is accepted, its canceled result comes only when the test
  // says, and the answer to the next goal waits for the release.
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  script.withhold_goal_response = true;
  planner_->SetScript(script);
  ASSERT_TRUE(dirty_->WaitForSubscribers());
  velkaron_protocol::msg::DirtyRecognition dirt;
  dirt.polygons = {Ring(kDirtSquare)};
  task_center_test::LogCapture log;
  dirty_->Publish(dirt);
  ASSERT_TRUE(planner_->WaitForGoals(3, 15s));
  // The coverage goal's canceled result arrives before the dirt goal is answered.
  Planner::Result cancelled;
  cancelled.resume_points = {Pose(2.0, 1.0), Pose(3.0, 1.0)};
  planner_->ReportCanceledAll(cancelled);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("of an earlier goal") + log.Count("action result receive cancel") > 0;
    }));
  planner_->ReleaseResponses();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 3;}));
  // Steps of the zone while the dirt goal runs: the canceled result is not its end.
  for (int i = 0; i < 2; ++i) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(task_center::DoDirtyClean, ZoneStep());
  answered_ = 2;
  // The dirt goal runs to its end, then the coverage resumes from the resumption points.
  bool resumed = false;
  ASSERT_TRUE(Drive([&](size_t n, const Planner::Goal & goal) {
      if (n == 4) {
        resumed = goal.mode == 1 && goal.points.size() == 2 &&
        goal.points[0].pose.position.x == 2.0;
      }
    }));
  EXPECT_TRUE(resumed);
  const auto statuses = zone_status_->Messages();
  EXPECT_TRUE(std::none_of(statuses.begin(), statuses.end(),
    [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_ERROR;}));
}

// A refused resumption that arrives late, while a dirt goal runs, is the coverage goal's: the
// rest of the zone is the cancelled coverage goal's path, not the dirt goal's path again.
TEST_F(SweepJobTest, ALateRefusedResumptionSweepsTheCancelledGoalsPathNotTheRunningOnes)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  const auto coverage = planner_->Goals()[1];
  ASSERT_GT(coverage.points.size(), 1u);
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  script.withhold_goal_response = true;
  planner_->SetScript(script);
  ASSERT_TRUE(dirty_->WaitForSubscribers());
  velkaron_protocol::msg::DirtyRecognition dirt;
  dirt.polygons = {Ring(kDirtSquare)};
  task_center_test::LogCapture log;
  dirty_->Publish(dirt);
  ASSERT_TRUE(planner_->WaitForGoals(3, 15s));
  const auto dirt_goal = planner_->Goals()[2];
  planner_->ReportCanceledAll(ResumeAt(kNaN, 1.0));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("of an earlier goal") + log.Count("action result receive cancel") > 0;
    }));
  planner_->ReleaseResponses();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= 3;}));
  answered_ = 2;
  std::vector<Planner::Goal> after_dirt;
  ASSERT_TRUE(Drive([&](size_t n, const Planner::Goal & goal) {
      if (n >= 4) {
        after_dirt.push_back(goal);
      }
    }));
  std::ostringstream all;
  for (const auto & goal : planner_->Goals()) {
    all << " [mode " << goal.mode << ", " << goal.points.size() << " points, " <<
      goal.polygons.size() << " polygons]";
  }
  ASSERT_FALSE(after_dirt.empty()) << "the zone ended with the dirt goal; goals:" << all.str();
  bool coverage_again = false;
  std::ostringstream sent;
  for (const auto & goal : after_dirt) {
    sent << " [mode " << goal.mode << ", " << goal.points.size() << " points, " <<
      goal.polygons.size() << " polygons]";
    coverage_again = coverage_again || goal.points.size() == coverage.points.size();
  }
  EXPECT_TRUE(coverage_again) << "the cancelled coverage goal's path (" <<
    coverage.points.size() << " points) was never sent again; the dirt goal had " <<
    dirt_goal.points.size() << " points, " << dirt_goal.polygons.size() <<
    " polygons; sent after it:" << sent.str();
}

// The cancelled coverage goal's canceled result comes late, after the zone has cleaned a number
// of dirt areas, each its own goal: a refused resumption still sweeps the rest of the cancelled
// coverage goal, however many goals were sent while the planner wound it down.
class SweepLateRefusedResumptionAfterDirtGoals : public SweepJobTest,
  public ::testing::WithParamInterface<int> {};

TEST_P(SweepLateRefusedResumptionAfterDirtGoals, SweepsTheCancelledGoalsPath)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  const auto coverage = planner_->Goals()[1];
  ASSERT_GT(coverage.points.size(), 1u);
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  planner_->SetScript(script);
  ASSERT_TRUE(dirty_->WaitForSubscribers());
  const int areas = GetParam();
  velkaron_protocol::msg::DirtyRecognition dirt;
  for (int i = 0; i < areas; ++i) {
    const float x = 1.0f + 3.0f * static_cast<float>(i % 3);
    const float y = 1.0f + 3.0f * static_cast<float>(i / 3);
    dirt.polygons.push_back(Ring({{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}}));
  }
  task_center_test::LogCapture log;
  dirty_->Publish(dirt);
  const size_t last_dirt = 2 + static_cast<size_t>(areas);
  // Every dirt area but the last is cleaned; the last one's goal is held. Each goal ends only
  // once the zone has taken it as sent (its step is back to running).
  auto zone_running = [&] {
      std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
      auto * zone = ZoneUnlocked();
      return zone != nullptr && zone->GetTaskStatus() == TaskStatus::TASK_RUNNING;
    };
  for (size_t n = 3; n <= last_dirt; ++n) {
    ASSERT_TRUE(planner_->WaitForGoals(n, 15s)) << "dirt goal " << n;
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() >= n;}));
    ASSERT_TRUE(velkaron_test::WaitUntil(zone_running));
    if (n < last_dirt) {
      Planner::Result done;
      done.state = 1;
      planner_->SucceedAll(done);
    }
  }
  for (size_t i = 2; i < last_dirt; ++i) {
    ASSERT_EQ(201, planner_->Goals()[i].mode) << "goal " << i << " is no dirt goal";
  }
  planner_->ReportCanceledAll(ResumeAt(kNaN, 1.0));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return log.Count("of an earlier goal") > 0;}));
  answered_ = last_dirt - 1;
  std::vector<Planner::Goal> after_dirt;
  ASSERT_TRUE(Drive([&](size_t n, const Planner::Goal & goal) {
      if (n > last_dirt) {
        after_dirt.push_back(goal);
      }
    }));
  const bool coverage_again = std::any_of(after_dirt.begin(), after_dirt.end(),
      [&](const Planner::Goal & goal) {return goal.points.size() == coverage.points.size();});
  EXPECT_TRUE(coverage_again) << "after " << areas << " dirt goals the cancelled coverage " <<
    "goal's path (" << coverage.points.size() << " points) was never sent again; " <<
    after_dirt.size() << " goals after the dirt, \"not known\" logged " <<
    log.Count("path of the cancelled goal not known") << " times";
}

// Six: the cancelled goal's path is still kept; eight: more goals than the record keeps were
// sent after it.
INSTANTIATE_TEST_SUITE_P(Table, SweepLateRefusedResumptionAfterDirtGoals,
  ::testing::Values(6, 8));

// The operator resumes before the planner has reported the paused coverage goal canceled: the
// zone waits for that goal's resumption and goes on from it; it neither ends in error nor
// skips the rest of the path.
TEST_F(SweepJobTest, ARecoveryBeforeTheCancelledGoalsResultResumesFromIt)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_OFF));
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  script.cancel_result = ResumeAt(3.0, 1.0);
  planner_->SetScript(script);
  task_center_test::LogCapture log;
  ASSERT_EQ(0, Call(7, 504).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  const size_t starts = log.Count("NavigationToStartPoint");
  ASSERT_EQ(0, Call(7, 505).code);
  // The zone's first step after the recovery has run.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("NavigationToStartPoint") > starts || JobGone();
    }));
  planner_->ReportCanceledAll(ResumeAt(3.0, 1.0));
  answered_ = 2;
  bool resumed = false;
  ASSERT_TRUE(Drive([&](size_t, const Planner::Goal & goal) {
      resumed = resumed || (!goal.points.empty() && goal.points[0].pose.position.x == 2.0 &&
      goal.points[0].pose.position.y == 1.0);
    }));
  const auto statuses = zone_status_->Messages();
  EXPECT_TRUE(std::none_of(statuses.begin(), statuses.end(),
    [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_ERROR;})) <<
    "the zone ended in error; \"data need nav is empty\" logged " <<
    log.Count("data need nav is empty") << " times";
  EXPECT_TRUE(resumed) << planner_->Goals().size() << " goals; none resumed at (2, 1)";
}

class SweepCleanAreaRefused : public SweepJobTest,
  public ::testing::WithParamInterface<double> {};

// A goal's cleaned area that is no area, or more than the zone's 100 m², is not added to the
// zone's sum.
TEST_P(SweepCleanAreaRefused, TheZoneSumKeepsOut)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_OFF));
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(SucceedCleaning(static_cast<float>(GetParam()), log));
  EXPECT_EQ(1u, log.Count("clean area : 0.00 m^2")) << "the zone's sum took " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
  Table, SweepCleanAreaRefused,
  ::testing::Values(kNaN, kInfinity, -1.0, 1e30, 1e4));

// A zone whose outline lies on one line holds no area: a goal's cleaned area of a hectare is
// more than it holds and is not added to the zone's sum, unless the job is refused when asked.
TEST_F(SweepJobTest, AnOutlineOnOneLineBoundsTheCleanedAreaToNone)
{
  auto zone = Zone(task_center::CLEAN_TYPE_OFF);
  for (int i = 0; i < zone.zone_size(); ++i) {
    zone.mutable_zone(i)->set_x(2.5 * i);
    zone.mutable_zone(i)->set_y(0.0);
  }
  bool refused = false;
  ASSERT_NO_FATAL_FAILURE(RunToCoverageUnlessRefused(zone, &refused));
  if (refused) {
    return;
  }
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(SucceedCleaning(1e4f, log));
  EXPECT_EQ(1u, log.Count("clean area : 0.00 m^2")) << "the zone of no area took 1e4 m^2";
}

// A zone's outline and the area a goal covering all of it reports, as the planner sends it
// (single precision).
struct WholeZoneArea
{
  const char * name;
  std::vector<std::pair<double, double>> outline;
  float cleaned;
  const char * logged;
};

void PrintTo(const WholeZoneArea & c, std::ostream * os) {*os << c.name;}

class SweepWholeZoneArea : public SweepJobTest,
  public ::testing::WithParamInterface<WholeZoneArea> {};

// A goal that cleans all of its zone adds all of it to the zone's sum: the area the zone holds
// bounds what a goal cleans, not the rounding of its corners. An outline that gives no such
// bound is refused when the job is asked.
TEST_P(SweepWholeZoneArea, IsAddedToTheZonesSum)
{
  auto zone = Zone(task_center::CLEAN_TYPE_OFF);
  zone.clear_zone();
  for (auto [x, y] : GetParam().outline) {
    auto * corner = zone.add_zone();
    corner->set_x(x);
    corner->set_y(y);
  }
  bool refused = false;
  ASSERT_NO_FATAL_FAILURE(RunToCoverageUnlessRefused(zone, &refused));
  if (refused) {
    return;
  }
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(SucceedCleaning(GetParam().cleaned, log));
  EXPECT_EQ(1u, log.Count(GetParam().logged)) << "the zone's sum lost the goal's " <<
    GetParam().cleaned << " m^2; refusals logged: " << log.Count("ErrorCode: 100500196");
}

INSTANTIATE_TEST_SUITE_P(
  Table, SweepWholeZoneArea,
  ::testing::Values(
    // 10 m by 9.9 m: 99 m^2, which its corners in single precision hold a little less of.
    WholeZoneArea{"TenByNineNine", {{0, 0}, {0, 9.9}, {10, 9.9}, {10, 0}}, 99.0f,
      "clean area : 99.00 m^2"},
    // An outline crossing itself at (1.5, 1.5): lobes of 1.5 m^2 and 13.5 m^2.
    WholeZoneArea{"CrossingItself", {{0, 0}, {6, 6}, {6, 0}, {0, 2}}, 15.0f,
      "clean area : 15.00 m^2"},
    // 0.8 m by 12.6 m, 30 m from the origin: 10.08 m^2, which its corners in single precision
    // hold a little more of; the planner reports the area of the corners it is sent.
    WholeZoneArea{"NarrowStripAwayFromTheOrigin",
      {{30.3, 0.2}, {30.3, 12.8}, {31.1, 12.8}, {31.1, 0.2}}, 10.0800142f,
      "clean area : 10.08 m^2"},
    // 1.3 m by 2.3 m, 26 m from the origin: 2.99 m^2 as given, a little more as sent.
    WholeZoneArea{"SmallRoomAwayFromTheOrigin",
      {{25.9, 28.3}, {25.9, 30.6}, {27.2, 30.6}, {27.2, 28.3}}, 2.99000406f,
      "clean area : 2.99 m^2"}),
  [](const ::testing::TestParamInfo<WholeZoneArea> & info) {return info.param.name;});

// What is left of a goal lies near the zone's path and outline, however often the zone is paused:
// a resumption of a goal that was itself a resumption is held to the zone, not to the goal before,
// so that resumptions reaching a little further each time never take the robot far from its zone.
TEST_F(SweepJobTest, ResumptionsOfResumptionsStayNearTheZone)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_result = ResumeAt(45.0, 1.0);
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_OFF));
  for (double further : {90.0, 135.0}) {
    const size_t sent = planner_->Goals().size();
    ASSERT_EQ(0, Call(7, 504).code);
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
    script.cancel_result = ResumeAt(further, 1.0);
    planner_->SetScript(script);
    ASSERT_EQ(0, Call(7, 505).code);
    // The leg back to where the goal stopped, answered; then the rest of the goal, held.
    answered_ = sent;
    ASSERT_TRUE(Drive({}, [&] {return planner_->Goals().size() >= sent + 2;}));
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return ZoneStep() == task_center::DoSweep;}));
  }
  const size_t sent = planner_->Goals().size();
  ASSERT_EQ(0, Call(7, 504).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  ASSERT_EQ(0, Call(7, 505).code);
  answered_ = sent;
  ASSERT_TRUE(Drive());
  // The zone is 10 m square; what is left of a goal may lie up to 50 m beyond it.
  const auto goals = planner_->Goals();
  for (size_t i = 0; i < goals.size(); ++i) {
    for (const auto & point : goals[i].points) {
      EXPECT_LE(point.pose.position.x, 60.0) << "goal " << i << " of " << goals.size() <<
        " reaches " << point.pose.position.x << " m";
    }
  }
}

TEST_F(SweepJobTest, ACoverageGoalsEndIsAppliedByTheSchedulerNotOnThePlannersThread)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_OFF));
  {
    // The scheduler cannot step the zone meanwhile.
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    task_center::SweepTask * zone = ZoneUnlocked();
    ASSERT_NE(nullptr, zone);
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return zone->GetGoalHandle() != nullptr;}));
    Planner::Result result;
    result.clean_area = 1.5f;
    planner_->SucceedAll(result);
    // The result has reached the zone (its goal is over) but nothing of it is taken in yet.
    ASSERT_TRUE(velkaron_test::WaitUntil([&] {return zone->GetGoalHandle() == nullptr;}));
    EXPECT_EQ(0.0f, zone->CleanArea());
    EXPECT_EQ(task_center::DoSweep, zone->Step());
  }
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return ZoneStep() != task_center::DoSweep;}));
  answered_ = 2;
  EXPECT_TRUE(Drive());
}

// A polygon zone whose path has no points: the planner covers its outline alone.
task_center::ActionZone OutlineZone(task_center::EnumCleanType mop)
{
  auto zone = Zone(mop, 0);
  zone.clear_action_data();
  zone.set_dynamic_nav(true);
  return zone;
}

// Every goal of an outline zone: usable, its poses in the map frame (no pose nobody sent), and
// the zone finished once without an error.
void ExpectOutlineZoneCoveredOnce(const std::vector<Planner::Goal> & goals,
  const std::vector<ZoneStatus> & statuses)
{
  for (size_t i = 0; i < goals.size(); ++i) {
    EXPECT_TRUE(GoalIsUsable(goals[i])) << "goal " << i;
    for (const auto & pose : goals[i].points) {
      EXPECT_EQ("map", pose.header.frame_id) << "goal " << i << " (mode " << goals[i].mode <<
        ") goes to (" << pose.pose.position.x << ", " << pose.pose.position.y << ")";
    }
    if (goals[i].mode == 200 || goals[i].mode == 201 || goals[i].mode == 202) {
      EXPECT_TRUE(goals[i].points.empty()) << "goal " << i << " (mode " << goals[i].mode <<
        ") carries " << goals[i].points.size() << " poses of a zone that has none";
      EXPECT_EQ(1u, goals[i].polygons.size()) << "goal " << i;
    }
  }
  EXPECT_EQ(1, std::count_if(statuses.begin(), statuses.end(),
    [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_FINISH;}));
  EXPECT_TRUE(std::none_of(statuses.begin(), statuses.end(),
    [](const ZoneStatus & s) {return s.status == ZoneStatus::ZONE_ERROR;}));
}

// The corners of the first polygon of each goal of these modes, in order.
std::vector<size_t> CornersOf(const std::vector<Planner::Goal> & goals)
{
  std::vector<size_t> corners;
  for (const auto & goal : goals) {
    if (goal.mode >= 200 && goal.mode <= 202) {
      corners.push_back(goal.polygons.empty() ? 0u : goal.polygons.front().points.size());
    }
  }
  return corners;
}

// Paused in its coverage, an outline zone goes back with the planner's resumption polygon
// alone and covers that, not the whole outline once more.
TEST_F(SweepJobTest, AnOutlineZonePausedInItsCoverageResumesWithTheResumptionPolygon)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_result = ResumeInside(2.0);
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(OutlineZone(task_center::CLEAN_TYPE_OFF)));
  ASSERT_NO_FATAL_FAILURE(PauseRecoverAndDrive());
  const auto goals = planner_->Goals();
  EXPECT_EQ((std::vector<int32_t>{200, 201, 200, 201}), Modes(goals));
  // The outline (4 corners) twice, then the resumption polygon (3 corners) twice.
  EXPECT_EQ((std::vector<size_t>{4, 4, 3, 3}), CornersOf(goals));
  ExpectOutlineZoneCoveredOnce(goals, zone_status_->Messages());
}

// Paused on its way to the zone, an outline zone goes there again with its outline and covers
// it once.
TEST_F(SweepJobTest, AnOutlineZonePausedOnItsWayCoversItsOutlineOnce)
{
  ASSERT_EQ(0, Request(Job({OutlineZone(task_center::CLEAN_TYPE_OFF)})).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() == 1;}));
  ASSERT_EQ(0, Call(7, 504).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  ASSERT_EQ(0, Call(7, 505).code);
  answered_ = 1;
  ASSERT_TRUE(Drive());
  const auto goals = planner_->Goals();
  EXPECT_EQ((std::vector<int32_t>{200, 200, 201}), Modes(goals));
  EXPECT_EQ((std::vector<size_t>{4, 4, 4}), CornersOf(goals));
  ExpectOutlineZoneCoveredOnce(goals, zone_status_->Messages());
}

// Preempted in its coverage with the mop wet, an outline zone takes up its water, yields, and
// once back returns with the resumption polygon alone (mode 202), then covers it; its final
// water uptake follows the water-uptake path.
TEST_F(SweepJobTest, AnOutlineZonePreemptedWetTakesUpWaterAndResumesWithTheResumptionPolygon)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_result = ResumeInside(2.0);
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(OutlineZone(task_center::CLEAN_TYPE_STANDARD)));
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent",
      task_center::TaskKind::NAVIGATION);
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  velkaron_test::ControlTask * raw = Queue(std::move(urgent), false);
  answered_ = 2;
  ASSERT_TRUE(Drive({}, [&] {return Current() == raw;}));
  EXPECT_TRUE(AllOff(bottom_->Requests().back()));
  const size_t before = planner_->Goals().size();
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    raw->SetTaskStatus(TaskStatus::TASK_OVER);
  }
  ASSERT_TRUE(Drive());
  const auto goals = planner_->Goals();
  ASSERT_GT(goals.size(), before + 2);
  EXPECT_EQ(202, goals[before].mode);
  EXPECT_EQ(201, goals[before + 1].mode);
  const std::vector<Planner::Goal> back(goals.begin() + before, goals.begin() + before + 2);
  EXPECT_EQ((std::vector<size_t>{3, 3}), CornersOf(back));
  ExpectOutlineZoneCoveredOnce(goals, zone_status_->Messages());
}

// An outline zone mopped to its end takes up its water along the water-uptake path.
TEST_F(SweepJobTest, AnOutlineZoneTakesUpItsWaterAlongThePathAtItsEnd)
{
  ASSERT_EQ(0, Request(Job({OutlineZone(task_center::CLEAN_TYPE_STANDARD)})).code);
  ASSERT_TRUE(Drive());
  const auto goals = planner_->Goals();
  const auto modes = Modes(goals);
  ASSERT_GE(modes.size(), 3u);
  EXPECT_EQ(200, modes[0]);
  EXPECT_EQ(201, modes[1]);
  EXPECT_EQ(300, modes[2]);
  ExpectOutlineZoneCoveredOnce(goals, zone_status_->Messages());
}

// A water-uptake move of a preempted zone that someone else cancels: its canceled result's
// resumption points belong to no path of the zone, so no goal goes to them; a cancel the zone did
// not ask for ends it in error, like every task's.
TEST_F(SweepJobTest, AWaterUptakeMoveCancelledBySomeoneElseLendsTheZoneNoResumption)
{
  velkaron_test::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_STANDARD));
  auto urgent = std::make_unique<velkaron_test::ControlTask>(2, "urgent",
      task_center::TaskKind::NAVIGATION);
  urgent->priority_ = task_center::TaskPriority::NAVIGATION;
  velkaron_test::ControlTask * raw = Queue(std::move(urgent), false);
  // The zone takes up its water before it yields: its first water-uptake move is held.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto goals = planner_->Goals();
      return goals.size() >= 3 && goals.back().mode == 300 &&
      planner_->Handles().size() == goals.size();
    }));
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_result.resume_points = {Pose(42.0, 42.0)};
  planner_->SetScript(script);
  const auto other = rclcpp_action::create_client<Planner>(client_node_, "planner");
  ASSERT_TRUE(other->wait_for_action_server(std::chrono::seconds(5)));
  other->async_cancel_all_goals();
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return Current() == raw;}, 30s));
  {
    std::lock_guard<task_center::TaskCenterMutex> lock(center_->mutex_);
    raw->SetTaskStatus(TaskStatus::TASK_OVER);
  }
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {
      return log.Count("goal was cancelled, not by the task") == 1;
    })) << "the zone did not end on a cancel it had not asked for";
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return Current() == nullptr;}));
  const auto goals = planner_->Goals();
  for (size_t i = 0; i < goals.size(); ++i) {
    for (const auto & pose : goals[i].points) {
      EXPECT_NE(42.0, pose.pose.position.x) << "goal " << i << " (mode " << goals[i].mode <<
        ") carries the resumption of a water-uptake move";
    }
  }
}

// A polygon zone mopped with no wait before its water may stop early.
class SweepRemainingTimeRefused : public SweepJobTest,
  public ::testing::WithParamInterface<int32_t>
{
protected:
  std::vector<rclcpp::Parameter> ExtraParameters() const override
  {
    auto parameters = SweepJobTest::ExtraParameters();
    parameters.emplace_back("can_water_uptake_threshold_time", 0);
    return parameters;
  }
};

// A covered-points report whose remaining time is no time (below zero) does not stop the mop's
// water as if the coverage were about to end: the zone goes on sweeping with water.
TEST_P(SweepRemainingTimeRefused, DoesNotStopTheWater)
{
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(OutlineZone(task_center::CLEAN_TYPE_STANDARD)));
  StopPacing();
  ASSERT_EQ(task_center::DoSweep, ZoneStep());
  ASSERT_TRUE(covered_->WaitForSubscribers());
  velkaron_protocol::msg::CoveredPoints report;
  report.action_id = planner_->Goals()[1].stamp;
  geometry_msgs::msg::Point32 point;
  point.x = 2.5f;
  point.y = 1.0f;
  report.points = {point};
  report.remain_time = GetParam();
  covered_->Publish(report);
  // The report is in once the zone's trace holds its point.
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {
      const auto trace = Call(101, 1004);
      task_center::TaskDesc traced;
      if (trace.code != 0 ||
      !traced.ParseFromArray(trace.reply.data(), static_cast<int>(trace.reply.size())))
      {
        return false;
      }
      const auto & pts = traced.sub_task(0).action_zone().action_data().action_pts();
      return pts.size() == 1 && pts[0].x() == 2.5;
    }));
  for (int i = 0; i < 5; ++i) {
    center_->task_scheduler_.RunCycle();
  }
  EXPECT_EQ(task_center::DoSweep, ZoneStep()) << "remaining time " << GetParam() <<
    " stopped the water";
  PaceScheduler();
}

INSTANTIATE_TEST_SUITE_P(
  Table, SweepRemainingTimeRefused,
  ::testing::Values(-1, std::numeric_limits<int32_t>::min()));

// Paused in its coverage while the planner winds the cancelled goal down for a long time: the
// robot stays held while that goal runs, and the resumption it brings late is where the zone
// goes back to once recovered.
TEST_F(SweepJobTest, APauseWhoseCancelledGoalEndsLateHoldsTheRobotAndResumesFromItsResult)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  planner_->SetScript(script);
  ASSERT_NO_FATAL_FAILURE(RunToCoverage(task_center::CLEAN_TYPE_OFF));
  ASSERT_EQ(0, Call(7, 504).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().at(1)->is_canceling();}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  ASSERT_TRUE(planner_->Handles().at(1)->is_canceling());
  EXPECT_EQ(0.0, robot_->effective_speed.load())
    << "paused, yet the robot is let go while the cancelled coverage goal still drives it";
  ASSERT_EQ(0, Call(7, 505).code);
  Planner::Result rest;
  rest.resume_points = {Pose(4.0, 1.0), Pose(5.0, 1.0)};
  planner_->ReportCanceledAll(rest);
  ASSERT_TRUE(planner_->WaitForGoals(3));
  const auto back = planner_->Goals()[2];
  ASSERT_EQ(1u, back.points.size());
  EXPECT_EQ(4.0, back.points[0].pose.position.x);
  answered_ = 2;
  EXPECT_TRUE(Drive());
}

// The same on the way to the zone, whose cancelled goal's result no longer counts: paused, the
// robot stays held while that goal still runs.
TEST_F(SweepJobTest, APauseOnTheWayWhoseCancelledGoalEndsLateHoldsTheRobot)
{
  PlannerServer::Script script;
  script.outcome = PlannerServer::Outcome::kHold;
  script.cancel_delay = std::chrono::hours(1);
  planner_->SetScript(script);
  ASSERT_EQ(0, Request(Job({Zone(task_center::CLEAN_TYPE_OFF)})).code);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().size() == 1;}));
  ASSERT_EQ(0, Call(7, 504).code);
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return planner_->Handles().at(0)->is_canceling();}));
  ASSERT_TRUE(velkaron_test::WaitUntil([&] {return CurrentStatus() == TaskStatus::TASK_PAUSE;}));
  ASSERT_TRUE(planner_->Handles().at(0)->is_canceling());
  EXPECT_EQ(0.0, robot_->effective_speed.load())
    << "paused, yet the robot is let go while the cancelled goal still drives it";
  planner_->ReportCanceledAll(Planner::Result());
}

}  // namespace

}  // namespace sweep_test
