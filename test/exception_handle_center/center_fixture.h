// A configured and activated exception handling center beside fake peers, with the real tree
// file, parameters from a file, and a TLS cloud server on 127.0.0.1 for the error reports.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <velkaron_protocol/msg/cloud_lock_wheel.hpp>
#include <velkaron_protocol/msg/exception_handle.hpp>
#include <velkaron_protocol/msg/robot_event.hpp>
#include <velkaron_protocol/srv/bottom_interact_srv.hpp>
#include <velkaron_protocol/srv/task_center_srv.hpp>

#include "cloud/robot_api_server.grpc.pb.h"
#include "common_util/fixed_paths.h"
#include "common_util/time_order.h"
#include "exception_handle_center/exception_handle_center.h"
#include "exception_handle_center/grpc/error_upload_client.h"
#include "exception_handle_center/node_action.h"
#include "exception_handle_center/topic_sub_manager.h"
#include "support/environment_changes.h"
#include "support/grpc/call_gate.h"
#include "support/process_state_changes.h"
#include "support/grpc/loopback_server.h"
#include "support/grpc/test_certificates.h"
#include "support/ros/executor_thread.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_recorder.h"
#include "support/ros/wait.h"
#include "support/ros/log_capture.h"
#include "task_center/order_arbiter.h"
#include "task_center/robot_state.h"

namespace velkaron_test
{

// The cloud robot API, answering AddMsgRemind when its gate lets it.
class RemindService : public robot_api_server::RobotApiServer::Service
{
public:
  grpc::Status AddMsgRemind(grpc::ServerContext * context,
    const robot_api_server::AddMsgRemindReq * request, robot_api_server::AddMsgRemindResp *)
  override
  {
    requests.Update([&](std::vector<robot_api_server::AddMsgRemindReq> & all) {
        all.push_back(*request);
      });
    if (!gate.Hold(context)) {
      return grpc::Status::CANCELLED;
    }
    int left = fail_next.load();
    while (left > 0 && !fail_next.compare_exchange_weak(left, left - 1)) {}
    return left > 0 ? grpc::Status(grpc::StatusCode::UNAVAILABLE, "scripted failure") :
           grpc::Status::OK;
  }
  Watched<std::vector<robot_api_server::AddMsgRemindReq>> requests;
  CallGate gate{true};
  // Calls still to fail before the server accepts again.
  std::atomic<int> fail_next{0};
};

// Process-wide: the package prefix with the tree file, the TLS server and ROS with the
// center's parameters.
class CenterEnvironment : public ::testing::Environment
{
public:
  void SetUp() override
  {
    namespace fs = std::filesystem;
    prefix_ = fs::temp_directory_path() / ("ehc_prefix_" + std::to_string(::getpid()));
    fs::create_directories(prefix_ / "share/ament_index/resource_index/packages");
    std::ofstream(prefix_ / "share/ament_index/resource_index/packages/velkaron_task_center");
    fs::create_directories(prefix_ / "share/velkaron_task_center/xml");
    fs::copy_file(std::string(VELKARON_SOURCE_DIR) + "/share/xml/exception_handle_tree.xml",
      prefix_ / "share/velkaron_task_center/xml/exception_handle_tree.xml",
      fs::copy_options::overwrite_existing);
    environment_.Set("AMENT_PREFIX_PATH", prefix_.string());
    environment_.Set("VELKARON_HARDWARE_UUID", "0123456789ABCDEF0123456789abcdef");

    certificates = std::make_unique<TestCertificates>();
    service = std::make_unique<RemindService>();
    server = std::make_unique<LoopbackServer>(service.get(), certificates->ServerCredentials());

    const std::string params = (prefix_ / "params.yaml").string();
    std::ofstream(params) << R"(
exception_handle_center:
  ros__parameters:
    try_recovery_error_space: 1
    lock_wheel_timeout: 5
    error_upload_server_address: ")" << server->Address() << R"("
    error_upload_server_crt: ")" << certificates->CaPath() << R"("
    error_code_list: [100, 200, 300, 400, 500, 600, 700, 800, 900]
    100_need_speak: true
    100_speak_content: "s100"
    100_need_display: true
    100_display_content: "d100"
    100_need_upload: true
    100_upload_content: "u100"
    100_level: 1
    200_need_pause_task: true
    200_recovery_cloud_not_need_lock: true
    300_need_pause_task: true
    300_need_lock_wheel: true
    300_recovery_cloud_not_need_lock: true
    300_recovery_emergency_release: true
    400_need_lock_wheel: true
    400_recovery_cloud_not_need_lock: true
    500_need_return_tmp_point: true
    500_need_cancel_cur_task: true
    600_need_speak: true
    600_need_upload: true
    600_level: 2
    600_upload_content: "u600"
    700_need_pause_task: true
    800_need_pause_task: true
    800_need_lock_wheel: true
    900_need_pause_task: true
    900_need_upload: true
    900_upload_content: "u900"
)";
    const char * argv[] = {"test", "--ros-args", "--params-file", params.c_str()};
    rclcpp::init(4, argv);
  }

  void TearDown() override
  {
    server->Stop();
    rclcpp::shutdown();
    std::filesystem::remove_all(prefix_);
    environment_.Restore();
  }

  static inline std::unique_ptr<TestCertificates> certificates;
  static inline std::unique_ptr<RemindService> service;
  static inline std::unique_ptr<LoopbackServer> server;

private:
  std::filesystem::path prefix_;
  velkaron_test::EnvironmentChanges environment_;
};

// Reports a test left unaccepted would go to the next test's server: each test starts without.
inline void ClearErrorOutbox()
{
  std::error_code ignored;
  std::filesystem::remove_all(common_util::ResolveFixedPath(
      exception_handle_center::ErrorUploadOutboxDirectory), ignored);
}

// The outbox of the error reports as the process makes it at its start, on the process's folder:
// a test makes one for that folder and hands it to every center it makes there.
inline std::shared_ptr<common_util::RecordOutbox> MakeErrorReports()
{
  return std::make_shared<common_util::RecordOutbox>(
    exception_handle_center::ErrorReportOutboxSettings(
      rclcpp::get_logger(exception_handle_center::kNodeName)));
}

class CenterTest : public ::testing::Test
{
protected:
  using DoTask = velkaron_protocol::srv::TaskCenterSrv;
  using Bottom = velkaron_protocol::srv::BottomInteractSrv;
  using RobotEvent = velkaron_protocol::msg::RobotEvent;

  void SetUp() override
  {
    ClearErrorOutbox();
    // As the process makes it at its start, for every center the test makes.
    error_reports = MakeErrorReports();
    // The task center's arbiter, which the center asks about the operator's resumes.
    task_center::ConnectOrderArbiter(order);
    executor = std::make_unique<ExecutorThread>(8);
    peer = std::make_shared<rclcpp::Node>("peer");
    executor->Add(peer);
    do_task = std::make_unique<ScriptedService<DoTask>>(peer, "do_task");
    bottom = std::make_unique<ScriptedService<Bottom>>(peer, "bottom_operate");
    events = std::make_unique<TopicRecorder<RobotEvent>>(peer, "robot_event");
    exception_pub = peer->create_publisher<velkaron_protocol::msg::ExceptionHandle>(
      "exception_handle", 10);
    lock_pub = peer->create_publisher<velkaron_protocol::msg::CloudLockWheel>(
      "cloud_lock_wheel", 1);
    exception_client = peer->create_client<exception_handle_center::ExceptionHandleCenter::
        ExceptionHandleSrv>("exception_handle");
    StartCenter();
  }

  void StartCenter()
  {
    center = std::make_shared<exception_handle_center::ExceptionHandleCenter>(
      rclcpp::NodeOptions(), error_reports);
    exception_handle_center::SetExceptionHandleCenterInstance(center);
    executor->Add(center);
    ASSERT_TRUE(center->Init());
    ASSERT_TRUE(WaitUntil([&] {return exception_client->service_is_ready();}));
    ASSERT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") > 0;}));
  }

  // A new center takes the place of the running one, as a restarted one would.
  void ReplaceCenter()
  {
    ASSERT_EQ(center->deactivate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
    executor->Remove(center);
    exception_handle_center::SetExceptionHandleCenterInstance(nullptr);
    center.reset();
    ASSERT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 0;}));
    StartCenter();
  }

  // A new center made with these options, left unconfigured, takes the place of the running one.
  void ReplaceCenterUnconfigured(const rclcpp::NodeOptions & options)
  {
    ASSERT_EQ(center->deactivate().id(), lifecycle_msgs::msg::State::PRIMARY_STATE_INACTIVE);
    executor->Remove(center);
    exception_handle_center::SetExceptionHandleCenterInstance(nullptr);
    center.reset();
    ASSERT_TRUE(WaitUntil([&] {return peer->count_subscribers("exception_handle") == 0;}));
    center = std::make_shared<exception_handle_center::ExceptionHandleCenter>(options,
        error_reports);
    exception_handle_center::SetExceptionHandleCenterInstance(center);
    executor->Add(center);
  }

  void TearDown() override
  {
    if (center->get_current_state().id() == lifecycle_msgs::msg::State::PRIMARY_STATE_ACTIVE) {
      center->deactivate();
    }
    executor.reset();
    exception_handle_center::g_error_upload_client.Set(nullptr);
    exception_handle_center::SetExceptionHandleCenterInstance(nullptr);
    center.reset();
    error_reports.reset();
  }

  // The operator's resume, answered by the task center now.
  void OperatorResumes()
  {
    order->OperatorResume(common_util::NextTimeOrder(), false, *task_center::GetRobotState());
  }

  void Publish(int error)
  {
    velkaron_protocol::msg::ExceptionHandle msg;
    msg.error_code = error;
    exception_pub->publish(msg);
  }

  void CloudLock(bool lock)
  {
    velkaron_protocol::msg::CloudLockWheel msg;
    msg.lock_wheel = lock;
    lock_pub->publish(msg);
  }

  // Requests of the do_task fake with this (model, cmd).
  size_t DoTaskCount(int model, int cmd) const
  {
    size_t count = 0;
    for (const auto & request : do_task->Requests()) {
      count += (request.model == model && request.cmd == cmd) ? 1 : 0;
    }
    return count;
  }

  // Publishes `error`, a pause without recovery conditions, and lets a recovery step look at it:
  // 200, which recovers at its first step, is published after it and recovers for the
  // `recovered`-th time; the pause is then held by `error` alone.
  void HoldThroughARecoveryStep(int error, size_t recovered)
  {
    Publish(error);
    ASSERT_TRUE(WaitUntil([&] {return HoldersOf("pause_task_action").count(error) == 1;}));
    Publish(200);
    ASSERT_TRUE(WaitUntil([&] {return log_.Count("Error 200 recovery success") == recovered;},
      std::chrono::seconds(10)));
    EXPECT_EQ(HoldersOf("pause_task_action"), std::set<int32_t>{error});
  }

  // 300 (emergency stop released and no cloud lock asked) holds the wheel lock and the pause,
  // the cloud asking for the lock meanwhile: CloudLock(false) lets its conditions hold.
  // The chassis takes every wheel lock and answers none of them until released.
  void HoldBackTheWheelLockAnswersWithTheCloudLockAsked()
  {
    CloudLock(true);
    ASSERT_TRUE(WaitUntil([&] {return !center->node_actions.empty();}));
    bottom->PlanWith([](const Bottom::Request & request) {
        return request.operate_value == 2 ? velkaron_test::ScriptedService<Bottom>::Plan::kHold :
        velkaron_test::ScriptedService<Bottom>::Plan::kAnswer;
      });
  }

  void HoldBothFor300WithTheEmergencyStopReleased()
  {
    CloudLock(true);
    state_pub_ = peer->create_publisher<velkaron_protocol::msg::RobotInfoLevelZero>(
      "robot_info_level_zero", 1);
    state_pub_->publish(velkaron_protocol::msg::RobotInfoLevelZero());
    Publish(300);
    ASSERT_TRUE(WaitUntil([&] {
        return HoldersOf("lock_wheel_action").count(300) == 1 &&
        HoldersOf("pause_task_action").count(300) == 1;
      }));
  }

  // Whether every pause and resume request named the center as the one who asks.
  bool EveryPauseAndResumeNamesTheCenter() const
  {
    const std::string center_name = common_util::kExceptionCenterRequester;
    for (const auto & request : do_task->Requests()) {
      const std::string payload(request.biz_data.begin(), request.biz_data.end());
      if (request.model == 7 && (request.cmd == 504 || request.cmd == 505) &&
        payload != center_name)
      {
        return false;
      }
    }
    return true;
  }

  size_t WheelCount(int value) const
  {
    size_t count = 0;
    for (const auto & request : bottom->Requests()) {
      count += (request.operate_type == 8 && request.operate_value == value) ? 1 : 0;
    }
    return count;
  }

  // Reports with this text that the cloud server has received, earlier tests' included: the
  // server lives for the whole program.
  static size_t CloudReportsOf(const std::string & text)
  {
    size_t count = 0;
    for (const auto & report : CenterEnvironment::service->requests.Get()) {
      count += report.msg() == text ? 1 : 0;
    }
    return count;
  }

  std::set<int32_t> HoldersOf(const std::string & action)
  {
    auto & shared = *center->node_actions.at(action);
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.err_set;
  }

  LogCapture log_;
  std::unique_ptr<ExecutorThread> executor;
  rclcpp::Node::SharedPtr peer;
  std::unique_ptr<ScriptedService<DoTask>> do_task;
  std::unique_ptr<ScriptedService<Bottom>> bottom;
  std::unique_ptr<TopicRecorder<RobotEvent>> events;
  rclcpp::Publisher<velkaron_protocol::msg::ExceptionHandle>::SharedPtr exception_pub;
  rclcpp::Publisher<velkaron_protocol::msg::CloudLockWheel>::SharedPtr lock_pub;
  rclcpp::Client<exception_handle_center::ExceptionHandleCenter::ExceptionHandleSrv>::SharedPtr
    exception_client;
  const std::shared_ptr<task_center::OrderArbiter> order =
    std::make_shared<task_center::OrderArbiter>();
  std::shared_ptr<exception_handle_center::ExceptionHandleCenter> center;
  std::shared_ptr<common_util::RecordOutbox> error_reports;
  rclcpp::Publisher<velkaron_protocol::msg::RobotInfoLevelZero>::SharedPtr state_pub_;
};

}  // namespace velkaron_test
