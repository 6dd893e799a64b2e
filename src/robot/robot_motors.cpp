// Motor health checks of the robot monitor: one motor object per configured motor name.
#include <optional>
#include <set>

#include "common_util/reading_age.h"
#include "robot/robot.h"
#include "robot/robot_constants.h"
#include "robot/robot_param.h"

namespace robot
{

namespace
{

// Builds a checker for each configured motor and runs them on recent motor data, publishing the
// error codes they return. RegisterSubMotors reads the thresholds and fills motors_; until it has
// run, MotorsCheck finds nothing to check. MotorsCheck copies the data under its locks and does
// the checking without them.
constexpr size_t kThresholdNames = 5;

}  // namespace

void Robot::RegisterSubMotors()
{
  std::vector<std::string> thres_names = param_->motor_thres_names;
  // Positions 0 to 4 are used below, in the order minimum current, overload current, maximum
  // current, minimum and maximum speed. A short list is replaced as a whole, never padded; names
  // after the fifth are ignored.
  if (thres_names.size() < kThresholdNames) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, parameter %s needs %zu names, has %zu; using the "
      "default names", kErrorBadParameterText,
      RobotParam::Settings().NameOf(&RobotParam::motor_thres_names).c_str(), kThresholdNames,
      thres_names.size());
    thres_names = param_default::motor_thres_names;
  }
  motor_thres_readers_.clear();
  motors_.clear();
  for (const std::string & name : param_->motor_names) {
    // The name and the threshold names are captured by value because the stored reader outlives
    // this loop and this call.
    motor_thres_readers_[name] = [this, name, thres_names] {
        auto read = [this, &name](const std::string & threshold) {
            const std::string parameter = name + "_" + threshold;
            // Declared with the 32-bit range the first time, so that any later value is held
            // to it too; read as it stands after that.
            return static_cast<int32_t>(RobotParam::Settings().DeclareAs(
              *this, parameter, &RobotParam::motor_threshold).as_int());
          };
        MotorThres thres;
        thres.name = name;
        thres.rpm_min = read(thres_names[3]);
        thres.rpm_max = read(thres_names[4]);
        thres.cur_min = read(thres_names[0]);
        thres.cur_overload = read(thres_names[1]);
        thres.cur_max = read(thres_names[2]);
        return thres;
      };
  }

  MotorGroupSettings settings;
  settings.forward_pwm = param_->forward_pwm_;
  settings.reverse_pwm = param_->reverse_pwm_;
  settings.main_brush.count_threshold = param_->main_brush_motor_overload_cnt_thres_;
  settings.main_brush.time_threshold_sec = param_->main_brush_motor_overload_time_thres;
  settings.main_brush.look_back = param_->main_brush_motor_overload_interval;
  settings.main_brush.ring_size = param_->main_brush_motor_overload_vector_size;
  settings.main_brush.start_pass_threshold = param_->main_brush_motor_start_pass_cnt_thres;
  for (size_t position = 0; position < param_->motor_names.size(); ++position) {
    const std::string & name = param_->motor_names[position];
    // The position in motor_names is handed to MakeMotor along with the thresholds, so reordering
    // the list changes more than the order of checking.
    if (position >= kMotorPositions) {
      RCLCPP_ERROR(get_logger(), "ErrorCode: %d, motor %s: only the first %zu motors of %s are "
        "checked", kErrorBadParameterText, name.c_str(), kMotorPositions,
        RobotParam::Settings().NameOf(&RobotParam::motor_names).c_str());
      continue;
    }
    std::shared_ptr<Motor> motor = MakeMotor(position, motor_thres_readers_[name](), settings,
        clock_);
    motor->PrintAllThres();
    motors_[name] = std::move(motor);
  }
}

void Robot::MotorsCheck()
{
  motor_data::MotorDataRep data;
  {
    // Other code that needs both mutexes must take them in this order, or the two threads can
    // deadlock.
    std::lock_guard<std::mutex> snapshot_lock(robot_info_mutex_);
    std::lock_guard<std::mutex> motor_lock(motor_datas_mutex_);
    if (!motor_datas_fresh_ || !param_->motors_check_switch || !robot_info_.has_motor_data()) {
      return;
    }
    const std::optional<double> age = common_util::ReadingAgeSeconds(now(), motor_data_stamp_);
    // With a limit of 1, data 1.0 s old is still checked and data 1.2 s old is skipped, as is data
    // whose age cannot be told.
    if (!age || *age > param_->motor_data_time_out) {
      return;
    }
    data = robot_info_.motor_data();
  }
  // A set, so a code returned by several motors is published once per check.
  std::set<int32_t> codes;
  for (const std::string & name : param_->motor_names) {
    const auto motor = motors_.find(name);
    if (motor == motors_.end()) {
      continue;
    }
    const int32_t code = motor->second->Check(data);
    if (code != 0) {
      codes.insert(code);
    }
  }
  for (int32_t code : codes) {
    PublishExceptionHandle(code);
  }
}

}  // namespace robot
