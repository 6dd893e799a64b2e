#include "robot/robot_screen.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

#include <rclcpp/logging.hpp>

#include "robot/robot_constants.h"

namespace robot
{

namespace
{
constexpr int kErrorScreen = 101500014;
constexpr int kErrorScreenText = 101500026;
constexpr uint8_t kFrameStart = 0xEE;
constexpr uint8_t kFrameEnd[] = {0xFF, 0xFC, 0xFF, 0xFF};
constexpr int kRingStartAngle = 270;
// A view switch sets all three lists, so one older than the one before it is needless.
constexpr uint64_t kViewSwitchesKept = 2;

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

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF): the bytes of
// the frame end never appear in it, so a text cannot end its frame early.
bool ValidUtf8(const std::string & text)
{
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&text](size_t at) {return static_cast<uint8_t>(text[at]);};
    const uint8_t lead = byte(i);
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
      return false;
    }
    for (size_t k = 2; k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// Frames for the same control and command, or two clock frames: the newer one makes the older
// needless.
bool SameTarget(const std::vector<uint8_t> & a, const std::vector<uint8_t> & b)
{
  const size_t length = a.size() > 1 && a[1] == 0x81 ? 2 : 7;
  return a.size() >= length && b.size() >= length &&
         std::equal(a.begin(), a.begin() + length, b.begin());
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

RobotScreen::~RobotScreen()
{
  Close();
}

bool RobotScreen::Open(const SerialSettings & settings)
{
  if (settings.device.empty() || !port_.Open(settings)) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, Open screen port failed, status", kErrorScreen);
    StopScreenService();
    return false;
  }
  settings_ = settings;
  connected_ = true;
  RCLCPP_INFO(logger_, "Screen connected!");
  if (!writer_.joinable()) {
    writer_ = std::thread([this] {WriteLoop();});
  }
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
  {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    connected_ = false;
    outbox_.clear();
  }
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

void RobotScreen::Close()
{
  {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    closing_ = true;
    connected_ = false;
    outbox_.clear();
  }
  outbox_wake_.notify_all();
  if (writer_.joinable()) {
    writer_.join();
  }
}

void RobotScreen::Queue(std::vector<uint8_t> frame, const char * operation, uint64_t view_switch)
{
  std::lock_guard<std::mutex> lock(outbox_mutex_);
  if (!connected_) {
    return;
  }
  if (view_switch == 0) {
    outbox_.erase(std::remove_if(outbox_.begin(), outbox_.end(),
      [&frame](const PendingFrame & pending) {
        return pending.view_switch == 0 && SameTarget(pending.bytes, frame);
      }), outbox_.end());
  }
  outbox_.push_back({std::move(frame), operation, view_switch});
  outbox_wake_.notify_one();
}

uint64_t RobotScreen::BeginViewSwitch()
{
  std::lock_guard<std::mutex> lock(outbox_mutex_);
  const uint64_t view_switch = ++view_switches_;
  outbox_.erase(std::remove_if(outbox_.begin(), outbox_.end(),
    [view_switch](const PendingFrame & pending) {
      return pending.view_switch != 0 && pending.view_switch + kViewSwitchesKept <= view_switch;
    }), outbox_.end());
  return view_switch;
}

void RobotScreen::RequeueUnlock(PendingFrame pending)
{
  const bool needless = pending.view_switch == 0 ?
    std::any_of(outbox_.begin(), outbox_.end(), [&pending](const PendingFrame & newer) {
      return newer.view_switch == 0 && SameTarget(newer.bytes, pending.bytes);
    }) :
    pending.view_switch + kViewSwitchesKept <= view_switches_;
  if (!needless) {
    outbox_.push_front(std::move(pending));
  }
}

void RobotScreen::WriteLoop()
{
  common_util::SteadyClock::Duration retry = kFirstRetry;
  std::unique_lock<std::mutex> lock(outbox_mutex_);
  for (;;) {
    // Woken by every frame handed over and by Close.
    outbox_wake_.wait(lock, [this] {return closing_ || !outbox_.empty();});
    if (closing_) {
      return;
    }
    PendingFrame pending = std::move(outbox_.front());
    outbox_.pop_front();
    lock.unlock();
    const auto result = port_.WriteFrame(pending.bytes.data(), pending.bytes.size());
    lock.lock();
    if (result == SerialPort::WriteResult::kWritten) {
      retry = kFirstRetry;
      continue;
    }
    if (!connected_) {
      continue;
    }
    const char * operation = pending.operation;
    const bool stalled = result == SerialPort::WriteResult::kStalled;
    if (stalled) {
      RequeueUnlock(std::move(pending));
    }
    lock.unlock();
    RCLCPP_ERROR(logger_, "ErrorCode: %d, [%s]screen port write error", kErrorScreen, operation);
    if (!stalled) {
      StopScreenService();
      lock.lock();
      continue;
    }
    port_.Close();
    lock.lock();
    if (!ReopenUnlock(lock, retry)) {
      return;
    }
    lock.unlock();
    Redraw();
    lock.lock();
  }
}

void RobotScreen::Redraw()
{
  HandleRTCReset();
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (view_ == kViewNone) {
    return;
  }
  const int screen = layout_.screen_id;
  // Drawn as it stands: the not-ready control goes only once the first refresh said so.
  QueueShows(screen, {layout_.unready_view}, unready_hidden_ ? 0 : 1);
  QueueStatusUnlock();
  if (task_view_) {
    QueueTaskUnlock();
  }
  if (alarm_active_) {
    Queue(TextFrame(screen, layout_.alarm_text, alarm_text_), "UpdateTextElement");
  }
  ShowViewUnlock(view_);
  QueueShows(screen, {layout_.charge_icon}, charge_icon_shown_ ? 1 : 0);
}

bool RobotScreen::ReopenUnlock(
  std::unique_lock<std::mutex> & lock, common_util::SteadyClock::Duration & retry)
{
  for (;;) {
    if (clock_->WaitUntil(lock, outbox_wake_, clock_->Now() + retry,
      [this] {return closing_;}))
    {
      return false;
    }
    retry = std::min<common_util::SteadyClock::Duration>(retry * 2, kLastRetry);
    lock.unlock();
    const bool opened = port_.Open(settings_);
    if (opened) {
      RCLCPP_INFO(logger_, "Screen connected!");
    } else {
      RCLCPP_ERROR(logger_, "ErrorCode: %d, Open screen port failed, status", kErrorScreen);
    }
    lock.lock();
    if (opened) {
      return true;
    }
  }
}

bool RobotScreen::ShowableText(const std::string & text, const char * operation) const
{
  if (ValidUtf8(text)) {
    return true;
  }
  RCLCPP_ERROR(logger_, "ErrorCode: %d, [%s]text is not UTF-8, not shown", kErrorScreenText,
    operation);
  return false;
}

void RobotScreen::QueueShows(
  int screen_id, const std::vector<int64_t> & control_ids, int show, uint64_t view_switch)
{
  for (const int64_t id : control_ids) {
    Queue(ShowFrame(screen_id, static_cast<int>(id), show), "HideOrShowElement", view_switch);
  }
}

void RobotScreen::HideOrShowElement(
  int screen_id, const std::vector<int64_t> & control_ids, int show)
{
  QueueShows(screen_id, control_ids, show);
}

void RobotScreen::UpdateTextElement(int16_t screen_id, int16_t control_id, const std::string & text)
{
  if (!ShowableText(text, "UpdateTextElement")) {
    return;
  }
  Queue(TextFrame(screen_id, control_id, text), "UpdateTextElement");
}

void RobotScreen::SetElementColor(int screen_id, int control_id, uint16_t colour)
{
  Queue(ColourFrame(screen_id, control_id, colour), "SetElementColor");
}

void RobotScreen::SetProgressValue(int screen_id, int control_id, int first_word, int second_word)
{
  Queue(ValueFrame(screen_id, control_id, first_word, second_word), "SetProgressValue");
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
  Queue(ClockFrame(local.tm_hour, local.tm_min, local.tm_sec), "HandleRTCReset");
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
  const uint64_t view_switch = BeginViewSwitch();
  const std::vector<int64_t> * lists[] = {
    &layout_.status_element_list, &layout_.task_element_list, &layout_.alarm_element_list};
  for (int other = kViewStatus; other <= kViewAlarm; ++other) {
    if (other != view) {
      QueueShows(layout_.screen_id, *lists[other], 0, view_switch);
    }
  }
  QueueShows(layout_.screen_id, *lists[view], 1, view_switch);
}

void RobotScreen::RefreshScreen(const ScreenState & state)
{
  if (!connected_) {
    return;
  }
  const int screen = layout_.screen_id;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (const ScreenText * status = StatusText(state.fsm_status, state.fsm_sub_status)) {
      status_text_ = status;
      QueueStatusUnlock();
    }
    if (state.charging != charge_icon_shown_) {
      charge_icon_shown_ = state.charging;
      QueueShows(screen, {layout_.charge_icon}, state.charging ? 1 : 0);
    }
    Queue(ValueFrame(screen, layout_.battery_id, 0, state.battery), "SetProgressValue");
    Queue(TextFrame(screen, layout_.circle_progress_value,
      std::to_string(state.clean_water) + "%"), "UpdateTextElement");
    Queue(ValueFrame(screen, layout_.circle_progress, kRingStartAngle,
      state.clean_water * 360 / 100 + kRingStartAngle), "SetProgressValue");
    const ScreenText & tank = ScreenDirtyTankTexts.at(state.dirty_tank_fine);
    Queue(TextFrame(screen, layout_.dirty_tank_status, tank.text), "UpdateTextElement");
    Queue(ColourFrame(screen, layout_.dirty_tank_status, tank.colour), "SetElementColor");
    const auto pair = [this, screen](bool first, int first_id, int second_id) {
        QueueShows(screen, {first_id}, first ? 1 : 0);
        QueueShows(screen, {second_id}, first ? 0 : 1);
      };
    pair(state.ping_status == 0, layout_.has_4G_signal, layout_.no_4G_signal);
    pair(state.ap_status == 0, layout_.is_ap_mode, layout_.not_ap_mode);
    if (alarm_active_ && alarm_ &&
      std::chrono::duration_cast<std::chrono::seconds>(clock_->Now() - alarm_start_).count() >=
      alarm_->duration_sec)
    {
      alarm_active_ = false;
    }
    // The first refresh says the robot is ready, whatever view an alarm or a task chose before.
    if (!unready_hidden_) {
      unready_hidden_ = true;
      QueueShows(screen, {layout_.unready_view}, 0);
    }
    if (view_ == kViewNone) {
      ShowViewUnlock(kViewStatus);
    }
    SwitchScreenViewUnlock();
  }
}

void RobotScreen::TaskProgress(double done, double total, const std::string & task_name)
{
  if (!std::isfinite(done) || !std::isfinite(total)) {
    RCLCPP_ERROR(logger_, "ErrorCode: %d, task progress %f of %f is not a number, not shown",
      kErrorScreenText, done, total);
    return;
  }
  if (!ShowableText(task_name, "TaskProgress")) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (done < 0.0 || done >= total || total <= 0.0) {
      task_view_ = false;
    } else {
      task_view_ = true;
      task_name_ = task_name;
      // The ratio first: a huge `done` times 100 would overflow.
      task_percent_ = static_cast<int>(100.0 * (done / total));
      QueueTaskUnlock();
    }
    SwitchScreenViewUnlock();
  }
}

void RobotScreen::QueueStatusUnlock()
{
  if (status_text_ != nullptr) {
    Queue(TextFrame(layout_.screen_id, layout_.status_id, status_text_->text), "UpdateTextElement");
    Queue(ColourFrame(layout_.screen_id, layout_.status_id, status_text_->colour),
      "SetElementColor");
  }
}

void RobotScreen::QueueTaskUnlock()
{
  const int screen = layout_.screen_id;
  Queue(TextFrame(screen, layout_.task_name, task_name_), "UpdateTextElement");
  Queue(ValueFrame(screen, layout_.task_progress, 0, task_percent_), "SetProgressValue");
  Queue(TextFrame(screen, layout_.task_progress_value, std::to_string(task_percent_) + "%"),
    "UpdateTextElement");
}

void RobotScreen::ShowAlarm(const ScreenAlarm & alarm)
{
  if (!connected_ || !ShowableText(alarm.content, "ShowAlarm")) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (alarm_active_ && alarm_ && alarm_->priority < alarm.priority) {
      return;
    }
    alarm_ = alarm;
    if (alarm.content.empty()) {
      return;
    }
    RCLCPP_INFO(logger_, "Screen Alarm strategy: %s", alarm.strategy_name.c_str());
    alarm_text_ = alarm.content;
    Queue(TextFrame(layout_.screen_id, layout_.alarm_text, alarm_text_), "UpdateTextElement");
    alarm_active_ = true;
    alarm_start_ = clock_->Now();
    SwitchScreenViewUnlock();
  }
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
