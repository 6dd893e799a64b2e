// The robot monitor's speed factor and disinfectant counters.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velkaron_protocol/msg/planner_speed_control.hpp>

#include "common_util/fixed_paths.h"
#include "common_util/time_order.h"
#include "robot/robot.h"
#include "support/files/unreadable_file.h"
#include "support/files/write_faults.h"
#include "support/ros/blocked_thread.h"
#include "support/ros/ros_test.h"
#include "support/ros/topic_injector.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/log_capture.h"
#include "task_center/robot_state.h"
#include "task_center/task_center.h"
#include "task_center/topic_sub_manager.h"
#include "support/task_center/task_records.h"

namespace robot_state_test
{
namespace
{

namespace fs = std::filesystem;
using SpeedMsg = velkaron_protocol::msg::PlannerSpeedControl;

// The counter file keeps its default name, relative: it lies below the data directory of the
// program's root, whatever the working directory, which is one of the test's own.
class RobotTest : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    RosTest::SetUp();
    // Stops and lifts reach the robot through the task center's arbiter.
    task_center::ConnectOrderArbiter(order_);
    std::error_code ignored;
    fs::remove(CounterFile(), ignored);
    // The same in a death test's child, which runs the test again up to its statement.
    dir_ = common_util::ResolveFixedPath("/working_directory");
    fs::remove_all(dir_, ignored);
    fs::create_directories(dir_);
    previous_dir_ = fs::current_path();
    fs::current_path(dir_);
  }

  void TearDown() override
  {
    // The executor stops before the node goes, so no callback runs on a dying node.
    RosTest::TearDown();
    robot_.reset();
    fs::current_path(previous_dir_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::shared_ptr<robot::Robot> StartRobot()
  {
    robot_ = std::make_shared<robot::Robot>();
    executor_->Add(robot_);
    EXPECT_TRUE(robot_->Init());
    return robot_;
  }

  static std::string CounterFile()
  {
    return common_util::ResolveConfiguredPath("disinfectant_info.txt");
  }

  static void WriteCounterFile(const std::string & content)
  {
    fs::create_directories(fs::path(CounterFile()).parent_path());
    std::ofstream(CounterFile(), std::ios::trunc) << content;
  }

  // The counter file holds "30,50" and cannot be read while the robot loads it, and while
  // `meanwhile` runs. False when the test cannot take its own right to read every file.
  static bool LoadWhileTheCounterFileCannotBeRead(
    robot::Robot & robot, const std::function<void()> & meanwhile = {})
  {
    WriteCounterFile("30,50");
    velkaron_test::UnreadableFile unreadable(CounterFile());
    if (!unreadable.Held()) {
      return false;
    }
    robot.LoadDisinfectantInfo();
    if (meanwhile) {
      meanwhile();
    }
    return true;
  }

  static std::string ReadCounterFile()
  {
    std::ifstream in(CounterFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  fs::path previous_dir_;
  std::shared_ptr<robot::Robot> robot_;
  const std::shared_ptr<task_center::OrderArbiter> order_ =
    std::make_shared<task_center::OrderArbiter>();
};

TEST_F(RobotTest, InitReleasesThePlannerAndEveryFactorIsPublished)
{
  velkaron_test::TopicRecorder<SpeedMsg> speeds(node_, "planner_speed");
  velkaron_test::LogCapture log;
  auto robot = StartRobot();
  robot->SetRobotSpeed(0.5);
  robot->SetRobotSpeed(0.0);
  ASSERT_TRUE(speeds.WaitForCount(3));
  const auto all = speeds.Messages();
  EXPECT_FLOAT_EQ(1.0f, all[0].speed_factor);
  EXPECT_FLOAT_EQ(0.5f, all[1].speed_factor);
  EXPECT_FLOAT_EQ(0.0f, all[2].speed_factor);
  EXPECT_EQ(1u, log.Count("Set robot speed 0.500000"));
}

// A task's held factor counts with the others; letting go never lifts someone else's stop.
TEST_F(RobotTest, HeldFactorsCombineAndALetGoKeepsAnotherStop)
{
  velkaron_test::TopicRecorder<SpeedMsg> speeds(node_, "planner_speed");
  auto robot = StartRobot();
  const int task = 0;
  robot->HoldRobotSpeed(&task, 0.3);   // 0.3: the task's water uptake
  robot->StopRobot(common_util::NextTimeOrder());  // 0: an exception report stops the robot
  robot->HoldRobotSpeed(&task, 1.0);   // still 0: the stop holds
  robot->ReleaseRobotSpeed(&task);     // still 0
  robot->LiftStopBefore(common_util::NextTimeOrder());  // 1: a later resume lifts it
  ASSERT_TRUE(speeds.WaitForCount(6));
  std::vector<float> factors;
  for (const auto & message : speeds.Messages()) {
    factors.push_back(message.speed_factor);
  }
  EXPECT_EQ(factors, (std::vector<float>{1.0f, 0.3f, 0.0f, 0.0f, 0.0f, 1.0f}));
}

// Stops and lifts, each at a place in time and with its owner: a lift takes only the stops of the
// owners it names placed before it, whatever order the two arrive in; tasks' holds stay.
constexpr int kBaseOne = 1000;
constexpr int kCenter = 100;  // added to a place: the exception center's pause, or its resume

struct StopOrderCase
{
  const char * name;
  // Arrival order: a positive place is an exception report's stop at that place, a negative one
  // a lift of every owner at -place, kCenter + place the center's pause and -(kCenter + place)
  // its resume, 0 a task's hold of 0.3, kBaseOne the base factor set to 1.
  std::vector<int> steps;
  // Factors published after the start value, the last being what the robot runs at.
  std::vector<float> published;
};

void PrintTo(const StopOrderCase & c, std::ostream * os) {*os << c.name;}

class StopOrder : public RobotTest, public ::testing::WithParamInterface<StopOrderCase> {};

TEST_P(StopOrder, ALiftTakesOnlyOlderStops)
{
  const StopOrderCase & c = GetParam();
  velkaron_test::TopicRecorder<SpeedMsg> speeds(node_, "planner_speed");
  auto robot = StartRobot();
  ASSERT_TRUE(speeds.WaitForCount(1));
  const int task = 0;
  // Places from the one sequence, so that they follow whatever the process handed out before.
  const common_util::TimeOrder base = common_util::NextTimeOrder();
  common_util::NextTimeOrder();
  common_util::NextTimeOrder();
  common_util::NextTimeOrder();
  for (const int step : c.steps) {
    if (step == kBaseOne) {
      robot->SetRobotSpeed(1.0);
    } else if (step > kCenter) {
      robot->StopRobot(
        base + static_cast<common_util::TimeOrder>(step - kCenter),
        task_center::StopOwner::kCenterPause);
    } else if (step < -kCenter) {
      robot->LiftStopBefore(
        base + static_cast<common_util::TimeOrder>(-step - kCenter),
        static_cast<task_center::StopOwners>(task_center::StopOwner::kCenterPause));
    } else if (step > 0) {
      robot->StopRobot(base + static_cast<common_util::TimeOrder>(step));
    } else if (step < 0) {
      robot->LiftStopBefore(base + static_cast<common_util::TimeOrder>(-step));
    } else {
      robot->HoldRobotSpeed(&task, 0.3);
    }
  }
  // A hold of 1 changes nothing and marks the end: everything before it has been published.
  const int marker = 0;
  robot->HoldRobotSpeed(&marker, 1.0);
  ASSERT_TRUE(speeds.WaitForCount(c.published.size() + 2));
  std::vector<float> factors;
  for (const auto & message : speeds.Messages()) {
    factors.push_back(message.speed_factor);
  }
  std::vector<float> expected{1.0f};
  expected.insert(expected.end(), c.published.begin(), c.published.end());
  expected.push_back(c.published.empty() ? 1.0f : c.published.back());
  EXPECT_EQ(expected, factors);
}

INSTANTIATE_TEST_SUITE_P(
  Table, StopOrder,
  ::testing::Values(
    StopOrderCase{"StopThenALaterLift", {1, -2}, {0.0f, 1.0f}},
    StopOrderCase{"ALiftOlderThanTheStop", {2, -1}, {0.0f}},
    StopOrderCase{"ALiftAtTheStopsOwnPlace", {2, -2}, {0.0f}},
    StopOrderCase{"AStopArrivingAfterALaterLift", {-2, 1}, {1.0f}},
    StopOrderCase{"ANewerStopAfterTheLift", {1, -2, 3}, {0.0f, 1.0f, 0.0f}},
    StopOrderCase{"TheLatestOfTwoStopsCounts", {1, 3, -2}, {0.0f, 0.0f}},
    StopOrderCase{"ATaskHoldStaysAfterTheLift", {0, 1, -2}, {0.3f, 0.0f, 0.3f}},
    StopOrderCase{"TheBaseFactorNeverLiftsAStandingStop", {1, kBaseOne, -2}, {0.0f, 0.0f, 1.0f}},
    StopOrderCase{"TheBaseFactorAfterTheLift", {1, -2, kBaseOne}, {0.0f, 1.0f, 1.0f}},
    StopOrderCase{"TheCentersResumeLiftsItsPause", {kCenter + 1, -(kCenter + 2)}, {0.0f, 1.0f}},
    StopOrderCase{"TheCentersResumeLeavesAReportsStop", {1, kCenter + 2, -(kCenter + 3)},
      {0.0f, 0.0f}},
    StopOrderCase{"ALaterGrantLiftsEveryOwnersStop", {1, kCenter + 2, -3}, {0.0f, 0.0f, 1.0f}},
    StopOrderCase{"AGrantOlderThanTheCentersPauseKeepsIt", {1, kCenter + 3, -2}, {0.0f, 0.0f}},
    StopOrderCase{"AReportArrivingAfterTheCentersResume", {-(kCenter + 2), 1}, {1.0f, 0.0f}}),
  [](const ::testing::TestParamInfo<StopOrderCase> & info) {return info.param.name;});

TEST_F(RobotTest, SpeedBeforeInitIsLoggedAndDropped)
{
  velkaron_test::TopicRecorder<SpeedMsg> speeds(node_, "planner_speed");
  robot_ = std::make_shared<robot::Robot>();
  executor_->Add(robot_);
  robot_->SetRobotSpeed(0.0);
  ASSERT_TRUE(robot_->Init());
  ASSERT_TRUE(speeds.WaitForCount(1));
  EXPECT_FLOAT_EQ(1.0f, speeds.Messages().front().speed_factor);
}

struct LoadCase
{
  const char * name;
  bool present;
  const char * content;
  int32_t tank;
  int32_t target;
  const char * log_text;
  const char * file_after;
};

void PrintTo(const LoadCase & c, std::ostream * os) {*os << c.name;}

class CounterLoad : public RobotTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(CounterLoad, ReadsTwoCountersOrFallsBackToZeros)
{
  const LoadCase & c = GetParam();
  if (c.present) {
    WriteCounterFile(c.content);
  }
  velkaron_test::LogCapture log;
  auto robot = StartRobot();
  EXPECT_EQ(c.tank, robot->TankDisinfectant());
  EXPECT_EQ(c.target, robot->TargetDisinfectant());
  EXPECT_EQ(1u, log.Count(c.log_text));
  EXPECT_EQ(c.file_after, ReadCounterFile());
}

INSTANTIATE_TEST_SUITE_P(
  Files, CounterLoad,
  ::testing::Values(
    LoadCase{"TwoCounters", true, "30,50", 30, 50, "LoadDisinfectantInfo success", "30,50"},
    LoadCase{"ThirdFieldIgnored", true, "30,50,70", 30, 50, "LoadDisinfectantInfo success",
      "30,50,70"},
    LoadCase{"LeadingBlank", true, " 30,50\n", 30, 50, "LoadDisinfectantInfo success",
      " 30,50\n"},
    LoadCase{"TrailingLetters", true, "30abc,50", 30, 50, "LoadDisinfectantInfo success",
      "30abc,50"},
    LoadCase{"Missing", false, "", 0, 0, "LoadDisinfectantInfo failed", "0,0"},
    LoadCase{"Empty", true, "", 0, 0, "found empty file, using default values", "0,0"},
    LoadCase{"LoneNumber", true, "30", 0, 0, "found unreadable file", "0,0"},
    LoadCase{"Letters", true, "abc,def", 0, 0, "found unreadable file", "0,0"},
    LoadCase{"OutOfRange", true, "99999999999,1", 0, 0, "found unreadable file", "0,0"},
    // Doses no request may give (0 to 100000 mg/L): a supply visit sized by them asks the
    // station for millions of tablets.
    LoadCase{"TargetDoseBeyondARequests", true, "0,2000000000", 0, 0, "ErrorCode: 101500032, ",
      "0,0"},
    LoadCase{"TankDoseBeyondARequests", true, "100001,50", 0, 0, "ErrorCode: 101500032, ", "0,0"},
    LoadCase{"NegativeDose", true, "30,-1", 0, 0, "ErrorCode: 101500032, ", "0,0"},
    LoadCase{"LargestDoses", true, "100000,100000", 100000, 100000,
      "LoadDisinfectantInfo success", "100000,100000"}),
  [](const ::testing::TestParamInfo<LoadCase> & info) {return info.param.name;});

TEST_F(RobotTest, SaveWritesBothCountersWithoutALineEndAndLoadReadsThemBack)
{
  auto robot = StartRobot();
  robot->SetTankDisinfectant(0);
  robot->SetTargetDisinfectant(200);
  robot->SaveDisinfectantInfo();
  EXPECT_EQ("0,200", ReadCounterFile());

  robot->SetTankDisinfectant(7);
  robot->LoadDisinfectantInfo();
  EXPECT_EQ(0, robot->TankDisinfectant());
  EXPECT_EQ(200, robot->TargetDisinfectant());
}

// A pipe in the counter file's place holds no counters: the load reads none from it, with a line,
// instead of waiting for a writer that never comes.
TEST_F(RobotTest, ACounterFileThatIsAPipeDoesNotHoldUpTheLoad)
{
  auto robot = StartRobot();
  robot->SetTankDisinfectant(30);
  fs::remove(CounterFile());
  ASSERT_EQ(0, ::mkfifo(CounterFile().c_str(), 0600));
  velkaron_test::LogCapture log;
  const bool blocked = velkaron_test::WaitsForAPipeWriter(CounterFile(),
      [&robot] {robot->LoadDisinfectantInfo();});
  fs::remove(CounterFile());
  EXPECT_FALSE(blocked) << "the load waits on the counter pipe for a writer";
  EXPECT_EQ(0, robot->TankDisinfectant());
  EXPECT_EQ(1u, log.Count("ErrorCode: " + std::to_string(robot::kErrorCounterFileRead) +
    ", read counter file " + CounterFile() + " failed: "));
}

// A counter file the load cannot read (another owner's file, a bad block) still holds the
// counters: the load says so and leaves it as it is, instead of replacing it with zeros that a
// later read, once the file can be read again, would take for the counters.
TEST_F(RobotTest, ACounterFileThatCannotBeReadIsNotReplacedWithZeros)
{
  auto robot = StartRobot();
  velkaron_test::LogCapture log;
  if (!LoadWhileTheCounterFileCannotBeRead(*robot)) {
    GTEST_SKIP() << "the test cannot take its own right to read every file";
  }
  ASSERT_EQ(1u, log.Count("ErrorCode: " + std::to_string(robot::kErrorCounterFileRead) +
    ", read counter file " + CounterFile() + " failed: "));
  EXPECT_EQ("30,50", ReadCounterFile()) << "the counters the file held were replaced with zeros";
}

// The counter file could not be read at the start (a bad block for a moment), then a sweep sets
// the target it asks for and saves, as every sweep does: the tank's counter the file held is not
// replaced by the zero the failed load started from.
TEST_F(RobotTest, ASaveAfterALoadThatCouldNotReadTheFileKeepsTheTanksCounter)
{
  auto robot = StartRobot();
  if (!LoadWhileTheCounterFileCannotBeRead(*robot)) {
    GTEST_SKIP() << "the test cannot take its own right to read every file";
  }
  ASSERT_EQ("30,50", ReadCounterFile());
  robot->SetTargetDisinfectant(60);  // the next sweep's zone
  robot->SaveDisinfectantInfo();
  const std::string after = ReadCounterFile();
  EXPECT_EQ("30,", after.substr(0, 3)) << after << ": the tank's counter the unread file held was replaced by the failed load's zero";
}

// The counter file cannot be read for the whole run (another owner's file): once a sweep has set
// the target and a supply has filled the tank to it, the file holds nothing the robot still
// needs, so the save writes both counters instead of leaving the old ones for the next start.
TEST_F(RobotTest, ASaveAfterBothCountersWereSetWritesThemWhileTheFileStillCannotBeRead)
{
  auto robot = StartRobot();
  const bool held = LoadWhileTheCounterFileCannotBeRead(*robot, [&robot] {
        robot->SetTargetDisinfectant(60);  // the sweep's zone
        robot->SaveDisinfectantInfo();
        robot->SetTankDisinfectant(robot->TargetDisinfectant());  // the supply's end
        robot->SaveDisinfectantInfo();
      });
  if (!held) {
    GTEST_SKIP() << "the test cannot take its own right to read every file";
  }
  EXPECT_EQ("60,60", ReadCounterFile()) << "counters set since the load were not saved";
  robot->LoadDisinfectantInfo();
  EXPECT_EQ(60, robot->TankDisinfectant());
  EXPECT_EQ(60, robot->TargetDisinfectant());
}

// The file the load could not read holds no counters when it can be read again, or doses no
// request may give: the save takes none of them and says so, as the load does for such a file,
// before it writes the counters kept over it.
struct UnusableAtSaveCase
{
  const char * name;
  const char * content;
  const char * said;
};

void PrintTo(const UnusableAtSaveCase & c, std::ostream * os) {*os << c.name;}

class CounterFileUnusableAtTheSave : public RobotTest,
  public ::testing::WithParamInterface<UnusableAtSaveCase> {};

TEST_P(CounterFileUnusableAtTheSave, TakesNoneOfItsCountersAndSaysSo)
{
  auto robot = StartRobot();
  if (!LoadWhileTheCounterFileCannotBeRead(*robot)) {
    GTEST_SKIP() << "the test cannot take its own right to read every file";
  }
  WriteCounterFile(GetParam().content);
  velkaron_test::LogCapture log;
  robot->SetTargetDisinfectant(60);
  robot->SaveDisinfectantInfo();
  EXPECT_EQ("0,60", ReadCounterFile());
  EXPECT_EQ(1u, log.Count(GetParam().said)) << "the counter file's garbage was written over "
    "without a line";
}

INSTANTIATE_TEST_SUITE_P(Files, CounterFileUnusableAtTheSave, ::testing::Values(
    UnusableAtSaveCase{"NoCounters", "garbage", "unreadable file"},
    UnusableAtSaveCase{"DoseBeyondARequests", "2000000000,50", "ErrorCode: 101500032, counter file"}),
  [](const ::testing::TestParamInfo<UnusableAtSaveCase> & info) {return info.param.name;});

// A counter file that holds no two counters a request could give (a number past any counter, no
// number, a line cut after its comma) is bad input read at the start: the counters start from
// zero, and a line with an error code names the file, as it does for a dose past a request's.
struct OddCounterCase
{
  const char * name;
  const char * content;
};

void PrintTo(const OddCounterCase & c, std::ostream * os) {*os << c.name;}

class OddCounterFile : public RobotTest, public ::testing::WithParamInterface<OddCounterCase> {};

TEST_P(OddCounterFile, StartsFromZerosAndIsNamedWithAnErrorCode)
{
  WriteCounterFile(GetParam().content);
  velkaron_test::LogCapture log;
  auto robot = StartRobot();
  EXPECT_EQ(0, robot->TankDisinfectant());
  EXPECT_EQ(0, robot->TargetDisinfectant());
  const std::vector<std::string> lines = log.All();
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string & line) {
      return line.find("ErrorCode: ") != std::string::npos &&
      line.find(CounterFile()) != std::string::npos;
    })) << "the counter file was taken as zeros without an error line that names it";
}

INSTANTIATE_TEST_SUITE_P(Files, OddCounterFile, ::testing::Values(
    OddCounterCase{"PastAnyCounter", "2147483648,50"},
    OddCounterCase{"NegativePastAnyCounter", "30,-2147483649"},
    OddCounterCase{"NotANumber", "NaN,50"},
    OddCounterCase{"Infinite", "inf,50"},
    OddCounterCase{"CutAfterTheComma", "30,"},
    OddCounterCase{"DoseBelowARequests", "30,-1"}),
  [](const ::testing::TestParamInfo<OddCounterCase> & info) {return info.param.name;});

// Contents a hand edit, a bad block or another tool leaves: blanks only, bytes of no text, and
// counters below a blank first line. None holds two counters on its first line, so each starts the
// counters from zero with an error line that names the file (the last also holds counters the
// save then writes over, so the line is all that tells of them).
INSTANTIATE_TEST_SUITE_P(EditedFiles, OddCounterFile, ::testing::Values(
    OddCounterCase{"BlanksOnly", "   \t \n"},
    OddCounterCase{"BytesOfNoText", "\x01\x02\xff,\x7f\x80"},
    OddCounterCase{"SignsOnly", "-,+"},
    OddCounterCase{"CountersBelowABlankFirstLine", "\n30,50"}),
  [](const ::testing::TestParamInfo<OddCounterCase> & info) {return info.param.name;});

TEST_F(RobotTest, RelativeCounterFileLiesBelowTheDataDirectoryNotTheWorkingDirectory)
{
  auto robot = StartRobot();
  robot->SetTankDisinfectant(30);
  robot->SetTargetDisinfectant(50);
  robot->SaveDisinfectantInfo();
  EXPECT_EQ(common_util::ResolveFixedPath(common_util::DataDirectory) + "/disinfectant_info.txt",
    CounterFile());
  EXPECT_EQ("30,50", ReadCounterFile());
  EXPECT_TRUE(fs::is_empty(dir_));
}

// A robot upgraded from a build that kept the counter file in its working directory: its first
// start must not read 0,0 and write them over the counters it had.
TEST_F(RobotTest, CountersKeptInTheWorkingDirectoryByAnEarlierBuildAreNotLost)
{
  std::ofstream(dir_ / "disinfectant_info.txt") << "30,50";
  auto robot = StartRobot();
  EXPECT_EQ(30, robot->TankDisinfectant());
  EXPECT_EQ(50, robot->TargetDisinfectant());
  EXPECT_EQ("30,50", ReadCounterFile());
}

// The earlier build's file stays where it was: a later start reads the counters saved since,
// not the old ones again.
TEST_F(RobotTest, CountersOfAnEarlierBuildAreTakenOnlyOnce)
{
  std::ofstream(dir_ / "disinfectant_info.txt") << "30,50";
  auto robot = StartRobot();
  robot->SetTankDisinfectant(70);
  robot->SetTargetDisinfectant(80);
  robot->SaveDisinfectantInfo();
  robot->LoadDisinfectantInfo();
  EXPECT_EQ(70, robot->TankDisinfectant());
  EXPECT_EQ(80, robot->TargetDisinfectant());
  EXPECT_EQ("70,80", ReadCounterFile());
}

// A robot upgraded from a build that kept the counter file in its working directory, whose file
// the first start cannot read (another owner's file, a bad block for a moment): the start says
// so and leaves the counters where they are, so that a later start, once the file can be read,
// still takes them instead of zeros the first one wrote in the data directory.
TEST_F(RobotTest, CountersOfAnEarlierBuildThatCannotBeReadAtTheFirstStartAreNotReplacedWithZeros)
{
  const std::string earlier = (dir_ / "disinfectant_info.txt").string();
  std::ofstream(earlier) << "30,50";
  velkaron_test::LogCapture log;
  {
    velkaron_test::UnreadableFile unreadable(earlier);
    if (!unreadable.Held()) {
      GTEST_SKIP() << "the test cannot take its own right to read every file";
    }
    StartRobot();
  }
  EXPECT_EQ(1u, log.Count("ErrorCode: " + std::to_string(robot::kErrorCounterFileRead) + ", "))
    << "the earlier build's counter file could not be read, without a line";
  robot_->LoadDisinfectantInfo();  // the next start
  EXPECT_EQ(30, robot_->TankDisinfectant()) << "counters of the earlier build lost to zeros";
  EXPECT_EQ(50, robot_->TargetDisinfectant());
}

class CounterFileFault : public RobotTest,
  public ::testing::WithParamInterface<velkaron_test::WriteFault> {};

// The controller is ended by a kill on every stop, and a disk may fill: a save cut short keeps
// the counters saved before, which the next start reads, instead of an empty file read as 0,0.
TEST_P(CounterFileFault, ASaveCutShortKeepsTheLastCounters)
{
  WriteCounterFile("30,50");
  auto robot = StartRobot();
  robot->SetTankDisinfectant(70);
  robot->SetTargetDisinfectant(80);
  velkaron_test::ExpectWriterStopped(GetParam(), [&] {robot->SaveDisinfectantInfo();});
  EXPECT_EQ("30,50", ReadCounterFile());
  robot->LoadDisinfectantInfo();
  EXPECT_EQ(30, robot->TankDisinfectant());
  EXPECT_EQ(50, robot->TargetDisinfectant());
}

INSTANTIATE_TEST_SUITE_P(Faults, CounterFileFault,
  ::testing::Values(velkaron_test::WriteFault::kKilledBeforeRename,
    velkaron_test::WriteFault::kDiskFull),
  ::testing::PrintToStringParamName());

TEST_F(RobotTest, UnwritableFileIsReportedOnStdoutAndKeepsTheCounters)
{
  // A directory where the file should be: it can be neither read as counters nor written.
  fs::create_directories(CounterFile());
  velkaron_test::LogCapture logs;
  testing::internal::CaptureStdout();
  auto robot = StartRobot();
  robot->SetTankDisinfectant(40);
  robot->SaveDisinfectantInfo();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Unable to create file"));
  EXPECT_NE(std::string::npos, out.find("Unable to open file"));
  EXPECT_EQ(40, robot->TankDisinfectant());
  // The log names the code, the file and the system's reason, once for the start and once for
  // the save.
  const std::string line = "ErrorCode: " + std::to_string(robot::kErrorCounterFileWrite) +
    ", write counter file " + CounterFile() + " failed: ";
  EXPECT_EQ(2u, logs.Count(line));
}

// The path every task takes: the task center asks the connected robot state, which is the
// robot monitor node publishing on "planner_speed".
TEST_F(RobotTest, TaskCenterStopsThePlannerThroughTheConnectedRobotMonitor)
{
  velkaron_test::TopicRecorder<SpeedMsg> speeds(node_, "planner_speed");
  auto robot = StartRobot();
  ASSERT_TRUE(speeds.WaitForCount(1));
  task_center::SetRobotState(robot);
  EXPECT_EQ(robot.get(), task_center::GetRobotState().get());

  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("error_code_list", std::vector<int64_t>{})});
  auto center = std::make_shared<task_center::TaskCenter>(options,
    velkaron_test::MakeTaskRecords());
  executor_->Add(center);
  auto * subscriptions = task_center::TopicSubManager::GetInstance();
  subscriptions->Init(center,
    center->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive));
  velkaron_test::TopicInjector<velkaron_protocol::msg::Exception> reports(
    node_, "exception_report");
  velkaron_protocol::msg::Exception report;
  report.module = "lidar";
  reports.Publish(report);
  EXPECT_TRUE(speeds.WaitForMessage([](const SpeedMsg & m) {return m.speed_factor == 0.0f;}));

  subscriptions->Reset();
  task_center::SetRobotState(nullptr);
}

}  // namespace
}  // namespace robot_state_test
