// The exception handling center end to end: intake, the error table, the reactions of the real
// tree file against fake peers, revertible actions with recovery and rollback, error upload.
#include <atomic>
#include <cstdint>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include <ament_index_cpp/get_package_share_directory.hpp>

#include "exception_handle_center/center_fixture.h"
#include "exception_handle_center/tree_node/non_revertible_repeat_node.h"
#include "support/files/unreadable_file.h"

namespace
{

using namespace std::chrono_literals;
using velkaron_test::CenterEnvironment;
using velkaron_test::CenterTest;
using velkaron_test::UnreadableFile;
using velkaron_test::WaitUntil;

const auto * const kEnvironment = ::testing::AddGlobalTestEnvironment(new CenterEnvironment);

// How the center reports 900 to the cloud.
const char kReportOf900[] = "错误码 : 900,错误信息 : u900";

TEST_F(CenterTest, ErrorTableFromParameters)
{
  const auto & table = center->error_manager;
  for (int n : {0, 100, 200, 300, 400, 500, 600, 700, 800, 900}) {
    EXPECT_EQ(table.all_errors.count(n), 1u) << n;
  }
  EXPECT_EQ(table.speak_errors.count(100), 1u);
  EXPECT_EQ(table.speak_errors.count(600), 0u);  // speech without a text
  EXPECT_EQ(log_.Count("ErrorCode: 101700004, errornum 600 need speak"), 1u);
  EXPECT_EQ(table.upload_errors.count(600), 1u);
  EXPECT_EQ(table.pause_task_errors.size(), 5u);
  EXPECT_EQ(table.lock_wheel_errors.size(), 3u);
  EXPECT_EQ(table.return_tmp_point_errors.count(500), 1u);
  EXPECT_EQ(table.cancel_cur_task_errors.count(500), 1u);
  EXPECT_EQ(table.display_errors.at(100)->display_content, "d100");
  // Conditions in their fixed order, one shared instance per kind.
  const auto & c300 = table.all_errors.at(300)->recovery_conditions;
  ASSERT_EQ(c300.size(), 2u);
  EXPECT_NE(dynamic_cast<exception_handle_center::EmergencyRelease *>(c300[0].get()), nullptr);
  EXPECT_EQ(c300[1], table.all_errors.at(200)->recovery_conditions.at(0));
  EXPECT_FALSE(center->has_parameter("0_speak_content"));
  EXPECT_TRUE(center->has_parameter("0_need_speak"));
}

// A parameter out of its range refuses the start with a line that names it; nothing of the
// configuration after the check is made.
struct RangeCase
{
  const char * parameter;
  int64_t value;
};

std::ostream & operator<<(std::ostream & out, const RangeCase & c)
{
  return out << c.parameter << "=" << c.value;
}

class CenterParameterRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(CenterParameterRange, RefusesTheStartWithALineNamingIt)
{
  const RangeCase & c = GetParam();
  velkaron_test::LogCapture log;
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter(c.parameter, c.value)});
  auto center = std::make_shared<exception_handle_center::ExceptionHandleCenter>(options,
    velkaron_test::MakeErrorReports());
  exception_handle_center::SetExceptionHandleCenterInstance(center);
  const auto upload_client = exception_handle_center::g_error_upload_client.Get();
  EXPECT_FALSE(center->Init());
  EXPECT_EQ(1u, log.Count(std::string("parameter ") + c.parameter + " is " +
    std::to_string(c.value) + ", out of its range")) << ::testing::PrintToString(log.All());
  EXPECT_EQ(1u, log.Count("ErrorCode: 101700001"));
  EXPECT_EQ(upload_client, exception_handle_center::g_error_upload_client.Get());
  exception_handle_center::SetExceptionHandleCenterInstance(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
  Table, CenterParameterRange,
  ::testing::Values(
    RangeCase{"error_handler_thread_num", 0}, RangeCase{"error_handler_thread_num", -3},
    RangeCase{"error_handler_thread_num", 1000000000},
    RangeCase{"try_recovery_error_space", 0}, RangeCase{"try_recovery_error_space", -1},
    RangeCase{"try_recovery_error_space", int64_t{1} << 40},
    RangeCase{"lock_wheel_timeout", 0}, RangeCase{"lock_wheel_timeout", INT64_MAX},
    RangeCase{"location_score_stable_time", -1}, RangeCase{"location_score_valid_time", -5},
    RangeCase{"location_stable_time", INT64_MIN}));

// An error's integer settings are kept in 32-bit members, as the task center's and the robot
// monitor's are: a value beyond them must refuse the start naming the parameter, not silently
// become its low 32 bits (an error listed as 2^32 + 100 handled as error 100, a level of 2^32 + 1
// uploaded as an information where the error level was meant).
struct WideCase
{
  rclcpp::Parameter parameter;
};

std::ostream & operator<<(std::ostream & out, const WideCase & c)
{
  return out << c.parameter.get_name() << "=" << c.parameter.value_to_string();
}

class CenterIntegerBeyondItsMember : public ::testing::TestWithParam<WideCase> {};

TEST_P(CenterIntegerBeyondItsMember, RefusesTheStartWithALineNamingIt)
{
  const rclcpp::Parameter & parameter = GetParam().parameter;
  velkaron_test::LogCapture log;
  rclcpp::NodeOptions options;
  options.parameter_overrides({parameter});
  auto center = std::make_shared<exception_handle_center::ExceptionHandleCenter>(options,
    velkaron_test::MakeErrorReports());
  exception_handle_center::SetExceptionHandleCenterInstance(center);
  const auto upload_client = exception_handle_center::g_error_upload_client.Get();
  // The upload client a configuration makes is taken out again when the test ends.
  velkaron_test::ProcessStateChanges kept;
  kept.Keep(exception_handle_center::g_error_upload_client);
  const bool started = center->Init();
  std::set<int32_t> registered;
  for (const auto & [number, record] : center->error_manager.all_errors) {
    registered.insert(number);
  }
  const auto error_100 = center->error_manager.all_errors.find(100);
  EXPECT_FALSE(started) << "registered " << ::testing::PrintToString(registered)
                        << (error_100 != center->error_manager.all_errors.end() ?
    ", 100's level " + std::to_string(error_100->second->level) : std::string());
  EXPECT_EQ(1u, log.Count("parameter " + parameter.get_name() + " is ")) <<
    ::testing::PrintToString(log.All());
  if (center->get_current_state().id() == lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    center->deactivate();
  }
  if (exception_handle_center::g_error_upload_client.Get() != upload_client) {
    exception_handle_center::g_error_upload_client.Get()->Shutdown();
  }
  exception_handle_center::SetExceptionHandleCenterInstance(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
  Table, CenterIntegerBeyondItsMember,
  ::testing::Values(
    WideCase{rclcpp::Parameter("error_code_list",
      std::vector<int64_t>{200, (int64_t{1} << 32) + 100})},
    WideCase{rclcpp::Parameter("100_level", (int64_t{1} << 32) + 1)}));

// A ranged parameter set on the running node (the parameter service is open to every peer) is
// held to the range the start-up holds it to: the wheel lock is never asked with no time at all.
TEST_F(CenterTest, ARangedParameterSetWhileRunningIsHeldToItsRange)
{
  for (const auto & [name, value] : std::vector<std::pair<std::string, int64_t>>{
      {"lock_wheel_timeout", 0}, {"lock_wheel_timeout", -60}, {"lock_wheel_timeout", INT64_MAX},
      {"error_handler_thread_num", 0}, {"try_recovery_error_space", -1}})
  {
    const int64_t before = center->get_parameter(name).as_int();
    const auto result = center->set_parameter(rclcpp::Parameter(name, value));
    EXPECT_FALSE(result.successful) << name << "=" << value;
    EXPECT_EQ(before, center->get_parameter(name).as_int()) << name << "=" << value;
    center->set_parameter(rclcpp::Parameter(name, before));
  }
}

// The errors the center reacts to, set by a peer while it runs and taken ("successful"), are
// the errors it reacts to once a cleanup and the next configuration have read the settings
// again, as every other setting's set is: a code added is handled, a code taken out is not.
TEST_F(CenterTest, AnErrorListSetWhileRunningIsTheOneTheNextConfigurationHandles)
{
  using State = lifecycle_msgs::msg::State;
  ASSERT_TRUE(center->set_parameter(rclcpp::Parameter("error_code_list",
      std::vector<int64_t>{100, 200, 4242})).successful);
  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_EQ(center->configure().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->activate().id(), State::PRIMARY_STATE_ACTIVE);

  EXPECT_EQ(1u, center->error_manager.all_errors.count(4242));
  EXPECT_EQ(0u, center->error_manager.all_errors.count(900));
}

// The recovery conditions' waits on the localization and the error upload's server are settings
// like the error list: a peer's set while the center runs is answered "successful", so the next
// configuration after a cleanup must take it, as it takes the error list, and not keep what the
// first configuration read when it made the subscribers and the upload client.
TEST_F(CenterTest, LocationWaitsAndUploadServerSetWhileRunningAreTakenByTheNextConfiguration)
{
  using State = lifecycle_msgs::msg::State;
  ASSERT_TRUE(center->set_parameters_atomically({
      rclcpp::Parameter("location_score_stable_time", int64_t{7}),
      rclcpp::Parameter("location_score_valid_time", int64_t{4}),
      rclcpp::Parameter("location_stable_time", int64_t{9}),
      rclcpp::Parameter("error_upload_server_address", std::string())}).successful);
  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_EQ(center->configure().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->activate().id(), State::PRIMARY_STATE_ACTIVE);

  const auto & subscribers = *center->topic_sub_manager;
  EXPECT_EQ(7, subscribers.track_location_sub->location_score_stable_time);
  EXPECT_EQ(4, subscribers.track_location_sub->location_score_valid_time);
  EXPECT_EQ(9, subscribers.localization_status_sub->location_stable_time);
  // An empty address switches the uploads off, with this line, when the client is made.
  EXPECT_EQ(1u, log_.Count("Error upload is off: error_upload_server_address is empty"));
}

// The activation reads the settings again as they stand, so a set between a deactivation and
// the next activation is answered "successful" and taken by the activation: the localization
// waits and the upload server are settings like the others, and must be the ones the activated
// center uses, not those of the configuration before the set.
TEST_F(CenterTest, LocationWaitsAndUploadServerSetWhileInactiveAreTakenByTheActivation)
{
  using State = lifecycle_msgs::msg::State;
  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_TRUE(center->set_parameters_atomically({
      rclcpp::Parameter("location_score_stable_time", int64_t{7}),
      rclcpp::Parameter("location_score_valid_time", int64_t{4}),
      rclcpp::Parameter("location_stable_time", int64_t{9}),
      rclcpp::Parameter("error_upload_server_address", std::string())}).successful);
  ASSERT_EQ(center->activate().id(), State::PRIMARY_STATE_ACTIVE);

  const auto & subscribers = *center->topic_sub_manager;
  EXPECT_EQ(7, subscribers.track_location_sub->location_score_stable_time);
  EXPECT_EQ(4, subscribers.track_location_sub->location_score_valid_time);
  EXPECT_EQ(9, subscribers.localization_status_sub->location_stable_time);
  EXPECT_EQ(1u, log_.Count("Error upload is off: error_upload_server_address is empty"));
}

// A report the server holds unanswered when the center is configured again after a cleanup:
// the old client's call ends with it, the report stays in the outbox and the new client sends
// it, so the server accepts it once the center runs again and nothing is left waiting.
TEST_F(CenterTest, AReportInFlightWhenTheCenterIsConfiguredAgainIsAcceptedThroughTheNewClient)
{
  using State = lifecycle_msgs::msg::State;
  auto & service = *CenterEnvironment::service;
  const std::string report = "错误码 : 600,错误信息 : u600";
  const size_t earlier = CloudReportsOf(report);
  service.gate.Close();
  Publish(600);
  ASSERT_TRUE(service.gate.WaitHeld(1, 10s));
  const auto old_client = exception_handle_center::g_error_upload_client.Get();
  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_EQ(center->configure().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->activate().id(), State::PRIMARY_STATE_ACTIVE);
  EXPECT_NE(old_client, exception_handle_center::g_error_upload_client.Get());
  service.gate.Open();

  EXPECT_TRUE(WaitUntil([&] {return log_.Count("Error upload success") == 1;}, 10s));
  EXPECT_TRUE(WaitUntil([&] {return error_reports->Pending() == 0;}, 10s));
  EXPECT_LE(earlier + 1, CloudReportsOf(report));
}

// The activation reads the settings again as they stand and takes the pool's size, the waits and
// the upload server set while inactive. A tree file set then is answered "successful" too: the
// activation either loads it (and is refused when there is none) or the set is refused; it never
// starts the trees of the file the settings no longer name.
TEST_F(CenterTest, ATreeFileSetWhileInactiveIsNotAnsweredSuccessfulAndLeftUnused)
{
  using State = lifecycle_msgs::msg::State;
  const std::string file = "/xml/set_while_inactive_missing.xml";
  const std::string path =
    ament_index_cpp::get_package_share_directory("velkaron_task_center") + file;
  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  const auto result = center->set_parameter(rclcpp::Parameter("main_tree_xml", file));
  const bool active = center->activate().id() == State::PRIMARY_STATE_ACTIVE;
  if (result.successful) {
    EXPECT_FALSE(active) << "the activation runs the trees of a file no setting names";
    EXPECT_EQ(1u, log_.Count("ErrorCode: 101700023, tree file " + path)) <<
      ::testing::PrintToString(log_.All());
  } else {
    EXPECT_TRUE(active);
  }
}

// A peer's set of several settings at once is taken whole or not at all: one value its row
// refuses (a pool of no trees) refuses the set, and the live wheel-lock time-out, the error list
// and an error's level given beside it keep their values.
TEST_F(CenterTest, ASetWithOneRefusedValueChangesNoneOfTheOthers)
{
  const std::vector<std::string> names{"lock_wheel_timeout", "error_code_list", "100_level",
    "error_handler_thread_num"};
  std::vector<rclcpp::Parameter> before;
  for (const std::string & name : names) {
    before.push_back(center->get_parameter(name));
  }
  const auto result = center->set_parameters_atomically({
      rclcpp::Parameter("lock_wheel_timeout", int64_t{10}),
      rclcpp::Parameter("error_code_list", std::vector<int64_t>{100}),
      rclcpp::Parameter("100_level", int64_t{3}),
      rclcpp::Parameter("error_handler_thread_num", int64_t{0})});
  EXPECT_FALSE(result.successful);
  EXPECT_NE(std::string::npos, result.reason.find("error_handler_thread_num")) << result.reason;
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(before[i], center->get_parameter(names[i])) << names[i];
  }
}

TEST_F(CenterTest, TopicDropsUnconfiguredCodesServiceTakesAny)
{
  Publish(999);
  Publish(0);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Handle error : 0") == 1;}));
  EXPECT_EQ(log_.Count("Handle error : 999"), 0u);
  EXPECT_EQ(log_.Count("Sub errornum 0"), 1u);
  EXPECT_EQ(log_.Count("Sub errornum 999"), 0u);

  auto request = std::make_shared<exception_handle_center::ExceptionHandleCenter::
      ExceptionHandleSrv::Request>();
  request->error_code = 999;
  auto future = exception_client->async_send_request(request);
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get()->result);
  EXPECT_TRUE(WaitUntil([&] {return log_.Count("Handle error : 999") == 1;}));
  EXPECT_TRUE(events->Messages().empty());
}

TEST_F(CenterTest, SpeechScreenAndUploadReachTheirPeers)
{
  auto & service = *CenterEnvironment::service;
  // The server lives for the whole program: earlier tests' reports are already there.
  const size_t earlier = service.requests.Get().size();
  Publish(100);
  ASSERT_TRUE(events->WaitForCount(2));
  std::map<int, std::vector<std::string>> by_id;
  for (const auto & event : events->Messages()) {
    EXPECT_EQ(event.source, 3);
    by_id[event.event_id] = event.params;
  }
  EXPECT_EQ(by_id[60000], std::vector<std::string>{"s100"});
  EXPECT_EQ(by_id[60001], std::vector<std::string>{"故障编码：100\n故障名称：d100"});
  ASSERT_TRUE(service.requests.WaitFor([&](const auto & all) {return all.size() == earlier + 1;},
    10s));
  const auto report = service.requests.Get().back();
  EXPECT_EQ(report.robotid(), "01234567-89AB-CDEF-0123-456789abcdef");
  EXPECT_EQ(report.level(), robot_api_server::MsgRemindLevelInfo);
  EXPECT_EQ(report.msg(), "错误码 : 100,错误信息 : u100");
  EXPECT_TRUE(WaitUntil([&] {return log_.Count("Error upload success") == 1;}, 10s));
}

TEST(UploadText, LevelsFollowTheCloudSchemaAndTextsKeepTheSign)
{
  using exception_handle_center::UploadLevel;
  EXPECT_EQ(UploadLevel(1), robot_api_server::MsgRemindLevelInfo);
  EXPECT_EQ(UploadLevel(2), robot_api_server::MsgRemindLevelWarn);
  for (int level : {0, 3, -1, 7}) {
    EXPECT_EQ(UploadLevel(level), robot_api_server::MsgRemindLevelError) << level;
  }
  EXPECT_EQ(exception_handle_center::UploadText(-5, "x"), "错误码 : -5,错误信息 : x");
  EXPECT_EQ(exception_handle_center::DisplayText(-5, "x"), "故障编码：-5\n故障名称：x");
  using exception_handle_center::GroupRobotId;
  EXPECT_EQ(GroupRobotId("0123456789abcdef0123"), "01234567-89ab-cdef-0123-");
  EXPECT_EQ(GroupRobotId("short"), "short");
}

TEST_F(CenterTest, UploadToAServerThatNeverAnswersEndsAtShutdown)
{
  auto & service = *CenterEnvironment::service;
  service.gate.Close();
  Publish(600);
  ASSERT_TRUE(service.gate.WaitHeld(1, 10s));
  exception_handle_center::g_error_upload_client.Get()->Shutdown();
  // Ended by the shutdown (CANCELLED, 1), not by the call's deadline.
  EXPECT_EQ(log_.Count("ErrorCode: 101700014, ErrorUploadClient::AsyncCompleteRpc error code : 1,"),
    1u);
  EXPECT_EQ(log_.Count("ErrorCode: 101700014"), 1u);
  EXPECT_EQ(log_.Count("Error upload success"), 0u);
  service.gate.Open();
}

TEST_F(CenterTest, UploadWithoutAnswerEndsAtItsDeadline)
{
  auto & service = *CenterEnvironment::service;
  service.gate.Close();
  Publish(600);
  ASSERT_TRUE(service.gate.WaitHeld(1, 10s));
  // DEADLINE_EXCEEDED (4) once the call's time is up.
  EXPECT_TRUE(WaitUntil([&] {
      return log_.Count("ErrorCode: 101700014, ErrorUploadClient::AsyncCompleteRpc error code : 4") ==
      1;
    }, exception_handle_center::ErrorUploadClient::kCallTimeout + 20s));
  service.gate.Open();
}

// Without recovery conditions nothing says the error is over: the pause holds until the
// operator's resume; the center then undoes its own pause with its own resume, which names it
// and so lifts nothing but that pause. The error coming again holds it again.
TEST_F(CenterTest, PauseWithoutRecoveryConditionsHoldsUntilTheOperatorResumes)
{
  EXPECT_EQ(log_.Count("errornum 700 has no recovery condition"), 1u);
  CloudLock(false);
  ASSERT_NO_FATAL_FAILURE(HoldThroughARecoveryStep(700, 1));
  EXPECT_EQ(DoTaskCount(7, 505), 0u) << "the pause was undone before the operator's resume";

  OperatorResumes();
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 700 recovery success") == 1;}, 10s));
  EXPECT_TRUE(HoldersOf("pause_task_action").empty());
  EXPECT_EQ(DoTaskCount(7, 505), 1u);
  EXPECT_TRUE(center->error_manager.QueuedErrors().empty());

  // An earlier resume does not lift the hold of a later occurrence.
  ASSERT_NO_FATAL_FAILURE(HoldThroughARecoveryStep(700, 2));
  EXPECT_EQ(DoTaskCount(7, 504), 4u);
  EXPECT_EQ(DoTaskCount(7, 505), 1u);
  EXPECT_TRUE(EveryPauseAndResumeNamesTheCenter());
}

// The operator's resume came while the task's pause was still under way (its actuators closing):
// the task pauses afterwards, with the center's pause the only one standing. Letting go of 700,
// the center asks for its own resume, which lifts only its own pause and so never undoes the
// operator's; without it the task stays paused although the operator's resume was answered
// success.
TEST_F(CenterTest, ReleasedByTheOperatorTheCenterStillLiftsItsOwnPause)
{
  CloudLock(false);
  ASSERT_NO_FATAL_FAILURE(HoldThroughARecoveryStep(700, 1));
  OperatorResumes();
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 700 recovery success") == 1;}, 10s));
  EXPECT_TRUE(HoldersOf("pause_task_action").empty());
  EXPECT_EQ(DoTaskCount(7, 505), 1u) << "the center let go of its pause without lifting it";
  EXPECT_TRUE(EveryPauseAndResumeNamesTheCenter());
}

// The operator resumes while the pause of 700 is on its way: the pause granted after that
// resume stands, and the resume before it does not release 700.
TEST_F(CenterTest, AResumeBeforeThePauseIsGrantedDoesNotReleaseIt)
{
  CloudLock(false);
  do_task->HoldAnswers(DoTask::Response());
  Publish(700);
  ASSERT_TRUE(WaitUntil([&] {return DoTaskCount(7, 504) == 1;}));
  OperatorResumes();
  do_task->Release();
  ASSERT_TRUE(WaitUntil([&] {return HoldersOf("pause_task_action").count(700) == 1;}));
  // 200 is queued behind 700 and recovers at the step after 700's.
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 200 recovery success") == 1;}, 10s));
  EXPECT_EQ(log_.Count("Error 700 released by the operator's resume"), 0u);
  EXPECT_EQ(HoldersOf("pause_task_action"), std::set<int32_t>{700});
  EXPECT_EQ(center->error_manager.QueuedErrors(), std::deque<int32_t>{700});
}

// The wheels locked for an error without recovery conditions are freed after the operator's
// resume; a refused unlock is retried and never pauses the resumed task again.
TEST_F(CenterTest, LockWithoutRecoveryConditionsIsFreedAfterTheOperatorResumes)
{
  CloudLock(false);
  ASSERT_NO_FATAL_FAILURE(HoldThroughARecoveryStep(800, 1));
  EXPECT_EQ(WheelCount(1), 0u);
  EXPECT_EQ(HoldersOf("lock_wheel_action"), std::set<int32_t>{800});

  bottom->AnswerWith([](const Bottom::Request & request) {
      Bottom::Response response;
      response.result = request.operate_value == 1 ? 1 : 0;
      return response;
    });
  OperatorResumes();
  // Two steps, each with its unlock refused.
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("ErrorCode: 101700013, unlock wheel failed") >= 2;},
    10s));
  EXPECT_EQ(DoTaskCount(7, 504), 2u);
  // The center's own pause was undone once, at the first step.
  EXPECT_EQ(DoTaskCount(7, 505), 1u);
  EXPECT_TRUE(HoldersOf("pause_task_action").empty());
  EXPECT_EQ(HoldersOf("lock_wheel_action"), std::set<int32_t>{800});

  bottom->Answer(Bottom::Response());
  ASSERT_TRUE(WaitUntil([&] {return HoldersOf("lock_wheel_action").empty();}, 10s));
  EXPECT_EQ(WheelCount(2), 1u);
  EXPECT_EQ(DoTaskCount(7, 504), 2u);
}

// An occurrence after the operator's resume asks for the wheel lock again and gets it: a
// recovery step that found the error released before that occurrence must not free the wheels.
TEST_F(CenterTest, OccurrenceAfterTheResumeKeepsTheWheelsLockedThroughARunningStep)
{
  CloudLock(false);
  Publish(800);
  ASSERT_TRUE(WaitUntil([&] {
      return HoldersOf("pause_task_action").count(800) == 1 &&
      HoldersOf("lock_wheel_action").count(800) == 1 &&
      center->error_manager.QueuedErrors() == std::deque<int32_t>{800};
    }));
  // The next occurrence's pause waits for its answer: its tree keeps the pause action busy.
  do_task->HoldAnswers(DoTask::Response());
  const uint64_t before_second = order->ErrorHoldsGranted(800);
  Publish(800);
  ASSERT_TRUE(do_task->WaitForRequests(2));
  // The lock is asked beside the pause, not before it, and granted before the operator resumes.
  ASSERT_TRUE(WaitUntil([&] {
      return WheelCount(2) == 2 && order->ErrorHoldsGranted(800) > before_second;
    }));
  // The operator resumes; the next step finds 800 released and waits for the pause action.
  OperatorResumes();
  ASSERT_TRUE(WaitUntil([&] {
      return log_.Count("Error 800 released by the operator's resume") == 1;
    }, 10s));
  // 800 comes again after the resume: the wheels are locked for it once more.
  Publish(800);
  ASSERT_TRUE(WaitUntil([&] {return WheelCount(2) == 3;}));
  do_task->Release();
  // 200 recovers at its first step, which comes after the one that was under way.
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 200 recovery success") == 1;}, 10s));
  EXPECT_EQ(WheelCount(1), 0u) << "wheels freed though 800 asked for them after the resume";
  EXPECT_EQ(HoldersOf("lock_wheel_action"), std::set<int32_t>{800});
}

// 300 holds both actions and its conditions hold: a recovery step starts and waits for the
// task center's answer to its resume. Meanwhile the cloud asks for the lock again and 300 comes
// again: the wheels it locked again must not be freed by the step judged before it.
TEST_F(CenterTest, OccurrenceDuringAStepWithConditionsKeepsTheWheelsLocked)
{
  ASSERT_NO_FATAL_FAILURE(HoldBothFor300WithTheEmergencyStopReleased());
  const auto & cloud = center->error_manager.all_errors.at(300)->recovery_conditions.at(1);
  do_task->HoldAnswers(DoTask::Response());
  CloudLock(false);
  // The step has judged 300 over and waits, under the pause action's lock, for its resume.
  ASSERT_TRUE(WaitUntil([&] {return DoTaskCount(7, 505) == 1;}, 10s));
  CloudLock(true);
  ASSERT_TRUE(WaitUntil([&] {return !cloud->IsSatisfied();}));
  Publish(300);
  ASSERT_TRUE(WaitUntil([&] {return WheelCount(2) == 2;}));
  do_task->Release();
  ASSERT_TRUE(WaitUntil([&] {return DoTaskCount(7, 504) == 2;}, 10s));
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 300 recovery success") == 1;}, 10s));
  EXPECT_EQ(WheelCount(1), 0u) << "wheels freed after 300 came again with the cloud lock asked";
  EXPECT_EQ(HoldersOf("lock_wheel_action"), std::set<int32_t>{300});
}

// A step under way when the center is deactivated undoes nothing once deactivation returned.
TEST_F(CenterTest, AStepUnderWayUndoesNothingAfterDeactivation)
{
  ASSERT_NO_FATAL_FAILURE(HoldBothFor300WithTheEmergencyStopReleased());
  do_task->HoldAnswers(DoTask::Response());
  CloudLock(false);
  ASSERT_TRUE(WaitUntil([&] {return DoTaskCount(7, 505) == 1;}, 10s));
  auto deactivated = std::async(std::launch::async, [&] {return center->deactivate().id();});
  // The answer comes once deactivation is under way; deactivation may wait for the step.
  EXPECT_TRUE(WaitUntil([&] {
      return center->get_current_state().id() ==
      lifecycle_msgs::msg::State::TRANSITION_STATE_DEACTIVATING;
    }));
  do_task->Release();
  ASSERT_EQ(deactivated.get(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  // Read as deactivation returns: the step under way has ended by then, its wheel unlock
  // included, so nothing is left to undo once the center is inactive.
  EXPECT_EQ(log_.Count("Error 300 recovery success"), 1u) << "the step goes on after deactivation";
  EXPECT_EQ(WheelCount(1), 1u) << "the step's wheel unlock waits for an inactive center";
}

// Cleaned up and configured again, as a lifecycle manager may do: the same center handles and
// uploads errors as before.
TEST_F(CenterTest, ConfiguredAgainAfterCleanupTheCenterHandlesAndUploads)
{
  auto & service = *CenterEnvironment::service;
  const size_t earlier = service.requests.Get().size();
  ASSERT_EQ(center->deactivate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->cleanup().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_EQ(center->configure().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->activate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE);
  ASSERT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 1;}));
  Publish(100);
  ASSERT_TRUE(events->WaitForCount(2));
  ASSERT_TRUE(service.requests.WaitFor([&](const auto & all) {return all.size() == earlier + 1;},
    10s));
  EXPECT_EQ(service.requests.Get().back().msg(), "错误码 : 100,错误信息 : u100");
}

// Shut down while active, the center stops as a deactivation stops it: it takes no more errors
// and serves no exception handling.
TEST_F(CenterTest, ShutDownWhileActiveTheCenterStopsTakingErrors)
{
  ASSERT_EQ(center->shutdown().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_FINALIZED);
  EXPECT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 0;}));
  EXPECT_TRUE(WaitUntil([&] {return !exception_client->service_is_ready();}));
}

// A tree file set between a cleanup and the next configure that cannot be loaded: the center
// either refuses the configuration or its activation, and a center that is not active serves
// nothing, takes no errors and undoes no holds, also once it is shut down.
TEST_F(CenterTest, ATreeFileThatCannotBeLoadedLeavesNothingRunning)
{
  using State = lifecycle_msgs::msg::State;
  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_TRUE(center->set_parameter(
      rclcpp::Parameter("main_tree_xml", std::string("/xml/no_such_tree.xml"))).successful);

  if (center->configure().id() == State::PRIMARY_STATE_INACTIVE) {
    center->activate();
  }

  ASSERT_NE(center->get_current_state().id(), State::PRIMARY_STATE_ACTIVE);
  EXPECT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 0;}))
    << "a center left " << center->get_current_state().label() << " still takes errors";
  EXPECT_TRUE(WaitUntil([&] {return !exception_client->service_is_ready();}));
  ASSERT_EQ(center->shutdown().id(), State::PRIMARY_STATE_FINALIZED);
  EXPECT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 0;}))
    << "a finalized center still takes errors";
  EXPECT_TRUE(WaitUntil([&] {return !exception_client->service_is_ready();}))
    << "a finalized center still serves exception handling";
}

// A configuration refused for a setting out of its range, tried again once a peer has set the
// setting right, configures the center.
TEST(CenterRetriedConfiguration, SucceedsOnceTheRefusedSettingIsSetRight)
{
  velkaron_test::LogCapture log;
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("try_recovery_error_space", 0)});
  auto center = std::make_shared<exception_handle_center::ExceptionHandleCenter>(options,
    velkaron_test::MakeErrorReports());
  exception_handle_center::SetExceptionHandleCenterInstance(center);
  const auto upload_client = exception_handle_center::g_error_upload_client.Get();
  // The upload client a configuration makes is taken out again when the test ends.
  velkaron_test::ProcessStateChanges kept;
  kept.Keep(exception_handle_center::g_error_upload_client);
  ASSERT_EQ(center->configure().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_EQ(1u, log.Count("parameter try_recovery_error_space is 0, out of its range"));
  ASSERT_TRUE(center->set_parameter(rclcpp::Parameter("try_recovery_error_space", int64_t{5}))
    .successful);

  EXPECT_EQ(center->configure().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(1u, center->error_manager.all_errors.count(0));
  if (exception_handle_center::g_error_upload_client.Get() != upload_client) {
    exception_handle_center::g_error_upload_client.Get()->Shutdown();
  }
  exception_handle_center::SetExceptionHandleCenterInstance(nullptr);
}

// A first configuration refused for an error number beyond 32 bits, tried again once a peer has
// set the list right: the center takes the list as set and holds the task through its own
// service client for a pause error.
TEST_F(CenterTest, AConfigurationRefusedForAnErrorNumberBeyond32BitsHandlesOnceTheListIsSetRight)
{
  using State = lifecycle_msgs::msg::State;
  rclcpp::NodeOptions options;
  options.parameter_overrides({rclcpp::Parameter("error_code_list",
      std::vector<int64_t>{200, 300, int64_t{5000000000}})});
  ASSERT_NO_FATAL_FAILURE(ReplaceCenterUnconfigured(options));
  ASSERT_EQ(center->configure().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_GE(log_.Count("ErrorCode: 101700021"), 1u);
  ASSERT_TRUE(center->set_parameter(rclcpp::Parameter("error_code_list",
      std::vector<int64_t>{200, 300})).successful);

  ASSERT_EQ(center->configure().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->activate().id(), State::PRIMARY_STATE_ACTIVE);

  EXPECT_EQ(center->error_manager.all_errors.size(), 3u);
  ASSERT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 1;}));
  ASSERT_TRUE(WaitUntil([&] {return lock_pub->get_subscription_count() == 1;}));
  CloudLock(true);
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return HoldersOf("pause_task_action").count(200) == 1;}, 10s));
  EXPECT_EQ(DoTaskCount(7, 504), 1u);
}

// An activation refused for a tree file that cannot be loaded, then a cleanup, the file set right
// and a configure: the center activates and handles errors with its trees, once each.
TEST_F(CenterTest, AnActivationRefusedForItsTreeFileHandlesOnceTheFileIsSetRight)
{
  using State = lifecycle_msgs::msg::State;
  const std::string good = center->get_parameter("main_tree_xml").as_string();
  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_TRUE(center->set_parameter(
      rclcpp::Parameter("main_tree_xml", std::string("/xml/no_such_tree.xml"))).successful);
  ASSERT_EQ(center->configure().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->activate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(log_.Count("ErrorCode: 101700023"), 1u);
  ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_TRUE(center->set_parameter(rclcpp::Parameter("main_tree_xml", good)).successful);

  ASSERT_EQ(center->configure().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->activate().id(), State::PRIMARY_STATE_ACTIVE);

  ASSERT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 1;}));
  Publish(100);
  ASSERT_TRUE(events->WaitForCount(2));
  ASSERT_TRUE(WaitUntil([&] {return lock_pub->get_subscription_count() == 1;}));
  CloudLock(true);
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return HoldersOf("pause_task_action").count(200) == 1;}, 10s));
  EXPECT_EQ(events->Count(), 2u);
  EXPECT_EQ(DoTaskCount(7, 504), 1u);
}

// Shut down from each state it can be in, the center ends serving nothing and taking no errors.
TEST_F(CenterTest, ShutDownFromEachStateLeavesNothingServing)
{
  using State = lifecycle_msgs::msg::State;
  for (const int from : {State::PRIMARY_STATE_UNCONFIGURED, State::PRIMARY_STATE_INACTIVE,
      State::PRIMARY_STATE_ACTIVE})
  {
    SCOPED_TRACE(from);
    if (from != State::PRIMARY_STATE_ACTIVE) {
      ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
    }
    if (from == State::PRIMARY_STATE_UNCONFIGURED) {
      ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
    }
    ASSERT_EQ(center->shutdown().id(), State::PRIMARY_STATE_FINALIZED);
    EXPECT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 0;}));
    EXPECT_TRUE(WaitUntil([&] {return !exception_client->service_is_ready();}));
    EXPECT_EQ(center->configure().id(), State::PRIMARY_STATE_FINALIZED);
    executor->Remove(center);
    exception_handle_center::SetExceptionHandleCenterInstance(nullptr);
    center.reset();
    ASSERT_NO_FATAL_FAILURE(StartCenter());
  }
}

// Shut down through its lifecycle service, as "ros2 lifecycle set" does, while a tree awaits the
// answer to its pause: once the answer comes the center is finalized and the service answers.
TEST_F(CenterTest, ShutDownThroughTheLifecycleServiceWhileATreeAwaitsItsPauseAnswer)
{
  using State = lifecycle_msgs::msg::State;
  CloudLock(true);
  ASSERT_TRUE(WaitUntil([&] {return !center->node_actions.empty();}));
  do_task->HoldAnswers(DoTask::Response());
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return DoTaskCount(7, 504) == 1;}, 10s));
  auto change_state = peer->create_client<lifecycle_msgs::srv::ChangeState>(
    "/exception_handle_center/change_state");
  ASSERT_TRUE(WaitUntil([&] {return change_state->service_is_ready();}));
  auto request = std::make_shared<lifecycle_msgs::srv::ChangeState::Request>();
  request->transition.id = lifecycle_msgs::msg::Transition::TRANSITION_ACTIVE_SHUTDOWN;
  auto answer = change_state->async_send_request(request);
  ASSERT_TRUE(WaitUntil([&] {
      return center->get_current_state().id() == State::TRANSITION_STATE_SHUTTINGDOWN;
    }));
  do_task->Release();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(answer.get()->success);
  EXPECT_EQ(center->get_current_state().id(), State::PRIMARY_STATE_FINALIZED);
  EXPECT_TRUE(WaitUntil([&] {return !exception_client->service_is_ready();}));
}

TEST_F(CenterTest, WaitingQueueIsBounded)
{
  // Inactive: nothing is dispatched, so the queue only grows.
  ASSERT_EQ(center->deactivate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  using Srv = exception_handle_center::ExceptionHandleCenter::ExceptionHandleSrv;
  auto request = std::make_shared<Srv::Request>();
  auto response = std::make_shared<Srv::Response>();
  for (size_t i = 0; i < exception_handle_center::ExceptionHandleCenter::kWaitQueueLimit; i++) {
    request->error_code = static_cast<int32_t>(i);
    center->RecvException(request, response);
    ASSERT_TRUE(response->result);
  }
  request->error_code = 42;
  center->RecvException(request, response);
  EXPECT_FALSE(response->result);
  center->AddWaitHandleError(43);
  EXPECT_EQ(log_.Count("ErrorCode: 101700018"), 2u);
  const auto waiting = center->WaitingErrors();
  EXPECT_EQ(waiting.size(), exception_handle_center::ExceptionHandleCenter::kWaitQueueLimit);
  EXPECT_EQ(waiting.back(), 999);
}

TEST_F(CenterTest, PauseAndLockAskedAtEveryOccurrenceReleasedWhenEveryHolderRecovers)
{
  CloudLock(true);
  ASSERT_TRUE(WaitUntil([&] {return !center->node_actions.empty();}));
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return HoldersOf("pause_task_action").count(200) == 1;}));
  Publish(300);
  Publish(400);
  ASSERT_TRUE(WaitUntil([&] {
      return HoldersOf("pause_task_action") == std::set<int32_t>{200, 300} &&
      HoldersOf("lock_wheel_action") == std::set<int32_t>{300, 400};
    }));
  // Every occurrence asks for its hold: the task may have been resumed or started meanwhile.
  EXPECT_EQ(DoTaskCount(7, 504), 2u);
  EXPECT_EQ(WheelCount(2), 2u);
  EXPECT_EQ(log_.Count("errornum : 400, IsNeedStopMove : 1"), 1u);
  // A holder asking again asks for the hold again and stays recorded once.
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return DoTaskCount(7, 504) == 3;}));
  EXPECT_EQ(HoldersOf("pause_task_action"), (std::set<int32_t>{200, 300}));
  EXPECT_EQ(center->error_manager.QueuedErrors().size(), 3u);

  // 300 also waits for a released emergency stop, which no robot state has reported yet.
  CloudLock(false);
  ASSERT_TRUE(WaitUntil([&] {
      return HoldersOf("pause_task_action") == std::set<int32_t>{300} &&
      HoldersOf("lock_wheel_action") == std::set<int32_t>{300};
    }, 10s));
  EXPECT_EQ(DoTaskCount(7, 505), 0u);
  EXPECT_EQ(WheelCount(1), 0u);

  auto state_pub = peer->create_publisher<velkaron_protocol::msg::RobotInfoLevelZero>(
    "robot_info_level_zero", 1);
  state_pub->publish(velkaron_protocol::msg::RobotInfoLevelZero());
  ASSERT_TRUE(WaitUntil([&] {
      return HoldersOf("pause_task_action").empty() && HoldersOf("lock_wheel_action").empty();
    }, 10s));
  EXPECT_EQ(DoTaskCount(7, 505), 1u);
  EXPECT_EQ(WheelCount(1), 1u);
  EXPECT_TRUE(center->error_manager.QueuedErrors().empty());
  EXPECT_TRUE(EveryPauseAndResumeNamesTheCenter());
}

// The task center has paused the task for 900 (a pause without recovery conditions, reported to
// the cloud after its holds), but its answer is still on its way when the operator resumes the
// task and 900 comes again: that occurrence came after the resume, so the pause asked before it
// cannot hold the robot for it. It must ask for the pause again, or the robot drives on while
// 900 stands.
TEST_F(CenterTest, AnOccurrenceAfterTheOperatorsResumeAsksAgainWhileAnEarlierPauseAwaitsItsAnswer)
{
  auto reports_of_900 = [] {return CloudReportsOf(kReportOf900);};
  // The server lives for the whole program: reports of earlier runs are already there.
  const size_t earlier = reports_of_900();
  do_task->HoldAnswers(DoTask::Response());
  Publish(900);
  ASSERT_TRUE(do_task->WaitForRequests(1));
  // The task center acted on that pause; the operator's resume lifts it.
  OperatorResumes();
  Publish(900);
  // The second occurrence is through its holds once it has been reported to the cloud, or once
  // it has asked for its pause; a center that waits for the earlier answer first does neither.
  ASSERT_TRUE(WaitUntil([&] {return reports_of_900() == earlier + 1 || DoTaskCount(7, 504) == 2;}));
  do_task->Release();
  ASSERT_TRUE(WaitUntil([&] {return HoldersOf("pause_task_action").count(900) == 1;}));
  EXPECT_TRUE(WaitUntil([&] {return DoTaskCount(7, 504) == 2;}, 5s))
    << "900 came again after the operator's resume and nothing paused the task for it";
}

// 900 comes twice while its pause awaits the task center's answer, and only then does the
// operator resume: that resume is later than every occurrence, so it lifts whatever they asked
// for. Asking for the second occurrence again once the answer has come pauses the task after the
// operator's resume although 900 has not come since, and the center then holds it until a second
// resume.
TEST_F(CenterTest, AnOccurrenceBeforeTheOperatorsResumeIsNotAskedForAgainAfterIt)
{
  const size_t earlier = CloudReportsOf(kReportOf900);
  do_task->HoldAnswers(DoTask::Response());
  Publish(900);
  ASSERT_TRUE(do_task->WaitForRequests(1));
  Publish(900);
  // The second occurrence has joined the pause on its way: its tree went on to the report.
  ASSERT_TRUE(WaitUntil([&] {return CloudReportsOf(kReportOf900) == earlier + 1;}));
  OperatorResumes();
  do_task->Release();
  // The first occurrence's tree reports once its pause and whatever it asks again are done.
  ASSERT_TRUE(WaitUntil([&] {return CloudReportsOf(kReportOf900) == earlier + 2;}));
  EXPECT_EQ(DoTaskCount(7, 504), 1u)
    << "the center paused the task again after the operator's resume, 900 not having come since";
}

// 400 (a wheel lock) is over while 900 (a pause) is reported again and again, as a module
// repeats a fault that stands, each time while the task center still holds back its answer to
// the pause asked before. The wheels held for 400 alone must be freed at a recovery step all the
// same: 900 keeps the task paused, and nothing else holds the wheels. A step that waits for
// 900's asks to end first waits for as long as 900 is repeated, and every later step with it.
TEST_F(CenterTest, RepeatedPausesAwaitingTheirAnswersDoNotHoldBackAnotherErrorsRecovery)
{
  CloudLock(true);
  ASSERT_TRUE(WaitUntil([&] {return !center->node_actions.empty();}));
  Publish(400);
  ASSERT_TRUE(WaitUntil([&] {return HoldersOf("lock_wheel_action") == std::set<int32_t>{400};}));
  do_task->HoldAnswers(DoTask::Response());
  Publish(900);
  ASSERT_TRUE(do_task->WaitForRequests(1));
  std::atomic<bool> stop{false};
  std::thread module([&] {
      while (!stop) {
        const size_t reports = CloudReportsOf(kReportOf900);
        Publish(900);
        // Through its holds and reported: it came while the pause was on its way. (A center
        // that asks it on its own reports it once this wait has given up and answered it.)
        WaitUntil([&] {return stop || CloudReportsOf(kReportOf900) > reports;});
        // Only now does the task center answer the pause asked before.
        do_task->ReleaseHeld();
      }
    });
  CloudLock(false);
  const bool freed = WaitUntil([&] {return WheelCount(1) == 1;}, 10s);
  stop = true;
  module.join();
  do_task->Release();
  EXPECT_TRUE(freed) << "400 is over, yet its wheels stay locked while 900 keeps coming";
  EXPECT_TRUE(WaitUntil([&] {return HoldersOf("lock_wheel_action").empty();}, 10s));
}

TEST_F(CenterTest, ARefusedResumeLeavesTheWheelsLockedWithoutUnlockingThemFirst)
{
  ASSERT_NO_FATAL_FAILURE(HoldBothFor300WithTheEmergencyStopReleased());
  do_task->AnswerWith([](const DoTask::Request & request) {
      DoTask::Response response;
      response.code = request.cmd == 505 ? 10009 : 0;
      return response;
    });
  CloudLock(false);
  // Three recovery steps, each with its resume refused.
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("ErrorCode: 101700011") >= 3;}, 10s));
  EXPECT_EQ(WheelCount(1), 0u);
  EXPECT_EQ(WheelCount(2), 1u);
  EXPECT_EQ(DoTaskCount(7, 504), 1u);
  EXPECT_EQ(HoldersOf("lock_wheel_action"), std::set<int32_t>{300});
  EXPECT_EQ(HoldersOf("pause_task_action"), std::set<int32_t>{300});

  do_task->Answer(DoTask::Response());
  ASSERT_TRUE(WaitUntil([&] {
      return HoldersOf("lock_wheel_action").empty() && HoldersOf("pause_task_action").empty();
    }, 10s));
  EXPECT_EQ(WheelCount(1), 1u);
}

TEST_F(CenterTest, ConditionsReadTheSubscribersOfTheirOwnCenter)
{
  // The first center hears a released emergency stop; the one after it has heard nothing.
  auto state_pub = peer->create_publisher<velkaron_protocol::msg::RobotInfoLevelZero>(
    "robot_info_level_zero", 1);
  ASSERT_TRUE(WaitUntil([&] {return state_pub->get_subscription_count() > 0;}));
  state_pub->publish(velkaron_protocol::msg::RobotInfoLevelZero());
  ASSERT_TRUE(WaitUntil([&] {
      auto & sub = *center->topic_sub_manager->robot_info_level_zero_sub;
      std::shared_lock<std::shared_mutex> lock(sub.mutex);
      return sub.received;
    }));
  ReplaceCenter();
  Publish(300);
  ASSERT_TRUE(WaitUntil([&] {
      return center->error_manager.QueuedErrors() == std::deque<int32_t>{300};
    }));
  // 200 recovers at once; by then 300, queued before it, has been looked at.
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 200 recovery success") == 1;}, 10s));
  EXPECT_EQ(0u, log_.Count("Error 300 can try recovery"));
  EXPECT_EQ(HoldersOf("lock_wheel_action"), std::set<int32_t>{300});
  EXPECT_EQ(WheelCount(1), 0u);
}

// A refused pause is reported, yet held for the error all the same: the task center may have
// acted on it (a refusal while the task is cancelled holds the task that runs next), so the
// center undoes it with its own resume once the error is over. Every occurrence asks again.
TEST_F(CenterTest, RefusedPauseIsUndoneOnceTheErrorIsOver)
{
  CloudLock(true);
  DoTask::Response refused;
  refused.code = 10009;
  refused.message = "fail!";
  do_task->Answer(refused);
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("ErrorCode: 101700010") == 1;}));
  EXPECT_EQ(HoldersOf("pause_task_action"), std::set<int32_t>{200});
  EXPECT_EQ(center->error_manager.QueuedErrors(), std::deque<int32_t>{200});

  do_task->Answer(DoTask::Response());
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return DoTaskCount(7, 504) == 2;}));
  EXPECT_EQ(HoldersOf("pause_task_action"), std::set<int32_t>{200});
  EXPECT_EQ(center->error_manager.QueuedErrors(), std::deque<int32_t>{200});

  CloudLock(false);
  EXPECT_TRUE(WaitUntil([&] {return DoTaskCount(7, 505) == 1;}, 10s));
  EXPECT_TRUE(WaitUntil([&] {return HoldersOf("pause_task_action").empty();}, 10s));
  EXPECT_TRUE(EveryPauseAndResumeNamesTheCenter());
}

// The task center's answers while the current task is being cancelled: its pause is refused.
velkaron_protocol::srv::TaskCenterSrv::Response RefusePauseWhileTheTaskCancels(
  const velkaron_protocol::srv::TaskCenterSrv::Request & request)
{
  velkaron_protocol::srv::TaskCenterSrv::Response response;
  if (request.cmd == 504) {
    response.code = 10009;
    response.message = "Disable assert current task!";
  }
  return response;
}

// A pause the center asked for that came back uncounted, although the task center acted on it:
// refused while the task is being cancelled (the task center holds the task that runs next for
// the center: a queued job that starts afterwards stays stopped by it), or answered success
// after the center gave up waiting (the task is paused for the center).
struct UncountedPauseCase
{
  const char * name;
  bool answered_late;
};

std::ostream & operator<<(std::ostream & out, const UncountedPauseCase & c)
{
  return out << c.name;
}

class UncountedPauseTest : public CenterTest,
  public ::testing::WithParamInterface<UncountedPauseCase> {};

// Whatever the answer to its pause, the task center may hold the robot for the center; only the
// center's own resume lifts that hold. Once the error is over the center must ask for it, or the
// robot stays stopped (or the task paused) after the error is gone, until the operator resumes.
TEST_P(UncountedPauseTest, IsLiftedByTheCenterOnceTheErrorIsOver)
{
  CloudLock(true);
  ASSERT_TRUE(WaitUntil([&] {return !center->node_actions.empty();}));
  if (GetParam().answered_late) {
    do_task->PlanWith([](const DoTask::Request & request) {
        return request.cmd == 504 ? velkaron_test::ScriptedService<DoTask>::Plan::kHold :
        velkaron_test::ScriptedService<DoTask>::Plan::kAnswer;
      });
  } else {
    do_task->AnswerWith(RefusePauseWhileTheTaskCancels);
  }
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("ErrorCode: 101700010") == 1;}, 15s));
  if (GetParam().answered_late) {
    do_task->PlanWith({});
    do_task->Release();
  } else {
    do_task->Answer(DoTask::Response());
  }
  CloudLock(false);
  EXPECT_TRUE(WaitUntil([&] {return DoTaskCount(7, 505) == 1;}, 10s))
    << "the center never lifts the hold the task center took for its pause";
  EXPECT_TRUE(EveryPauseAndResumeNamesTheCenter());
}

INSTANTIATE_TEST_SUITE_P(PauseAnswers, UncountedPauseTest, ::testing::Values(
    UncountedPauseCase{"RefusedWhileTheTaskCancels", false},
    UncountedPauseCase{"AnsweredAfterTheCenterGaveUp", true}),
  [](const ::testing::TestParamInfo<UncountedPauseCase> & info) {return info.param.name;});

// The chassis locks the wheels but answers after the center gave up waiting: nothing but the
// center's unlock frees them (the operator's resume does not), so once the error is over the
// center must ask for it, or the robot never moves again.
TEST_F(CenterTest, WheelsLockedWithALateAnswerAreFreedOnceTheErrorIsOver)
{
  ASSERT_NO_FATAL_FAILURE(HoldBackTheWheelLockAnswersWithTheCloudLockAsked());
  Publish(400);
  ASSERT_TRUE(WaitUntil([&] {
      return log_.Count("ErrorCode: 101700012, DoLockWheelAction failed") == 1;
    }, 15s));
  bottom->PlanWith({});
  bottom->Release();
  CloudLock(false);
  EXPECT_TRUE(WaitUntil([&] {return WheelCount(1) == 1;}, 10s))
    << "the wheels the chassis locked for 400 are never freed";
}

// An error that asks for both holds while the chassis holds back its answer to the wheel lock
// (it answers after lock_wheel_timeout, 60 s by default, or never): the pause through the task
// center does not depend on the chassis and must be asked meanwhile, or the robot drives on with
// neither hold in force until the wheel lock has timed out.
TEST_F(CenterTest, PauseIsAskedWhileTheChassisHoldsBackItsAnswerToTheWheelLock)
{
  ASSERT_NO_FATAL_FAILURE(HoldBackTheWheelLockAnswersWithTheCloudLockAsked());
  Publish(300);
  ASSERT_TRUE(bottom->WaitForRequests(1));
  const bool paused = WaitUntil([&] {return DoTaskCount(7, 504) == 1;}, 15s);
  // Read when the pause came: the chassis has not answered the lock at any point so far.
  const size_t lock_given_up = log_.Count("ErrorCode: 101700012, DoLockWheelAction failed");
  bottom->PlanWith({});
  bottom->Release();
  EXPECT_TRUE(paused);
  EXPECT_EQ(lock_given_up, 0u) << "the pause was asked only once the wheel lock had timed out";
}

TEST_F(CenterTest, FailedUndoRollsBackAndIsRetried)
{
  ASSERT_NO_FATAL_FAILURE(HoldBothFor300WithTheEmergencyStopReleased());
  Bottom::Response refused;
  refused.result = 1;
  bottom->Answer(refused);
  CloudLock(false);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("ErrorCode: 101700008") >= 1;}, 10s));
  // Whatever was undone before the refused unlock was done again: every resume has been
  // followed by a new pause, and the error still holds both actions and waits in the queue.
  ASSERT_TRUE(WaitUntil([&] {
      return center->error_manager.QueuedErrors() == std::deque<int32_t>{300};
    }));
  EXPECT_EQ(DoTaskCount(7, 504), 1 + DoTaskCount(7, 505));
  EXPECT_EQ(HoldersOf("lock_wheel_action"), std::set<int32_t>{300});
  EXPECT_EQ(HoldersOf("pause_task_action"), std::set<int32_t>{300});

  bottom->Answer(Bottom::Response());
  ASSERT_TRUE(WaitUntil([&] {
      return HoldersOf("lock_wheel_action").empty() && HoldersOf("pause_task_action").empty();
    }, 10s));
  EXPECT_TRUE(WaitUntil([&] {return center->error_manager.QueuedErrors().empty();}));
  EXPECT_EQ(DoTaskCount(7, 504), DoTaskCount(7, 505));
}

// The pause asked again by a rollback is refused (the task is being cancelled), so the task
// center holds the robot for the center once more: when 300 is over at last, the center must lift
// that hold with its own resume, or the robot stays stopped after the error is gone.
TEST_F(CenterTest, ARefusedRollbackPauseIsStillLiftedOnceTheErrorIsOver)
{
  ASSERT_NO_FATAL_FAILURE(HoldBothFor300WithTheEmergencyStopReleased());
  do_task->AnswerWith(RefusePauseWhileTheTaskCancels);
  bottom->AnswerWith([](const Bottom::Request & request) {
      Bottom::Response response;
      response.result = request.operate_value == 1 ? 1 : 0;
      return response;
    });
  CloudLock(false);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("ErrorCode: 101700020") == 1;}, 10s));
  do_task->Answer(DoTask::Response());
  bottom->Answer(Bottom::Response());
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 300 recovery success") == 1;}, 10s));
  EXPECT_EQ(DoTaskCount(7, 504), 2u);
  EXPECT_TRUE(WaitUntil([&] {return DoTaskCount(7, 505) == 2;}, 5s))
    << "the hold the rollback's refused pause left is never lifted by the center";
}

TEST_F(CenterTest, RollbackPutsTheErrorBackAsHolder)
{
  auto & pause = *center->node_actions.at("pause_task_action");
  std::lock_guard<std::mutex> lock(pause.mutex);
  // Nothing holds the action: the pause is requested again.
  EXPECT_TRUE(pause.RollbackActionUnlock(5));
  EXPECT_EQ(pause.err_set, std::set<int32_t>{5});
  EXPECT_EQ(DoTaskCount(7, 504), 1u);
  // Another holder: no request, the error joins.
  EXPECT_TRUE(pause.RollbackActionUnlock(6));
  EXPECT_EQ(pause.err_set, (std::set<int32_t>{5, 6}));
  EXPECT_EQ(DoTaskCount(7, 504), 1u);
  pause.err_set.clear();
  do_task->Remove();
  // Failed, yet held: a pause without an answer may have been done, and is undone with 7.
  EXPECT_FALSE(pause.RollbackActionUnlock(7));
  EXPECT_EQ(pause.err_set, std::set<int32_t>{7});
  EXPECT_EQ(log_.Count("ErrorCode: 101700020"), 1u);
}

TEST_F(CenterTest, ReturnAndCancelGoThroughDoTaskAndFailWhenRefused)
{
  Publish(500);
  ASSERT_TRUE(WaitUntil([&] {return DoTaskCount(10, 105) == 1 && DoTaskCount(7, 503) == 1;}));
  EXPECT_EQ(log_.Count("errornum : 500, IsNeedReturnTmpPoint : 1"), 1u);
  EXPECT_EQ(log_.Count("errornum : 500, IsNeedCancelCurTask : 1"), 1u);
  EXPECT_EQ(log_.Count("errornum : 500, IsNeed"), 2u);  // the other conditions stay silent
  EXPECT_TRUE(events->Messages().empty());
  DoTask::Response refused;
  refused.code = 10009;
  do_task->Answer(refused);
  Publish(500);
  ASSERT_TRUE(WaitUntil([&] {
      return log_.Count("ErrorCode: 101700016") == 1 && log_.Count("ErrorCode: 101700017") == 1;
    }));
}

TEST_F(CenterTest, DeactivationStopsTreesAndKeepsQueuedNumbers)
{
  ASSERT_EQ(center->deactivate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  {
    std::lock_guard<std::mutex> lock(center->wait_handle_mutex);
    center->wait_handle_errors.push_back(100);
  }
  EXPECT_EQ(center->WaitingErrors(), std::deque<int>{100});
  ASSERT_EQ(center->activate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE);
  ASSERT_TRUE(events->WaitForCount(2));
  EXPECT_TRUE(center->WaitingErrors().empty());
}

// An inactive center takes no recovery step; activation starts them again.
TEST_F(CenterTest, DeactivationStopsTheRecoveryStepsAndActivationRestartsThem)
{
  ASSERT_NE(center->recovery_timer, nullptr);
  ASSERT_EQ(center->deactivate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(center->recovery_timer, nullptr);
  ASSERT_EQ(center->activate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE);
  Publish(200);
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 200 recovery success") == 1;}, 10s));
}

TEST_F(CenterTest, NumbersAreHandledInArrivalOrderByIdleTrees)
{
  for (int i = 0; i < 3; i++) {
    Publish(100);
  }
  ASSERT_TRUE(events->WaitForCount(6, 10s));
  // The line follows the hand-over, so it may come after the tree's events.
  EXPECT_TRUE(WaitUntil([&] {return log_.Count("Handle error : 100") == 3;}));
}

// The chassis answers no wheel lock, and 400 (a wheel lock) is reported again and again, as a
// module repeats a fault that stands. Each occurrence asks for the lock again and waits, on a
// tree of the pool, for the one asked before it: a pause error reported meanwhile must still be
// asked before the first of those wheel locks is given up, or the robot drives on with it.
TEST_F(CenterTest, RepeatedWheelLocksThatTheChassisHoldsBackDoNotDelayAnotherErrorsPause)
{
  ASSERT_NO_FATAL_FAILURE(HoldBackTheWheelLockAnswersWithTheCloudLockAsked());
  for (int i = 0; i < 3; i++) {
    Publish(400);
  }
  ASSERT_TRUE(WaitUntil([&] {return log_.Count("Handle error : 400") == 3;}));
  ASSERT_TRUE(bottom->WaitForRequests(1));
  Publish(200);
  const bool paused = WaitUntil([&] {return DoTaskCount(7, 504) == 1;}, 20s);
  // Read when the pause came: the chassis has not answered the lock at any point so far.
  const size_t lock_given_up = log_.Count("ErrorCode: 101700012, DoLockWheelAction failed");
  bottom->PlanWith({});
  bottom->Release();
  EXPECT_TRUE(paused);
  EXPECT_EQ(lock_given_up, 0u) << "the pause of 200 waited for a tree until a wheel lock of 400 "
    "had timed out";
}

// A set of the running center is judged by what its next configuration takes: one that the
// configuration would refuse (no tree file, an error number or level beyond 32 bits) is refused
// with a line naming it and leaves the setting as it was, and the center configures and
// activates again after a cleanup. The rows are the sets that fuzzing found answered
// "successful" and then refused at the next start.
struct CenterSetCase
{
  const char * name;
  rclcpp::Parameter set;
  const char * line;
};

std::ostream & operator<<(std::ostream & out, const CenterSetCase & c)
{
  return out << c.name;
}

class CenterSetThenConfigure
  : public CenterTest, public ::testing::WithParamInterface<CenterSetCase> {};

TEST_P(CenterSetThenConfigure, ASetTheNextConfigurationWouldRefuseIsRefused)
{
  using State = lifecycle_msgs::msg::State;
  const rclcpp::Parameter & set = GetParam().set;
  const rclcpp::Parameter before = center->get_parameter(set.get_name());
  const auto result = center->set_parameter(set);
  EXPECT_FALSE(result.successful);
  EXPECT_FALSE(result.reason.empty());
  EXPECT_EQ(1u, log_.Count(GetParam().line)) << ::testing::PrintToString(log_.All());
  EXPECT_EQ(before, center->get_parameter(set.get_name()));

  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  EXPECT_EQ(center->configure().id(), State::PRIMARY_STATE_INACTIVE);
  EXPECT_EQ(center->activate().id(), State::PRIMARY_STATE_ACTIVE);
}

INSTANTIATE_TEST_SUITE_P(
  Table, CenterSetThenConfigure,
  ::testing::Values(
    CenterSetCase{"NoTreeFile", rclcpp::Parameter("main_tree_xml", std::string()),
      "ErrorCode: 101700003, tree_xml is null"},
    CenterSetCase{"ErrorNumberBeyond32Bits", rclcpp::Parameter("error_code_list",
      std::vector<int64_t>{200, (int64_t{1} << 32) + 100}),
      "ErrorCode: 101700021, parameter error_code_list is 4294967396"},
    CenterSetCase{"ErrorLevelBeyond32Bits", rclcpp::Parameter("100_level",
      (int64_t{1} << 32) + 1), "ErrorCode: 101700021, parameter 100_level is 4294967297"}),
  [](const ::testing::TestParamInfo<CenterSetCase> & info) {return info.param.name;});

// The tree file named by main_tree_xml, as a package update, a full disk or a hand edit may
// leave it: whatever it holds, the activation is refused with one line that names the file
// (never a crash), and the center serves nothing. The rows are the tree files that fuzzing
// tried.
struct TreeFileCase
{
  const char * name;
  // The file's content; none: no file; "/": a folder in its place; "|": a pipe no one writes.
  const char * content;
  bool unreadable;
};

std::ostream & operator<<(std::ostream & out, const TreeFileCase & c)
{
  return out << c.name;
}

class CenterTreeFile : public CenterTest, public ::testing::WithParamInterface<TreeFileCase>
{
protected:
  void TearDown() override
  {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    CenterTest::TearDown();
  }

  std::string path_;
};

TEST_P(CenterTreeFile, IsRefusedWithALineNamingItAndNothingRuns)
{
  using State = lifecycle_msgs::msg::State;
  const TreeFileCase & c = GetParam();
  const std::string file = std::string("/xml/fuzzed_") + c.name + ".xml";
  path_ = ament_index_cpp::get_package_share_directory("velkaron_task_center") + file;
  if (c.content && std::string(c.content) == "/") {
    std::filesystem::create_directories(path_);
  } else if (c.content && std::string(c.content) == "|") {
    ASSERT_EQ(0, ::mkfifo(path_.c_str(), 0644));
  } else if (c.content) {
    std::ofstream(path_) << c.content;
  }
  ASSERT_EQ(center->deactivate().id(), State::PRIMARY_STATE_INACTIVE);
  ASSERT_EQ(center->cleanup().id(), State::PRIMARY_STATE_UNCONFIGURED);
  ASSERT_TRUE(center->set_parameter(rclcpp::Parameter("main_tree_xml", file)).successful);
  std::unique_ptr<UnreadableFile> unreadable;
  if (c.unreadable) {
    unreadable = std::make_unique<UnreadableFile>(path_);
    ASSERT_TRUE(unreadable->Held());
  }

  const bool configured = center->configure().id() == State::PRIMARY_STATE_INACTIVE;
  const bool active = configured && center->activate().id() == State::PRIMARY_STATE_ACTIVE;

  EXPECT_FALSE(active);
  EXPECT_EQ(1u, log_.Count("ErrorCode: 101700023, tree file " + path_)) <<
    ::testing::PrintToString(log_.All());
  EXPECT_FALSE(exception_client->service_is_ready());
}

// A tree that names itself as its own subtree, or two that name each other, would be built
// for ever; one nested deeper than any tree the center needs would exhaust the stack.
const std::string kNestedTooDeep = [] {
    std::string inner;
    for (int i = 0; i < 100000; ++i) {
      inner += "<Sequence>";
    }
    inner += "<AlwaysSuccess/>";
    for (int i = 0; i < 100000; ++i) {
      inner += "</Sequence>";
    }
    return "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">" + inner +
           "</BehaviorTree></root>";
  }();

INSTANTIATE_TEST_SUITE_P(
  Table, CenterTreeFile,
  ::testing::Values(
    TreeFileCase{"Missing", nullptr, false},
    TreeFileCase{"Folder", "/", false},
    // A pipe, or a device a tree file name may lead to ("/../../../dev/zero"), is never read to
    // its end.
    TreeFileCase{"Pipe", "|", false},
    TreeFileCase{"Unreadable", "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">"
      "<AlwaysSuccess/></BehaviorTree></root>", true},
    TreeFileCase{"Empty", "", false},
    TreeFileCase{"NotXml", "\x01\xff no tree here", false},
    TreeFileCase{"CutShort", "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">"
      "<Sequence>", false},
    TreeFileCase{"NoTree", "<root/>", false},
    TreeFileCase{"UnknownNode", "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">"
      "<NoSuchNode/></BehaviorTree></root>", false},
    TreeFileCase{"ItsOwnSubtree", "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">"
      "<SubTree ID=\"T\"/></BehaviorTree></root>", false},
    TreeFileCase{"EachTheOthersSubtree", "<root main_tree_to_execute=\"A\">"
      "<BehaviorTree ID=\"A\"><SubTree ID=\"B\"/></BehaviorTree>"
      "<BehaviorTree ID=\"B\"><SubTree ID=\"A\"/></BehaviorTree></root>", false},
    TreeFileCase{"NestedTooDeep", kNestedTooDeep.c_str(), false}),
  [](const ::testing::TestParamInfo<TreeFileCase> & info) {return info.param.name;});

}  // namespace
