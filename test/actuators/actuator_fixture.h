// A scripted "bottom_operate" on a node spun by the test, and the parameter record.
#pragma once

#include <memory>

#include "support/task_center/fake_robot_state.h"
#include "support/task_center/parts_off.h"
#include "support/task_center/setting_changes.h"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_service.h"
#include "task_center/param_manager.h"
#include "task_center/task/actuator_worker.h"
#include "task_center/task_center_holders.h"

namespace velkaron_test {

using task_center::BottomOperate;

class ActuatorTest : public RosTest {
 protected:
  void SetUp() override {
    RosTest::SetUp();
    StartWithEveryPartOff();
    params_ = std::make_shared<task_center::ParamManager>(nullptr);
    settings_.Use(params_);
    service_ = std::make_unique<ScriptedService<BottomOperate>>(node_, "bottom_operate");
    client_ = node_->create_client<BottomOperate>("bottom_operate");
  }
  void TearDown() override {
    EndReleasedWorkers();
    RosTest::TearDown();
  }

  // Calls with a short reply time-out so that tests of silence end soon.
  task_center::ActuatorWorker::Call Call(int64_t timeout_ms = 3000) {
    return task_center::ActuatorWorker::ServiceCall(node_, client_, timeout_ms);
  }

  static BottomOperate::Response Result(int32_t result) {
    BottomOperate::Response response;
    response.result = result;
    return response;
  }

  ScopedFakeRobotState robot_;
  std::shared_ptr<task_center::ParamManager> params_;
  std::unique_ptr<ScriptedService<BottomOperate>> service_;
  rclcpp::Client<BottomOperate>::SharedPtr client_;
  // The record the tasks read and the settings a test changes in it, put back when it ends.
  SettingChanges settings_;
};

}  // namespace velkaron_test
