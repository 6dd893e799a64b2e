// Start-up of the node and the error rule: always logged, published only while active and listed.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "task_center/error_report.h"
#include "task_center_fixture.h"

namespace task_center_test
{
namespace
{

constexpr int kListed = 100500144;
constexpr int kUnlisted = 100500056;
constexpr int kMarker = 1;

enum class Reached { kUnconfigured, kInactive, kActive };

struct RuleCase
{
  const char * name;
  Reached state;
  int code;
  bool published;
};

void PrintTo(const RuleCase & c, std::ostream * os) {*os << c.name;}

class ErrorRule : public TaskCenterTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ErrorRule, LogsAlwaysAndPublishesOnlyWhenActiveAndListed)
{
  const RuleCase & c = GetParam();
  if (c.state != Reached::kUnconfigured) {
    task_center_->configure();
  }
  if (c.state == Reached::kActive) {
    task_center_->activate();
  } else {
    // Publishers in place, so only the rule can keep the code off the topic.
    task_center::TopicPubManager::GetInstance()->Init(task_center_, nullptr);
  }
  LogCapture log;

  task_center::ReportError(c.code, "Schedule DoTask failed, errornum_ = %d, errormsg = %s", 7,
    "blocked");

  EXPECT_EQ(1u, log.Count("ErrorCode: " + std::to_string(c.code) +
    ", Schedule DoTask failed, errornum_ = 7, errormsg = blocked"));
  task_center::TopicPubManager::GetInstance()->PublishExceptionHandle(kMarker);
  ASSERT_TRUE(exceptions_->WaitForMessage(
      [](const ExceptionHandleMsg & m) {return m.error_code == kMarker;}));
  std::vector<int32_t> codes;
  for (const auto & m : exceptions_->Messages()) {
    codes.push_back(m.error_code);
  }
  const std::vector<int32_t> expected = c.published ?
    std::vector<int32_t>{c.code, kMarker} : std::vector<int32_t>{kMarker};
  EXPECT_EQ(expected, codes);
}

INSTANTIATE_TEST_SUITE_P(
  Table, ErrorRule,
  ::testing::Values(
    RuleCase{"ActiveListed", Reached::kActive, kListed, true},
    RuleCase{"ActiveUnlisted", Reached::kActive, kUnlisted, false},
    RuleCase{"InactiveListed", Reached::kInactive, kListed, false},
    RuleCase{"UnconfiguredListed", Reached::kUnconfigured, kListed, false}),
  [](const ::testing::TestParamInfo<RuleCase> & info) {return info.param.name;});

TEST_F(TaskCenterTest, ListedCodeIsPublishedOncePerOccurrence)
{
  Start();
  task_center::ReportError(kListed, "first");
  task_center::ReportError(kListed, "second");
  ASSERT_TRUE(exceptions_->WaitForCount(2));
  const auto messages = exceptions_->Messages();
  EXPECT_EQ(kListed, messages[1].error_code);
  EXPECT_EQ(0, messages[1].header.stamp.sec);
  EXPECT_EQ(0u, messages[1].header.stamp.nanosec);
  EXPECT_EQ("", messages[1].header.frame_id);
}

TEST_F(TaskCenterTest, InitPublishesIdleOnce)
{
  Start();
  ASSERT_TRUE(fsm_->WaitForCount(1));
  const FsmStatusMsg first = fsm_->Messages().front();
  EXPECT_EQ(task_center::FSM_IDLE, first.status);
  EXPECT_EQ(0, first.sub_status);
  EXPECT_EQ(first, task_center_->last_fsm_status_);
}

TEST_F(TaskCenterTest, InitWithoutErrorCodeListFailsAndPublishesNothing)
{
  task_center_ = std::make_shared<task_center::TaskCenter>(rclcpp::NodeOptions(), task_records_);
  task_center::SetTaskCenterInstance(task_center_);
  LogCapture log;

  EXPECT_FALSE(task_center_->Init());

  EXPECT_EQ(1u, log.Count("ErrorCode: 100500083, Task center is not configured"));
  EXPECT_EQ(0u, log.Count("ErrorCode: 100500084"));
  EXPECT_NE(lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE,
    task_center_->get_current_state().id());
}

// The waste manager's settings live on the task center node beside the record's, and are read
// once at the start as the record's are: a best-pose wait the 32-bit member would silently turn
// into another (2^32 + 200 kept as 200 ms, 2^31 as a negative wait) or a region size that is no
// number (no waste is ever in the region) must refuse the start naming the parameter, as the
// record's settings do, instead of running with a value nobody set.
class WasteSettingAtStart : public TaskCenterTest,
  public ::testing::WithParamInterface<rclcpp::Parameter> {};

TEST_P(WasteSettingAtStart, OutOfItsMemberOrNoNumberRefusesTheStart)
{
  const rclcpp::Parameter & parameter = GetParam();
  // The fixture's node goes first: one task center in the graph at a time.
  task_center::SetTaskCenterInstance(nullptr);
  task_center_.reset();
  task_center_ = MakeTaskCenter({parameter});
  LogCapture log;

  const bool started = task_center_->Init();

  EXPECT_FALSE(started) << parameter.get_name() << " = " << parameter.value_to_string()
                        << " accepted";
  EXPECT_EQ(1u, log.Count("parameter " + parameter.get_name() + " is "));
}

INSTANTIATE_TEST_SUITE_P(
  Table, WasteSettingAtStart,
  ::testing::Values(
    rclcpp::Parameter("best_poses_service_timeout_milliseconds", int64_t{0x1000000C8}),
    rclcpp::Parameter("best_poses_service_timeout_milliseconds", int64_t{0x80000000}),
    rclcpp::Parameter("waste_manager_region_width", std::numeric_limits<double>::quiet_NaN()),
    rclcpp::Parameter("need_depart_dis_metric", std::numeric_limits<double>::infinity())));

// The sides of the regions a waste is looked for and handled in: a region of no size holds no
// waste, so a waste selected for handling is never found in it.
INSTANTIATE_TEST_SUITE_P(
  RegionOfNoSize, WasteSettingAtStart,
  ::testing::Values(
    rclcpp::Parameter("waste_manager_region_width", 0.0),
    rclcpp::Parameter("waste_manager_region_length", -1.0),
    rclcpp::Parameter("missing_waste_rect_width", 0.0),
    rclcpp::Parameter("central_clean_handle_region_w", 0.0),
    rclcpp::Parameter("central_clean_handle_region_h", -0.5)));

// The region a central-cleaning sweep departs for a waste in, and the one a grasp clears from
// the record: of no size, no waste is ever departed for in a central clean and no grasped waste
// is ever cleared, so the arm would go back for it.
INSTANTIATE_TEST_SUITE_P(
  DepartAndGraspRegionOfNoSize, WasteSettingAtStart,
  ::testing::Values(
    rclcpp::Parameter("central_clean_depart_region_w", 0.0),
    rclcpp::Parameter("central_clean_depart_region_h", 0.0),
    rclcpp::Parameter("grasp_clear_rect_width_wrt_base", 0.0),
    rclcpp::Parameter("grasp_clear_rect_length_wrt_base", 0.0)));

// The waste settings the waste manager and the detected-waste intake take from the record rather
// than declare themselves: how far a central-cleaning sweep goes back on its path after a waste
// (NaN walks past every point: the return goal is the path's end, the zone is skipped) and the
// distances that make a detected waste reliable (NaN: no waste is ever reliable, so none is ever
// handled). Siblings of need_depart_dis_metric and advance_dis_return_preempted_path.
INSTANTIATE_TEST_SUITE_P(
  TakenFromTheRecord, WasteSettingAtStart,
  ::testing::Values(
    rclcpp::Parameter("central_clean_need_depart_dis_metric",
    std::numeric_limits<double>::quiet_NaN()),
    rclcpp::Parameter("reliable_detected_dis_metric", std::numeric_limits<double>::quiet_NaN()),
    rclcpp::Parameter("base_waste_reliable_adjust_metric",
    std::numeric_limits<double>::infinity())));

}  // namespace
}  // namespace task_center_test
