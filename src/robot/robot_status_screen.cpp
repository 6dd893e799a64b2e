// The robot monitor's side of the serial status screen: what each refresh shows, the task progress
// and the entities that live only while the screen does.
#include "robot/robot.h"

namespace robot
{

ScreenLayout ScreenLayoutOf(const RobotParam & param)
{
  ScreenLayout layout;
  layout.screen_id = param.screen_id;
  layout.status_id = param.screen_element_status_id;
  layout.battery_id = param.screen_element_battery_id;
  layout.has_4G_signal = param.screen_element_has_4G_signal;
  layout.no_4G_signal = param.screen_element_no_4G_signal;
  layout.circle_progress = param.screen_element_circle_progress;
  layout.circle_progress_value = param.screen_element_circle_progress_value;
  layout.dirty_tank_status = param.screen_element_dirty_tank_status;
  layout.alarm_text = param.screen_element_alarm_text;
  layout.task_name = param.screen_element_task_name;
  layout.task_progress = param.screen_element_task_progress;
  layout.task_progress_value = param.screen_element_task_progress_value;
  layout.unready_view = param.screen_element_unready_view;
  layout.charge_icon = param.screen_element_charge_icon;
  layout.is_ap_mode = param.screen_element_is_ap_mode;
  layout.not_ap_mode = param.screen_element_not_ap_mode;
  layout.status_element_list = param.status_element_list;
  layout.task_element_list = param.task_element_list;
  layout.alarm_element_list = param.alarm_element_list;
  return layout;
}

SerialSettings ScreenPortOf(const RobotParam & param)
{
  SerialSettings settings;
  settings.device = param.screen_port_device;
  settings.baud = param.screen_port_baud;
  settings.data_bits = param.screen_port_data_bits;
  settings.stop_bits = param.screen_port_stop_bits;
  return settings;
}

void Robot::RefreshScreen()
{
  if (!screen_) {
    return;
  }
  ScreenState state;
  state.fsm_status = fsm_status_.load();
  state.fsm_sub_status = fsm_sub_status_.load();
  state.charging = charging_.load();
  state.battery = battery_level_.load();
  state.clean_water = clean_water_level_.load();
  state.dirty_tank_fine = dirty_water_level_.load() < param_->dirty_water_threshold;
  state.ping_status = ping_status_.load();
  state.ap_status = ap_status_.load();
  screen_->RefreshScreen(state);
}

void Robot::TaskProgressCallback(velkaron_protocol::msg::TaskProgress::SharedPtr message)
{
  if (screen_ && message) {
    screen_->TaskProgress(message->finished, message->total, message->task_name);
  }
}

void Robot::StopScreenEntities()
{
  std::lock_guard<std::mutex> lock(screen_entities_mutex_);
  for (rclcpp::TimerBase::SharedPtr * timer : {&screen_timer_, &network_timer_}) {
    if (*timer) {
      (*timer)->cancel();
      timer->reset();
    }
  }
  task_progress_sub_.reset();
}

}  // namespace robot
