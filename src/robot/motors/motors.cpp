/*
 * Judges motor readings against per-motor current limits and returns an error code, or 0 when
 * there is nothing to report. Check() picks the motor's record out of the message, skips a motor
 * that is missing or idle, and passes the rest to CheckState(), which sets the state and calls the
 * matching trigger. Main brushes add a start-up grace and a ring of overload times, so that
 * repeated overloads within a time window return the cancel code. State, grace count and ring
 * carry over between calls, so readings must come in order.
 */
#include "robot/motors/motors.h"

#include <chrono>
#include <utility>

#include <rclcpp/rclcpp.hpp>

namespace robot
{

namespace
{

rclcpp::Logger MotorLogger()
{
  return rclcpp::get_logger("robot");
}

// A limit of 0 (or below) is not configured.
bool Above(uint32_t reading, int32_t limit)
{
  // The sign test comes first: without it a limit of 0 would be exceeded by any nonzero reading.
  return limit > 0 && reading > static_cast<uint32_t>(limit);
}

// Binds one motor's getter and presence test at compile time, giving a plain function per motor.
// The returned pointer refers into data and must not outlive it; null means the message has no
// record for this motor.
template <const motor_data::MotorParameter & (motor_data::MotorDataRep::*Get)() const,
  bool (motor_data::MotorDataRep::*Has)() const>
const motor_data::MotorParameter * RecordOf(const motor_data::MotorDataRep & data)
{
  return (data.*Has)() ? &(data.*Get)() : nullptr;
}

using Rep = motor_data::MotorDataRep;
constexpr MotorRecordOf kMainBrush =
  RecordOf<&Rep::main_brush_motor, &Rep::has_main_brush_motor>;
constexpr MotorRecordOf kMainBrush2 =
  RecordOf<&Rep::main_brush_motor2, &Rep::has_main_brush_motor2>;
constexpr MotorRecordOf kEdgeLeft = RecordOf<&Rep::edge_left_motor, &Rep::has_edge_left_motor>;
constexpr MotorRecordOf kEdgeRight = RecordOf<&Rep::edge_right_motor, &Rep::has_edge_right_motor>;
constexpr MotorRecordOf kRoller = RecordOf<&Rep::roller_motor, &Rep::has_roller_motor>;
constexpr MotorRecordOf kSuctionFan =
  RecordOf<&Rep::suction_fan_motor, &Rep::has_suction_fan_motor>;

// The ring arithmetic needs 2 or more slots and a look-back inside the ring.
MainBrushOverloadSettings Checked(const MainBrushOverloadSettings & settings,
  const std::string & name)
{
  // A look-back equal to the ring size would land on the slot just written and always give an
  // elapsed time of 0. The start-up and time thresholds are not checked here and pass into the
  // fallback unchanged.
  if (settings.ring_size >= 2 && settings.look_back >= 1 &&
    settings.look_back < settings.ring_size && settings.count_threshold >= 1)
  {
    return settings;
  }
  MainBrushOverloadSettings fallback;
  fallback.start_pass_threshold = settings.start_pass_threshold;
  fallback.time_threshold_sec = settings.time_threshold_sec;
  RCLCPP_ERROR(MotorLogger(),
    "ErrorCode: %d, motor: %s overload settings out of range (count %d, ring size %d, "
    "look-back %d), using count %d, ring size %d, look-back %d",
    kErrorMainBrushOverloadSettings, name.c_str(), settings.count_threshold, settings.ring_size,
    settings.look_back, fallback.count_threshold, fallback.ring_size, fallback.look_back);
  return fallback;
}

}  // namespace

Motor::Motor(const MotorThres & thres, int32_t idle, MotorRecordOf record_of)
: name(thres.name), rpm_min(thres.rpm_min), rpm_max(thres.rpm_max), cur_min(thres.cur_min),
  cur_overload(thres.cur_overload), cur_max(thres.cur_max), state(thres.state), idle_pwm(idle),
  record_of_(record_of)
{
}

int32_t Motor::Check(const motor_data::MotorDataRep & data)
{
  const motor_data::MotorParameter * record = record_of_(data);
  if (record == nullptr) {
    return 0;
  }
  // Idle is tested before the limits, so a motor at rest with almost no current is not taken for
  // an open circuit.
  if (record->motor_pwm() == static_cast<uint32_t>(idle_pwm)) {
    state = MOTOR_IDLE;
    return 0;
  }
  return CheckState(*record);
}

int32_t Motor::CheckState(const motor_data::MotorParameter & record)
{
  const uint32_t rpm = record.motor_rpm();
  const uint32_t current = record.motor_current();
  const uint32_t pwm = record.motor_pwm();
  const bool running = rpm > static_cast<uint32_t>(rpm_min);
  // A cur_min of 0 or below turns this test off; cast to unsigned, -1 would become 4294967295 and
  // nearly any current would fall below it.
  if (cur_min > 0 && current < static_cast<uint32_t>(cur_min)) {
    // Only the change of state is logged here, while the trigger below runs for every such
    // reading.
    if (state != MOTOR_OPEN_CIRCUIT) {
      state = MOTOR_OPEN_CIRCUIT;
      LogOpenCircuit(rpm, current, pwm);
    }
    return TriggerOpenCircuit();
  }
  // The block limit is tested before the overload limit. With cur_overload 2000 and cur_max 3000,
  // a current of 3500 is a block and 2500 an overload; the other order would call both an
  // overload.
  if (running && Above(current, cur_max)) {
    if (state != MOTOR_BLOCK) {
      state = MOTOR_BLOCK;
      LogBlock(rpm, current, pwm);
    }
    return TriggerBlock();
  }
  if (running && Above(current, cur_overload)) {
    if (state != MOTOR_OVERLOAD) {
      state = MOTOR_OVERLOAD;
      LogOverload(rpm, current, pwm);
    }
    return TriggerOverload();
  }
  state = MOTOR_NORMAL;
  return 0;
}

void Motor::PrintAllThres() const
{
  RCLCPP_INFO(MotorLogger(),
    "motor: %s, rpm_min: %d, rpm_max: %d, cur_min: %d, cur_overload: %d, cur_max: %d, "
    "idle_pwm: %d", name.c_str(), rpm_min, rpm_max, cur_min, cur_overload, cur_max, idle_pwm);
}

void Motor::LogOpenCircuit(uint32_t rpm, uint32_t current, uint32_t pwm) const
{
  RCLCPP_ERROR(MotorLogger(), "ErrorCode: %d, motor: %s open circuit, rpm: %u, current: %u, pwm: %u",
    kErrorMotorOpenCircuit, name.c_str(), rpm, current, pwm);
}

void Motor::LogOverload(uint32_t rpm, uint32_t current, uint32_t pwm) const
{
  RCLCPP_ERROR(MotorLogger(), "ErrorCode: %d, motor: %s overload, rpm: %u, current: %u, pwm: %u",
    kErrorMotorOverload, name.c_str(), rpm, current, pwm);
}

void Motor::LogBlock(uint32_t rpm, uint32_t current, uint32_t pwm) const
{
  RCLCPP_ERROR(MotorLogger(), "ErrorCode: %d, motor: %s block, rpm: %u, current: %u, pwm: %u",
    kErrorMotorBlock, name.c_str(), rpm, current, pwm);
}

EdgeLeftMotor::EdgeLeftMotor(const MotorThres & thres, int32_t idle)
: Motor(thres, idle, kEdgeLeft) {}
EdgeRightMotor::EdgeRightMotor(const MotorThres & thres, int32_t idle)
: Motor(thres, idle, kEdgeRight) {}
RollerMotor::RollerMotor(const MotorThres & thres, int32_t idle)
: Motor(thres, idle, kRoller) {}
SuctionFanMotor::SuctionFanMotor(const MotorThres & thres, int32_t idle)
: Motor(thres, idle, kSuctionFan) {}

// overload_times_ is sized from settings_, so settings_ must be declared before it in the class. A
// null clock is replaced by the system steady clock.
MainBrushMotorBase::MainBrushMotorBase(
  const MotorThres & thres, int32_t idle, MotorRecordOf record_of,
  const MainBrushOverloadSettings & settings, std::shared_ptr<common_util::SteadyClock> clock)
: Motor(thres, idle, record_of), settings_(Checked(settings, thres.name)),
  clock_(clock ? std::move(clock) : common_util::SystemSteadyClock()),
  overload_times_(static_cast<size_t>(settings_.ring_size), 0)
{
}

int32_t MainBrushMotorBase::Check(const motor_data::MotorDataRep & data)
{
  const motor_data::MotorParameter * record = record_of_(data);
  if (record == nullptr || !BeforeMainBrushExcute(*record)) {
    return 0;
  }
  return CheckState(*record);
}

// Returns true once a reading should be judged. With start_pass_threshold 3, the first three
// non-idle readings are skipped and the fourth is checked; an idle reading starts the count again
// but leaves the overload ring alone.
bool MainBrushMotorBase::BeforeMainBrushExcute(const motor_data::MotorParameter & record)
{
  if (record.motor_pwm() == static_cast<uint32_t>(idle_pwm)) {
    start_pass_count_ = 0;
    state = MOTOR_IDLE;
    return false;
  }
  if (start_pass_count_ < settings_.start_pass_threshold) {
    ++start_pass_count_;
    RCLCPP_INFO(MotorLogger(), "motor: %s pass the %dth second", name.c_str(), start_pass_count_);
    return false;
  }
  return true;
}

int32_t MainBrushMotorBase::TriggerBlock()
{
  RCLCPP_ERROR(MotorLogger(), "ErrorCode: %d, %s block trigger cancel task",
    kErrorMainBrushCancelTask, name.c_str());
  return kErrorMainBrushCancelTask;
}

int32_t MainBrushMotorBase::TriggerOverload()
{
  return MainBrushTriggerOverload();
}

int32_t MainBrushMotorBase::MainBrushTriggerOverload()
{
  const int32_t size = settings_.ring_size;
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
    clock_->Now().time_since_epoch()).count();
  overload_times_[static_cast<size_t>(ring_position_)] = now;
  ++overload_count_;
  int32_t result = 0;
  // With count_threshold 3, ring_size 5 and look_back 2, overloads fill slots 0, 1 and 2; at slot
  // 2, earlier is (2 + 5 - 2) % 5 = 0, the first of the three. Adding size keeps the index from
  // going negative.
  if (overload_count_ >= settings_.count_threshold) {
    const int32_t earlier = (ring_position_ + size - settings_.look_back) % size;
    const int64_t elapsed_sec =
      (now - overload_times_[static_cast<size_t>(earlier)]) / 1000000000;
    // Whole seconds are compared, so with a threshold of 10 an elapsed 10.9 seconds still
    // triggers.
    if (elapsed_sec <= settings_.time_threshold_sec) {
      RCLCPP_ERROR(MotorLogger(),
        "ErrorCode: %d, %s overload %d times in %d seconds, trigger cancel task",
        kErrorMainBrushCancelTask, name.c_str(), settings_.count_threshold,
        settings_.time_threshold_sec);
      result = kErrorMainBrushCancelTask;
    }
    // Staying one below the threshold makes each further overload check the window again and keeps
    // the count from growing without end.
    overload_count_ = settings_.count_threshold - 1;
  }
  ring_position_ = (ring_position_ + 1) % size;
  return result;
}

MainBrushMotor::MainBrushMotor(
  const MotorThres & thres, int32_t idle, const MainBrushOverloadSettings & settings,
  std::shared_ptr<common_util::SteadyClock> clock)
: MainBrushMotorBase(thres, idle, kMainBrush, settings, std::move(clock)) {}

MainBrushMotor2::MainBrushMotor2(
  const MotorThres & thres, int32_t idle, const MainBrushOverloadSettings & settings,
  std::shared_ptr<common_util::SteadyClock> clock)
: MainBrushMotorBase(thres, idle, kMainBrush2, settings, std::move(clock)) {}

// The position alone fixes the motor kind, so thres must belong to the same position. The PWM
// handed to each motor is the value that counts as idle for it. A position above 5 gives null,
// which the caller must test for.
std::shared_ptr<Motor> MakeMotor(
  size_t position, const MotorThres & thres, const MotorGroupSettings & settings,
  const std::shared_ptr<common_util::SteadyClock> & clock)
{
  switch (position) {
    case 0:
      return std::make_shared<MainBrushMotor>(thres, settings.forward_pwm, settings.main_brush,
               clock);
    case 1:
      return std::make_shared<MainBrushMotor2>(thres, settings.forward_pwm, settings.main_brush,
               clock);
    case 2:
      return std::make_shared<EdgeLeftMotor>(thres, settings.reverse_pwm);
    case 3:
      return std::make_shared<EdgeRightMotor>(thres, settings.reverse_pwm);
    case 4:
      return std::make_shared<RollerMotor>(thres, settings.forward_pwm);
    case 5:
      return std::make_shared<SuctionFanMotor>(thres, settings.forward_pwm);
    default:
      return nullptr;
  }
}

}  // namespace robot
