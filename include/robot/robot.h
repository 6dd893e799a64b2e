#ifndef ROBOT_ROBOT_H
#define ROBOT_ROBOT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <geometry_msgs/msg/twist.hpp>
#include <google/protobuf/message_lite.h>
#include <lifecycle_msgs/srv/change_state.hpp>
#include <lifecycle_msgs/srv/get_state.hpp>
#include <nav_msgs/msg/path.hpp>
#include <rclcpp/rclcpp.hpp>
#include <std_msgs/msg/int8.hpp>
#include <velkaron_protocol/msg/brightness.hpp>
#include <velkaron_protocol/msg/cloud_lock_wheel.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/msg/fan_pressure.hpp>
#include <velkaron_protocol/msg/planner_speed_control.hpp>
#include <velkaron_protocol/msg/procter_inplace.hpp>
#include <velkaron_protocol/msg/procter_limit.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/msg/robot_info_level_zero.hpp>
#include <velkaron_protocol/msg/object_list.hpp>
#include <velkaron_protocol/msg/robot_motor_datas.hpp>
#include <velkaron_protocol/msg/speak_status.hpp>
#include <velkaron_protocol/msg/task_center_fsm_status.hpp>
#include <velkaron_protocol/msg/task_progress.hpp>
#include <velkaron_protocol/msg/tracking_localization.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>
#include <velkaron_protocol/srv/robot_info_update.hpp>
#include <velkaron_protocol/srv/speak.hpp>

#include "common_util/do_task_client.h"
#include "common_util/instance_holder.h"
#include "common_util/reading_age.h"
#include "common_util/steady_clock.h"
#include "robot/command_runner.h"
#include "robot/motors/motors.h"
#include "robot/robot.pb.h"
#include "common_util/outside_values.h"
#include "robot/robot_param.h"
#include "robot/robot_screen.h"
#include "robot/robot_strategy/robot_strategy_center.h"
#include "task_center/robot_state.h"

namespace robot
{

// Error codes of the robot monitor.
constexpr int kErrorRobotInfoDeserialize = 101500000;
constexpr int kErrorCancelAllInLift = 101500002;
constexpr int kErrorTriggerStationTask = 101500003;
constexpr int kErrorBumperUnlock = 101500004;
constexpr int kErrorWrongEventSource = 101500005;
constexpr int kErrorEventNotAllowed = 101500006;
constexpr int kErrorSpeakCall = 101500007;
constexpr int kErrorHandleEvent = 101500011;
constexpr int kErrorEmergencyStop = 101500013;
constexpr int kErrorSleepManagerCall = 101500015;
constexpr int kErrorSleepManagerRefused = 101500016;
constexpr int kErrorCallDoTask = 101500017;
constexpr int kErrorProcterNotReset = 101500022;
constexpr int kErrorBadParameterText = 101500023;
constexpr int kErrorCloudLockWheel = 101500024;
// A localization score that is no number arrived.
constexpr int kErrorScoreNotANumber = 101500027;
// The counter file could not be replaced; the file keeps the counters saved before.
constexpr int kErrorCounterFileWrite = 101500028;
// The counter file is there but is no file that can be read (a folder, a pipe, a read error);
// the counters start from zero.
constexpr int kErrorCounterFileRead = 101500030;
// The counter file holds a dose no request may give (UsableDose); the counters start from zero.
constexpr int kErrorCounterFileDose = 101500032;
// A robot info update came with a stamp of no clock of ours (never set, far ahead, or years
// behind, as 1970 or a time since boot); its parts are kept as read at its arrival.
constexpr int kErrorRobotInfoStamp = 101500031;

// Robot status: who of the task center and the sleep manager is awake.
constexpr int32_t kRobotAwake = 0;
constexpr int32_t kRobotTasksAsleep = 1;
constexpr int32_t kRobotAsleep = 2;
constexpr int32_t kRobotSleepNodeAsleep = 3;

// A reading the base sends (a level, the fan pressure, the battery) holds a value only when its
// status says it is one: a status not given, invalid (the sensor failed) or absent (none fitted)
// leaves the value at a default that must not pass for a reading.
template <typename Reading>
bool IsReading(const Reading & reading)
{
  return reading.status() == bottom_internal::SensorData_Valid;
}

constexpr int kRobotInfoUpdateAccepted = 0;
constexpr int kRobotInfoUpdateBadPayload = 10006;

// Sources of robot events.
constexpr int32_t kEventSourceTaskCenter = 0;
constexpr int32_t kEventSourceRobotMonitor = 2;
constexpr int32_t kEventSourceExceptionCenter = 3;

// The station request flags, as the robot data handling and the station events leave them.
struct StationFlags
{
  bool supply_triggered = false;
  bool power_out_triggered = false;
  bool station_task_error = false;
  bool docking = false;
  bool wake_up = false;
};

// The status screen's controls and serial line as the node's parameters give them.
ScreenLayout ScreenLayoutOf(const RobotParam & param);
SerialSettings ScreenPortOf(const RobotParam & param);

// The plain node "robot": watches the robot base and reacts to robot events. It is the robot
// state the task center and its tasks read (the process entry connects it at start-up).
class Robot : public rclcpp::Node, public task_center::RobotState
{
public:
  using RobotInfoUpdate = velkaron_protocol::srv::RobotInfoUpdate;
  using RobotEvent = velkaron_protocol::msg::RobotEvent;
  using FsmStatus = velkaron_protocol::msg::TaskCenterFsmStatus;
  using SpeakStatus = velkaron_protocol::msg::SpeakStatus;
  using Speak = velkaron_protocol::srv::Speak;
  using EventHandler = bool (Robot::*)(const std::vector<std::string> & params);

  Robot();
  // `clock` times speech silence, station spacing and dust-bin work; `runner` runs the power-off
  // command. Either defaults to the process's own.
  explicit Robot(
    const rclcpp::NodeOptions & options,
    std::shared_ptr<common_util::SteadyClock> clock = nullptr,
    std::shared_ptr<CommandRunner> runner = nullptr);
  ~Robot() override;

  // Creates the node's clients, publishers, timers, subscriptions and threads; true once it has
  // run through. Needs the strategy center (g_robot_strategy_center.Get()) to exist.
  bool Init();

  void SetRobotStatus(const int & status);
  int32_t GetRobotStatus() const {return robot_status_.load();}

  // Publishes one error code on "exception_handle"; nothing before Init.
  void PublishExceptionHandle(int code);

  // --- Speed factor and disinfectant counters ---

  // Planner speed factor, published on "planner_speed"; dropped before Init created the
  // publisher.
  void SetRobotSpeed(double factor) override;
  // The task center's arbiter holds the robot while a stop stands (task_center::RobotState).
  void SetStopped(bool stopped) override;
  void HoldRobotSpeed(const void * owner, double factor) override;
  void ReleaseRobotSpeed(const void * owner) override;

  // Disinfectant counters, kept in the counter file named by launch_dir.
  int32_t TankDisinfectant() const override {return tank_disinfectant_.load();}
  int32_t TargetDisinfectant() const override {return target_disinfectant_.load();}
  void SetTankDisinfectant(int32_t value) override;
  void SetTargetDisinfectant(int32_t value) override;
  // Writes "<tank>,<target>" (no line end); prints "Unable to open file" when it cannot. After a
  // load that could not read the file, it first takes in the counters the file holds that were
  // not set since, and leaves the file, with an error line, while it still cannot be read.
  void SaveDisinfectantInfo() override;
  // Reads the counters; a missing or empty file gives 0 and 0 and is written anew, a file that
  // cannot be read gives 0 and 0 and is left for the next save to read.
  void LoadDisinfectantInfo();

  // --- Snapshot and level-zero information ---

  // Handler of "robot_info_update": each part the update carries replaces the stored part
  // whole. Answers 0, or 10006 when the payload does not parse (nothing is stored then).
  bool HandlerRobotUpdateInfo(
    const std::shared_ptr<RobotInfoUpdate::Request> request,
    std::shared_ptr<RobotInfoUpdate::Response> response);

  // A copy of the stored snapshot, taken under the snapshot lock.
  robot::RobotInfo GetRobotInfo();

  // Publishes the level-zero information once sensor data has arrived; true when it published.
  bool PublishRobotInfoLevelZero();

  // --- Robot data handling and station triggers ---

  // One pass over the snapshot: status flags, readings, internal events, station visits.
  void HandleRobotData();
  // "do_task" with an empty station description; true when the task center answered 0.
  bool CallDoTaskSrv(const int32_t & model, const int32_t & cmd);
  bool CallDoTaskSrv(
    const int32_t & model, const int32_t & cmd, const google::protobuf::MessageLite & payload);

  StationFlags GetStationFlags();
  // The dust-box work time after which a full dust box counts: the task center's setting as its
  // settings record holds it now (a later configuration may change it); the value set here
  // only while there is no record.
  void SetDustbinWorkTimeThreshold(int32_t seconds) {dustbin_work_time_threshold_ = seconds;}
  int32_t DustbinWorkTimeThreshold() const;

  // --- Motor checks ---

  void RegisterSubMotors();
  void MotorsCheck();

  // --- Robot events ---

  void RobotEventCallback(RobotEvent event);
  void RegisterEventHandlers();
  // Raises an event of this node (source 2) on the calling thread.
  void RaiseEvent(int32_t event_id);

  bool HandleEventSpeakCommon(const std::vector<std::string> & params);
  bool HandleTaskInPause(const std::vector<std::string> & params);
  bool ResetTaskInPause(const std::vector<std::string> & params);
  bool HandleStopObstacle(const std::vector<std::string> & params);
  bool ResetStopObstacle(const std::vector<std::string> & params);
  bool HandleHardwareDetectFail(const std::vector<std::string> & params);
  bool HandleHardwareDetectSuccess(const std::vector<std::string> & params);
  bool HandleLiftCloseLight(const std::vector<std::string> & params);
  bool HandleLiftOpenLight(const std::vector<std::string> & params);
  bool HandleStationTaskError(const std::vector<std::string> & params);
  bool HandleDocking(const std::vector<std::string> & params);
  bool HandleOutDocking(const std::vector<std::string> & params);
  bool StationTaskCanceled(const std::vector<std::string> & params);
  bool ResetStationFlag(const std::vector<std::string> & params);
  bool WakeUpSingle(const std::vector<std::string> & params);
  bool FlashOpen(const std::vector<std::string> & params);
  bool FlashClose(const std::vector<std::string> & params);
  bool HandleEventScreenAlarm(const std::vector<std::string> & params);

  // The id of the event being handled; 0 outside a dispatch.
  int32_t CurrentEventId() const {return current_event_id_.load();}

  // --- Speech ---

  // Asks for the speech reaction to the event being handled; it is spoken once the handler is done
  // and the event lock released.
  void EventTrigSpeak(const std::vector<std::string> & params);
  void SpeakStatusCallback(SpeakStatus message);
  // The strategy last handed to the speech service; null when none is speaking.
  const RobotStrategyBase * CurrentSpeakingStrategy();

  // --- Subscriptions and the network check ---

  void CloudLockWheelCallback(velkaron_protocol::msg::CloudLockWheel message);
  void BrightnessCallback(velkaron_protocol::msg::Brightness message);
  void AroundPersonCallback(std_msgs::msg::Int8 message);
  void LocationLostCallback(velkaron_protocol::msg::TrackingLocalization message);
  void LocalPlanningPathCallback(nav_msgs::msg::Path path);
  void CmdVelCallback(geometry_msgs::msg::Twist message);
  void PeopleInfoCallback(velkaron_protocol::msg::ObjectList message);
  void ClearTurnDirection();
  // Refreshes the access-point and ping statuses (each an exit status; 0 is good).
  void NetworkCheck();
  int32_t PingStatus() const {return ping_status_.load();}
  int32_t AccessPointStatus() const {return ap_status_.load();}
  // 1 too dark, -1 bright enough, 0 in between.
  int32_t BrightnessState();

  // --- Robot state publications ---

  void PublishProcterInplaceData();
  void PublishMotorDatas();
  void PublishFanPressure();
  // Also reports 101500022 when an installed actuator stays unreset while idle or docking.
  void PublishProcterLimitInfo();

  // --- Sleep and light control ---

  // One run of the sleep check: aligns the robot status with the sleep manager, wakes the robot
  // when work or a wake-up request comes, puts it to sleep after robot_sleep_cd idle seconds.
  bool RobotStatusCheck();
  bool GetSleepStatus(uint8_t & state);
  bool CallSleepManager(const uint8_t & transition);
  // One run of the fill-light check.
  bool FillLightCheck();
  bool FlashLightOperate(const bool & is_open);
  bool FillLightOn();
  // One turn of the light loop: sends the light strategy's lamps when it changed.
  void PeriodicLightOnce();

  // --- Status screen ---

  void RefreshScreen();
  void TaskProgressCallback(velkaron_protocol::msg::TaskProgress::SharedPtr message);
  // The status screen; null before Init.
  RobotScreen * Screen() {return screen_.get();}

  // --- State read by the strategies, the task center and the other parts of the node ---

  void FsmStatusCallback(FsmStatus message);
  StrategyState CurrentStrategyState() const;

  task_center::RobotLevels Levels() const override;
  bool EmergencyStopPressed() const override {return emergency_stop_.load();}
  bool BumperTriggered() const override {return collision_bar_.load();}
  bool InStation() const override {return in_station_.load();}
  void SetInStation(bool in_station) override {in_station_.store(in_station);}
  int32_t DustBinWorkTime() const override {return working_seconds_.load();}
  void ResetDustBinWorkTime() override {working_seconds_.store(0);}
  int64_t MopWaterSum() const override {return water_flow_sum_.load();}
  int32_t WaterVolume() const {return water_volume_.load();}
  double LocationLostThreshold() const {return location_lost_threshold_;}

private:
  // A speech reaction found by an event handler, spoken after the event lock is released.
  struct PendingSpeech
  {
    int32_t event_id = 0;
    std::vector<std::string> params;
  };

  // Sensor readings of one pass; each sets the needs it finds.
  void HandleReport(const cleaning_component::CleanRobotReport & report, bool * cancel_all);
  void HandleSensorData(const bottom_internal::SensorDataProto & sensor, bool * low_power_need,
    bool * power_out_need);
  void HandleDustBox(const bottom_internal::BasicSensorData & dust_box, int32_t fsm,
    bool * power_out_need);
  // Station visits; the station lock is not held across the "do_task" call.
  bool StationSpacingPassedUnlock(common_util::SteadyClock::TimePoint now) const;
  // One station trigger: while `ready` holds and the spacing has passed, logs `start_text`, stamps
  // the trigger and makes `call`; an accepted call sets `flag` to `accepted_value` unless an event
  // cleared the requests meanwhile, a refused one logs `failure_text`.
  void TriggerStationTask(
    const std::function<bool(const StationFlags &)> & ready, const char * start_text,
    const std::function<bool()> & call, const char * failure_text, bool StationFlags::* flag,
    bool accepted_value);
  void DockTriggerStationTask();
  void AutoTriggerSupply();
  void AutoTriggerPowerOut();
  void ClearStationRequestsUnlock();

  // Speech.
  void SpeakEvent(const PendingSpeech & pending);
  bool CallSpeakService(const std::string & text);
  void IdleSpeakLoop();
  void IdleSpeakOnce();

  // Fills the level-zero message from sensor data; the caller holds the level-zero lock.
  void FillLevelZeroUnlock(const bottom_internal::SensorDataProto & sensor);
  // Refills the kept messages of the parts `update` carried from robot_info_, stamped `stamp`;
  // the others keep the reading and the stamp of the update that brought them. The caller holds
  // robot_info_mutex_.
  void FillBuffersUnlock(
    const robot::RobotInfo & update, const builtin_interfaces::msg::Time & stamp);
  // Refills the kept motor readings from a carried motor part, stamped `stamp`: each motor only
  // when the part holds it. The caller holds robot_info_mutex_.
  void FillMotorDatasUnlock(
    const motor_data::MotorDataRep & motors, const builtin_interfaces::msg::Time & stamp);
  // The stamp an update's parts are kept with: its own, or its arrival when the sender's stamp
  // has no age on our clock or is older than the motor data time-out already on arrival
  // (reported). The caller holds robot_info_mutex_.
  builtin_interfaces::msg::Time UpdateStampUnlock(const builtin_interfaces::msg::Time & stamp);

  void LoadLocationLostThreshold();

  // A setting read by a subscription callback: declared with its row's default on first use; an
  // override of the wrong type logs 101500023 and gives the default, and so does a real one out
  // of its row's range, with a line naming it.
  template <typename T>
  T DeclareOnUse(T RobotParam::* setting);
  // Steady-clock milliseconds, the time base of the backing start time.
  int64_t NowMs() const;
  // The sleep check's wake and sleep steps for the current robot status.
  void WakeActions();
  void SleepActions();
  void StopScreenEntities();
  void PeriodicLight();
  // Waits up to `period` for the node's threads to be told to stop; true when they are.
  bool WaitForStop(std::chrono::milliseconds period);

  // Counter file path: the launch_dir parameter once Init read it, a relative one below the data
  // directory.
  std::string DisinfectantFilePath() const;
  // Replaces the file by both counters; false, logged, when it cannot be written (the old file
  // stays).
  bool WriteDisinfectantFile();
  // Takes in the counters of the file the load could not read; false, logged, while it still
  // cannot be read.
  bool TakeUnreadCountersUnlock();
  // Whether the counters read from the file at `path` are doses a request could give
  // (UsableDose); false, logged, when one is not.
  bool CountersAreDoses(const std::string & path, int32_t tank, int32_t target) const;

  std::shared_ptr<common_util::SteadyClock> clock_;
  std::shared_ptr<CommandRunner> command_runner_;
  std::shared_ptr<RobotParam> param_;
  std::shared_ptr<RobotStrategyCenter> strategy_center_;

  std::atomic<int32_t> tank_disinfectant_{500};
  std::atomic<int32_t> target_disinfectant_{500};
  // Held from reading the counters to the rename, so the file written last holds the newest.
  std::mutex counter_file_mutex_;
  // Under counter_file_mutex_: the counter file the load could not read (the data directory's, or
  // the one an earlier build kept that it was to take over; empty when none), and which counters
  // were set since (those are kept over what the file holds).
  std::string unread_counter_file_;
  bool tank_set_since_load_ = false;
  bool target_set_since_load_ = false;

  // Snapshot and message buffers.
  std::mutex robot_info_mutex_;
  robot::RobotInfo robot_info_;
  // What the last stamped update's stamp was; under robot_info_mutex_. An update whose stamp was
  // not sound is taken as stamped at its arrival; a run of one kind is reported once.
  common_util::ArrivalStamp update_stamp_kind_ = common_util::ArrivalStamp::kSound;
  std::mutex level_zero_mutex_;
  velkaron_protocol::msg::RobotInfoLevelZero level_zero_;
  bool level_zero_fresh_ = false;
  std::mutex procter_inplace_mutex_;
  velkaron_protocol::msg::ProcterInplace procter_inplace_;
  bool procter_inplace_fresh_ = false;
  std::mutex motor_datas_mutex_;
  velkaron_protocol::msg::RobotMotorDatas motor_datas_;
  bool motor_datas_fresh_ = false;
  std::mutex procter_limit_mutex_;
  velkaron_protocol::msg::ProcterLimit procter_limit_;
  bool procter_limit_fresh_ = false;
  std::mutex fan_pressure_mutex_;
  velkaron_protocol::msg::FanPressure fan_pressure_;
  bool fan_pressure_fresh_ = false;

  // Status flags and readings of the robot data handling; written by its pass only.
  std::atomic<bool> low_battery_{false};
  std::atomic<bool> emergency_stop_{false};
  std::atomic<bool> collision_bar_{false};
  std::atomic<bool> charging_{false};
  std::atomic<bool> bumper_unlock_needed_{false};
  std::atomic<bool> clean_water_low_{false};
  std::atomic<bool> dirty_water_full_{false};
  std::atomic<bool> dust_box_full_{false};
  std::atomic<int64_t> backing_start_time_ms_{-1};
  std::atomic<int32_t> last_charge_state_{2};
  std::atomic<int32_t> battery_level_{100};
  std::atomic<int32_t> clean_water_level_{100};
  std::atomic<int32_t> water_volume_{100};
  std::atomic<int32_t> dirty_water_level_{0};
  std::atomic<int32_t> dust_box_level_{0};
  std::atomic<int32_t> dust_collect_state_{0};
  std::atomic<int32_t> working_seconds_{0};
  std::atomic<int64_t> water_flow_sum_{0};
  std::atomic<bool> in_station_{false};
  common_util::SteadyClock::TimePoint working_stamp_;
  std::atomic<int32_t> dustbin_work_time_threshold_{9600};
  // Edges seen by the pass: the power button held, the full dust box announced.
  bool power_button_pressed_ = false;
  bool dust_box_announced_ = false;
  // Why the power-out visit is needed, for its log line.
  bool clean_water_reason_ = false;
  bool dirty_water_reason_ = false;
  bool dust_box_reason_ = false;

  // Station request flags, the wake-up flag and the last station trigger, under the station lock.
  // Every event that clears a request moves the generation on, so a request answered after such an
  // event does not set its flag again.
  std::mutex station_mutex_;
  StationFlags station_;
  uint64_t station_generation_ = 0;
  std::optional<common_util::SteadyClock::TimePoint> last_station_trigger_;

  // Flags set by the event handlers.
  std::atomic<bool> task_paused_{false};
  std::atomic<bool> stop_obstacle_{false};
  std::atomic<bool> hardware_detect_failed_{false};
  std::atomic<bool> lift_light_off_{false};
  std::mutex light_mutex_;
  bool flash_event_held_ = false;
  bool fill_light_on_ = false;

  // Kept by the subscriptions.
  std::atomic<int32_t> fsm_status_{1};
  std::atomic<int32_t> fsm_sub_status_{0};
  std::atomic<bool> location_lost_{false};
  std::atomic<int32_t> turn_direction_{0};
  double location_lost_threshold_ = 1.0;
  std::atomic<int32_t> ping_status_{0};
  std::atomic<int32_t> ap_status_{0};
  bool previous_cloud_lock_ = false;  // cloud lock callback only
  std::optional<common_util::SteadyClock::TimePoint> last_people_event_;  // people group only
  // The ping target last refused, so a bad setting is reported once; under the network check
  // lock, which only keeps two runs of the check apart.
  std::mutex network_check_mutex_;
  std::string refused_ping_target_;

  // Brightness state and the time of its last change, under the brightness lock.
  std::mutex brightness_mutex_;
  int32_t brightness_state_ = 0;
  std::optional<common_util::SteadyClock::TimePoint> brightness_change_time_;

  // Parameters of the subscription callbacks, declared on first use.
  std::once_flag brightness_params_once_;
  int64_t flash_open_threshold_ = 35;
  int64_t flash_close_threshold_ = 45;
  std::once_flag around_params_once_;
  std::once_flag people_params_once_;
  double people_speak_distance_ = 2.0;
  int64_t people_find_speak_interval_ = 3;
  std::once_flag bump_params_once_;
  double robot_bump_unlock_time_ = 1.0;

  // The actuator rest check of the "procter_limit_info" timer.
  bool rest_check_armed_ = false;
  common_util::SteadyClock::TimePoint rest_check_start_;

  // Sleep check state; the check lock only keeps two runs of the check apart.
  std::mutex sleep_check_mutex_;
  bool sleep_check_started_ = false;
  int64_t sleep_cool_down_sec_ = 300;
  common_util::SteadyClock::TimePoint idle_since_;
  bool idle_seen_ = false;

  // Fill light: the check lock keeps two runs apart; every event that sets the light flags moves
  // the light generation on (under the light lock), so a check whose call overlapped such an
  // event does not overwrite what the event set.
  std::mutex fill_light_check_mutex_;
  uint64_t light_generation_ = 0;
  // The strategy whose lamps the chassis controller last accepted.
  std::atomic<const RobotStrategyBase *> last_light_strategy_{nullptr};
  std::thread light_thread_;

  std::atomic<int32_t> robot_status_{2};

  // Events.
  std::unordered_map<int32_t, std::unordered_map<int32_t, EventHandler>> event_handlers_;
  std::mutex event_mutex_;
  std::atomic<int32_t> current_event_id_{0};
  std::optional<PendingSpeech> pending_speech_;  // under the event lock
  std::mutex event_template_mutex_;
  RobotEvent event_template_;

  // Speech. The call lock orders the speeches (one at a time) and is held across the service call;
  // the speech lock guards the state and is never held across a call.
  std::mutex speak_call_mutex_;
  std::mutex speech_mutex_;
  bool speaking_ = false;
  common_util::SteadyClock::TimePoint speech_end_time_;
  // Reference point of the state speech: the last end of speech or the last state speech.
  common_util::SteadyClock::TimePoint idle_speech_reference_;
  const RobotStrategyBase * current_speaking_strategy_ = nullptr;
  std::thread idle_speak_thread_;
  std::mutex idle_stop_mutex_;
  std::condition_variable idle_stop_cv_;
  bool idle_stop_ = false;

  // Motors.
  std::unordered_map<std::string, std::function<MotorThres()>> motor_thres_readers_;
  std::unordered_map<std::string, std::shared_ptr<Motor>> motors_;
  builtin_interfaces::msg::Time motor_data_stamp_;  // under the motor-data lock

  // ROS entities.
  rclcpp::CallbackGroup::SharedPtr client_group_;
  std::vector<rclcpp::CallbackGroup::SharedPtr> callback_groups_;
  // The publication timers' group and the general subscriptions' group.
  rclcpp::CallbackGroup::SharedPtr publication_group_;
  rclcpp::CallbackGroup::SharedPtr general_group_;
  rclcpp::Client<Speak>::SharedPtr speak_client_;
  rclcpp::Client<velkaron_protocol::srv::BottomInteractSrv>::SharedPtr bottom_operate_client_;
  std::shared_ptr<common_util::DoTaskClient> do_task_client_;
  rclcpp::Client<lifecycle_msgs::srv::ChangeState>::SharedPtr sleep_change_state_client_;
  rclcpp::Client<lifecycle_msgs::srv::GetState>::SharedPtr sleep_get_state_client_;
  rclcpp::Publisher<velkaron_protocol::msg::RobotInfoLevelZero>::SharedPtr level_zero_pub_;
  rclcpp::Publisher<velkaron_protocol::msg::ProcterInplace>::SharedPtr procter_inplace_pub_;
  rclcpp::Publisher<velkaron_protocol::msg::RobotMotorDatas>::SharedPtr motor_datas_pub_;
  // Set once by Init; read by SetRobotSpeed from any thread.
  std::shared_ptr<rclcpp::Publisher<velkaron_protocol::msg::PlannerSpeedControl>>
  planner_speed_publisher_;
  // The factors asked for; what is published is the smallest.
  std::mutex speed_mutex_;
  task_center::SpeedFactorHolds speed_holds_;
  void PublishRobotSpeed(double factor);
  rclcpp::Publisher<velkaron_protocol::msg::ExceptionHandle>::SharedPtr exception_pub_;
  rclcpp::Publisher<velkaron_protocol::msg::ProcterLimit>::SharedPtr procter_limit_pub_;
  rclcpp::Publisher<velkaron_protocol::msg::FanPressure>::SharedPtr fan_pressure_pub_;
  std::vector<rclcpp::TimerBase::SharedPtr> timers_;
  rclcpp::TimerBase::SharedPtr level_zero_timer_;
  rclcpp::Subscription<SpeakStatus>::SharedPtr speak_status_sub_;
  rclcpp::Subscription<FsmStatus>::SharedPtr fsm_status_sub_;
  rclcpp::Subscription<RobotEvent>::SharedPtr robot_event_sub_;
  std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions_;
  rclcpp::TimerBase::SharedPtr turn_timer_;

  // The status screen and the entities that only live while it does; the screen lock guards the
  // three handles, which the screen's stop handler drops from whichever thread stops it.
  std::unique_ptr<RobotScreen> screen_;
  std::mutex screen_entities_mutex_;
  rclcpp::TimerBase::SharedPtr screen_timer_;
  rclcpp::TimerBase::SharedPtr network_timer_;
  rclcpp::Subscription<velkaron_protocol::msg::TaskProgress>::SharedPtr task_progress_sub_;
};

// The one robot monitor of the process, set by the process entry before any node starts.
inline common_util::InstanceHolder<Robot> g_robot;

}  // namespace robot

#endif  // ROBOT_ROBOT_H
