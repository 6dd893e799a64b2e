// The periodic republication of the kept snapshot messages, and the actuator rest check.
#include "robot/robot.h"

namespace robot
{

namespace
{

constexpr int32_t kFsmIdle = 1;
constexpr int32_t kFsmDocking = 9;

// Publishes the kept message once it has been filled; nothing before the first snapshot.
template <typename MsgT>
void PublishKept(
  std::mutex & mutex, const MsgT & message, const bool & filled,
  const typename rclcpp::Publisher<MsgT>::SharedPtr & publisher)
{
  std::lock_guard<std::mutex> lock(mutex);
  if (filled && publisher) {
    publisher->publish(message);
  }
}

}  // namespace

void Robot::PublishProcterInplaceData()
{
  PublishKept(procter_inplace_mutex_, procter_inplace_, procter_inplace_fresh_,
    procter_inplace_pub_);
}

void Robot::PublishMotorDatas()
{
  PublishKept(motor_datas_mutex_, motor_datas_, motor_datas_fresh_, motor_datas_pub_);
}

void Robot::PublishFanPressure()
{
  PublishKept(fan_pressure_mutex_, fan_pressure_, fan_pressure_fresh_, fan_pressure_pub_);
}

void Robot::PublishProcterLimitInfo()
{
  std::lock_guard<std::mutex> lock(procter_limit_mutex_);
  if (!procter_limit_fresh_ || !procter_limit_pub_) {
    return;
  }
  const velkaron_protocol::msg::ProcterLimit limit = procter_limit_;
  velkaron_protocol::msg::ProcterInplace inplace;
  bool inplace_filled = false;
  {
    std::lock_guard<std::mutex> inplace_lock(procter_inplace_mutex_);
    inplace = procter_inplace_;
    inplace_filled = procter_inplace_fresh_;
  }
  if (inplace_filled && param_->procter_place_check_switch) {
    const int32_t fsm = fsm_status_.load();
    const bool unreset = (inplace.main_swp == 1 && limit.main_swp_rod != 0) ||
      (inplace.roll_mop == 1 && limit.roll_mop_rod != 0) ||
      (inplace.squeegee == 1 && limit.squeegee_rod != 0);
    const auto now = clock_->Now();
    if ((fsm != kFsmIdle && fsm != kFsmDocking) || !unreset) {
      rest_check_armed_ = false;
    } else if (!rest_check_armed_) {
      rest_check_armed_ = true;
      rest_check_start_ = now;
    } else if (now - rest_check_start_ >=
      std::chrono::seconds(param_->robot_idle_limit_check_duration))
    {
      rest_check_armed_ = false;
      RCLCPP_ERROR(get_logger(), "ErrorCode: %d, procter place not reset", kErrorProcterNotReset);
      PublishExceptionHandle(kErrorProcterNotReset);
    }
  }
  procter_limit_pub_->publish(limit);
}

}  // namespace robot
