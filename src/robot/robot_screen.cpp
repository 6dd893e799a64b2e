#include "robot/robot_screen.h"

#include <ctime>
#include <string>

#include <rclcpp/logging.hpp>

#include "robot/robot_constants.h"

namespace robot
{

namespace
{
constexpr int kErrorScreen = 101500014;
constexpr uint8_t kFrameStart = 0xEE;
constexpr uint8_t kFrameEnd[] = {0xFF, 0xFC, 0xFF, 0xFF};
constexpr int kRingStartAngle = 270;

void PutWord(std::vector<uint8_t> & frame, int value)
{
  frame.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  frame.push_back(static_cast<uint8_t>(value & 0xFF));
}

// EE, the command bytes, screen id and control id; the caller adds the payload and End.
std::vector<uint8_t> Begin(std::initializer_list<uint8_t> command, int screen_id, int control_id)
{
  std::vector<uint8_t> frame{kFrameStart};
  frame.insert(frame.end(), command);
  PutWord(frame, screen_id);
  PutWord(frame, control_id);
  return frame;
}

std::vector<uint8_t> End(std::vector<uint8_t> frame)
{
  frame.insert(frame.end(), std::begin(kFrameEnd), std::end(kFrameEnd));
  return frame;
}

uint8_t Bcd(int value)
{
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

// The status text of the FSM status, or of its sub status when the first has none.
const ScreenText * StatusText(int status, int sub_status)
{
  const auto by_status = ScreenStatusTexts.find(status);
  if (by_status != ScreenStatusTexts.end() && !by_status->second.text.empty()) {
    return &by_status->second;
  }
  const auto by_sub_status = ScreenTaskTexts.find(sub_status);
  if (by_sub_status != ScreenTaskTexts.end() && !by_sub_status->second.text.empty()) {
    return &by_sub_status->second;
  }
  return nullptr;
}
}  // namespace

RobotScreen::RobotScreen(
  rclcpp::Logger logger, ScreenLayout layout, std::shared_ptr<common_util::SteadyClock> clock)
: logger_(logger), layout_(std::move(layout)), clock_(std::move(clock)), port_(logger)
{
}

bool RobotScreen::Open(const SerialSettings & settings)
{
  if (settings.device.empty() || !port_.Open(settings)) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, Open screen port failed, status", kErrorScreen);
    StopScreenService();
    return false;
  }
  connected_ = true;
  RCLCPP_INFO(logger_, "Screen connected!");
  HandleRTCReset();
  return IsConnected();
}

bool RobotScreen::IsConnected() const
{
  return connected_.load();
}

void RobotScreen::StopScreenService()
{
  RCLCPP_INFO(logger_, "Screen service stop!");
  connected_ = false;
  // Once: nothing starts the service again.
  std::function<void()> on_stop;
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    on_stop.swap(on_stop_);
  }
  if (on_stop) {
    on_stop();
  }
}

void RobotScreen::Send(const std::vector<uint8_t> & frame, const char * operation)
{
  if (!connected_) {
    return;
  }
  bool written = false;
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    written = port_.WriteFrame(frame.data(), frame.size());
  }
  if (!written) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, [%s]screen port write error", kErrorScreen, operation);
    StopScreenService();
  }
}

void RobotScreen::HideOrShowElement(
  int screen_id, const std::vector<int64_t> & control_ids, int show)
{
  for (const int64_t id : control_ids) {
    Send(ShowFrame(screen_id, static_cast<int>(id), show), "HideOrShowElement");
  }
}

void RobotScreen::UpdateTextElement(int16_t screen_id, int16_t control_id, const std::string & text)
{
  Send(TextFrame(screen_id, control_id, text), "UpdateTextElement");
}

void RobotScreen::SetElementColor(int screen_id, int control_id, uint16_t colour)
{
  Send(ColourFrame(screen_id, control_id, colour), "SetElementColor");
}

void RobotScreen::SetProgressValue(int screen_id, int control_id, int first_word, int second_word)
{
  Send(ValueFrame(screen_id, control_id, first_word, second_word), "SetProgressValue");
}

void RobotScreen::HandleRTCReset()
{
  if (!connected_) {
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  RCLCPP_INFO(logger_, "RTC set time %d:%d:%d", local.tm_hour, local.tm_min, local.tm_sec);
  Send(ClockFrame(local.tm_hour, local.tm_min, local.tm_sec), "HandleRTCReset");
}

void RobotScreen::SwitchScreenView()
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  SwitchScreenViewUnlock();
}

void RobotScreen::SwitchScreenViewUnlock()
{
  const View wanted = alarm_active_ ? kViewAlarm : (task_view_ ? kViewTask : kViewStatus);
  if (view_ != wanted) {
    ShowViewUnlock(wanted);
  }
}

void RobotScreen::ShowViewUnlock(View view)
{
  view_ = view;
  const std::vector<int64_t> * lists[] = {
    &layout_.status_element_list, &layout_.task_element_list, &layout_.alarm_element_list};
  for (int other = kViewStatus; other <= kViewAlarm; ++other) {
    if (other != view) {
      HideOrShowElement(layout_.screen_id, *lists[other], 0);
    }
  }
  HideOrShowElement(layout_.screen_id, *lists[view], 1);
}

void RobotScreen::RefreshScreen(const ScreenState & state)
{
  if (!connected_) {
    return;
  }
  const int screen = layout_.screen_id;
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (const ScreenText * status = StatusText(state.fsm_status, state.fsm_sub_status)) {
    UpdateTextElement(screen, layout_.status_id, status->text);
    SetElementColor(screen, layout_.status_id, status->colour);
  }
  if (state.charging != charge_icon_shown_) {
    charge_icon_shown_ = state.charging;
    HideOrShowElement(screen, {layout_.charge_icon}, state.charging ? 1 : 0);
  }
  SetProgressValue(screen, layout_.battery_id, 0, state.battery);
  UpdateTextElement(screen, layout_.circle_progress_value, std::to_string(state.clean_water) + "%");
  SetProgressValue(screen, layout_.circle_progress, kRingStartAngle,
    state.clean_water * 360 / 100 + kRingStartAngle);
  const ScreenText & tank = ScreenDirtyTankTexts.at(state.dirty_tank_fine);
  UpdateTextElement(screen, layout_.dirty_tank_status, tank.text);
  SetElementColor(screen, layout_.dirty_tank_status, tank.colour);
  const auto pair = [this, screen](bool first, int first_id, int second_id) {
      HideOrShowElement(screen, {first_id}, first ? 1 : 0);
      HideOrShowElement(screen, {second_id}, first ? 0 : 1);
    };
  pair(state.ping_status == 0, layout_.has_4G_signal, layout_.no_4G_signal);
  pair(state.ap_status == 0, layout_.is_ap_mode, layout_.not_ap_mode);
  if (alarm_active_ && alarm_ &&
    std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - alarm_start_).count() >=
    alarm_->duration_sec)
  {
    alarm_active_ = false;
  }
  if (view_ == kViewNone) {
    HideOrShowElement(screen, {layout_.unready_view}, 0);
    ShowViewUnlock(kViewStatus);
  }
  SwitchScreenViewUnlock();
}

void RobotScreen::TaskProgress(double done, double total, const std::string & task_name)
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (done < 0.0 || done >= total || total <= 0.0) {
    task_view_ = false;
  } else {
    task_view_ = true;
    const int screen = layout_.screen_id;
    UpdateTextElement(screen, layout_.task_name, task_name);
    const int percent = static_cast<int>(100.0 * done / total);
    SetProgressValue(screen, layout_.task_progress, 0, percent);
    UpdateTextElement(screen, layout_.task_progress_value, std::to_string(percent) + "%");
  }
  SwitchScreenViewUnlock();
}

void RobotScreen::ShowAlarm(const ScreenAlarm & alarm)
{
  if (!connected_) {
    return;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (alarm_active_ && alarm_ && alarm_->priority < alarm.priority) {
    return;
  }
  alarm_ = alarm;
  if (alarm.content.empty()) {
    return;
  }
  RCLCPP_INFO(logger_, "Screen Alarm strategy: %s", alarm.strategy_name.c_str());
  UpdateTextElement(layout_.screen_id, layout_.alarm_text, alarm.content);
  alarm_active_ = true;
  alarm_start_ = clock_->Now();
  SwitchScreenViewUnlock();
}

int RobotScreen::view() const
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  return view_;
}

bool RobotScreen::alarm_active() const
{
  std::lock_guard<std::mutex> lock(state_mutex_);
  return alarm_active_;
}

std::vector<uint8_t> RobotScreen::ShowFrame(int screen_id, int control_id, int show)
{
  auto frame = Begin({0xB1, 0x03}, screen_id, control_id);
  frame.push_back(show ? 1 : 0);
  return End(std::move(frame));
}

std::vector<uint8_t> RobotScreen::TextFrame(
  int screen_id, int control_id, const std::string & text)
{
  auto frame = Begin({0xB1, 0x10}, screen_id, control_id);
  frame.insert(frame.end(), text.begin(), text.end());
  return End(std::move(frame));
}

std::vector<uint8_t> RobotScreen::ValueFrame(
  int screen_id, int control_id, int first_word, int second_word)
{
  auto frame = Begin({0xB1, 0x10}, screen_id, control_id);
  PutWord(frame, first_word);
  PutWord(frame, second_word);
  return End(std::move(frame));
}

std::vector<uint8_t> RobotScreen::ColourFrame(int screen_id, int control_id, uint16_t colour)
{
  auto frame = Begin({0xB1, 0x19}, screen_id, control_id);
  frame.push_back(static_cast<uint8_t>(colour & 0xFF));
  frame.push_back(static_cast<uint8_t>(colour >> 8));
  return End(std::move(frame));
}

std::vector<uint8_t> RobotScreen::ClockFrame(int hours, int minutes, int seconds)
{
  std::vector<uint8_t> frame{kFrameStart, 0x81, Bcd(seconds), Bcd(minutes), Bcd(hours), 0, 0, 0, 0};
  return End(std::move(frame));
}

}  // namespace robot
