#include "robot/robot.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <utility>

#include "common_util/fixed_paths.h"
#include "common_util/outside_values.h"
#include "common_util/reading_age.h"
#include "common_util/replace_file.h"
#include "robot/robot_constants.h"
#include "task_center/param_manager.h"

namespace robot
{

namespace
{

using velkaron_protocol::msg::RobotInfoLevelZero;

constexpr float kDefaultLocationLostThreshold = 0.3f;

// A member callback of the node taking a message of type MsgT.
template <typename MsgT>
struct Member
{
  using Message = MsgT;
  void (Robot::*member)(MsgT);
};

// A timer period given in whole seconds by a parameter; at least one second.
std::chrono::seconds PeriodOf(const rclcpp::Logger & logger, const char * name, int64_t seconds)
{
  if (seconds >= 1) {
    return std::chrono::seconds(seconds);
  }
  RCLCPP_ERROR(logger, "ErrorCode: %d, parameter %s is %ld, using 1 s", kErrorBadParameterText,
    name, static_cast<long>(seconds));
  return std::chrono::seconds(1);
}

// 1 in place, 0 missing, -1 not detected.
int32_t InplaceValue(bottom_internal::InplaceDetectEnum value)
{
  switch (value) {
    case bottom_internal::Inplace_Detect_Exist:
      return 1;
    case bottom_internal::Inplace_Detect_Not_Exist:
      return 0;
    default:
      return -1;
  }
}

void CopyMotor(const motor_data::MotorParameter & from, velkaron_protocol::msg::MotorData & to)
{
  to.motor_rpm = static_cast<int32_t>(from.motor_rpm());
  to.motor_current = static_cast<int32_t>(from.motor_current());
  to.motor_pwm = static_cast<int32_t>(from.motor_pwm());
}

// One counter as std::stoi reads it: leading blanks, an optional sign, digits, and whatever
// follows is ignored. False when there is no number or it does not fit.
bool ParseCounter(const std::string & text, int32_t & value)
{
  const char * begin = text.c_str();
  char * end = nullptr;
  errno = 0;
  const long parsed = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || parsed < std::numeric_limits<int32_t>::min() ||
    parsed > std::numeric_limits<int32_t>::max())
  {
    return false;
  }
  value = static_cast<int32_t>(parsed);
  return true;
}

// "<tank>,<target>[,...]": the first two fields; anything after a second comma is ignored.
bool ParseCounters(const std::string & line, int32_t & tank, int32_t & target)
{
  const size_t comma = line.find(',');
  if (comma == std::string::npos) {
    return false;
  }
  const size_t second = line.find(',', comma + 1);
  return ParseCounter(line.substr(0, comma), tank) &&
         ParseCounter(line.substr(comma + 1, second == std::string::npos ?
           std::string::npos : second - comma - 1), target);
}

// The first line of a counter file; empty when it is not there or cannot be read.
// The first line of the counter file; `more` (when given) tells whether anything follows it.
std::string ReadCounterLine(
  const std::string & path, common_util::ReadFileStatus * status, std::string * reason,
  bool * more = nullptr)
{
  std::string content;
  *status = common_util::ReadWholeFile(path, &content, reason);
  const size_t end = content.find('\n');
  if (more != nullptr) {
    *more = end != std::string::npos && end + 1 < content.size();
  }
  return content.substr(0, end);
}

}  // namespace

Robot::Robot()
: Robot(rclcpp::NodeOptions())
{
}

Robot::Robot(
  const rclcpp::NodeOptions & options, std::shared_ptr<common_util::SteadyClock> clock,
  std::shared_ptr<CommandRunner> runner)
: rclcpp::Node("robot", options),
  clock_(clock ? std::move(clock) : common_util::SystemSteadyClock()),
  command_runner_(runner ? std::move(runner) : SystemCommandRunner())
{
  working_stamp_ = clock_->Now();
  // Silence counts from the start: the first state speech comes 600 s after it.
  speech_end_time_ = working_stamp_;
  idle_speech_reference_ = working_stamp_;
  event_template_.source = kEventSourceRobotMonitor;
}

Robot::~Robot()
{
  if (level_zero_timer_) {
    level_zero_timer_->cancel();
  }
  // The screen's writer may stop the screen entities, which go before the screen does.
  if (screen_) {
    screen_->Close();
  }
  {
    std::lock_guard<std::mutex> lock(idle_stop_mutex_);
    idle_stop_ = true;
  }
  idle_stop_cv_.notify_all();
  if (idle_speak_thread_.joinable()) {
    idle_speak_thread_.join();
  }
  if (light_thread_.joinable()) {
    light_thread_.join();
  }
}

bool Robot::Init()
{
  param_ = std::make_shared<RobotParam>(shared_from_this());
  strategy_center_ = g_robot_strategy_center.Get();

  client_group_ = create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  speak_client_ = create_client<Speak>("/orvane/tts/speak", rmw_qos_profile_services_default,
      client_group_);
  bottom_operate_client_ = create_client<velkaron_protocol::srv::BottomInteractSrv>(
    "bottom_operate", rmw_qos_profile_services_default, client_group_);
  do_task_client_ = common_util::DoTaskClient::Create(*this, client_group_, 10000);
  sleep_change_state_client_ = create_client<lifecycle_msgs::srv::ChangeState>(
    "/monitor/sleep_manager/change_state", rmw_qos_profile_services_default, client_group_);
  sleep_get_state_client_ = create_client<lifecycle_msgs::srv::GetState>(
    "/monitor/sleep_manager/get_state", rmw_qos_profile_services_default, client_group_);

  const rclcpp::QoS depth1 = rclcpp::QoS(rclcpp::KeepLast(1)).reliable().durability_volatile();
  level_zero_pub_ = create_publisher<RobotInfoLevelZero>(TopicRobotInfoLevelZero, depth1);
  procter_inplace_pub_ = create_publisher<velkaron_protocol::msg::ProcterInplace>(
    TopicProcterInplaceData, depth1);
  motor_datas_pub_ = create_publisher<velkaron_protocol::msg::RobotMotorDatas>(
    TopicMotorDatas, depth1);
  std::atomic_store(&planner_speed_publisher_,
    create_publisher<velkaron_protocol::msg::PlannerSpeedControl>(TopicPlannerSpeed, depth1));
  exception_pub_ = create_publisher<velkaron_protocol::msg::ExceptionHandle>(
    "exception_handle", depth1);
  procter_limit_pub_ = create_publisher<velkaron_protocol::msg::ProcterLimit>(
    TopicProcterLimitInfo, depth1);
  fan_pressure_pub_ = create_publisher<velkaron_protocol::msg::FanPressure>(
    TopicFanPressure, depth1);

  // Everything the callbacks use exists before the first timer or subscription is made, so a
  // node that already spins never runs a callback on a half-built node.
  RegisterEventHandlers();
  RegisterSubMotors();
  LoadDisinfectantInfo();
  // The planner starts released.
  SetRobotSpeed(1.0);
  LoadLocationLostThreshold();

  // The status screen exists before its timers; it is opened once everything else runs.
  screen_ = std::make_unique<RobotScreen>(get_logger(), ScreenLayoutOf(*param_), clock_);
  screen_->SetStopHandler([this] {StopScreenEntities();});

  // The node keeps only weak references to its callback groups.
  auto exclusive = [this] {
      callback_groups_.push_back(
        create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive));
      return callback_groups_.back();
    };
  publication_group_ = exclusive();
  level_zero_timer_ = create_wall_timer(std::chrono::seconds(1),
      [this] {PublishRobotInfoLevelZero();}, publication_group_);
  const auto publication_timer = [this](const char * name, int64_t seconds,
      void (Robot::*publish)()) {
      timers_.push_back(create_wall_timer(PeriodOf(get_logger(), name, seconds),
        [this, publish] {(this->*publish)();}, publication_group_));
    };
  // Each period's line names its setting.
  const auto name = [](auto setting) {return RobotParam::Settings().NameOf(setting).c_str();};
  publication_timer(name(&RobotParam::robot_procter_inplace_pub_interval),
    param_->robot_procter_inplace_pub_interval, &Robot::PublishProcterInplaceData);
  publication_timer(name(&RobotParam::motor_data_pub_interval), param_->motor_data_pub_interval,
    &Robot::PublishMotorDatas);
  publication_timer(name(&RobotParam::procter_limit_pub_interval),
    param_->procter_limit_pub_interval, &Robot::PublishProcterLimitInfo);
  publication_timer(name(&RobotParam::fan_pressure_pub_interval),
    param_->fan_pressure_pub_interval, &Robot::PublishFanPressure);
  timers_.push_back(create_wall_timer(std::chrono::seconds(3),
      [this] {RobotStatusCheck();}, exclusive()));
  timers_.push_back(create_wall_timer(std::chrono::seconds(5),
      [this] {FillLightCheck();}, exclusive()));
  timers_.push_back(create_wall_timer(
      PeriodOf(get_logger(), name(&RobotParam::handle_robot_info_interval),
      param_->handle_robot_info_interval),
      [this] {HandleRobotData();}, exclusive()));
  timers_.push_back(create_wall_timer(
      PeriodOf(get_logger(), name(&RobotParam::motor_data_interval), param_->motor_data_interval),
      [this] {MotorsCheck();}, exclusive()));

  general_group_ = exclusive();
  rclcpp::SubscriptionOptions general_options;
  general_options.callback_group = general_group_;
  // Subscribes `topic` to a member callback that takes the message by value.
  const auto subscribe = [this](const std::string & topic, auto callback,
      const rclcpp::SubscriptionOptions & options) {
      using Message = typename decltype(callback)::Message;
      subscriptions_.push_back(create_subscription<Message>(topic,
        rclcpp::QoS(rclcpp::KeepLast(1)).reliable().durability_volatile(),
        [this, callback](typename Message::SharedPtr message) {
          (this->*callback.member)(*message);
        }, options));
    };
  subscribe("/cloud_lock_wheel", Member<velkaron_protocol::msg::CloudLockWheel>{
      &Robot::CloudLockWheelCallback}, general_options);
  speak_status_sub_ = create_subscription<SpeakStatus>("/orvane/tts/speak_status", depth1,
      [this](SpeakStatus::SharedPtr message) {SpeakStatusCallback(*message);}, general_options);
  subscribe(TopicBrightnessPerception, Member<velkaron_protocol::msg::Brightness>{
      &Robot::BrightnessCallback}, general_options);
  subscribe("wait_for_dynamic_obstacle", Member<std_msgs::msg::Int8>{
      &Robot::AroundPersonCallback}, general_options);
  subscribe("tracking_localization_score", Member<velkaron_protocol::msg::TrackingLocalization>{
      &Robot::LocationLostCallback}, general_options);
  fsm_status_sub_ = create_subscription<FsmStatus>("fsm_status", depth1,
      [this](FsmStatus::SharedPtr message) {FsmStatusCallback(*message);}, general_options);
  subscribe("/velkaron_nav2_planning/local_planning_path", Member<nav_msgs::msg::Path>{
      &Robot::LocalPlanningPathCallback}, general_options);
  subscribe("cmd_vel", Member<geometry_msgs::msg::Twist>{&Robot::CmdVelCallback},
    general_options);

  rclcpp::SubscriptionOptions people_options;
  people_options.callback_group = exclusive();
  for (const char * topic :
    {"cam1_people_info", "cam2_people_info", "cam3_people_info", "cam4_people_info"})
  {
    subscribe(topic, Member<velkaron_protocol::msg::ObjectList>{&Robot::PeopleInfoCallback},
      people_options);
  }

  rclcpp::SubscriptionOptions event_options;
  event_options.callback_group = exclusive();
  robot_event_sub_ = create_subscription<RobotEvent>("robot_event",
      rclcpp::QoS(rclcpp::KeepLast(10)).reliable().durability_volatile(),
      [this](RobotEvent::SharedPtr event) {RobotEventCallback(*event);}, event_options);

  // Armed by each local path only.
  turn_timer_ = create_wall_timer(std::chrono::seconds(2), [this] {ClearTurnDirection();});
  turn_timer_->cancel();

  {
    std::lock_guard<std::mutex> lock(screen_entities_mutex_);
    screen_timer_ = create_wall_timer(std::chrono::milliseconds(500),
        [this] {RefreshScreen();}, exclusive());
    network_timer_ = create_wall_timer(std::chrono::milliseconds(3000),
        [this] {NetworkCheck();}, exclusive());
    rclcpp::SubscriptionOptions progress_options;
    progress_options.callback_group = exclusive();
    task_progress_sub_ = create_subscription<velkaron_protocol::msg::TaskProgress>(
      "task_progress", depth1,
      [this](velkaron_protocol::msg::TaskProgress::SharedPtr message) {
        TaskProgressCallback(message);
      }, progress_options);
  }

  idle_speak_thread_ = std::thread([this] {IdleSpeakLoop();});
  light_thread_ = std::thread([this] {PeriodicLight();});
  // A screen that does not open stops its timers and subscription again; the node goes on.
  screen_->Open(ScreenPortOf(*param_));
  return true;
}

void Robot::LoadLocationLostThreshold()
{
  location_lost_threshold_ = static_cast<double>(kDefaultLocationLostThreshold);
  rclcpp::Parameter parameter;
  const std::string & key = RobotParam::Settings().NameOf(&RobotParam::lost_location_score_key);
  if (!get_parameter(key, parameter)) {
    return;
  }
  // A text that is not a number keeps the default rather than stopping the node.
  const std::string text =
    parameter.get_type() == rclcpp::ParameterType::PARAMETER_STRING ?
    parameter.as_string() : parameter.value_to_string();
  errno = 0;
  char * end = nullptr;
  const long double value = std::strtold(text.c_str(), &end);
  const bool parsed = end != text.c_str() && errno == 0 &&
    UsableSinglePrecision(static_cast<double>(value));
  while (parsed && end != nullptr && (*end == ' ' || *end == '\t')) {
    ++end;
  }
  if (!parsed || *end != '\0') {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, parameter %s holds \"%s\", not a number; using %f",
      kErrorBadParameterText, key.c_str(), text.c_str(),
      location_lost_threshold_);
    return;
  }
  location_lost_threshold_ = static_cast<double>(static_cast<float>(value));
}

void Robot::SetRobotSpeed(double factor)
{
  RCLCPP_INFO(get_logger(), "Set robot speed %f", factor);
  std::lock_guard<std::mutex> lock(speed_mutex_);
  speed_holds_.SetBase(factor);
  PublishRobotSpeed(speed_holds_.Effective());
}

void Robot::SetStopped(bool stopped)
{
  RCLCPP_INFO(get_logger(), "Set robot speed %f", stopped ? 0.0 : 1.0);
  std::lock_guard<std::mutex> lock(speed_mutex_);
  speed_holds_.SetStopped(stopped);
  PublishRobotSpeed(speed_holds_.Effective());
}

void Robot::HoldRobotSpeed(const void * owner, double factor)
{
  RCLCPP_INFO(get_logger(), "Hold robot speed %f", factor);
  std::lock_guard<std::mutex> lock(speed_mutex_);
  speed_holds_.Hold(owner, factor);
  PublishRobotSpeed(speed_holds_.Effective());
}

void Robot::ReleaseRobotSpeed(const void * owner)
{
  std::lock_guard<std::mutex> lock(speed_mutex_);
  speed_holds_.Release(owner);
  PublishRobotSpeed(speed_holds_.Effective());
}

void Robot::PublishRobotSpeed(double factor)
{
  const auto publisher = std::atomic_load(&planner_speed_publisher_);
  if (!publisher) {
    return;
  }
  velkaron_protocol::msg::PlannerSpeedControl message;
  message.speed_factor = static_cast<float>(factor);
  publisher->publish(message);
}

std::string Robot::DisinfectantFilePath() const
{
  return common_util::ResolveConfiguredPath(
    param_ ? param_->launch_dir : param_default::launch_dir);
}

bool Robot::WriteDisinfectantFile()
{
  // Replaced whole: a kill or a full disk leaves the last counters, never an empty file.
  std::lock_guard<std::mutex> lock(counter_file_mutex_);
  const std::string path = DisinfectantFilePath();
  // Both counters set since the load need nothing the file holds.
  if (!unread_counter_file_.empty() && !(tank_set_since_load_ && target_set_since_load_) &&
    !TakeUnreadCountersUnlock())
  {
    return false;
  }
  const std::string content =
    std::to_string(tank_disinfectant_.load()) + "," + std::to_string(target_disinfectant_.load());
  std::string reason;
  if (common_util::ReplaceFile(path, content, &reason)) {
    return true;
  }
  RCLCPP_ERROR(get_logger(), "ErrorCode: %d, write counter file %s failed: %s",
    kErrorCounterFileWrite, path.c_str(), reason.c_str());
  return false;
}

bool Robot::TakeUnreadCountersUnlock()
{
  const std::string path = unread_counter_file_;
  common_util::ReadFileStatus status = common_util::ReadFileStatus::kMissing;
  std::string reason;
  const std::string line = ReadCounterLine(path, &status, &reason);
  if (status != common_util::ReadFileStatus::kRead &&
    status != common_util::ReadFileStatus::kMissing)
  {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, counter file %s still cannot be read, left as it "
      "is: %s", kErrorCounterFileRead, path.c_str(), reason.c_str());
    return false;
  }
  unread_counter_file_.clear();
  int32_t tank = 0;
  int32_t target = 0;
  if (status == common_util::ReadFileStatus::kRead && ParseCounters(line, tank, target) &&
    CountersAreDoses(path, tank, target))
  {
    // What was set since the load stays; the rest comes from the file.
    if (!tank_set_since_load_) {
      tank_disinfectant_.store(tank);
    }
    if (!target_set_since_load_) {
      target_disinfectant_.store(target);
    }
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo reads %s again: %d,%d", path.c_str(),
      tank_disinfectant_.load(), target_disinfectant_.load());
  } else if (status == common_util::ReadFileStatus::kRead) {
    // As the load says of such a file: what it holds is written over with the counters kept.
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo found unreadable file %s at the save, writing "
      "the counters kept", path.c_str());
  }
  return true;
}

bool Robot::CountersAreDoses(const std::string & path, int32_t tank, int32_t target) const
{
  if (UsableDose(tank) && UsableDose(target)) {
    return true;
  }
  RCLCPP_ERROR(get_logger(), "ErrorCode: %d, counter file %s holds the doses %d,%d, beyond the "
    "0 to %.0f mg/L a request may give, using default values", kErrorCounterFileDose, path.c_str(),
    tank, target, kMostDose);
  return false;
}

void Robot::SetTankDisinfectant(int32_t value)
{
  std::lock_guard<std::mutex> lock(counter_file_mutex_);
  tank_disinfectant_.store(value);
  tank_set_since_load_ = true;
}

void Robot::SetTargetDisinfectant(int32_t value)
{
  std::lock_guard<std::mutex> lock(counter_file_mutex_);
  target_disinfectant_.store(value);
  target_set_since_load_ = true;
}

void Robot::SaveDisinfectantInfo()
{
  if (!WriteDisinfectantFile()) {
    std::cout << "Unable to open file" << std::flush;
  }
}

void Robot::LoadDisinfectantInfo()
{
  {
    std::lock_guard<std::mutex> lock(counter_file_mutex_);
    unread_counter_file_.clear();
  }
  const std::string path = DisinfectantFilePath();
  std::string source = path;
  common_util::ReadFileStatus status = common_util::ReadFileStatus::kMissing;
  std::string reason;
  bool more = false;
  std::string line = ReadCounterLine(path, &status, &reason, &more);
  // Earlier builds kept a relative counter file in the working directory: a robot upgraded from
  // one takes its counters from there once, and keeps them in the data directory from then on.
  // That file is read by the same rules as the data directory's own.
  const std::string configured = param_ ? param_->launch_dir : param_default::launch_dir;
  if (status == common_util::ReadFileStatus::kMissing && !configured.empty() &&
    configured.front() != '/')
  {
    source = configured;
    line = ReadCounterLine(source, &status, &reason, &more);
    if (status != common_util::ReadFileStatus::kMissing) {
      RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo takes the counters of %s once",
        source.c_str());
    }
  }
  const bool unreadable = status != common_util::ReadFileStatus::kRead &&
    status != common_util::ReadFileStatus::kMissing;
  if (unreadable) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, read counter file %s failed: %s",
      kErrorCounterFileRead, source.c_str(), reason.c_str());
  }
  int32_t tank = 0;
  int32_t target = 0;
  bool kept = false;
  if (status == common_util::ReadFileStatus::kMissing) {
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo failed");
  } else if (unreadable && status != common_util::ReadFileStatus::kNotAFile) {
    // Said above; the counters start from zero, and a file that holds them is left as it is
    // (nor is a data directory file written in place of an earlier build's): the next save
    // takes in what it holds first, once it can be read again, and a next start reads it again.
    std::lock_guard<std::mutex> lock(counter_file_mutex_);
    tank_disinfectant_.store(0);
    target_disinfectant_.store(0);
    unread_counter_file_ = source;
    tank_set_since_load_ = false;
    target_set_since_load_ = false;
    return;
  } else if (unreadable) {
    // Said above: no counters are kept there, the counters start from zero.
  } else if (line.empty() && !more) {
    // Empty (or a lone line end): a blank first line with anything below it is odd contents.
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo found empty file, using default values");
  } else if (!ParseCounters(line, tank, target)) {
    // Not two numbers a counter holds: bad input, said as a dose no request may give is, and
    // treated as an empty file rather than stopping the node.
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, LoadDisinfectantInfo found unreadable file %s: "
      "no two counters a request may give, using default values", kErrorCounterFileDose,
      source.c_str());
    tank = 0;
    target = 0;
  } else if (!CountersAreDoses(source, tank, target)) {
    // Said above: no dose a request could give, so none a station visit is sized by.
    tank = 0;
    target = 0;
  } else {
    RCLCPP_INFO(get_logger(), "LoadDisinfectantInfo success");
    // The data directory's file holds them already; an earlier build's go there now.
    kept = source == path;
  }
  tank_disinfectant_.store(tank);
  target_disinfectant_.store(target);
  if (!kept && !WriteDisinfectantFile()) {
    std::cout << "Unable to create file" << std::flush;
  }
}

void Robot::SetRobotStatus(const int & status)
{
  const int32_t old = robot_status_.exchange(status);
  if (old != status) {
    RCLCPP_INFO(get_logger(), "Change robot status %d to %d", old, status);
  }
}

void Robot::PublishExceptionHandle(int code)
{
  if (!exception_pub_) {
    return;
  }
  velkaron_protocol::msg::ExceptionHandle message;
  message.error_code = code;
  exception_pub_->publish(message);
}

bool Robot::HandlerRobotUpdateInfo(
  const std::shared_ptr<RobotInfoUpdate::Request> request,
  std::shared_ptr<RobotInfoUpdate::Response> response)
{
  robot::RobotInfo update;
  if (!update.ParseFromString(request->robot_info)) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, HandlerRobotUpdateInfo deserialize_failed",
      kErrorRobotInfoDeserialize);
    response->code = kRobotInfoUpdateBadPayload;
    return true;
  }
  std::lock_guard<std::mutex> lock(robot_info_mutex_);
  // Only the sensor and motor parts are kept with the update's stamp: an update without them
  // has no stamp to check, and leaves the report of an unsound one to the next that has.
  const bool stamped = update.has_sensor_data() || update.has_motor_data();
  const builtin_interfaces::msg::Time stamp =
    stamped ? UpdateStampUnlock(request->header.stamp) : request->header.stamp;
  // A carried part replaces the stored one whole: a zero in the update (an empty battery, an
  // emptied tank) must not leave the previous value standing.
  if (update.has_clean_robot_report()) {
    robot_info_.mutable_clean_robot_report()->CopyFrom(update.clean_robot_report());
  }
  if (update.has_sensor_data()) {
    robot_info_.mutable_sensor_data()->CopyFrom(update.sensor_data());
  }
  if (update.has_motor_data()) {
    robot_info_.mutable_motor_data()->CopyFrom(update.motor_data());
  }
  FillBuffersUnlock(update, stamp);
  response->code = kRobotInfoUpdateAccepted;
  return true;
}

builtin_interfaces::msg::Time Robot::UpdateStampUnlock(const builtin_interfaces::msg::Time & stamp)
{
  const rclcpp::Time arrival = now();
  // The oldest the motor readings may be when they are judged: an update already older on
  // arrival would never be judged at all.
  const double most_age = param_ ? static_cast<double>(param_->motor_data_time_out) : 0.0;
  const common_util::ArrivalStamp kind = common_util::JudgeArrivalStamp(arrival, stamp, most_age);
  const common_util::ArrivalStamp last = update_stamp_kind_;
  update_stamp_kind_ = kind;
  if (kind == common_util::ArrivalStamp::kSound) {
    return stamp;
  }
  if (kind != last) {
    const char * const what = kind == common_util::ArrivalStamp::kNoAge ?
      "outside the clock" : "already older than the motor data time-out";
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, robot info update stamped %d.%09u, %s at %.3f, "
      "is kept as read at its arrival", kErrorRobotInfoStamp, static_cast<int>(stamp.sec),
      static_cast<unsigned>(stamp.nanosec), what, arrival.seconds());
  }
  return arrival;
}

void Robot::FillBuffersUnlock(
  const robot::RobotInfo & update, const builtin_interfaces::msg::Time & stamp)
{
  const bool sensors_carried = update.has_sensor_data();
  const bool motors_carried = update.has_motor_data();
  if (robot_info_.has_sensor_data()) {
    // Level zero carries no stamp and follows the robot's flags at every update.
    std::lock_guard<std::mutex> lock(level_zero_mutex_);
    level_zero_fresh_ = true;
    FillLevelZeroUnlock(robot_info_.sensor_data());
  }
  // Each reading below is taken, with the update's stamp, only from an update that carried it:
  // an absent part reads as its defaults (an in-place 0 is "in place", a pressure 0 is "too
  // low"), which would pass for a fresh reading; a reading with a status is taken only when its
  // status says it is one (IsReading). Otherwise the last one stays with its stamp.
  const bottom_internal::SensorDataProto * sensor =
    sensors_carried ? &robot_info_.sensor_data() : nullptr;
  if (sensor != nullptr && sensor->has_inplace_data()) {
    std::lock_guard<std::mutex> lock(procter_inplace_mutex_);
    const bottom_internal::InplaceDetectData & inplace = sensor->inplace_data();
    procter_inplace_fresh_ = true;
    procter_inplace_.header.stamp = stamp;
    procter_inplace_.main_swp = InplaceValue(inplace.main_swp());
    procter_inplace_.side_swp = InplaceValue(inplace.side_swp());
    procter_inplace_.roll_mop = InplaceValue(inplace.roll_mop());
    procter_inplace_.squeegee = InplaceValue(inplace.squeegee());
    procter_inplace_.filter = InplaceValue(inplace.filter());
    procter_inplace_.dust_box = InplaceValue(inplace.dust_box());
    procter_inplace_.top_cover = InplaceValue(inplace.top_cover());
    procter_inplace_.left_cover = InplaceValue(inplace.left_cover());
    procter_inplace_.right_cover = InplaceValue(inplace.right_cover());
  }
  if (motors_carried) {
    FillMotorDatasUnlock(robot_info_.motor_data(), stamp);
  }
  {
    std::lock_guard<std::mutex> lock(procter_limit_mutex_);
    const bottom_internal::AllDeviceStatus * devices = robot_info_.has_sensor_data() &&
      robot_info_.sensor_data().has_devices_status() ?
      &robot_info_.sensor_data().devices_status() : nullptr;
    const motor_data::MotorDataRep * motors =
      robot_info_.has_motor_data() ? &robot_info_.motor_data() : nullptr;
    const bool rods_in_devices = devices != nullptr &&
      (devices->has_main_swp_rod() || devices->has_roll_mop_rod() || devices->has_squeegee_rod());
    const bool rods_in_motors = !rods_in_devices && motors != nullptr &&
      (motors->has_main_brush_lift_motor() || motors->has_roller_lift_motor() ||
      motors->has_suction_rake_lift_motor());
    // The rods are read from the part that holds them and refreshed only by an update that
    // carried that part; otherwise they keep the reading and the stamp of the update that did.
    if (rods_in_devices && sensors_carried) {
      if (devices->has_main_swp_rod()) {
        procter_limit_.main_swp_rod = devices->main_swp_rod().val();
      }
      if (devices->has_roll_mop_rod()) {
        procter_limit_.roll_mop_rod = devices->roll_mop_rod().val();
      }
      if (devices->has_squeegee_rod()) {
        procter_limit_.squeegee_rod = devices->squeegee_rod().val();
      }
      procter_limit_.header.stamp = stamp;
      procter_limit_fresh_ = true;
    } else if (rods_in_motors && motors_carried) {
      if (motors->has_main_brush_lift_motor()) {
        procter_limit_.main_swp_rod = motors->main_brush_lift_motor().motor_status();
      }
      if (motors->has_roller_lift_motor()) {
        procter_limit_.roll_mop_rod = motors->roller_lift_motor().motor_status();
      }
      if (motors->has_suction_rake_lift_motor()) {
        procter_limit_.squeegee_rod = motors->suction_rake_lift_motor().motor_status();
      }
      procter_limit_.header.stamp = stamp;
      procter_limit_fresh_ = true;
    }
  }
  if (sensor != nullptr && IsReading(sensor->fan_pressure())) {
    std::lock_guard<std::mutex> lock(fan_pressure_mutex_);
    fan_pressure_fresh_ = true;
    fan_pressure_.header.stamp = stamp;
    fan_pressure_.fan_pressure = sensor->fan_pressure().value();
  }
}

void Robot::FillMotorDatasUnlock(
  const motor_data::MotorDataRep & motors, const builtin_interfaces::msg::Time & stamp)
{
  using Motor = velkaron_protocol::msg::MotorData;
  struct MotorField
  {
    bool (motor_data::MotorDataRep::*carried)() const;
    const motor_data::MotorParameter & (motor_data::MotorDataRep::*reading)() const;
    Motor velkaron_protocol::msg::RobotMotorDatas::*target;
  };
  using Rep = motor_data::MotorDataRep;
  using Datas = velkaron_protocol::msg::RobotMotorDatas;
  static const MotorField kFields[] = {
    {&Rep::has_edge_left_motor, &Rep::edge_left_motor, &Datas::edge_left_motor},
    {&Rep::has_edge_right_motor, &Rep::edge_right_motor, &Datas::edge_right_motor},
    {&Rep::has_main_brush_motor, &Rep::main_brush_motor, &Datas::main_brush_motor},
    {&Rep::has_roller_motor, &Rep::roller_motor, &Datas::roller_motor},
    {&Rep::has_dust_fan_motor, &Rep::dust_fan_motor, &Datas::dust_fan_motor},
    {&Rep::has_suction_fan_motor, &Rep::suction_fan_motor, &Datas::suction_fan_motor},
    {&Rep::has_main_brush_motor2, &Rep::main_brush_motor2, &Datas::main_brush_motor2},
  };
  std::lock_guard<std::mutex> lock(motor_datas_mutex_);
  // The motor check reads the stored part whole and goes by this stamp: it follows every update
  // that carried the part, while a motor the update left out keeps its last reading here.
  motor_datas_fresh_ = true;
  motor_datas_.header.stamp = stamp;
  motor_data_stamp_ = stamp;
  for (const MotorField & field : kFields) {
    if ((motors.*field.carried)()) {
      CopyMotor((motors.*field.reading)(), motor_datas_.*field.target);
    }
  }
}

void Robot::FillLevelZeroUnlock(const bottom_internal::SensorDataProto & sensor)
{
  // A sensor part without a battery reading says nothing of the battery: the last power stays.
  const bottom_internal::BatteryData & battery = sensor.battery();
  if (IsReading(battery)) {
    level_zero_.power = battery.remain_ratio();
    level_zero_.voltage = battery.voltage();
    level_zero_.current = battery.current();
    level_zero_.charge_circle = battery.charge_circle();
  } else if (sensor.has_battery()) {
    level_zero_.power = -1;
  }
  if (IsReading(sensor.clean_water_can())) {
    level_zero_.clean_water_can = sensor.clean_water_can().value() & 0xFF;
    level_zero_.water_volume = (sensor.clean_water_can().value() >> 8) & 0xFF;
  }
  if (IsReading(sensor.dirty_water_can())) {
    level_zero_.dirty_water_can = sensor.dirty_water_can().value();
  }
  if (IsReading(sensor.dust_box())) {
    level_zero_.dust_box = sensor.dust_box().value();
  }
  if (IsReading(sensor.mop_water_speed())) {
    level_zero_.mop_water_speed = sensor.mop_water_speed().value();
  }
  level_zero_.in_charge = last_charge_state_.load() == bottom_internal::Charging;
  level_zero_.emergency_stop = emergency_stop_.load();
  level_zero_.bumper_trig = collision_bar_.load();
  level_zero_.spare_flag = false;
}

bool Robot::PublishRobotInfoLevelZero()
{
  std::lock_guard<std::mutex> lock(level_zero_mutex_);
  if (!level_zero_fresh_ || !level_zero_pub_) {
    return false;
  }
  level_zero_pub_->publish(level_zero_);
  return true;
}

robot::RobotInfo Robot::GetRobotInfo()
{
  std::lock_guard<std::mutex> lock(robot_info_mutex_);
  return robot_info_;
}

void Robot::FsmStatusCallback(FsmStatus message)
{
  fsm_sub_status_.store(message.sub_status);
  fsm_status_.store(message.status);
}

StrategyState Robot::CurrentStrategyState() const
{
  StrategyState state;
  state.fsm_status = fsm_status_.load();
  state.fsm_sub_status = fsm_sub_status_.load();
  state.charging = charging_.load();
  state.low_battery = low_battery_.load();
  state.emergency_stop = emergency_stop_.load();
  state.collision_bar = collision_bar_.load();
  state.clean_water_low = clean_water_low_.load();
  state.dirty_water_full = dirty_water_full_.load();
  state.dust_box_full = dust_box_full_.load();
  state.location_lost = location_lost_.load();
  state.hardware_detect_failed = hardware_detect_failed_.load();
  state.lift_light_off = lift_light_off_.load();
  state.turn_direction = turn_direction_.load();
  return state;
}

task_center::RobotLevels Robot::Levels() const
{
  task_center::RobotLevels levels;
  levels.battery = battery_level_.load();
  levels.clean_water = clean_water_level_.load();
  levels.dirty_water = dirty_water_level_.load();
  levels.dust_box = dust_box_level_.load();
  levels.dust_collect_state = dust_collect_state_.load();
  levels.dust_box_alarm = dust_box_full_.load();
  return levels;
}

}  // namespace robot
