#ifndef EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_H
#define EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_H

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <behaviortree_cpp_v3/bt_factory.h>
#include <rclcpp_lifecycle/lifecycle_node.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>
#include <velkaron_protocol/srv/exception_handle_srv.hpp>

#include "common_util/do_task_client.h"
#include "common_util/record_outbox.h"
#include "exception_handle_center/center_settings.h"
#include "exception_handle_center/error/error_manager.h"

namespace exception_handle_center
{

constexpr int kErrorNotConfigured = 101700001;
constexpr int kErrorNotActivated = 101700002;
constexpr int kErrorTreeXmlNull = 101700003;
constexpr int kErrorSpeakContentNull = 101700004;
constexpr int kErrorRecoveryFailed = 101700008;
constexpr int kErrorPauseTaskFailed = 101700010;
constexpr int kErrorResumeTaskFailed = 101700011;
constexpr int kErrorLockWheelFailed = 101700012;
constexpr int kErrorUnlockWheelFailed = 101700013;
constexpr int kErrorUploadFailed = 101700014;
constexpr int kErrorClientNull = 101700015;
constexpr int kErrorReturnTmpPointFailed = 101700016;
constexpr int kErrorCancelTaskFailed = 101700017;
// The waiting queue is full: the newest number is dropped.
constexpr int kErrorWaitQueueFull = 101700018;
// The hardware id is too short to be grouped; it is used as it is.
constexpr int kErrorRobotIdShort = 101700019;
// A revertible action could not be put back in force after a failed recovery step.
constexpr int kErrorRollbackFailed = 101700020;
// A parameter is out of its range: the node does not start.
constexpr int kErrorParameterOutOfRange = 101700021;
// The error-report outbox could not keep a report on the disk, or dropped one.
constexpr int kErrorUploadOutbox = 101700022;
// The tree file cannot be loaded: the activation is refused.
constexpr int kErrorTreeNotLoaded = 101700023;
// The disk refused an error report: only memory holds it, and it is lost if the process ends
// before it is sent.
constexpr int kErrorUploadMemoryOnly = 101700024;
// The upload certificate could not be read.
constexpr int kErrorUploadCertificate = 100500041;

class BehaviorTreePool;
class TopicSubManager;

constexpr char kNodeName[] = "exception_handle_center";

// The lifecycle node "exception_handle_center": reacts to the system's error codes.
class ExceptionHandleCenter : public rclcpp_lifecycle::LifecycleNode
{
public:
  using CallbackReturn = rclcpp_lifecycle::node_interfaces::LifecycleNodeInterface::CallbackReturn;
  using ExceptionHandleSrv = velkaron_protocol::srv::ExceptionHandleSrv;
  // Numbers beyond this many waiting are dropped with an error.
  static constexpr size_t kWaitQueueLimit = 1000;

  // `error_reports`: the outbox of the error reports the process made at its start, handed to the
  // upload client of each configuration (one per folder); required.
  ExceptionHandleCenter(const rclcpp::NodeOptions & options,
    std::shared_ptr<common_util::RecordOutbox> error_reports);
  ~ExceptionHandleCenter() override;

  // Configures and activates the node; true only when it ends up active.
  bool Init();
  CallbackReturn on_configure(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_activate(const rclcpp_lifecycle::State & previous_state) override;
  CallbackReturn on_deactivate(const rclcpp_lifecycle::State & previous_state) override;
  // From the active state, the node stops as a deactivation stops it.
  CallbackReturn on_shutdown(const rclcpp_lifecycle::State & previous_state) override;

  bool RecvException(const std::shared_ptr<ExceptionHandleSrv::Request> request,
    std::shared_ptr<ExceptionHandleSrv::Response> response);
  void AddWaitHandleError(int errornum);
  // The dispatch tick: hands the oldest waiting number to an idle tree.
  void HandleException();

  // The waiting numbers, oldest first (tests and diagnostics).
  std::deque<int> WaitingErrors();

  rclcpp::Service<ExceptionHandleSrv>::SharedPtr exception_srv;
  std::string tree_xml;
  BT::BehaviorTreeFactory factory;
  std::deque<int> wait_handle_errors;
  std::mutex wait_handle_mutex;
  rclcpp::CallbackGroup::SharedPtr state_sub_callback_group;
  rclcpp::CallbackGroup::SharedPtr exception_sub_callback_group;
  rclcpp::TimerBase::SharedPtr handle_timer;
  rclcpp::CallbackGroup::SharedPtr handle_timer_callback_group;
  ErrorManager error_manager;
  rclcpp::CallbackGroup::SharedPtr recovery_timer_callback_group;
  rclcpp::TimerBase::SharedPtr recovery_timer;
  std::shared_ptr<TopicSubManager> topic_sub_manager;
  rclcpp::Publisher<velkaron_protocol::msg::RobotEvent>::SharedPtr robot_event_pub;
  rclcpp::CallbackGroup::SharedPtr robot_event_pub_callback_group;
  NodeActions node_actions;
  rclcpp::CallbackGroup::SharedPtr do_task_callback_group;
  rclcpp::CallbackGroup::SharedPtr bottom_operate_callback_group;
  std::shared_ptr<common_util::DoTaskClient> do_task_client;
  rclcpp::Client<velkaron_protocol::srv::BottomInteractSrv>::SharedPtr bottom_operate_client;

private:
  // Hands settings_ to the parts that keep their own copy: the localization waits, the tree
  // file's path, and the upload client, made anew in place of the last one at every
  // configuration and at an activation when its settings changed since it was made.
  void TakeSettings(bool configuring);

  const std::shared_ptr<common_util::RecordOutbox> error_reports_;
  // Guards behavior_tree_pool, so that a dispatch tick never meets a pool being released.
  std::mutex pool_mutex_;
  std::shared_ptr<BehaviorTreePool> behavior_tree_pool;
  bool configured_once_ = false;
  // The behaviour-tree factory refuses a node type registered twice.
  bool tree_nodes_registered_ = false;
  // The settings as the last configuration (or activation) read them (CenterSettingsTable).
  CenterSettings settings_;
  // The settings the upload client was made on.
  CenterSettings upload_client_settings_;
  rclcpp::node_interfaces::OnSetParametersCallbackHandle::SharedPtr settings_check_;
};

// The one exception handling center of the process, set by the process entry (a test sets its
// own). Its tree nodes and handlers read it from their own threads while it may be set or
// cleared, so it is loaded and stored atomically.
std::shared_ptr<ExceptionHandleCenter> ExceptionHandleCenterInstance();
void SetExceptionHandleCenterInstance(std::shared_ptr<ExceptionHandleCenter> center);

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_EXCEPTION_HANDLE_CENTER_H
