// The station's reports: an emergency at each step, material faults, a full dust bag.

#include "station_visits/visit_fixture.h"

namespace station_visits_test
{
namespace
{

// A station emergency at each step where the visit can be held.
struct EmergencyCase
{
  const char * name;
  int step;             // where the report arrives
  TaskStatus end;       // how the visit ends
  bool checks_in;       // the robot still docked
};

void PrintTo(const EmergencyCase & c, std::ostream * os) {*os << c.name;}

class EmergencyTest : public VisitTest, public ::testing::WithParamInterface<EmergencyCase> {};

TEST_P(EmergencyTest, EmergencyActsByStep)
{
  const EmergencyCase & c = GetParam();
  MakePlanner(c.step == StationVisit::APPROACH ? PlannerServer::Outcome::kHold :
    PlannerServer::Outcome::kSucceed);
  align_answers_ = c.step != StationVisit::ALIGN;
  settings_.Set(
    &task_center::ParamManager::final_deep_self_clean_do_not_out, c.step == StationVisit::WORK);
  EXPECT_EQ(0, Supply(10, task_center::SUPPLY_PURE_CHARGE).code);
  auto visit = WaitVisitAt(c.step);
  ASSERT_TRUE(visit);
  if (c.step == StationVisit::APPROACH) {
    ASSERT_TRUE(planner_->WaitForGoals(1));
  }
  station_->PublishReport(Report(1));
  if (c.step == StationVisit::ALIGN) {
    // Taken up by the step machine, and acted on once the robot has checked in.
    ASSERT_TRUE(WaitUntil([this] {return center_->error_station_task_flag_.load();}));
    EXPECT_TRUE(visit->IsAlive());
    Aligned();
  }
  visit.reset();
  EXPECT_EQ(c.end, VisitEnd());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  EXPECT_EQ(c.checks_in, station_->Count("checkStation") > 0);
  // Nothing of the work was done as asked: the record says so, and the robot left.
  EXPECT_EQ(c.checks_in ? 1 : 0, Last().record.status());
  EXPECT_EQ(10004, Last().errornum);
  EXPECT_FALSE(robot_->in_station.load());
  if (c.step == StationVisit::APPROACH) {
    EXPECT_GE(planner_->CancelRequestCount(), 1u);
  }
  // A second report changes nothing more.
  station_->PublishReport(Report(1));
}

INSTANTIATE_TEST_SUITE_P(Steps, EmergencyTest, ::testing::Values(
    EmergencyCase{"Approach", StationVisit::APPROACH, TaskStatus::TASK_ERROR, false},
    EmergencyCase{"Align", StationVisit::ALIGN, TaskStatus::TASK_ERROR, true},
    EmergencyCase{"Work", StationVisit::WORK, TaskStatus::TASK_ERROR, true}),
  [](const auto & info) {return std::string(info.param.name);});

TEST_F(VisitTest, MaterialFaultsCountOnlyForWhatTheVisitNeeds)
{
  // Full tank at the same dose: the supply takes no water and no tablets.
  StartVisit(task_center::SUPPLY_ALL, PlannerServer::Outcome::kHold);
  auto visit = WaitVisitAt(StationVisit::APPROACH);
  ASSERT_TRUE(planner_->WaitForGoals(1));
  velkaron_test::LogCapture log;
  station_->PublishReport(Report(0, 1));
  station_->PublishReport(Report(0, 0, 1));  // manual charging: not a charging visit
  // An unreadable report is dropped; listening goes on.
  station_->PublishReport("{not json");
  station_->PublishReport(Report(1));
  visit.reset();
  EXPECT_EQ(TaskStatus::TASK_ERROR, VisitEnd());
  EXPECT_TRUE(center_->error_station_task_flag_.load());
  // Only the emergency, the last report, ended the visit.
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500021, Rsp with unknow type message"));
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500114"));
  EXPECT_EQ(1u, log.Count("ErrorCode: 100500111"));
}

TEST_F(VisitTest, AFullDustBagCountsOnlyWhileTheDustBoxIsCleaned)
{
  velkaron_test::LogCapture log;
  StartVisit(task_center::SUPPLY_ALL, PlannerServer::Outcome::kHold);
  ASSERT_TRUE(WaitVisitAt(StationVisit::APPROACH));
  ASSERT_TRUE(planner_->WaitForGoals(1));
  station_->PublishReport(R"({"consumables_state":{"dust_bag":1}})");
  ASSERT_TRUE(WaitUntil([&log] {return log.Count("StationTaskTotal Message: ") >= 1;}));
  planner_->SucceedAll(Planner::Result());
  // The drive goes on into the station and the supply runs to its end.
  EXPECT_EQ(TaskStatus::TASK_OVER, VisitEnd(120s));
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500114"));
  EXPECT_EQ(0, Last().record.status());
}

}  // namespace
}  // namespace station_visits_test
