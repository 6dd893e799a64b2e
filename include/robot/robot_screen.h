#ifndef ROBOT_ROBOT_SCREEN_H
#define ROBOT_ROBOT_SCREEN_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/logger.hpp>

#include "common_util/steady_clock.h"
#include "robot/robot_constants.h"
#include "robot/serial_port.h"

namespace robot
{

// Screen and control ids of the status screen (the robot node's "screen_id",
// "screen_element.*" and "*_element_list" parameters).
struct ScreenLayout
{
  int screen_id = 0;
  int status_id = 4;
  int battery_id = 8;
  int has_4G_signal = 19;
  int no_4G_signal = 20;
  int circle_progress = 1;
  int circle_progress_value = 11;
  int dirty_tank_status = 13;
  int alarm_text = 15;
  int task_name = 21;
  int task_progress = 22;
  int task_progress_value = 23;
  int unready_view = 25;
  int charge_icon = 26;
  int is_ap_mode = 27;
  int not_ap_mode = 28;
  std::vector<int64_t> status_element_list;
  std::vector<int64_t> task_element_list;
  std::vector<int64_t> alarm_element_list;
};

// What one refresh shows, read by the robot node from its state.
struct ScreenState
{
  int fsm_status = 0;
  int fsm_sub_status = 0;
  bool charging = false;
  int battery = 0;
  int clean_water = 0;
  bool dirty_tank_fine = true;
  int ping_status = 0;
  int ap_status = 0;
};

// An alarm text chosen from a reaction strategy (event 60001).
struct ScreenAlarm
{
  std::string strategy_name;
  uint32_t priority = 0;
  // The formatted display content; an empty one shows nothing.
  std::string content;
  int64_t duration_sec = 0;
};

// The robot's serial status screen: command frames for its stored controls, the three views
// (status, task, alarm) of which one is visible, the periodic refresh, task progress and alarms.
// The robot node owns one, opens it during its initialisation and calls RefreshScreen from its
// 500 ms timer, TaskProgress from "task_progress" and ShowAlarm from event 60001.
//
// Every operation decides its frames on the caller's thread and hands them to the screen's one
// writer thread; no caller waits for the line. What waits for the line stays bounded: a newer
// frame for a control (text, value, colour, visibility) or for the clock replaces an older one
// not yet written, and of the view switches not yet written only the newest two are kept (each
// sets all three lists). A line that stalls is closed and opened again after a back-off on the
// clock, and the reopened screen is drawn again as it stands; a port that fails otherwise
// (hang-up, write refused) stops the screen service.
class RobotScreen
{
public:
  enum View : int {kViewNone = -1, kViewStatus = 0, kViewTask = 1, kViewAlarm = 2};

  // First and longest wait before a stalled line is opened again; it doubles in between.
  static constexpr std::chrono::seconds kFirstRetry{1};
  static constexpr std::chrono::seconds kLastRetry{30};

  RobotScreen(
    rclcpp::Logger logger, ScreenLayout layout,
    std::shared_ptr<common_util::SteadyClock> clock = common_util::SystemSteadyClock());
  // Close().
  ~RobotScreen();
  RobotScreen(const RobotScreen &) = delete;
  RobotScreen & operator=(const RobotScreen &) = delete;

  // Runs once when the screen service stops (failed open or write); the node drops its
  // refresh and network timers and its task progress subscription there.
  void SetStopHandler(std::function<void()> on_stop)
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    on_stop_ = std::move(on_stop);
  }

  // Opens the port, starts the writer and sets the clock; a failure logs 101500014 and stops the
  // service.
  bool Open(const SerialSettings & settings);
  bool IsConnected() const;
  // Drops what waits for the line; nothing is shown afterwards.
  void StopScreenService();
  // Ends the writer thread (a frame being written takes up to the port's write deadline) and
  // drops what waits; the owner calls it before the things the stop handler touches go away.
  void Close();

  void HideOrShowElement(int screen_id, const std::vector<int64_t> & control_ids, int show);
  void UpdateTextElement(int16_t screen_id, int16_t control_id, const std::string & text);
  // `colour` holds the two colour bytes as the robot's constants store them: the low byte goes
  // out first.
  void SetElementColor(int screen_id, int control_id, uint16_t colour);
  void SetProgressValue(int screen_id, int control_id, int first_word, int second_word);
  void HandleRTCReset();

  void SwitchScreenView();
  void RefreshScreen(const ScreenState & state);
  void TaskProgress(double done, double total, const std::string & task_name);
  // Shows the alarm unless a more important one (smaller priority) is shown.
  void ShowAlarm(const ScreenAlarm & alarm);

  int view() const;
  bool alarm_active() const;
  SerialPort & port() {return port_;}

  // Frame builders, one per kind of command.
  static std::vector<uint8_t> ShowFrame(int screen_id, int control_id, int show);
  static std::vector<uint8_t> TextFrame(int screen_id, int control_id, const std::string & text);
  static std::vector<uint8_t> ValueFrame(
    int screen_id, int control_id, int first_word, int second_word);
  static std::vector<uint8_t> ColourFrame(int screen_id, int control_id, uint16_t colour);
  static std::vector<uint8_t> ClockFrame(int hours, int minutes, int seconds);

private:
  struct PendingFrame
  {
    std::vector<uint8_t> bytes;
    const char * operation;
    // 0 for a frame of its own, else the number of the view switch it belongs to.
    uint64_t view_switch;
  };

  // Hands a frame to the writer (nothing while disconnected); callers may hold the state lock.
  void Queue(std::vector<uint8_t> frame, const char * operation, uint64_t view_switch = 0);
  void QueueShows(
    int screen_id, const std::vector<int64_t> & control_ids, int show, uint64_t view_switch = 0);
  // Numbers a new view switch and drops the unwritten frames of those it makes needless.
  uint64_t BeginViewSwitch();
  // Puts a frame that stalled back in front unless a newer frame made it needless.
  void RequeueUnlock(PendingFrame pending);
  // The writer thread: writes frames in order; a stall closes the port and reopens it on a
  // back-off; any other failure stops the service.
  void WriteLoop();
  // After a reopen: the screen may have lost what it showed, so the clock and what is sent only
  // when it changes (the views, the unready view, the charge icon, the task's name and progress,
  // the alarm text) go out again as they stand. Runs on the writer without the outbox lock.
  void Redraw();
  // Waits out the back-off and reopens the port until it opens; false when closing.
  bool ReopenUnlock(
    std::unique_lock<std::mutex> & lock, common_util::SteadyClock::Duration & retry);
  // False (and logged) for text that is not UTF-8.
  bool ShowableText(const std::string & text, const char * operation) const;
  // The status text and colour frames of the status shown.
  void QueueStatusUnlock();
  // The task name and progress frames of the task shown.
  void QueueTaskUnlock();
  void SwitchScreenViewUnlock();
  void ShowViewUnlock(View view);

  rclcpp::Logger logger_;
  const ScreenLayout layout_;
  std::shared_ptr<common_util::SteadyClock> clock_;
  SerialPort port_;
  // Set by Open before the writer starts; the writer reopens the port with it.
  SerialSettings settings_;
  // A failed open and the writer may both stop the service: the handler runs once.
  std::mutex stop_mutex_;
  std::function<void()> on_stop_;

  std::atomic<bool> connected_{false};
  // Frames decided and not yet written, in the order they were decided; the writer's wake-up.
  std::mutex outbox_mutex_;
  std::condition_variable outbox_wake_;
  std::deque<PendingFrame> outbox_;
  uint64_t view_switches_ = 0;
  bool closing_ = false;
  std::thread writer_;

  // Guards the view and the flags below; written from the refresh, progress and alarm threads.
  mutable std::mutex state_mutex_;
  View view_ = kViewNone;
  bool task_view_ = false;
  bool unready_hidden_ = false;
  std::string task_name_;
  int task_percent_ = 0;
  // What the screen shows, for a redraw after a reopen: the status text with its colour, and the
  // alarm text (an alarm without a text leaves the one shown before).
  const ScreenText * status_text_ = nullptr;
  std::string alarm_text_;
  bool alarm_active_ = false;
  std::optional<ScreenAlarm> alarm_;
  common_util::SteadyClock::TimePoint alarm_start_{};
  bool charge_icon_shown_ = false;
};

}  // namespace robot

#endif  // ROBOT_ROBOT_SCREEN_H
