#include "exception_handle_center/exception_handle_center.h"

#include <ament_index_cpp/get_package_share_directory.hpp>
#include <lifecycle_msgs/msg/state.hpp>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common_util/instance_holder.h"
#include "exception_handle_center/behavior_tree_pool.h"
#include "exception_handle_center/center_settings.h"
#include "exception_handle_center/exception_handle_center_constants.h"
#include "exception_handle_center/grpc/error_upload_client.h"
#include "exception_handle_center/node_action.h"
#include "exception_handle_center/topic_sub_manager.h"
#include "exception_handle_center/tree_node/register_tree_nodes.h"

namespace exception_handle_center
{

namespace
{
constexpr int64_t kDoTaskTimeoutMs = 10000;
}  // namespace

ExceptionHandleCenter::ExceptionHandleCenter(const rclcpp::NodeOptions & options,
  std::shared_ptr<common_util::RecordOutbox> error_reports)
: rclcpp_lifecycle::LifecycleNode(kNodeName, options),
  error_reports_(std::move(error_reports))
{
  if (!error_reports_) {
    throw std::invalid_argument("an exception handling center needs the outbox of the reports");
  }
}

ExceptionHandleCenter::~ExceptionHandleCenter()
{
  // Trees stop (and their threads are joined) before anything they use goes.
  std::shared_ptr<BehaviorTreePool> pool;
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool.swap(behavior_tree_pool);
  }
  pool.reset();
}

bool ExceptionHandleCenter::Init()
{
  // Judged by the state reached: a transition that throws goes through error processing and
  // leaves the node unconfigured (finalized if that fails too), neither configured nor active.
  if (configure().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Exception handle center is not configured",
      kErrorNotConfigured);
    return false;
  }
  if (activate().id() != lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, Exception handle center is not activated",
      kErrorNotActivated);
    return false;
  }
  return true;
}

ExceptionHandleCenter::CallbackReturn ExceptionHandleCenter::on_configure(
  const rclcpp_lifecycle::State &)
{
  // The settings are read at every configuration as they stand (declared the first time): a
  // configuration retried after a refusal, or run again after a cleanup, takes a value set
  // meanwhile, the error list and each error's settings too. The registrations and the
  // recoveries under way stay from the first configuration that succeeded.
  const auto & table = CenterSettingsTable();
  table.DeclareAll(*this);
  if (!settings_check_) {
    // Held to the table from now on, also after a refusal: the parameter service is open to
    // every peer, and a set the next configuration would refuse is refused.
    settings_check_ = add_on_set_parameters_callback(
      [this](const std::vector<rclcpp::Parameter> & parameters) {
        return CenterSettingsTable().CheckSet(*this, parameters);
      });
  }
  if (!table.Load(*this, settings_).empty()) {
    return CallbackReturn::FAILURE;
  }
  if (configured_once_) {
    // Nothing reads the error table, the localization waits or the upload client while
    // unconfigured: the trees, the recovery steps and the intake ended at the deactivation. A
    // queued recovery keeps the record it was queued with.
    if (!error_manager.Init(shared_from_this(), *topic_sub_manager)) {
      return CallbackReturn::FAILURE;
    }
    TakeSettings(true);
    return CallbackReturn::SUCCESS;
  }
  topic_sub_manager = TopicSubManager::Create(*this);
  if (!tree_nodes_registered_) {
    RegisterTreeNodes(factory);
    tree_nodes_registered_ = true;
  }
  do_task_callback_group = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  bottom_operate_callback_group =
    create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  do_task_client = common_util::DoTaskClient::Create(*this, do_task_callback_group,
      kDoTaskTimeoutMs);
  bottom_operate_client = create_client<velkaron_protocol::srv::BottomInteractSrv>(
    names::bottom_operate, rmw_qos_profile_services_default, bottom_operate_callback_group);
  NodeActionInit();
  if (!error_manager.Init(shared_from_this(), *topic_sub_manager)) {
    return CallbackReturn::FAILURE;
  }
  TakeSettings(true);
  configured_once_ = true;
  return CallbackReturn::SUCCESS;
}

void ExceptionHandleCenter::TakeSettings(bool configuring)
{
  topic_sub_manager->TakeWaits(settings_);
  // The trees are built from this file at the activation. Joined without a separator: the
  // default begins with "/".
  tree_xml = ament_index_cpp::get_package_share_directory(PackageName) + settings_.main_tree_xml;
  RCLCPP_INFO(get_logger(), "tree_xml : %s", tree_xml.c_str());
  const bool upload_changed =
    settings_.error_upload_server_address != upload_client_settings_.error_upload_server_address ||
    settings_.error_upload_server_crt != upload_client_settings_.error_upload_server_crt ||
    settings_.error_upload_allow_insecure != upload_client_settings_.error_upload_allow_insecure;
  if (!configuring && !upload_changed && g_error_upload_client.Get()) {
    return;
  }
  // The reports not yet delivered (one in flight too) stay in the outbox for the new client.
  if (const auto old_client = g_error_upload_client.Get()) {
    old_client->Shutdown();
  }
  g_error_upload_client.Set(std::make_shared<ErrorUploadClient>(*this, error_reports_));
  upload_client_settings_ = settings_;
}

ExceptionHandleCenter::CallbackReturn ExceptionHandleCenter::on_activate(
  const rclcpp_lifecycle::State & state)
{
  // Read again: a value set since the configuration is checked as at the start.
  if (!CenterSettingsTable().Load(*this, settings_).empty()) {
    return CallbackReturn::FAILURE;
  }
  // Nothing reads the localization waits, the tree file or the upload client while inactive: the
  // intake, the trees and the recovery steps start below.
  TakeSettings(false);
  // The trees first: a tree file that cannot be loaded refuses the activation before anything
  // serves, subscribes or runs.
  const int64_t trees = settings_.error_handler_thread_num;
  // Only a file is read: a pipe no one writes, or a device the name may lead to
  // ("/../../../dev/zero"), would never end.
  std::error_code error;
  const auto kind = std::filesystem::status(tree_xml, error).type();
  if (kind != std::filesystem::file_type::regular) {
    const std::string why = kind == std::filesystem::file_type::not_found ?
      "there is no such file" : error ? error.message() : "it is no regular file";
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, tree file %s cannot be loaded: %s",
      kErrorTreeNotLoaded, tree_xml.c_str(), why.c_str());
    return CallbackReturn::FAILURE;
  }
  std::shared_ptr<BehaviorTreePool> pool;
  try {
    pool = std::make_shared<BehaviorTreePool>(static_cast<int>(trees), factory, tree_xml,
        get_logger());
  } catch (const std::exception & why) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, tree file %s cannot be loaded: %s",
      kErrorTreeNotLoaded, tree_xml.c_str(), why.what());
    return CallbackReturn::FAILURE;
  }
  if (!state_sub_callback_group) {
    state_sub_callback_group = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
    exception_sub_callback_group = create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  }
  exception_srv = create_service<ExceptionHandleSrv>(names::exception_handle,
      [this](const std::shared_ptr<ExceptionHandleSrv::Request> request,
      std::shared_ptr<ExceptionHandleSrv::Response> response) {
        RecvException(request, response);
      });
  topic_sub_manager->Subscribe(*this, exception_sub_callback_group, state_sub_callback_group);
  if (!handle_timer_callback_group) {
    handle_timer_callback_group =
      create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  }
  handle_timer = create_wall_timer(std::chrono::milliseconds(100),
      [this] {HandleException();}, handle_timer_callback_group);
  if (!robot_event_pub_callback_group) {
    robot_event_pub_callback_group =
      create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  }
  rclcpp::PublisherOptions options;
  options.callback_group = robot_event_pub_callback_group;
  robot_event_pub = create_publisher<velkaron_protocol::msg::RobotEvent>(names::robot_event,
      rclcpp::QoS(10), options);
  if (!recovery_timer_callback_group) {
    recovery_timer_callback_group =
      create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  }
  error_manager.StartRecovery();
  const int64_t space = settings_.try_recovery_error_space;
  recovery_timer = create_wall_timer(std::chrono::seconds(space),
      [this] {error_manager.RecoveryException(node_actions);}, recovery_timer_callback_group);
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    behavior_tree_pool = pool;
  }
  rclcpp_lifecycle::LifecycleNode::on_activate(state);
  RCLCPP_INFO(get_logger(), "ExceptionHandleCenter activated");
  return CallbackReturn::SUCCESS;
}

ExceptionHandleCenter::CallbackReturn ExceptionHandleCenter::on_deactivate(
  const rclcpp_lifecycle::State &)
{
  handle_timer.reset();
  // No recovery step while inactive: activation starts them again.
  if (recovery_timer) {
    recovery_timer->cancel();
    recovery_timer.reset();
  }
  // A step under way ends first: an inactive center undoes nothing.
  error_manager.StopRecovery();
  exception_srv.reset();
  topic_sub_manager->Unsubscribe();
  // The trees are stopped and joined before the publisher they use is released.
  std::shared_ptr<BehaviorTreePool> pool;
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    pool.swap(behavior_tree_pool);
  }
  pool.reset();
  robot_event_pub.reset();
  RCLCPP_INFO(get_logger(), "ExceptionHandleCenter deactivated");
  return CallbackReturn::SUCCESS;
}

ExceptionHandleCenter::CallbackReturn ExceptionHandleCenter::on_shutdown(
  const rclcpp_lifecycle::State & previous_state)
{
  if (previous_state.id() == lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
    on_deactivate(previous_state);
  }
  return CallbackReturn::SUCCESS;
}

bool ExceptionHandleCenter::RecvException(const std::shared_ptr<ExceptionHandleSrv::Request> request,
  std::shared_ptr<ExceptionHandleSrv::Response> response)
{
  RCLCPP_INFO(get_logger(), "Req errornum %d", request->error_code);
  std::lock_guard<std::mutex> lock(wait_handle_mutex);
  if (wait_handle_errors.size() >= kWaitQueueLimit) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, wait queue full, errornum %d dropped",
      kErrorWaitQueueFull, request->error_code);
    response->result = false;
    return true;
  }
  wait_handle_errors.push_back(request->error_code);
  response->result = true;
  return true;
}

void ExceptionHandleCenter::AddWaitHandleError(int errornum)
{
  RCLCPP_INFO(get_logger(), "Sub errornum %d", errornum);
  std::lock_guard<std::mutex> lock(wait_handle_mutex);
  if (wait_handle_errors.size() >= kWaitQueueLimit) {
    RCLCPP_ERROR(get_logger(), "ErrorCode: %d, wait queue full, errornum %d dropped",
      kErrorWaitQueueFull, errornum);
    return;
  }
  wait_handle_errors.push_back(errornum);
}

void ExceptionHandleCenter::HandleException()
{
  std::lock_guard<std::mutex> lock(wait_handle_mutex);
  if (wait_handle_errors.empty()) {
    return;
  }
  std::lock_guard<std::mutex> pool_lock(pool_mutex_);
  if (!behavior_tree_pool) {
    return;
  }
  const int errornum = wait_handle_errors.front();
  if (behavior_tree_pool->TryTick(errornum)) {
    RCLCPP_INFO(get_logger(), "Handle error : %d", errornum);
    wait_handle_errors.pop_front();
  }
}

std::deque<int> ExceptionHandleCenter::WaitingErrors()
{
  std::lock_guard<std::mutex> lock(wait_handle_mutex);
  return wait_handle_errors;
}

namespace
{
common_util::InstanceHolder<ExceptionHandleCenter> g_exception_handle_center;
}  // namespace

std::shared_ptr<ExceptionHandleCenter> ExceptionHandleCenterInstance()
{
  return g_exception_handle_center.Get();
}

void SetExceptionHandleCenterInstance(std::shared_ptr<ExceptionHandleCenter> center)
{
  g_exception_handle_center.Set(std::move(center));
}

}  // namespace exception_handle_center
