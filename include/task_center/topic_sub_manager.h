#ifndef TASK_CENTER_TOPIC_SUB_MANAGER_H
#define TASK_CENTER_TOPIC_SUB_MANAGER_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <geometry_msgs/msg/twist.hpp>
#include <nav_msgs/msg/odometry.hpp>
#include <nav_msgs/msg/path.hpp>
#include <rclcpp/rclcpp.hpp>
#include <rclcpp_lifecycle/lifecycle_node.hpp>
#include <std_msgs/msg/int32.hpp>
#include <velkaron_localization_ros_msgs/msg/localization_status.hpp>
#include <velkaron_protocol/msg/align.hpp>
#include <velkaron_protocol/msg/covered_points.hpp>
#include <velkaron_protocol/msg/detected_wastes.hpp>
#include <velkaron_protocol/msg/dirty_recognition.hpp>
#include <velkaron_protocol/msg/exception.hpp>
#include <velkaron_protocol/msg/fan_pressure.hpp>
#include <velkaron_protocol/msg/procter_inplace.hpp>
#include <velkaron_protocol/msg/procter_limit.hpp>
#include <velkaron_protocol/msg/robot_info_level_zero.hpp>
#include <velkaron_protocol/msg/robot_motor_datas.hpp>
#include <velkaron_protocol/msg/tracking_localization.hpp>

#include "common_util/steady_clock.h"
#include "task_center/topic_sub_base.h"
#include "waste_manager/waste_geometry.h"

namespace task_center
{

// Topics the task center subscribes to.
namespace sub_topic
{
inline const std::string tele_keyboard_www = "tele_keyboard_www";
inline const std::string robot_info_level_zero = "robot_info_level_zero";
inline const std::string align_result = "align_result";
inline const std::string exception_report = "exception_report";
inline const std::string cleaning_report = "cleaning_report";
inline const std::string tracking_localization_score = "tracking_localization_score";
inline const std::string detected_wastes = "detected_wastes";
inline const std::string arm_voice_broadcast = "/arm/voice_broadcast";
inline const std::string cropped_global_planning_path =
  "/velkaron_nav2_planning/cropped_global_planning_path";
inline const std::string dirty_recognition = "DirtyRecognition";
inline const std::string localization_status = "localization_status";
inline const std::string odometry = "/diff_bot/odom";
inline const std::string procter_inplace_data = "procter_inplace_data";
inline const std::string motor_datas = "motor_datas";
inline const std::string procter_limit_info = "procter_limit_info";
inline const std::string fan_pressure = "fan_pressure";
}  // namespace sub_topic

constexpr int kErrorTeleControlSpeed = 100500069;
constexpr int kErrorNotInTeleControl = 100500070;
constexpr int kErrorAlignFuncRepeated = 100500071;

constexpr int32_t kEventArmExceptionReset = 50008;
constexpr int32_t kEventArmPlanningFail = 50009;
constexpr int32_t kEventArmRecoverFail = 50010;
constexpr int32_t kEventPersonAroundDetect = 50011;

// Tele-operation speeds: forwarded on "cmd_vel" while the task center is in tele-control, with a
// thread that stops the robot when the operator goes quiet.
class TopicSubTeleControl : public TopicSubBase<geometry_msgs::msg::Twist>
{
public:
  TopicSubTeleControl();
  void subCallBack(std::shared_ptr<const geometry_msgs::msg::Twist> msg) override;

  // Whether (linear, angular) may be forwarded: both within 1.0, the vector not shorter than
  // 0.1 so stray joystick noise is dropped, except (0, 0), which is the operator's stop.
  static bool IsAcceptedCommand(double linear, double angular);

  // Ends the idle check at once, also in the middle of its sleep, and clears its record; once
  // this returns the idle check publishes nothing more. True when one was running. The
  // tele-control stop request calls it holding the task-center mutex.
  static bool StopIdleCheck();
  static bool IdleCheckRunning();

  // Body of the idle-check thread: every second, a zero Twist on "cmd_vel" unless a command
  // was forwarded in the current or the previous whole second.
  static void IdleCheckLoop();

  // Whole seconds (system clock) of the last forwarded command; 0 before the first.
  static std::atomic<int64_t> LastCommandTime;
};

class TopicSubRobotInfoLevelZero
  : public TopicSubLatest<velkaron_protocol::msg::RobotInfoLevelZero>
{
public:
  TopicSubRobotInfoLevelZero();
};

// Alignment results, handed to the listeners of the station visits. The listener map is guarded
// by the task-center mutex: listeners run with it held, and so do the callers of add and remove.
class TopicSubAlign : public TopicSubBase<velkaron_protocol::msg::Align>
{
public:
  using AlignCallback = std::function<void (const velkaron_protocol::msg::Align &)>;

  TopicSubAlign();
  void subCallBack(std::shared_ptr<const velkaron_protocol::msg::Align> msg) override;

  // A name already registered keeps its first listener (error 100500071).
  void addCallBackFunc(std::string name, AlignCallback func);
  void rmCallbackFunc(std::string name);
  // Calls every listener with `msg`; the caller holds the task-center mutex.
  void DispatchUnlock(const velkaron_protocol::msg::Align & msg);

private:
  std::unordered_map<std::string, AlignCallback> callbacks_;
};

// Fault reports of other modules: every one stops the robot's planned motion.
class TopicSubException : public TopicSubBase<velkaron_protocol::msg::Exception>
{
public:
  TopicSubException();
  void subCallBack(std::shared_ptr<const velkaron_protocol::msg::Exception> msg) override;
};

// Covered points of the running planner goal, handed to the sweeping tasks' listeners with the
// task-center mutex held.
class TopicSubCoveredPoints : public TopicSubBase<velkaron_protocol::msg::CoveredPoints>
{
public:
  // A listener that registers itself under its name for the life of the object.
  class Callback
  {
  public:
    // Registers unless `owner` is null or the name is taken. Caller holds the task-center mutex.
    Callback(TopicSubCoveredPoints * owner, const std::string & name);
    // Unregisters this object; a twin of the same name that was not entered leaves the
    // registered listener in place.
    virtual ~Callback();
    Callback(const Callback &) = delete;
    Callback & operator=(const Callback &) = delete;

    virtual void HandleTopicSubCoveredPoints(const velkaron_protocol::msg::CoveredPoints & msg) = 0;

  private:
    TopicSubCoveredPoints * owner_;
    std::string name_;
  };

  TopicSubCoveredPoints();
  void subCallBack(std::shared_ptr<const velkaron_protocol::msg::CoveredPoints> msg) override;
  // Calls every listener with `msg`; the caller holds the task-center mutex.
  void DispatchUnlock(const velkaron_protocol::msg::CoveredPoints & msg);
  bool HasListenerUnlock(const std::string & name) const;

private:
  std::unordered_map<std::string, Callback *> callbacks_;
};

// Localization score and the time it arrived, both read atomically by the location checker.
class TopicSubTrackLocation : public TopicSubBase<velkaron_protocol::msg::TrackingLocalization>
{
public:
  // Arrival time before the first message.
  static constexpr int64_t kNeverReceived = INT64_MIN;

  TopicSubTrackLocation();
  void subCallBack(std::shared_ptr<const velkaron_protocol::msg::TrackingLocalization> msg)
  override;

  // -1.0 before the first message.
  double GetScore() const {return score_.load();}
  // Arrival of the last message on the arrival clock, nanoseconds; kNeverReceived before it.
  int64_t GetReceivedAtNs() const {return received_at_ns_.load();}
  // The steady clock arrivals are stamped on; null: the process's steady clock.
  void SetClock(std::shared_ptr<common_util::SteadyClock> clock);

private:
  std::atomic<double> score_{-1.0};
  std::atomic<int64_t> received_at_ns_{kNeverReceived};
  std::mutex clock_mutex_;
  std::shared_ptr<common_util::SteadyClock> clock_ = common_util::SystemSteadyClock();
};

// Detected waste, fed to the waste manager.
class TopicSubDetectedWastesBase : public TopicSubBase<velkaron_protocol::msg::DetectedWastes>
{
public:
  TopicSubDetectedWastesBase();
  virtual ~TopicSubDetectedWastesBase() = default;
  void subCallBack(std::shared_ptr<const velkaron_protocol::msg::DetectedWastes> msg) override;
  // The detections of a message that the waste manager may take, by id, and (when `refused` is
  // given) the ids whose detection was refused for a value; false for a message whose arrays
  // differ in length, which is dropped whole.
  bool Admit(const velkaron_protocol::msg::DetectedWastes & msg,
    std::map<int, WasteObject> * detections, std::set<int> * refused = nullptr) const;
  // The reliability limits, once the parameters are read.
  void SetLimits(double reliable_detected_dis, float adjust);
  // The record of one detection.
  WasteObject MakeDetection(
    int32_t class_name, const geometry_msgs::msg::Pose & pose, double distance) const;

  // A waste this high or higher lies on a chair, metres.
  static constexpr double kOnChairHeight = 0.2;
  // Detections nearer than this count as reliable, metres.
  double reliable_detected_dis_ = 0.7;
  // Taken off the reliable distance for the small waste kinds, metres.
  float base_waste_reliable_adjust_ = 0.4f;
};

// Notices of the arm, turned into robot events.
class TopicSubArmEvent : public TopicSubBase<std_msgs::msg::Int32>
{
public:
  TopicSubArmEvent();
  void subCallBack(std::shared_ptr<const std_msgs::msg::Int32> msg) override;
};

// The planner's cropped path, kept by the task center as planar points for the waste trigger.
class TopicSubCroppedGlobalPlan : public TopicSubBase<nav_msgs::msg::Path>
{
public:
  // Paths of the planner's first seconds after start are stale and dropped.
  static constexpr double kIgnoreFirstSeconds = 5.0;

  TopicSubCroppedGlobalPlan();
  void subCallBack(std::shared_ptr<const nav_msgs::msg::Path> msg) override;

private:
  const rclcpp::Time create_time_;
};

// Dirt recognition, handed to listeners registered by name, under the wrapper's own mutex.
// Listeners must not enter or erase listeners themselves.
class TopicSubDirtyRecognition : public TopicSubBase<velkaron_protocol::msg::DirtyRecognition>
{
public:
  using DirtyCallback = std::function<void (const velkaron_protocol::msg::DirtyRecognition &)>;

  TopicSubDirtyRecognition();
  void subCallBack(std::shared_ptr<const velkaron_protocol::msg::DirtyRecognition> msg) override;

  // Enters the listener unless the name is taken; true when entered. Erase only what you
  // entered: names are task ids, which need not be unique.
  bool AddListener(const std::string & name, DirtyCallback func);
  // Once this returns the listener is not running and will not run again.
  void RemoveListener(const std::string & name);

private:
  std::mutex mutex_;
  std::unordered_map<std::string, DirtyCallback> callbacks_;
};

class TopicSubLocationStatus
  : public TopicSubLatest<velkaron_localization_ros_msgs::msg::LocalizationStatus>
{
public:
  TopicSubLocationStatus();
};

// The ten most recent odometry messages, oldest first.
class TopicSubOdometry : public TopicSubBase<nav_msgs::msg::Odometry>
{
public:
  static constexpr size_t kHistorySize = 10;

  TopicSubOdometry();
  void subCallBack(std::shared_ptr<const nav_msgs::msg::Odometry> msg) override;
  // The usable readings among the last kHistorySize, oldest first.
  std::deque<nav_msgs::msg::Odometry> GetHistory() const;

private:
  mutable std::mutex mutex_;
  // The last kHistorySize readings; a refused one holds its place without a value.
  std::deque<std::optional<nav_msgs::msg::Odometry>> history_;
};

class TopicSubProcterInplace : public TopicSubLatest<velkaron_protocol::msg::ProcterInplace>
{
public:
  TopicSubProcterInplace();
};

class TopicSubRobotMotorDatas : public TopicSubLatest<velkaron_protocol::msg::RobotMotorDatas>
{
public:
  TopicSubRobotMotorDatas();
};

class TopicSubProcterLimit : public TopicSubLatest<velkaron_protocol::msg::ProcterLimit>
{
public:
  TopicSubProcterLimit();
};

class TopicSubFanPressure : public TopicSubLatest<velkaron_protocol::msg::FanPressure>
{
public:
  TopicSubFanPressure();
};

// The sixteen subscriptions of the task center, one process-wide record built on first use.
struct TopicSubManager
{
  static TopicSubManager * GetInstance();

  // Subscribes every wrapper on `node` in `group`, in slot order, replacing earlier ones.
  void Init(
    const std::shared_ptr<rclcpp_lifecycle::LifecycleNode> & node,
    const rclcpp::CallbackGroup::SharedPtr & group);
  // Releases every subscription; the kept data and the listeners stay.
  void Reset();

  TopicSubTeleControl * topic_sub_tele_control;
  TopicSubRobotInfoLevelZero * topic_sub_robot_info_level_zero;
  TopicSubAlign * topic_sub_align;
  TopicSubException * topic_sub_exception;
  TopicSubCoveredPoints * topic_sub_covered_points;
  TopicSubTrackLocation * topic_sub_track_location;
  TopicSubDetectedWastesBase * topic_sub_detected_wastes;
  TopicSubArmEvent * topic_sub_arm_event;
  TopicSubCroppedGlobalPlan * topic_sub_cropped_global_plan;
  TopicSubDirtyRecognition * topic_sub_dirty_recognition;
  TopicSubLocationStatus * topic_sub_location_status;
  TopicSubOdometry * topic_sub_odometry;
  TopicSubProcterInplace * topic_sub_procter_inplace;
  TopicSubRobotMotorDatas * topic_sub_robot_motor_datas;
  TopicSubProcterLimit * topic_sub_procter_limit;
  TopicSubFanPressure * topic_sub_fan_pressure;

private:
  TopicSubManager();

  // Calls fn with every subscription wrapper, in slot order.
  template<typename Fn>
  void ForEachSubscription(Fn fn);
};

}  // namespace task_center

#endif  // TASK_CENTER_TOPIC_SUB_MANAGER_H
